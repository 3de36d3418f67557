// The DMA stream: start and stop, queued transfers and their completion in
// each engine mode, the stream's layout, overruns, faults and replay.
#include "SimBoard.h"

#include "platform/kernel.h"
#include "run_thread.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Sends a one-byte command and returns the call's code. In these tests 0x11 starts the DMA and
// 0x10 stops it.
std::uint32_t Control(std::int64_t board, std::uint8_t command) {
    std::uint32_t count = 1;
    return PIO_DMAPiongControl(board, &command, 1, &count);
}

// One transfer: a zero-filled buffer and an overlapped record with its own
// auto-reset event.
class Transfer {
public:
    // The event starts unsignalled. The vector's size sets the transfer's length, as Bytes()
    // computes it from there at each Submit.
    explicit Transfer(std::uint32_t words) : Words(words, 0u) {
        Overlapped.hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    // Closes the event without waiting or cancelling. The board writes into Words and Overlapped
    // while a transfer is pending, so a test has to complete, stop or reset it before the object
    // goes.
    ~Transfer() { CloseHandle(Overlapped.hEvent); }
    // Not copyable, since the board holds the addresses of the buffer and the record, and a copy
    // would close the same event twice. Containers therefore hold transfers by unique_ptr, which
    // keeps the addresses fixed.
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    std::uint32_t Submit(std::int64_t board = 0) {
        // Zeroed on each submission so that words the board didn't write can be told from data
        // left by the previous round.
        std::fill(Words.begin(), Words.end(), 0u);
        return PIO_DMAPiongIn(board, Words.data(), Bytes(), &Overlapped);
    }
    std::uint32_t Bytes() const { return static_cast<std::uint32_t>(Words.size() * 4); }

    struct Result {
        bool Ok;
        DWORD Error;
        DWORD Bytes;
    };
    // Waits for the result, or polls when wait is FALSE. The record has its own event, so the
    // device handle may stay null.
    Result Wait(BOOL wait = TRUE, HANDLE device = nullptr) {
        DWORD bytes = 0;
        // Clears the thread's last error, so a failure that sets no code reads as 0 and not as
        // some older error.
        SetLastError(0);
        const BOOL ok = GetOverlappedResult(device, &Overlapped, &bytes, wait);
        return Result{ok != FALSE, ok ? 0u : GetLastError(), bytes};
    }
    // True while the transfer is still queued; a transfer that has ended, even with an error, is
    // not pending. Never blocks.
    bool Pending() { return !Wait(FALSE).Ok && Wait(FALSE).Error == ERROR_IO_INCOMPLETE; }

    std::vector<std::uint32_t> Words;
    OVERLAPPED Overlapped{};
};

// The first count words as raw bytes in memory order, the form CheckPatternStream takes. The count
// is in words, not bytes, and must not exceed the vector's size.
std::vector<std::uint8_t> Bytes(const std::vector<std::uint32_t>& words, std::size_t count) {
    std::vector<std::uint8_t> bytes(count * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

class DmaTest : public SimBoardTest {
protected:
    // Picks the engine mode, then starts board 0's DMA. Samples need a conversion as well, which
    // each test starts separately, usually after queuing its transfers so that the stream's first
    // words have somewhere to go.
    void Start(std::uint32_t mode) {
        ASSERT_EQ(VoxtrelSim_SetDmaMode(0, mode), 0u);
        ASSERT_EQ(Control(0, 0x11), 0u);
    }
};

} // namespace

TEST_F(DmaTest, TransferBeforeStartFails) {
    Transfer transfer(16);
    EXPECT_EQ(transfer.Submit(), VOXTREL_SIM_ERROR_NOT_STARTED);
    Start(VOXTREL_SIM_DMA_STEPPED);
    EXPECT_EQ(transfer.Submit(), ERROR_IO_PENDING);
    EXPECT_EQ(Control(0, 0x10), 0u);
    // The stop has already completed the transfer with the aborted code, so this wait returns and
    // the same object can be submitted again.
    EXPECT_EQ(transfer.Wait().Error, ERROR_OPERATION_ABORTED);
    EXPECT_EQ(transfer.Submit(), VOXTREL_SIM_ERROR_NOT_STARTED) << "after the stop";
}

TEST_F(DmaTest, ControlCommands) {
    EXPECT_EQ(Control(0, 0x10), 0u) << "stopping a stopped DMA is no error";
    EXPECT_EQ(Control(0, 0x11), 0u);
    EXPECT_EQ(Control(0, 0x11), 0u) << "starting twice";
    EXPECT_EQ(Control(0, 0x42), VOXTREL_SIM_ERROR_BAD_ARGUMENT);
    // A control call without any command is refused too, just like an unknown one.
    std::uint32_t count = 0;
    EXPECT_EQ(PIO_DMAPiongControl(0, nullptr, 0, &count), VOXTREL_SIM_ERROR_BAD_ARGUMENT);
    Transfer transfer(6);
    transfer.Words.resize(3); // 12 bytes: not whole words of 8 bytes, still whole 32-bit words
    EXPECT_EQ(transfer.Submit(), ERROR_IO_PENDING);
    OVERLAPPED overlapped{};
    std::uint8_t odd[6] = {};
    // 6 bytes is no multiple of 4, so the length is refused; the next call has a good length but
    // lacks the overlapped record.
    EXPECT_EQ(PIO_DMAPiongIn(0, odd, 6, &overlapped), VOXTREL_SIM_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(PIO_DMAPiongIn(0, odd, 4, nullptr), VOXTREL_SIM_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(Control(0, 0x10), 0u); // before the transfer goes
}

TEST_F(DmaTest, BoardThatRefusesAnIdleStopSaysSoOnlyWhenIdle) {
    ASSERT_EQ(VoxtrelSim_Configure("board0.idlestop=1229", nullptr, 0), 0u);
    // The configured code comes back when the DMA is already stopped. A stop that really ends a
    // running DMA still returns 0, and other boards keep the normal behaviour.
    EXPECT_EQ(Control(0, 0x10), 1229u) << "stopped";
    EXPECT_EQ(Control(1, 0x10), 0u) << "another board";
    EXPECT_EQ(Control(0, 0x11), 0u);
    EXPECT_EQ(Control(0, 0x10), 0u) << "running";
    EXPECT_EQ(Control(0, 0x10), 1229u) << "stopped again";
}

// A board that hangs: its DMA stop leaves the pending transfers pending, and
// only a reset ends them.
TEST_F(DmaTest, HangingBoardEndsPendingTransfersOnlyAtAReset) {
    ASSERT_EQ(VoxtrelSim_Configure("board0.stopends=off", nullptr, 0), 0u);
    // BRD_Reset goes first because stopends=off must still hold in the second round.
    // VoxtrelSim_Reset restores the defaults, that setting included, so it can come only last.
    for (const bool boardReset : {true, false}) {
        SCOPED_TRACE(boardReset ? "BRD_Reset" : "VoxtrelSim_Reset");
        Start(VOXTREL_SIM_DMA_REALTIME);
        Transfer transfer(1 << 20); // far more than the default rate fills at once
        ASSERT_EQ(transfer.Submit(), ERROR_IO_PENDING);
        EXPECT_EQ(Control(0, 0x10), 0u);
        // The stop reported success, yet the transfer is still queued; with the default setting it
        // would have been aborted by now.
        EXPECT_TRUE(transfer.Pending());
        if (boardReset) {
            BRD_Reset(0);
        } else {
            VoxtrelSim_Reset();
        }
        EXPECT_EQ(transfer.Wait().Error, ERROR_OPERATION_ABORTED);
    }
}

TEST_F(DmaTest, SteppedCompletionsInSubmissionOrderWithChosenCodes) {
    Start(VOXTREL_SIM_DMA_STEPPED);
    // The code given to the simulator, and what GetOverlappedResult must then report. The last
    // case fails with last error 0, which a caller can tell from success by the return value
    // alone.
    struct Case {
        std::uint32_t code;
        bool ok;
        DWORD error;
    };
    const Case cases[] = {{0, true, 0},
                          {ERROR_NO_MORE_FILES, false, ERROR_NO_MORE_FILES},
                          {757, false, 757},
                          {ERROR_OPERATION_ABORTED, false, ERROR_OPERATION_ABORTED},
                          {VOXTREL_SIM_ERROR_OVERRUN, false, VOXTREL_SIM_ERROR_OVERRUN},
                          {VOXTREL_SIM_FAIL_WITHOUT_CODE, false, 0}};
    std::vector<std::unique_ptr<Transfer>> transfers;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        transfers.push_back(std::make_unique<Transfer>(8));
        ASSERT_EQ(transfers.back()->Submit(), ERROR_IO_PENDING);
    }
    // Returns 1 once six transfers are pending, within 1000 ms at most.
    ASSERT_EQ(VoxtrelSim_WaitPending(0, 6, 1000), 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].code);
        // Three words go into an eight-word buffer: 12 bytes are reported and the other five words
        // stay zero. The third word is the case number, which proves that each completion reached
        // the transfer whose turn it was.
        const std::uint32_t words[3] = {0x11, 0x22, static_cast<std::uint32_t>(i)};
        ASSERT_EQ(VoxtrelSim_CompleteNext(0, words, 3, cases[i].code), 0u);
        const auto result = transfers[i]->Wait();
        EXPECT_EQ(result.Ok, cases[i].ok);
        EXPECT_EQ(result.Error, cases[i].error);
        EXPECT_EQ(result.Bytes, 12u);
        EXPECT_THAT(transfers[i]->Words, testing::ElementsAre(0x11, 0x22, i, 0, 0, 0, 0, 0));
        if (i + 1 < std::size(cases)) {
            EXPECT_TRUE(transfers[i + 1]->Pending()) << "later transfers wait their turn";
        }
    }
    EXPECT_EQ(VoxtrelSim_CompleteNext(0, nullptr, 0, 0), VOXTREL_SIM_ERROR_NOTHING_PENDING);
}

TEST_F(DmaTest, StopCompletesEveryPendingTransferWithAborted) {
    for (const std::uint32_t mode :
         {VOXTREL_SIM_DMA_STEPPED, VOXTREL_SIM_DMA_REALTIME, VOXTREL_SIM_DMA_UNPACED}) {
        SCOPED_TRACE(mode);
        // Ends the previous round's engine and settings before the next mode is chosen.
        VoxtrelSim_Reset();
        Start(mode);
        std::vector<std::unique_ptr<Transfer>> transfers;
        for (int i = 0; i < 4; ++i) {
            transfers.push_back(std::make_unique<Transfer>(1024));
            ASSERT_EQ(transfers.back()->Submit(), ERROR_IO_PENDING);
        }
        // No conversion runs, so nothing completes before the stop.
        ASSERT_EQ(Control(0, 0x10), 0u);
        for (auto& transfer : transfers) {
            // Polls without blocking: the aborted results must be in place by the time the stop
            // returns, not some time later.
            const auto result = transfer->Wait(FALSE);
            EXPECT_FALSE(result.Ok);
            EXPECT_EQ(result.Error, ERROR_OPERATION_ABORTED);
        }
    }
}

TEST_F(DmaTest, ResetEndsTheEngineAndAbortsTransfers) {
    Start(VOXTREL_SIM_DMA_REALTIME);
    ASSERT_EQ(VoxtrelSim_StartConversion(0, 16, 0), 0u);
    // Large enough to be still unfilled when the reset comes, although a conversion is running.
    Transfer transfer(1 << 20);
    ASSERT_EQ(transfer.Submit(), ERROR_IO_PENDING);
    BRD_Reset(0);
    // As after a stop, the result is there without waiting. The reset also leaves the DMA stopped
    // and the conversion ended, so the next submission is refused until a new start.
    EXPECT_EQ(transfer.Wait(FALSE).Error, ERROR_OPERATION_ABORTED);
    EXPECT_EQ(transfer.Submit(), VOXTREL_SIM_ERROR_NOT_STARTED);
    VoxtrelSimStats stats{};
    VoxtrelSim_GetStats(0, &stats);
    EXPECT_EQ(stats.Converting, 0);
}

TEST_F(DmaTest, StreamLayoutForEveryChannelCount) {
    for (const bool differential : {false, true}) {
        // Even counts only, up to 16 single-ended or 8 differential channels, where each channel
        // uses up two inputs.
        for (std::uint32_t channels = 2; channels <= (differential ? 8u : 16u); channels += 2) {
            SCOPED_TRACE(testing::Message() << channels << (differential ? " differential" : ""));
            VoxtrelSim_Reset();
            VoxtrelSim_SetPattern(0, VOXTREL_SIM_ALL_CHANNELS);
            // The two converters get different ranges, 2 and 7, so the gain field in each word
            // shows which one it came from.
            ADC_SetRange1(0, 0, ~0u, 2);
            ADC_SetRange1(0, 1, ~0u, 7);
            Start(VOXTREL_SIM_DMA_UNPACED);
            // As the logger does: DMA first, then the start sequence.
            Transfer first(1000);
            Transfer second(1000);
            ASSERT_EQ(first.Submit(), ERROR_IO_PENDING);
            ASSERT_EQ(second.Submit(), ERROR_IO_PENDING);
            const std::uint32_t w = board::ControlWord(channels, differential);
            PIO_Out32(0, 64, 0x10);
            PIO_Out32(0, 60, w | 0x20000);
            PIO_Out32(0, 56, w | 0x30000);
            ASSERT_TRUE(first.Wait().Ok);
            ASSERT_TRUE(second.Wait().Ok);
            std::vector<std::uint32_t> words = first.Words;
            words.insert(words.end(), second.Words.begin(), second.Words.end());
            const auto report =
                voxtrelsim::CheckPatternStream(Bytes(words, words.size()), channels);
            EXPECT_TRUE(report.Ok) << report.Message;
            EXPECT_EQ(report.Words, 2000u);
            for (std::size_t i = 0; i < 4; ++i) {
                // Bits 16 to 19 carry the range. The converters alternate word by word, so even
                // words show 2 and odd words 7.
                EXPECT_EQ((words[i] >> 16) & 15u, i % 2 == 0 ? 2u : 7u) << "gain of word " << i;
            }
            ASSERT_EQ(Control(0, 0x10), 0u);
        }
    }
}

TEST_F(DmaTest, DifferentialChannelsMeasureAgainstTheirPartner) {
    // Zeroes all channels first, so that only the four set below contribute. In differential mode
    // channel 0 is measured against 4, and 9 against 13.
    VoxtrelSim_SetDC(0, VOXTREL_SIM_ALL_CHANNELS, 0.0);
    VoxtrelSim_SetDC(0, 0, 2.0);
    VoxtrelSim_SetDC(0, 4, 0.5);
    VoxtrelSim_SetDC(0, 9, -1.0);
    VoxtrelSim_SetDC(0, 13, 1.0);
    ADC_SetRange1(0, 0, ~0u, 1);
    ADC_SetRange1(0, 1, ~0u, 1);
    Start(VOXTREL_SIM_DMA_UNPACED);
    for (const bool differential : {false, true}) {
        SCOPED_TRACE(differential);
        // Eight words are exactly one scan of the eight channels.
        Transfer transfer(8);
        ASSERT_EQ(transfer.Submit(), ERROR_IO_PENDING);
        ASSERT_EQ(VoxtrelSim_StartConversion(0, 8, differential ? 1 : 0), 0u);
        ASSERT_TRUE(transfer.Wait().Ok);
        const auto counts = [&transfer](std::size_t i) {
            // The low 16 bits are a signed count, so the cast restores negative voltages.
            return static_cast<std::int16_t>(transfer.Words[i] & 0xFFFFu);
        };
        // Words: ch0 ch8 ch1 ch9 ch2 ch10 ch3 ch11.
        EXPECT_EQ(counts(0), static_cast<std::int16_t>(differential ? 9830 : 13107)); // 1.5 V / 2 V
        EXPECT_EQ(counts(3),
                  static_cast<std::int16_t>(differential ? -13107 : -6554)); // -2 V / -1 V
        // The DMA stays started over both rounds. Only this write stands between the first round's
        // conversion and the second round's transfer, whose first words must already be
        // differential.
        PIO_Out32(0, 64, 0);
    }
}

namespace {

// The words of a stepped run of the default signals, completed in transfers
// of the given sizes.
std::vector<std::uint32_t> DefaultSignalRun(std::uint32_t channels, bool differential,
                                            std::uint32_t range, double rate,
                                            const std::vector<std::uint32_t>& transferWords) {
    // Starts from the defaults so that two runs with the same arguments can be compared word by
    // word. Range and rate are set before the conversion starts.
    VoxtrelSim_Reset();
    ADC_SetRange1(0, 0, ~0u, range);
    ADC_SetRange1(0, 1, ~0u, range);
    ADC_SetRate(0, 0, rate);
    VoxtrelSim_SetDmaMode(0, VOXTREL_SIM_DMA_STEPPED);
    Control(0, 0x11);
    VoxtrelSim_StartConversion(0, channels, differential ? 1 : 0);
    std::vector<std::uint32_t> words;
    for (const std::uint32_t size : transferWords) {
        Transfer transfer(size);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns
        // one.
        EXPECT_EQ(transfer.Submit(), ERROR_IO_PENDING);
        // Fills the whole transfer from the signal generator and completes it at once, so the run
        // doesn't take the time that its sample rate implies.
        EXPECT_EQ(VoxtrelSim_CompleteNextGenerated(0, 0), 0u);
        EXPECT_TRUE(transfer.Wait().Ok);
        words.insert(words.end(), transfer.Words.begin(), transfer.Words.end());
    }
    Control(0, 0x10);
    return words;
}

// Channel k's default signal: amplitude 1 + 0.25 k V, 0.05 + 0.02 k Hz, phase
// 11.25 + 22.5 k degrees.
double DefaultVolts(std::uint32_t k, double t) {
    // Independent formula for the expected value. Channel 2 at t = 0, for example: amplitude 1.5
    // V, phase 56.25 degrees, so about 1.247 V.
    const double pi = 3.14159265358979323846;
    return (1.0 + 0.25 * k) *
           std::sin(2 * pi * (0.05 + 0.02 * k) * t + (11.25 + 22.5 * k) * pi / 180);
}

} // namespace

// The default signals are slow sines of each channel's own amplitude,
// frequency and phase: the stream's counts follow them to within a count in
// every range (saturated where the range is smaller than the amplitude),
// single-ended and differential, over several periods; and the words do not
// depend on how the stream is cut into transfers.
TEST_F(DmaTest, DefaultSignalsAreEachChannelsSlowSine) {
    const struct {
        std::uint32_t range;
        bool differential;
        double rate;
    } cases[] = {{1, false, 10.0}, {0, false, 62500.0}, {5, false, 10.0},
                 {7, true, 10.0},  {2, true, 1234.5},   {4, false, 0.25}};
    // Full-scale volts by range number. Range 6 doesn't exist; its 0.0 only keeps the index in
    // step, and a case using it would divide by zero.
    const double scales[] = {12.0, 5.0, 2.5, 1.25, 0.625, 0.3125, 0.0, 10.0};
    for (const auto& c : cases) {
        const std::uint32_t channels = c.differential ? 8 : 16;
        SCOPED_TRACE(testing::Message()
                     << "range " << c.range << (c.differential ? " differential" : "") << " at "
                     << c.rate << " Hz");
        // 600 scans: at 10 Hz that is 60 s of signal, three periods of channel 0's 0.05 Hz, the
        // slowest.
        const std::vector<std::uint32_t> words =
            DefaultSignalRun(channels, c.differential, c.range, c.rate, {channels * 600});
        ASSERT_EQ(words.size(), channels * 600u);
        int wrong = 0;
        for (std::size_t i = 0; i < words.size(); ++i) {
            // Words within a scan are not in channel order (ch0, ch8, ch1, ch9 and so on), so the
            // position is mapped to its channel first.
            const std::uint32_t channel =
                voxtrelsim::ChannelOfSlot(static_cast<std::uint32_t>(i % channels));
            // The integer division comes first and gives the scan number, so all words of a scan
            // share one time. With 16 channels at 10 Hz, word 35 is in scan 2, at 0.2 s.
            const double t = static_cast<double>(i / channels) / c.rate;
            double volts = DefaultVolts(channel, t);
            if (c.differential) {
                // The partner input is four channels up, which is why differential cases stop at 8
                // channels.
                volts -= DefaultVolts(channel + 4, t);
            }
            // Clamped like the converter's output: in range 5, with 0.3125 V full scale, 1 V would
            // be about 104858 counts and reads 32767.
            const double expected =
                std::clamp(std::nearbyint(volts / scales[c.range] * 32768.0), -32768.0, 32767.0);
            const auto counts = static_cast<std::int16_t>(words[i] & 0xFFFFu);
            // A deviation of one count is allowed. Every larger one is counted, but only the first
            // five are printed, so a wrong formula doesn't flood the log with thousands of lines.
            if (std::fabs(counts - expected) > 1.0 && ++wrong <= 5) {
                ADD_FAILURE() << "word " << i << " (channel " << channel << ", scan "
                              << i / channels << "): " << counts << " counts, expected "
                              << expected;
            }
        }
        EXPECT_EQ(wrong, 0);
    }

    // The sizes add up to 9600 words, 600 scans of 16. The cuts after 7 and 1000 words fall inside
    // a scan, where a generator that restarts per transfer would show.
    EXPECT_EQ(DefaultSignalRun(16, false, 1, 10.0, {7, 993, 4000, 4600}),
              DefaultSignalRun(16, false, 1, 10.0, {9600}));
}

TEST_F(DmaTest, InvalidWordsWhereConfigured) {
    // Every fifth word, starting at index 2, carries the top bit: 2, 7, 12 and 17 of the 20.
    VoxtrelSim_SetInvalidWords(0, 5, 2);
    Start(VOXTREL_SIM_DMA_STEPPED);
    Transfer transfer(20);
    ASSERT_EQ(transfer.Submit(), ERROR_IO_PENDING);
    ASSERT_EQ(VoxtrelSim_CompleteNextGenerated(0, 0), 0u);
    ASSERT_TRUE(transfer.Wait().Ok);
    for (std::size_t i = 0; i < 20; ++i) {
        EXPECT_EQ((transfer.Words[i] & 0x80000000u) != 0, i % 5 == 2) << i;
    }
}

TEST_F(DmaTest, RealTimeStreamIsCompleteAndInOrderWithFourInFlight) {
    VoxtrelSim_SetPattern(0, VOXTREL_SIM_ALL_CHANNELS);
    ADC_SetRate(0, 0, 20000.0);
    Start(VOXTREL_SIM_DMA_REALTIME);
    HANDLE device = nullptr;
    ASSERT_EQ(PIO_GetDeviceHandle(0, &device), 0u);
    std::deque<std::unique_ptr<Transfer>> inFlight;
    for (int i = 0; i < 4; ++i) {
        // 7680 words are 480 scans of 16 channels, or 24 ms at 20000 scans a second. Four queued
        // transfers thus give the loop about 96 ms of slack.
        inFlight.push_back(std::make_unique<Transfer>(7680));
        ASSERT_EQ(inFlight.back()->Submit(), ERROR_IO_PENDING);
    }
    ASSERT_EQ(VoxtrelSim_StartConversion(0, 16, 0), 0u);
    std::vector<std::uint8_t> log;
    for (int buffers = 0; buffers < 12; ++buffers) {
        std::unique_ptr<Transfer> oldest = std::move(inFlight.front());
        inFlight.pop_front();
        const auto result = oldest->Wait(TRUE, device);
        ASSERT_TRUE(result.Ok) << result.Error;
        ASSERT_EQ(result.Bytes, oldest->Bytes());
        // Copied out before the buffer is submitted again, as Submit zeroes it. Waiting for the
        // oldest transfer and requeuing it at the back keeps the log in stream order.
        const auto bytes = Bytes(oldest->Words, oldest->Words.size());
        log.insert(log.end(), bytes.begin(), bytes.end());
        ASSERT_EQ(oldest->Submit(), ERROR_IO_PENDING);
        inFlight.push_back(std::move(oldest));
    }
    // Aborts the four transfers still queued before the deque destroys them.
    ASSERT_EQ(Control(0, 0x10), 0u);
    const auto report = voxtrelsim::CheckPatternStream(log, 16);
    EXPECT_TRUE(report.Ok) << report.Message;
    EXPECT_EQ(report.Scans, 12u * 480u);
}

TEST_F(DmaTest, RealTimeTransfersWaitForTheirSamples) {
    // 2 channels at 100 Hz: 200 words a second, so 64 words take 320 ms.
    ADC_SetRate(0, 0, 100.0);
    Start(VOXTREL_SIM_DMA_REALTIME);
    Transfer transfer(64);
    ASSERT_EQ(transfer.Submit(), ERROR_IO_PENDING);
    // Taken before the conversion starts, so the measured time can't come out shorter than the
    // sampling itself.
    const std::uint64_t start = GetTickCount64();
    ASSERT_EQ(VoxtrelSim_StartConversion(0, 2, 0), 0u);
    ASSERT_TRUE(transfer.Wait().Ok);
    // 20 ms below the computed 320 ms, because GetTickCount64 advances in coarse steps.
    EXPECT_GE(GetTickCount64() - start, 300u);
}

TEST_F(DmaTest, NoSamplesWithoutAPositiveRate) {
    for (const double rate : {0.0, -1.0, double{NAN}}) {
        SCOPED_TRACE(rate);
        VoxtrelSim_Reset();
        ADC_SetRate(0, 0, rate);
        Start(VOXTREL_SIM_DMA_REALTIME);
        Transfer transfer(4);
        ASSERT_EQ(transfer.Submit(), ERROR_IO_PENDING);
        ASSERT_EQ(VoxtrelSim_StartConversion(0, 2, 0), 0u);
        // One transfer is queued, so waiting for two can't succeed: the call just lets 150 ms pass
        // and returns 0. The transfer must still be empty-handed after that.
        EXPECT_EQ(VoxtrelSim_WaitPending(0, 2, 150), 0);
        EXPECT_TRUE(transfer.Pending());
        ASSERT_EQ(Control(0, 0x10), 0u);
        EXPECT_EQ(transfer.Wait().Error, ERROR_OPERATION_ABORTED);
    }
}

TEST_F(DmaTest, StalledConsumerGetsAnOverrunAfterTheFifoContent) {
    VoxtrelSim_SetPattern(0, VOXTREL_SIM_ALL_CHANNELS);
    VoxtrelSim_SetFifoDepth(0, 300);
    ADC_SetRate(0, 0, 10000.0); // 20000 words a second: the FIFO lasts 15 ms
    Start(VOXTREL_SIM_DMA_REALTIME);
    ASSERT_EQ(VoxtrelSim_StartConversion(0, 2, 0), 0u);
    Sleep(100); // no transfer queued: the FIFO overflows
    std::vector<std::uint8_t> log;
    Transfer transfer(128);
    std::uint32_t overrunBytes = 0;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(transfer.Submit(), ERROR_IO_PENDING);
        const auto result = transfer.Wait();
        // Only the reported bytes count as data. The overrun's transfer is partly filled, and the
        // zeros behind its valid words would break the pattern.
        const auto bytes = Bytes(transfer.Words, result.Bytes / 4);
        log.insert(log.end(), bytes.begin(), bytes.end());
        if (!result.Ok) {
            EXPECT_EQ(result.Error, VOXTREL_SIM_ERROR_OVERRUN);
            overrunBytes = result.Bytes;
            break;
        }
    }
    // 300 words of FIFO = 2 full transfers and 44 words, then the overrun.
    EXPECT_EQ(overrunBytes, 44u * 4);
    const auto report = voxtrelsim::CheckPatternStream(log, 2);
    EXPECT_TRUE(report.Ok) << report.Message;
    EXPECT_EQ(report.Words, 300u);
    // The stream goes on after the gap.
    ASSERT_EQ(transfer.Submit(), ERROR_IO_PENDING);
    ASSERT_TRUE(transfer.Wait().Ok);
    // 300 words of 2 channels were 150 scans, so an unbroken stream would continue at scan 150.
    // The check is meant to fail here: samples were lost, and the gap has to be visible in the
    // data.
    const auto resumed = voxtrelsim::CheckPatternStream(Bytes(transfer.Words, 128), 2, 150);
    EXPECT_FALSE(resumed.Ok);
    EXPECT_THAT(resumed.Message, testing::HasSubstr("gap"));
    VoxtrelSimStats stats{};
    VoxtrelSim_GetStats(0, &stats);
    EXPECT_EQ(stats.Overruns, 1u);
    EXPECT_GT(stats.WordsLost, 0u);
}

TEST_F(DmaTest, NoOverrunWhileTheConsumerKeepsUp) {
    // 64 words last 8 ms at 4 channels and 2000 Hz, while the transfer takes 250 ms to fill. With
    // no lag allowance either, any overrun wrongly counted against a waiting transfer would show.
    VoxtrelSim_SetFifoDepth(0, 64);
    VoxtrelSim_SetLagAllowance(0, 0);
    ADC_SetRate(0, 0, 2000.0);
    Start(VOXTREL_SIM_DMA_REALTIME);
    // One large transfer takes a long while to fill; waiting for it is no
    // overrun, even though far more than the FIFO's depth comes meanwhile.
    Transfer transfer(2000);
    ASSERT_EQ(transfer.Submit(), ERROR_IO_PENDING);
    ASSERT_EQ(VoxtrelSim_StartConversion(0, 4, 0), 0u);
    EXPECT_TRUE(transfer.Wait().Ok);
    ASSERT_EQ(Control(0, 0x10), 0u);
}

TEST_F(DmaTest, CompletionFaultsInAnyMode) {
    VoxtrelSim_SetPattern(0, VOXTREL_SIM_ALL_CHANNELS);
    // The faults hit the second and third completions; the first and fourth must succeed, so each
    // fault strikes once.
    ASSERT_EQ(VoxtrelSim_InjectCompletionFault(0, 2, ERROR_NO_MORE_FILES, 100), 0u);
    ASSERT_EQ(VoxtrelSim_InjectCompletionFault(0, 3, VOXTREL_SIM_FAIL_WITHOUT_CODE,
                                               VOXTREL_SIM_FULL_BUFFER),
              0u);
    Start(VOXTREL_SIM_DMA_UNPACED);
    ASSERT_EQ(VoxtrelSim_StartConversion(0, 16, 0), 0u);
    Transfer transfer(64);
    ASSERT_EQ(transfer.Submit(), ERROR_IO_PENDING);
    EXPECT_TRUE(transfer.Wait().Ok);
    ASSERT_EQ(transfer.Submit(), ERROR_IO_PENDING);
    auto result = transfer.Wait();
    EXPECT_EQ(result.Error, ERROR_NO_MORE_FILES);
    EXPECT_EQ(result.Bytes, 100u);
    // 100 bytes are words 0 to 24, so word 25 is the first one untouched and still has the zero
    // from Submit.
    EXPECT_EQ(transfer.Words[25], 0u) << "the board wrote only 100 bytes";
    ASSERT_EQ(transfer.Submit(), ERROR_IO_PENDING);
    result = transfer.Wait();
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.Error, 0u);
    ASSERT_EQ(transfer.Submit(), ERROR_IO_PENDING);
    EXPECT_TRUE(transfer.Wait().Ok);
}

TEST_F(DmaTest, SubmissionFaultsReturnTheirCode) {
    Start(VOXTREL_SIM_DMA_STEPPED);
    // Two faults on the same call take effect on successive submissions: the first returns 0 but
    // still queues the transfer, the second refuses it. That leaves exactly one pending.
    VoxtrelSim_InjectFault(0, VOXTREL_SIM_OP_PIO_DMAPiongIn, 1, 0, 1);
    VoxtrelSim_InjectFault(0, VOXTREL_SIM_OP_PIO_DMAPiongIn, 1, ERROR_NOT_ENOUGH_MEMORY, 1);
    Transfer queued(4);
    Transfer refused(4);
    EXPECT_EQ(queued.Submit(), 0u) << "0 instead of 997, the transfer still queued";
    EXPECT_EQ(refused.Submit(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(VoxtrelSim_PendingTransfers(0), 1u);
    // Ends the queued transfer before its buffer and event are destroyed.
    EXPECT_EQ(Control(0, 0x10), 0u);
}

TEST_F(DmaTest, DeviceHandleServesWaitsWithoutAnEvent) {
    Start(VOXTREL_SIM_DMA_STEPPED);
    HANDLE device = nullptr;
    ASSERT_EQ(PIO_GetDeviceHandle(0, &device), 0u);
    std::uint32_t word = 0;
    // No event in the record, so GetOverlappedResult has to wait on the device handle instead.
    OVERLAPPED overlapped{};
    ASSERT_EQ(PIO_DMAPiongIn(0, &word, 4, &overlapped), ERROR_IO_PENDING);
    std::atomic<bool> done{false};
    {
        // Nothing orders the waiter and the completion: the transfer may end before the wait
        // begins or during it, and the result must be the same.
        ScopedThread waiter([&] {
            DWORD bytes = 0;
            done = GetOverlappedResult(device, &overlapped, &bytes, TRUE) != FALSE && bytes == 4;
        });
        const std::uint32_t value = 0x1234;
        ASSERT_EQ(VoxtrelSim_CompleteNext(0, &value, 1, 0), 0u);
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(word, 0x1234u);
}

TEST_F(DmaTest, ReplayStreamsAFileAsItStands) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("voxtrel_replay_" + std::to_string(GetCurrentThreadId()) + ".bin"))
                                 .string();
    std::vector<std::uint32_t> words(250);
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The top bit is set in every word and the rest is no valid pattern, so equality below
        // shows that replay passes words through unchanged.
        words[i] = 0x80000000u + static_cast<std::uint32_t>(i) * 7919u;
    }
    {
        // The inner block closes the file, which writes out its buffered data before the simulator
        // opens it.
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(words.data()),
                   static_cast<std::streamsize>(words.size() * 4));
        ASSERT_TRUE(file.good());
    }
    ASSERT_EQ(VoxtrelSim_SetReplayFile(0, path.c_str(), 0, 0), 0u);
    // Removed before the stream starts, so replay can't depend on finding the path again.
    std::filesystem::remove(path);
    Start(VOXTREL_SIM_DMA_REPLAY);
    ASSERT_EQ(VoxtrelSim_StartConversion(0, 16, 0), 0u);
    Transfer transfer(100);
    std::vector<std::uint32_t> streamed;
    // The file's 250 words are 1000 bytes: two full transfers of 400, then a short one of 200 that
    // still counts as success.
    for (const std::uint32_t expectedBytes : {400u, 400u, 200u}) {
        ASSERT_EQ(transfer.Submit(), ERROR_IO_PENDING);
        const auto result = transfer.Wait();
        ASSERT_TRUE(result.Ok);
        EXPECT_EQ(result.Bytes, expectedBytes);
        streamed.insert(streamed.end(), transfer.Words.begin(),
                        transfer.Words.begin() + static_cast<std::ptrdiff_t>(result.Bytes / 4));
    }
    EXPECT_EQ(streamed, words);
    ASSERT_EQ(transfer.Submit(), ERROR_IO_PENDING);
    // Again a plain delay, since one queued transfer never makes two. At the end of the file a
    // transfer stays pending and doesn't complete with 0 bytes.
    EXPECT_EQ(VoxtrelSim_WaitPending(0, 2, 100), 0);
    EXPECT_TRUE(transfer.Pending()) << "the file has ended";
    ASSERT_EQ(Control(0, 0x10), 0u);
    EXPECT_EQ(transfer.Wait().Error, ERROR_OPERATION_ABORTED);
    EXPECT_EQ(VoxtrelSim_SetReplayFile(0, "/nonexistent/replay.bin", 0, 0), ERROR_FILE_NOT_FOUND);
}

TEST_F(DmaTest, ConcurrentCallsWhileStreaming) {
    VoxtrelSim_SetPattern(0, VOXTREL_SIM_ALL_CHANNELS);
    Start(VOXTREL_SIM_DMA_UNPACED);
    ASSERT_EQ(VoxtrelSim_StartConversion(0, 16, 0), 0u);
    std::vector<std::uint8_t> log;
    std::uint32_t lastError = 0;
    {
        // Plays the consumer: fills up to four transfers, then waits for the oldest, logs it and
        // queues it again, until a wait or submission fails. It writes log and lastError without a
        // lock, so the main thread reads them only after this block.
        ScopedThread acquisition([&] {
            HANDLE device = nullptr;
            PIO_GetDeviceHandle(0, &device);
            std::deque<std::unique_ptr<Transfer>> inFlight;
            while (true) {
                if (inFlight.size() < 4) {
                    inFlight.push_back(std::make_unique<Transfer>(512));
                    const std::uint32_t code = inFlight.back()->Submit();
                    if (code != ERROR_IO_PENDING) {
                        lastError = code;
                        return;
                    }
                    continue;
                }
                std::unique_ptr<Transfer> oldest = std::move(inFlight.front());
                inFlight.pop_front();
                const auto result = oldest->Wait(TRUE, device);
                if (!result.Ok) {
                    lastError = result.Error;
                    return;
                }
                const auto bytes = Bytes(oldest->Words, oldest->Words.size());
                log.insert(log.end(), bytes.begin(), bytes.end());
                inFlight.push_back(std::move(oldest));
                const std::uint32_t code = inFlight.back()->Submit();
                if (code != ERROR_IO_PENDING) {
                    // Stopped meanwhile: the transfers ahead were aborted.
                    inFlight.pop_back();
                    lastError = code;
                    while (!inFlight.empty()) {
                        const auto last = inFlight.front()->Wait(TRUE, device);
                        // A transfer may have completed just before the stop. Its data still
                        // belongs in the log, in queue order, while the ones behind it were
                        // aborted.
                        if (last.Ok) {
                            const auto data = Bytes(inFlight.front()->Words, last.Bytes / 4);
                            log.insert(log.end(), data.begin(), data.end());
                        } else {
                            EXPECT_EQ(last.Error, ERROR_OPERATION_ABORTED);
                        }
                        inFlight.pop_front();
                    }
                    return;
                }
            }
        });
        // The main thread's calls go on until the stream has carried a
        // good number of transfers.
        double volts[16];
        // Bounds the loop at 20 s in case the stream stalls, so the test fails or ends and doesn't
        // hang.
        const std::uint64_t deadline = GetTickCount64() + 20000;
        VoxtrelSimStats stats{};
        for (std::uint32_t i = 0; stats.TransfersCompleted < 200 && GetTickCount64() < deadline;
             ++i) {
            PIO_Out32(0, 68, i);
            PIO_In32(0, 68);
            ADC_GetImmediateScanV(0, volts, 1);
            VoxtrelSim_GetStats(0, &stats);
        }
        // The stop is what makes the acquisition thread return, so it has to come before the block
        // ends.
        Control(0, 0x10);
    }
    // Which code appears depends on where the stop caught the thread: aborted if it was waiting
    // for a transfer, not started if it was about to submit one.
    EXPECT_TRUE(lastError == ERROR_OPERATION_ABORTED || lastError == VOXTREL_SIM_ERROR_NOT_STARTED)
        << lastError;
    const auto report = voxtrelsim::CheckPatternStream(log, 16);
    EXPECT_TRUE(report.Ok) << report.Message;
    EXPECT_GT(report.Words, 0u);
}

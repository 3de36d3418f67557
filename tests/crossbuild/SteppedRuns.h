// What the cross-build tools share: the simulated board set for fixed runs,
// the buffers completed one by one, and the log a run leaves checked and
// kept under a fixed name.
//
// The board runs in stepped mode: the tool completes a fixed number of
// transfers itself, each with a whole buffer of the words the board would
// convert next, and lets the acquisition thread take each one before it
// completes the next, so every run logs the same buffers.
#pragma once

#include "formats/LogFormats.h"
#include "run/DataThread.h"

#include "board/BoardRegisters.h"
#include "simboard/VoxtrelSim.h"

#include "run/LogMessages.h"
#include "run/RunControl.h"

#if CROSSBUILD_WITH_QT
#include "platform/messages.h"
#include "platform/sysutils.h"

#include <QCoreApplication>
#endif

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace crossbuild {

namespace fs = std::filesystem;

// Buffers each run logs.
constexpr std::uint32_t Buffers = 6;
// The byte size of the buffers a run asks the board for.
constexpr std::uint32_t BufferBytes = board::DmaBufferRequest << board::DmaBufferUnitShift;
constexpr DWORD WaitMs = 30000;

// The tool's name, for its failure lines, and how many there were.
inline const char* ToolName = "crossbuild";
inline int Failures = 0;

inline void Fail(const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", ToolName, text.c_str());
    ++Failures;
}

// What board 0 streams.
enum class TSignals {
    Pattern, // the pattern on every channel
    Default, // the board's default sine signals
};

// Board 0 streams the signals, with an invalid word now and then, in
// stepped mode; noBoard: the library reports no board at all.
inline void PrepareBoard(TSignals source = TSignals::Pattern, bool noBoard = false) {
    VoxtrelSim_Reset();
    if (source == TSignals::Pattern) {
        VoxtrelSim_SetPattern(0, VOXTREL_SIM_ALL_CHANNELS);
    }
    VoxtrelSim_SetInvalidWords(0, 997, 5);
    VoxtrelSim_SetDmaMode(0, VOXTREL_SIM_DMA_STEPPED);
    if (noBoard) {
        VoxtrelSim_SetBoardCount(0);
    }
}

// Completes the run's transfers one by one; each time the acquisition
// thread has taken the buffer and queued the transfer again (all of them in
// flight) before the next completes, so none is still unread when the run
// stops.
inline bool CompleteBuffers() {
    for (std::uint32_t n = 0; n < Buffers; ++n) {
        if (VoxtrelSim_WaitPending(0, TDataThread::TransfersInFlight, WaitMs) != 1) {
            Fail("the acquisition thread did not queue its transfers");
            return false;
        }
        if (VoxtrelSim_CompleteNextGenerated(0, 0) != 0) {
            Fail("no transfer to complete");
            return false;
        }
    }
    if (VoxtrelSim_WaitPending(0, TDataThread::TransfersInFlight, WaitMs) != 1) {
        Fail("the acquisition thread did not take the last buffer");
        return false;
    }
    return true;
}

inline bool WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file.good()) {
        Fail("cannot write " + path.string());
        return false;
    }
    return true;
}

// The files a run left in its folder.
inline std::vector<fs::path> FilesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    return files;
}

// Copies the one log file of the run's folder to the output under a fixed
// name, after checking its size (raw: every buffer whole; text: not empty,
// lines ended by CR LF).
inline void KeepLog(const fs::path& work, const fs::path& out, const std::string& name,
                    std::uint8_t format) {
    const std::vector<fs::path> files = FilesIn(work);
    if (files.size() != 1) {
        Fail(name + ": " + std::to_string(files.size()) + " log files");
        return;
    }
    std::ifstream in(files[0], std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (format == lfRaw) {
        if (bytes.size() != std::size_t{Buffers} * BufferBytes) {
            Fail(name + ": " + std::to_string(bytes.size()) + " bytes, expected " +
                 std::to_string(std::size_t{Buffers} * BufferBytes));
        }
    } else if (bytes.size() <= LogHeaderLine(format).size() || !bytes.ends_with("\r\n")) {
        Fail(name + ": no lines");
    }
    WriteFile(out / name, bytes);
    std::printf("%s: %zu bytes (%s)\n", name.c_str(), bytes.size(),
                files[0].filename().string().c_str());
}

// What the owner of a run hears: its lines, the run's own and its threads',
// printed.
inline TRunEvents PrintingOwner() {
    TRunEvents events;
    events.Line = [](const std::string& line) { std::printf("  run: %s\n", line.c_str()); };
    return events;
}

#if CROSSBUILD_WITH_QT
// A receiver that hands a run its threads' messages.
class TStatusSink : public TMessageWindow {
public:
    void Route(TRun& run) {
        for (const UINT message : TRun::RunMessages) {
            SetMessageHandler(message, [&run](TMessage& Message) {
                run.HandleMessage(Message.Msg, Message.WParam, Message.LParam);
            });
        }
    }
    static void ProcessMessages() { QCoreApplication::processEvents(); }
};
#endif

// The tool's exit code: 1 when a run did not log what it should.
inline int ExitCode() {
    VoxtrelSim_Reset();
    if (Failures != 0) {
        std::fprintf(stderr, "%s: %d failures\n", ToolName, Failures);
        return 1;
    }
    return 0;
}

} // namespace crossbuild

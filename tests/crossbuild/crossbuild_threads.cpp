// Logs fixed runs of the simulated board's pattern source through the
// acquisition and writer threads alone, in each of the four log formats, and
// writes the log files under fixed names to a folder, so that the files of
// a Windows build and a Linux build can be compared byte for byte. Needs no
// window toolkit on Windows: the threads' status lines go to a message-only
// window of the system's.
//
//   crossbuild_threads <folder>
//
// The board runs in stepped mode: the tool completes a fixed number of
// transfers itself, each with a whole buffer of the words the board would
// convert next, and lets the acquisition thread take each one before it
// completes the next, so every run logs the same buffers.
//
// Files written: raw.bin, single.csv, all.csv, clearall.txt.
// Exits 1 when a run did not log what it should (wrong size, no file).
#include "DataThread.h"
#include "LogMessages.h"
#include "RunControl.h"
#include "formats/LogFormats.h"

#include "board/Voxtrel.h"
#include "platform/sysutils.h"
#include "simboard/VoxtrelSim.h"

#ifndef _WIN32
#include "platform/messages.h"

#include <QCoreApplication>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Buffers each run logs.
constexpr std::uint32_t Buffers = 6;
// What the run asks of the board's buffer size register, and the byte size
// that follows (units of 8 bytes).
constexpr std::uint32_t BufferSizeUnits = 0xF00;
constexpr std::uint32_t ExpectedBufferBytes = BufferSizeUnits * 8;
constexpr DWORD WaitMs = 30000;

int Failures = 0;

void Fail(const std::string& text) {
    std::fprintf(stderr, "crossbuild_threads: %s\n", text.c_str());
    ++Failures;
}

void PrintStatus(const char* text) {
    std::printf("  status: %s\n", text);
}

#ifdef _WIN32
// A message-only window that prints the threads' status lines.
class TStatusSink {
public:
    TStatusSink() {
        static const ATOM windowClass = [] {
            WNDCLASSW info{};
            info.lpfnWndProc = &TStatusSink::WindowProc;
            info.hInstance = GetModuleHandleW(nullptr);
            info.lpszClassName = L"DaqStatusSink";
            return RegisterClassW(&info);
        }();
        FHandle = windowClass == 0
                      ? nullptr
                      : CreateWindowExW(0, L"DaqStatusSink", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                        nullptr, GetModuleHandleW(nullptr), nullptr);
        if (FHandle == nullptr) {
            Fail("no window for the status lines (error " + std::to_string(GetLastError()) + ")");
        }
    }
    ~TStatusSink() {
        ProcessMessages();
        if (FHandle != nullptr) {
            DestroyWindow(FHandle);
        }
    }
    TStatusSink(const TStatusSink&) = delete;
    TStatusSink& operator=(const TStatusSink&) = delete;

    HWND Handle() const { return FHandle; }
    static void ProcessMessages() {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
    }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_LOGTEXT) {
            auto* text = reinterpret_cast<char*>(lParam);
            PrintStatus(text);
            rtl::StrDispose(text);
            return 0;
        }
        if (message == WM_LOGDEPTH) {
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
    HWND FHandle = nullptr;
};
#else
// A receiver that takes the threads' status lines and depths and shows none.
class TStatusSink : public TMessageWindow {
public:
    TStatusSink() {
        SetMessageHandler(WM_LOGDEPTH, [](TMessage&) {});
        SetMessageHandler(WM_LOGTEXT, [](TMessage& message) {
            auto* text = reinterpret_cast<char*>(message.LParam);
            PrintStatus(text);
            rtl::StrDispose(text);
        });
    }
    static void ProcessMessages() { QCoreApplication::processEvents(); }
};
#endif

// Board 0 streams the pattern on every channel, with an invalid word now and
// then, in stepped mode.
void PrepareBoard() {
    VoxtrelSim_Reset();
    VoxtrelSim_SetPattern(0, VOXTREL_SIM_ALL_CHANNELS);
    VoxtrelSim_SetInvalidWords(0, 997, 5);
    VoxtrelSim_SetDmaMode(0, VOXTREL_SIM_DMA_STEPPED);
}

// Completes the run's transfers one by one; each time the acquisition
// thread has taken the buffer and queued the transfer again before the next
// completes, so none is still unread when the run stops.
bool CompleteBuffers() {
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

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Moves the one log file of the run's folder to the output under a fixed
// name, after checking its size (raw: every buffer whole; text: not empty,
// lines ended by CR LF).
void KeepLog(const fs::path& work, const fs::path& out, const std::string& name,
             std::uint8_t format) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(work)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    if (files.size() != 1) {
        Fail(name + ": " + std::to_string(files.size()) + " log files");
        return;
    }
    const std::string bytes = ReadFile(files[0]);
    if (format == lfRaw) {
        if (bytes.size() != std::size_t{Buffers} * ExpectedBufferBytes) {
            Fail(name + ": " + std::to_string(bytes.size()) + " bytes, expected " +
                 std::to_string(Buffers * ExpectedBufferBytes));
        }
    } else if (bytes.size() <= LogHeaderLine(format).size() || !bytes.ends_with("\r\n")) {
        Fail(name + ": no lines");
    }
    std::ofstream copy(out / name, std::ios::binary);
    copy.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!copy.good()) {
        Fail("cannot write " + (out / name).string());
    }
    std::printf("%s: %zu bytes (%s)\n", name.c_str(), bytes.size(),
                files[0].filename().string().c_str());
}

// One run through the run object, as a program without a window runs it:
// the acquisition thread and the log writer, and nothing else.
void ThreadRun(const fs::path& out, std::uint8_t format, const std::string& name) {
    PrepareBoard();
    const fs::path work = out / ("work-" + name);
    fs::remove_all(work);
    fs::create_directories(work);
    fs::current_path(work);
    {
        TStatusSink sink;
        TRun run(sink.Handle(),
                 [](const std::string& line) { std::printf("  run: %s\n", line.c_str()); });
        TRunSettings settings;
        settings.DeviceIndex = 0;
        settings.Format = format;
        settings.BufferRequest = BufferSizeUnits;
        if (run.Start(settings)) {
            CompleteBuffers();
            if (!run.Stop([] { TStatusSink::ProcessMessages(); })) {
                Fail(name + ": the run did not stop");
            }
        } else {
            Fail(name + ": the run did not start");
        }
    } // a thread still there is ended, and its writer writes every buffer
    fs::current_path(out);
    KeepLog(work, out, name, format);
    fs::remove_all(work);
}

} // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
    QCoreApplication application(argc, argv);
#endif
    if (argc != 2) {
        std::fprintf(stderr, "usage: crossbuild_threads <folder>\n");
        return 2;
    }
    std::error_code error;
    const fs::path out = fs::absolute(argv[1]);
    fs::create_directories(out, error);
    if (!fs::is_directory(out)) {
        std::fprintf(stderr, "crossbuild_threads: cannot make %s\n", argv[1]);
        return 2;
    }
    // The separator stays '.': the files must not depend on the locale.
    ThreadRun(out, lfRaw, "raw.bin");
    ThreadRun(out, lfSingleCSV, "single.csv");
    ThreadRun(out, lfAllCSV, "all.csv");
    ThreadRun(out, lfClearAll, "clearall.txt");
    VoxtrelSim_Reset();
    if (Failures != 0) {
        std::fprintf(stderr, "crossbuild_threads: %d failures\n", Failures);
        return 1;
    }
    return 0;
}

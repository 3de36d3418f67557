// Logs fixed runs of the simulated board's pattern source through the
// acquisition and writer threads alone, in each of the four log formats, and
// writes the log files under fixed names to a folder, so that the files of
// a Windows build and a Linux build can be compared byte for byte. Needs no
// window toolkit on Windows: the threads' status lines go to a message-only
// window of the system's.
//
//   crossbuild_threads <folder>
//
// The runs are the stepped ones of SteppedRuns.h.
//
// Files written: raw.bin, single.csv, all.csv, clearall.txt.
// Exits 1 when a run did not log what it should (wrong size, no file).
#include "SteppedRuns.h"
#include "run/LogMessages.h"
#include "run/RunControl.h"

#include "platform/sysutils.h"

#include <string>

namespace {

using namespace crossbuild;

#if !CROSSBUILD_WITH_QT
// A Windows build without Qt has no TMessageWindow: a message-only window of
// the system's that hands a run its threads' messages.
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
        // The run has gone: what is left is only disposed of.
        SetWindowLongPtrW(FHandle, GWLP_USERDATA, 0);
        ProcessMessages();
        if (FHandle != nullptr) {
            DestroyWindow(FHandle);
        }
    }
    TStatusSink(const TStatusSink&) = delete;
    TStatusSink& operator=(const TStatusSink&) = delete;

    HWND Handle() const { return FHandle; }
    void Route(TRun& run) {
        SetWindowLongPtrW(FHandle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&run));
    }
    static void ProcessMessages() {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
    }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        for (const UINT number : TRun::RunMessages) {
            if (message == number) {
                auto* run = reinterpret_cast<TRun*>(GetWindowLongPtrW(window, GWLP_USERDATA));
                if (run != nullptr) {
                    run->HandleMessage(message, wParam, lParam);
                } else if (message == WM_LOGTEXT) {
                    rtl::StrDispose(reinterpret_cast<char*>(lParam));
                }
                return 0;
            }
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
    HWND FHandle = nullptr;
};
#endif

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
        TRun run(sink.Handle(), PrintingOwner());
        sink.Route(run);
        TRunSettings settings;
        settings.DeviceIndex = 0;
        settings.Format = format;
        settings.BufferRequest = board::DmaBufferRequest;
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
    ToolName = "crossbuild_threads";
#if CROSSBUILD_WITH_QT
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
    return ExitCode();
}

#include "LogThread.h"

#include "LogMessages.h"
#include "formats/LogFormats.h"

#include "platform/sysutils.h"
#include "platform/winuser.h"

#include <cstdio>
#include <new>

TDMABuffer NewDMABuffer(std::size_t bytes) {
    return TDMABuffer(LocalAlloc(LMEM_ZEROINIT, bytes));
}

std::string LogFileName(const SYSTEMTIME& time, const std::string& suffix, std::uint8_t format) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%.4d%.2d%.2d_%.2d%.2d%.2d ", time.wYear, time.wMonth,
                  time.wDay, time.wHour, time.wMinute, time.wSecond);
    return stamp + suffix + LogFileEnding(format);
}

TLogThread::TLogThread(const TLogSettings& settings) : FSettings(settings) {
    hItemMutex = CreateMutexW(nullptr, FALSE, nullptr);
    hItemSem = CreateSemaphoreW(nullptr, 0, 0x0FFFFFFF, nullptr);
}

TLogThread::~TLogThread() {
    // The body has ended. Buffers it never took (it ended early on an invalid
    // format or a failed write) go with the queue.
    Items.clear();
    CloseHandle(hItemMutex);
    CloseHandle(hItemSem);
    LogFil.reset(); // closes the file
}

void TLogThread::OpenFN(const std::string& Suffix) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const std::string name = LogFileName(now, Suffix, FSettings.Format);
    if (FSettings.Format == lfNone) {
        LogFil.reset();
        return;
    }
    // Replace any file of that name with an empty one, then hold it open for
    // writing while letting other programs read it.
    { rtl::TFileStream create(name, rtl::fmCreate); }
    LogFil = std::make_unique<rtl::TFileStream>(name, rtl::fmOpenWrite | rtl::fmShareDenyWrite);
    FFileName = name;
    const std::string header = LogHeaderLine(FSettings.Format);
    if (!header.empty()) {
        LogFil->WriteBuffer(header.data(), header.size());
    }
}

void TLogThread::PutItem(TDMABuffer NewItem) {
    WaitForSingleObject(hItemMutex, INFINITE);
    Items.push_back(std::move(NewItem));
    const auto depth = static_cast<LPARAM>(Items.size());
    ReleaseMutex(hItemMutex);
    PostLogDepth(hDepthWnd, depth);
    ReleaseSemaphore(hItemSem, 1, nullptr);
}

TDMABuffer TLogThread::GetItem() {
    // A wait that fails cannot be told from the end either: the writer ends.
    if (WaitForSingleObject(hItemSem, INFINITE) != WAIT_OBJECT_0) {
        return nullptr;
    }
    TDMABuffer item;
    LPARAM depth = 0;
    WaitForSingleObject(hItemMutex, INFINITE);
    if (!Items.empty()) {
        item = std::move(Items.front());
        Items.pop_front();
        depth = static_cast<LPARAM>(Items.size());
    }
    ReleaseMutex(hItemMutex);
    if (item) {
        PostLogDepth(hDepthWnd, depth);
    }
    return item;
}

void TLogThread::BeforeDestruction() {
    ReleaseSemaphore(hItemSem, 1, nullptr);
    TThread::BeforeDestruction();
}

void TLogThread::Execute() {
    SetThreadDescription(GetCurrentThread(), L"Log writer");
    try {
        WriteLoop();
    } catch (const rtl::EStreamError& error) {
        // The disk refused the data: say so, and stop writing. Later buffers
        // stay queued; the receiver halts the run when they pile up.
        PostLogText(hStatusWnd, (std::string("Logging stopped. ") + error.what()).c_str());
        throw;
    } catch (const std::bad_alloc&) {
        PostLogText(hStatusWnd, ("Logging stopped. Not enough memory to convert a buffer of " +
                                 std::to_string(FSettings.BufferSize) + " bytes.")
                                    .c_str());
        throw;
    }
}

void TLogThread::WriteBlock(const void* data, std::size_t size) {
    if (LogFil) {
        LogFil->WriteBuffer(data, size);
    }
}

void TLogThread::AppendBlock(const void* data, std::size_t size) {
    const std::int64_t end = LogFil ? LogFil->Position() : 0;
    try {
        WriteBlock(data, size);
    } catch (const rtl::EStreamError&) {
        // A write cut short leaves part of a buffer (or half a line) at the
        // end; cut the file back to the last whole block, which a reader
        // can trust.
        try {
            LogFil->SetSize(end);
        } catch (const rtl::EStreamError&) {
            // The cut failed too; the first error is the one to report.
        }
        throw;
    }
}

void TLogThread::WriteLoop() {
    const std::uint8_t format = FSettings.Format;
    const std::size_t size = FSettings.BufferSize;
    std::unique_ptr<TLogConverter> converter;
    if (IsTextFormat(format)) {
        converter = std::make_unique<TLogConverter>(format, FSettings.RangeCode,
                                                    rtl::FormatSettings.DecimalSeparator);
    }
    std::string output;
    while (TDMABuffer buffer = GetItem()) {
        output.clear();
        if (format == lfRaw) {
            output.assign(static_cast<const char*>(buffer.get()), size);
        } else if (converter) {
            converter->ConvertBuffer(buffer.get(), size, output);
        } else if (format != lfNone) {
            PostLogText(hStatusWnd,
                        ("Invalid log format #" + std::to_string(format) + ".").c_str());
            Terminate();
            break;
        }
        // The buffer goes before the write, so a slow disk holds no DMA buffer.
        buffer.reset();
        if (!output.empty()) {
            AppendBlock(output.data(), output.size());
        }
    }
}

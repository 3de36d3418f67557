#include "run/LogThread.h"

#include "run/LogMessages.h"

#include "formats/LogFormats.h"

#include "platform/sysutils.h"
#include "platform/winuser.h"

#include <cstdio>
#include <new>

std::string LogFileName(const SYSTEMTIME& time, const std::string& suffix, std::uint8_t format,
                        unsigned number) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%.4d%.2d%.2d_%.2d%.2d%.2d", time.wYear, time.wMonth,
                  time.wDay, time.wHour, time.wMinute, time.wSecond);
    std::string name = stamp;
    if (number > 1) {
        name += "-" + std::to_string(number);
    }
    return name + " " + suffix + LogFileEnding(format);
}

TLogThread::TLogThread(const TLogSettings& settings, TRunCounters* counters, TBufferPool* pool)
    : FSettings(settings), FCounters(counters != nullptr ? counters : &FOwnCounters), FPool(pool),
      FItems(LogQueueBound) {}

TLogThread::~TLogThread() {
    // The body has ended. Buffers it never took (it ended early on an invalid
    // format or a failed write) are released with the queue.
    LogFil.reset(); // closes the file
}

void TLogThread::OpenFN(const std::string& Suffix) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    if (FSettings.Format == lfNone) {
        LogFil.reset();
        return;
    }
    // The first free name, taken in one step of the system's (a name taken
    // meanwhile by another program is refused, never replaced); the file is
    // held open for writing while other programs may read it.
    std::string folder = Folder;
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') {
        folder += '/';
    }
    for (unsigned number = 1;; ++number) {
        const std::string name = folder + LogFileName(now, Suffix, FSettings.Format, number);
        try {
            LogFil =
                std::make_unique<rtl::TFileStream>(name, rtl::fmCreateNew | rtl::fmShareDenyWrite);
            FFileName = name;
            break;
        } catch (const rtl::EFCreateError& error) {
            if (error.Code() != ERROR_FILE_EXISTS || number == LogNameTries) {
                throw;
            }
        }
    }
    const std::string header = LogHeaderLine(FSettings.Format);
    if (!header.empty()) {
        LogFil->WriteBuffer(header.data(), header.size());
        FCounters->BytesWritten.fetch_add(header.size(), std::memory_order_relaxed);
        FFileSize = static_cast<std::int64_t>(header.size());
    }
}

bool TLogThread::PutItem(TDMABuffer& NewItem) {
    // Counted before it is queued, so that the writer's take never counts it
    // down first.
    const std::int64_t depth = FCounters->Backlog.fetch_add(1, std::memory_order_relaxed) + 1;
    if (!FItems.TryPush(NewItem)) {
        FCounters->Backlog.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    FCounters->NoteBacklog(depth);
    FCounters->BuffersQueued.fetch_add(1, std::memory_order_relaxed);
    if (depth >= LogBacklogLimit && !FHaltPosted) {
        FHaltPosted = true;
        PostRunMessage(hDepthWnd, WM_LOGHALT, RunNumber, static_cast<LPARAM>(depth));
    }
    if (depth >= WakeBacklog) {
        FWake.Advance();
    }
    return true;
}

TDMABuffer TLogThread::GetItem() {
    TDMABuffer item;
    for (;;) {
        const std::uint32_t seen = FWake.Value();
        if (FItems.TryPop(item)) {
            break;
        }
        if (FEnding.load(std::memory_order_acquire)) {
            // Every put came before the end was asked for: one more look
            // finds the last of them, if any.
            if (FItems.TryPop(item)) {
                break;
            }
            return nullptr;
        }
        FWake.WaitWhile(seen, NapMs);
    }
    FCounters->Backlog.fetch_sub(1, std::memory_order_relaxed);
    return item;
}

void TLogThread::BeforeDestruction() {
    FEnding.store(true, std::memory_order_release);
    FWake.Advance();
    TThread::BeforeDestruction();
}

void TLogThread::Execute() {
    SetThreadDescription(GetCurrentThread(), L"Log writer");
    try {
        WriteLoop();
    } catch (const rtl::EStreamError& error) {
        // The disk refused the data: say so, and stop writing. The run's
        // owner stops the run.
        ReportFailure(LoggingStoppedText + error.what(), error.Code());
        throw;
    } catch (const std::bad_alloc&) {
        ReportFailure(LoggingStoppedText + "Not enough memory to convert a buffer of " +
                          std::to_string(FSettings.BufferSize) + " bytes.",
                      ERROR_NOT_ENOUGH_MEMORY);
        throw;
    }
}

void TLogThread::ReportFailure(const std::string& line, DWORD code) {
    FFailureCode = code != 0 ? code : ERROR_GEN_FAILURE;
    FCounters->WriterFailure.store(FFailureCode);
    PostLogText(hStatusWnd, line.c_str());
    PostRunMessage(hStatusWnd, WM_LOGFAILED, RunNumber, static_cast<LPARAM>(FFailureCode));
}

void TLogThread::WriteBlock(const void* data, std::size_t size) {
    if (LogFil) {
        LogFil->WriteBuffer(data, size);
    }
}

void TLogThread::AppendBlock(const void* data, std::size_t size) {
    const std::int64_t end = FFileSize;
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
    if (LogFil) {
        FFileSize += static_cast<std::int64_t>(size);
        FCounters->BytesWritten.fetch_add(size, std::memory_order_relaxed);
        FCounters->BuffersWritten.fetch_add(1, std::memory_order_relaxed);
    }
}

void TLogThread::Recycle(TDMABuffer buffer) {
    if (FPool != nullptr) {
        FPool->Return(std::move(buffer));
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
        if (format == lfRaw) {
            // Written straight from the buffer, which the pool then gets back.
            AppendBlock(buffer.get(), size);
            Recycle(std::move(buffer));
            continue;
        }
        output.clear();
        if (converter) {
            converter->ConvertBuffer(buffer.get(), size, output);
        } else if (format != lfNone) {
            Recycle(std::move(buffer));
            ReportFailure("Invalid log format #" + std::to_string(format) + ".",
                          ERROR_INVALID_PARAMETER);
            Terminate();
            break;
        }
        // The buffer goes back before the write, so a slow disk holds no DMA
        // buffer.
        Recycle(std::move(buffer));
        if (!output.empty()) {
            AppendBlock(output.data(), output.size());
        }
    }
}

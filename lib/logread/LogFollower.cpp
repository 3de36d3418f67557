#include "logread/LogFollower.h"

#include <stdexcept>

namespace logread {

TLogFollower::TLogFollower(std::shared_ptr<TLogIndex> index, DWORD intervalMs, TReport report,
                           TRefreshOptions options)
    : FIndex(std::move(index)), FInterval(intervalMs), FReport(std::move(report)),
      FOptions(std::move(options)) {
    FWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (FWake == nullptr) {
        throw std::runtime_error("Event creation error: " + std::to_string(GetLastError()));
    }
    FOptions.Cancel = &FCancel;
}

TLogFollower::~TLogFollower() {
    CloseHandle(FWake);
}

void TLogFollower::Wake() {
    SetEvent(FWake);
}

void TLogFollower::SetPaused(bool paused) {
    FPaused.store(paused);
    if (!paused) {
        SetEvent(FWake);
    }
}

void TLogFollower::BeforeDestruction() {
    FCancel.store(true);
    Terminate();
    SetEvent(FWake);
    TThread::BeforeDestruction();
}

void TLogFollower::Execute() {
    while (!Terminated()) {
        if (!FPaused.load()) {
            TRefreshOutcome outcome = TRefreshOutcome::Unchanged;
            std::string error;
            try {
                outcome = FIndex->Refresh(FOptions);
            } catch (const std::exception& failure) {
                error = failure.what();
            }
            if (Terminated()) {
                break;
            }
            if (FReport && (outcome != TRefreshOutcome::Unchanged || !error.empty())) {
                FReport(outcome, error);
            }
            if (outcome == TRefreshOutcome::Cancelled) {
                continue;
            }
        }
        WaitForSingleObject(FWake, FInterval);
    }
}

} // namespace logread

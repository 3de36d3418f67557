#include "platform/filemapping.h"

#include "file_errors_posix.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace rtl {

namespace {

// The views the bus error handler knows, each a slot it reads without a
// lock (a handler may take none). A slot's range is written between two
// steps of its version (odd while it changes), so the handler skips a slot
// it sees changing and never joins one view's start to another's end. A
// view's own slot stays as it is while the view is read.
struct TViewSlot {
    std::atomic<bool> Taken{false};
    std::atomic<std::uint32_t> Version{0};
    std::atomic<std::uintptr_t> Begin{0};
    std::atomic<std::uintptr_t> End{0};
    std::atomic<bool> Faulted{false};
};
// More views at once than any reader holds (one or two per thread); past
// them a view is read into memory.
constexpr std::size_t SlotCount = 1024;
TViewSlot Slots[SlotCount];

struct sigaction PreviousBusError {};

std::uintptr_t PageSize() {
    static const auto size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

// (The range's stores release the odd version before them; a reader that
// sees a new start or end then sees the version changed.)
void WriteSlot(TViewSlot& slot, std::uintptr_t begin, std::uintptr_t end) {
    const std::uint32_t version = slot.Version.load(std::memory_order_relaxed);
    slot.Version.store(version + 1, std::memory_order_relaxed);
    slot.Begin.store(begin, std::memory_order_release);
    slot.End.store(end, std::memory_order_release);
    slot.Version.store(version + 2, std::memory_order_release);
}

// The slot whose view holds the address; -1 when none does.
int SlotHolding(std::uintptr_t address) {
    for (std::size_t i = 0; i < SlotCount; ++i) {
        TViewSlot& slot = Slots[i];
        const std::uint32_t before = slot.Version.load(std::memory_order_acquire);
        if ((before & 1u) != 0) {
            continue;
        }
        const std::uintptr_t begin = slot.Begin.load(std::memory_order_acquire);
        const std::uintptr_t end = slot.End.load(std::memory_order_acquire);
        if (slot.Version.load(std::memory_order_relaxed) != before) {
            continue;
        }
        if (address >= begin && address < end) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// What the handler before ours would have done with the signal.
void PassOn(int signal, siginfo_t* info, void* context) {
    const struct sigaction& previous = PreviousBusError;
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        if (previous.sa_sigaction != nullptr) {
            previous.sa_sigaction(signal, info, context);
        }
        return;
    }
    if (previous.sa_handler == SIG_IGN && info->si_code <= 0) {
        return; // sent, not a fault: ignored as before
    }
    if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) {
        // The default action: the signal again, without this handler (a
        // fault also comes again when the instruction is retried).
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        sigemptyset(&defaults.sa_mask);
        ::sigaction(signal, &defaults, nullptr);
        ::raise(signal);
        return;
    }
    previous.sa_handler(signal);
}

void OnBusError(int signal, siginfo_t* info, void* context) {
    // A fault (the kernel's, si_code > 0) at an address inside a view: its
    // page is past the file's end. Zero pages over the rest of the view
    // (every page after a cut is past it too) let the read go on.
    if (info != nullptr && info->si_code > 0) {
        const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
        const int held = SlotHolding(address);
        if (held >= 0) {
            TViewSlot& slot = Slots[held];
            const std::uintptr_t page = address & ~(PageSize() - 1);
            const std::uintptr_t end = slot.End.load(std::memory_order_relaxed);
            void* zeros = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            if (zeros != MAP_FAILED) {
                slot.Faulted.store(true, std::memory_order_release);
                return;
            }
        }
    }
    PassOn(signal, info, context);
}

void InstallHandler() {
    static const bool installed = [] {
        ::sigaction(SIGBUS, nullptr, &PreviousBusError);
        struct sigaction ours {};
        ours.sa_sigaction = OnBusError;
        ours.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
        sigemptyset(&ours.sa_mask);
        return ::sigaction(SIGBUS, &ours, nullptr) == 0;
    }();
    (void)installed;
}

int TakeSlot() {
    for (std::size_t i = 0; i < SlotCount; ++i) {
        bool expected = false;
        if (Slots[i].Taken.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string Reason(int error) {
    return std::string(std::strerror(error)) + ".";
}

} // namespace

TFileMapping::TFileMapping(const TPositionalFile& file, std::uint64_t offset, std::size_t count)
    : FFile(file), FOffset(offset), FSize(count) {
    if (count == 0) {
        return;
    }
    InstallHandler();
    const std::uintptr_t page = PageSize();
    const std::uint64_t start = offset / page * page;
    const auto lead = static_cast<std::size_t>(offset - start);
    const std::size_t length = (lead + count + page - 1) / page * page;
    FSlot = TakeSlot();
    if (FSlot >= 0) {
        void* base =
            ::mmap(nullptr, length, PROT_READ, MAP_SHARED, file.FHandle, static_cast<off_t>(start));
        if (base != MAP_FAILED) {
            // Read ahead in order, and pages read may go first when memory
            // is short. (Not MADV_WILLNEED: it reads the whole view before
            // it returns, so the reader waits for the disk instead of
            // working beside it: cold reads took twice as long with both.)
            ::madvise(base, length, MADV_SEQUENTIAL);
            FMapBase = base;
            FMapLength = length;
            FData = static_cast<const std::uint8_t*>(base) + lead;
            TViewSlot& slot = Slots[FSlot];
            slot.Faulted.store(false, std::memory_order_relaxed);
            const auto begin = reinterpret_cast<std::uintptr_t>(base);
            WriteSlot(slot, begin, begin + length);
            return;
        }
        Slots[FSlot].Taken.store(false, std::memory_order_release);
        FSlot = -1;
    }
    ReadIntoMemory();
}

TFileMapping::~TFileMapping() {
    if (FMapBase != nullptr) {
        // Out of the handler's list before the addresses can be another's.
        TViewSlot& slot = Slots[FSlot];
        WriteSlot(slot, 0, 0);
        slot.Taken.store(false, std::memory_order_release);
        ::munmap(FMapBase, FMapLength);
    }
}

void TFileMapping::Release(std::size_t from, std::size_t count) const {
    if (FMapBase == nullptr || count == 0) {
        return;
    }
    // The whole pages inside the range.
    const std::uintptr_t page = PageSize();
    const auto base = reinterpret_cast<std::uintptr_t>(FMapBase);
    const auto start = reinterpret_cast<std::uintptr_t>(FData) + from;
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t end = std::min((start + count) / page * page, base + FMapLength);
    if (first < end) {
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
    }
}

bool TFileMapping::MapsFiles() {
    return true;
}

void TFileMapping::ReadIntoMemory() {
    FCopy.resize(FSize);
    FCopied = FFile.ReadAt(FOffset, FCopy.data(), FSize);
    FData = FCopy.data();
}

std::size_t TFileMapping::ValidBytes() const {
    if (FMapBase == nullptr) {
        return FCopied;
    }
    const bool faulted = Slots[FSlot].Faulted.load(std::memory_order_acquire);
    const std::uint64_t size = FFile.Status().Size;
    if (size >= FOffset + FSize) {
        if (faulted) {
            throw EReadError("Read error on \"" + FFile.Path() + "\". " + Reason(EIO),
                             ErrorFromErrno(EIO), Reason(EIO));
        }
        return FSize;
    }
    return size > FOffset ? static_cast<std::size_t>(size - FOffset) : 0;
}

} // namespace rtl

#include "export/Export.h"

#include "export/Writers.h"
#include "formats/LogFormats.h"
#include "platform/handoff.h"
#include "platform/parallel.h"
#include "platform/thread.h"

#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>

TExportMetadata MakeExportMetadata(double rateHz, std::uint32_t rangeCode, std::string rangeText,
                                   std::vector<std::uint32_t> channels, std::string source) {
    TExportMetadata metadata;
    metadata.RateHz = rateHz;
    metadata.RangeCode = rangeCode;
    metadata.RangeText = std::move(rangeText);
    if (CountsToVolts(0, rangeCode) == NoScaleVolts) {
        metadata.Conversion = 0;
        metadata.Offset = NoScaleVolts;
    } else {
        // counts / 32768 times the full scale: exact for every count.
        metadata.Conversion = CountsToVolts(1, rangeCode);
        metadata.Offset = 0;
    }
    for (const std::uint32_t channel : channels) {
        metadata.ChannelNames.push_back(std::string("Ch") +
                                        HexDigit(static_cast<std::uint8_t>(channel)));
    }
    metadata.Channels = std::move(channels);
    metadata.Source = std::move(source);
    return metadata;
}

std::vector<TExportFlagBit> ExportFlagBits(const TExportMetadata& metadata) {
    std::vector<TExportFlagBit> bits;
    for (std::size_t j = 0; j < metadata.ChannelNames.size(); ++j) {
        std::string meaning = "no_sample_" + metadata.ChannelNames[j];
        for (char& c : meaning) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        bits.push_back({1u << j, std::move(meaning)});
    }
    for (const TRowFlagBit& bit : RowFlagBits) {
        bits.push_back({bit.Mask, bit.Meaning});
    }
    return bits;
}

void AppendVolts(const TScanBlock& block, std::size_t rows, const TVolts& volts, std::string& out) {
    const std::size_t columns = block.Columns;
    const std::size_t start = out.size();
    out.resize(start + 4 * rows * columns);
    auto* p = reinterpret_cast<unsigned char*>(out.data() + start);
    constexpr float Empty = std::numeric_limits<float>::quiet_NaN();
    for (std::size_t row = 0; row < rows; ++row) {
        const std::uint32_t empty = block.Flags[row] & RowEmptyColumns;
        const std::int16_t* counts = block.Counts.data() + row * columns;
        for (std::size_t j = 0; j < columns; ++j) {
            const float value = (empty >> j & 1u) != 0 ? Empty : volts(counts[j]);
            std::memcpy(p, &value, 4);
            p += 4;
        }
    }
}

namespace {

// Reads a source's blocks on a thread of its own, a few blocks ahead of the
// thread that takes them. Its owner takes the blocks read (Take), gives each
// back once done with it (Give), and ends it by releasing it.
class TBlockReader final : public TThread {
public:
    explicit TBlockReader(TScanSource& source) : FSource(source) {
        for (TScanBlock& block : FBlocks) {
            TScanBlock* free = &block;
            FFree.TryPush(free);
        }
    }

    // The next block read; null at the end. Raises what the reading raised.
    TScanBlock* Take() {
        for (;;) {
            const std::uint32_t seen = FReadWord.Value();
            TScanBlock* block = nullptr;
            if (FRead.TryPop(block)) {
                return block;
            }
            if (FEnded.load(std::memory_order_acquire)) {
                if (FRead.TryPop(block)) {
                    return block;
                }
                if (FFailure) {
                    std::rethrow_exception(FFailure);
                }
                return nullptr;
            }
            // The reader advances the word for every block and at its end.
            FReadWord.WaitWhile(seen, INFINITE);
        }
    }
    // A block taken, to be read into again.
    void Give(TScanBlock* block) {
        FFree.TryPush(block); // never full: it holds the blocks there are
        FFreeWord.Advance();
    }

protected:
    void Execute() override {
        try {
            for (TScanBlock* block = NextFree(); block != nullptr && FSource.Next(*block);
                 block = NextFree()) {
                FRead.TryPush(block);
                FReadWord.Advance();
            }
        } catch (...) {
            FFailure = std::current_exception();
        }
        FEnded.store(true, std::memory_order_release);
        FReadWord.Advance();
    }
    void BeforeDestruction() override {
        Terminate();
        FFreeWord.Advance();
        TThread::BeforeDestruction();
    }

private:
    // A block to read into, once one is given back; null once the owner
    // ends the reader.
    TScanBlock* NextFree() {
        for (;;) {
            const std::uint32_t seen = FFreeWord.Value();
            if (Terminated()) {
                return nullptr;
            }
            TScanBlock* block = nullptr;
            if (FFree.TryPop(block)) {
                return block;
            }
            // The owner advances the word for every block given back and
            // when it ends the reader.
            FFreeWord.WaitWhile(seen, INFINITE);
        }
    }

    static constexpr std::size_t Depth = 2; // blocks read ahead, at most
    TScanSource& FSource;
    std::array<TScanBlock, Depth> FBlocks;
    TSpscRing<TScanBlock*> FFree{Depth}; // the owner gives, the reader takes
    TSpscRing<TScanBlock*> FRead{Depth}; // the reader gives, the owner takes
    TWaitWord FFreeWord;
    TWaitWord FReadWord;
    std::atomic<bool> FEnded{false};
    std::exception_ptr FFailure; // set before FEnded
};

} // namespace

void ForEachScanBlock(TScanSource& source, bool readAhead,
                      const std::function<bool(const TScanBlock&)>& take) {
    source.Rewind();
    if (!readAhead || rtl::ProcessorCount() < 2) {
        TScanBlock block;
        while (source.Next(block) && take(block)) {
        }
        return;
    }
    // Ended and waited for when it goes, also when take raises.
    TThreadPtr<TBlockReader> reader(new TBlockReader(source));
    reader->Start();
    while (TScanBlock* block = reader->Take()) {
        const bool going = take(*block);
        reader->Give(block);
        if (!going) {
            break;
        }
    }
}

double ScanTime(std::uint64_t scan, double rateHz) {
    const auto scans = static_cast<double>(scan);
    const double quotient = scans / rateHz;
#if FLT_EVAL_METHOD != 0
    // Divided in extended precision and rounded again to double: the
    // quotient may be a unit in the last place off. Its remainder (exact
    // through fma) tells: within a little less than half a unit of the
    // quotient it is the nearest; else the nearer of its neighbours is.
    const double remainder = std::fabs(std::fma(-quotient, rateHz, scans));
    const double unit = std::nextafter(quotient, HUGE_VAL) - quotient;
    if (remainder < 0.49 * unit * std::fabs(rateHz)) {
        return quotient;
    }
    double best = quotient;
    double bestRemainder = remainder;
    for (const double other :
         {std::nextafter(quotient, -HUGE_VAL), std::nextafter(quotient, HUGE_VAL)}) {
        const double otherRemainder = std::fabs(std::fma(-other, rateHz, scans));
        if (otherRemainder < bestRemainder) {
            best = other;
            bestRemainder = otherRemainder;
        }
    }
    return best;
#else
    return quotient;
#endif
}

void RaiseExportFailure(const std::string& fileName, const std::string& reason) {
    throw EExportError("writing '" + fileName + "' failed: " + reason, false);
}

std::optional<std::string> ExportUnavailable(TExportFormat format) {
    switch (format) {
    case TExportFormat::Hdf5:
#ifdef DAQ_EXPORT_HDF5
        return std::nullopt;
#else
        return "this build has no HDF5 library";
#endif
    case TExportFormat::Npz:
    case TExportFormat::Sigrok:
#ifdef DAQ_EXPORT_ZIP
        return std::nullopt;
#else
        return "this build has no zlib";
#endif
    case TExportFormat::Npy:
        return std::nullopt;
    }
    return "unknown format";
}

const char* ExportFileEnding(TExportFormat format) {
    switch (format) {
    case TExportFormat::Hdf5:
        return ".h5";
    case TExportFormat::Npy:
        return ".npy";
    case TExportFormat::Npz:
        return ".npz";
    case TExportFormat::Sigrok:
        return ".sr";
    }
    return "";
}

unsigned ExportPasses(TExportFormat format) {
    switch (format) {
    case TExportFormat::Npz:
        return 2;
    default:
        return 1;
    }
}

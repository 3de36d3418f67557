#include "platform/filemapping.h"

namespace rtl {

// Read into memory, never mapped: a mapped view would keep the logger from
// cutting its log back at the end of a run (see the header).
TFileMapping::TFileMapping(const TPositionalFile& file, std::uint64_t offset, std::size_t count)
    : FFile(file), FOffset(offset), FSize(count) {
    if (count != 0) {
        ReadIntoMemory();
    }
}

TFileMapping::~TFileMapping() = default;

void TFileMapping::Release(std::size_t, std::size_t) const {}

bool TFileMapping::MapsFiles() {
    return false;
}

void TFileMapping::ReadIntoMemory() {
    FCopy.resize(FSize);
    FCopied = FFile.ReadAt(FOffset, FCopy.data(), FSize);
    FData = FCopy.data();
}

std::size_t TFileMapping::ValidBytes() const {
    return FCopied;
}

} // namespace rtl

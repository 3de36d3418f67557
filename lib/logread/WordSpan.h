// Words of a log read at any place and taken exactly as a pass from the
// log's start takes them (Classify.h), without reading from the start: the
// span read reaches back to the last two neighbouring valid words that are
// not zero (from there on both converters' sequences are what the whole
// pass has, whatever came before), and on to the end of a buffer whose last
// words are zero (its fill and whether it is all zeros are judged on the
// whole buffer). Where no such two words come before, the span starts at
// the log's start. The words' places come from the realignments the pass
// found (Classify.h), which the two words may not straddle.
#pragma once

#include "logread/Classify.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace logread {

class TLogFile;

// A log's words as numbers, read at positions.
class TWordSource {
public:
    virtual ~TWordSource() = default;
    // Whole words in the log.
    virtual std::uint64_t Words() const = 0;
    // Replaces words with those of [from, to); fewer only where the log
    // ends. Raises TLogError (Failure) when a read fails.
    virtual void Read(std::uint64_t from, std::uint64_t to,
                      std::vector<std::uint32_t>& words) const = 0;
};

// A raw log's words, as the file is when it is made (its size then).
class TRawWords final : public TWordSource {
public:
    explicit TRawWords(const TLogFile& file);
    TRawWords(const TLogFile& file, std::uint64_t words) : FFile(file), FWords(words) {}
    std::uint64_t Words() const override { return FWords; }
    void Read(std::uint64_t from, std::uint64_t to,
              std::vector<std::uint32_t>& words) const override;

private:
    const TLogFile& FFile;
    std::uint64_t FWords;
};

// The words read for [from, to), and their classifier.
class TWordSpan {
public:
    // Reads the span for [from, to) (within the source's words).
    void Load(const TWordSource& source, const TScanShape& shape, std::uint64_t from,
              std::uint64_t to, const TRealignments& realignments);

    // The words read: positions [First(), End()), First() <= from, End() >=
    // to (less where the log ended while being read).
    std::uint64_t First() const { return FFirst; }
    std::uint64_t End() const { return FFirst + FWords.size(); }
    const std::vector<std::uint32_t>& Words() const { return FWords; }
    std::uint32_t Word(std::uint64_t position) const {
        return FWords[static_cast<std::size_t>(position - FFirst)];
    }
    // A classifier from First(), following the realignments; the words
    // before `from` are to be taken (Next) and dropped.
    TWordClassifier Classifier(const TScanShape& shape, const TRealignments& realignments) const;

private:
    std::uint64_t FFirst = 0;
    bool FFromLogStart = false;
    std::vector<std::uint32_t> FWords;
    std::vector<std::uint32_t> FBefore;
};

} // namespace logread

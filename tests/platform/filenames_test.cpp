#include "platform/filenames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using rtl::FileNameBytes;
using rtl::FileNameText;

// Valid UTF-8 is its text; every other byte stands for itself, as a lone low
// surrogate, and its neighbours decode as they would anyway.
TEST(FileNames, BytesOutsideUtf8AreKeptAndTheRestIsItsText) {
    const struct {
        const char* Name;
        std::string Bytes;
        std::u16string Text;
    } cases[] = {
        {"ASCII", "run @ 1 Raw.bin", u"run @ 1 Raw.bin"},
        {"TwoThreeAndFourBytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\x88", u"\u00E9\u20AC\U0001F4C8"},
        {"NotUtf8", "\xFF\xFE.bin", u"\xDCFF\xDCFE.bin"},
        {"StrayContinuation", "a\x80z", u"a\xDC80z"},
        {"CutShort", "\xC3", u"\xDCC3"},
        {"CutShortBeforeAscii", "\xE2\x82x", u"\xDCE2\xDC82x"},
        {"Overlong", "\xC0\xAF\xE0\x80\xAF", u"\xDCC0\xDCAF\xDCE0\xDC80\xDCAF"},
        {"EncodedSurrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
        {"BeyondUnicode", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
        {"Latin1", "Messger\xE4t", u"Messger\xDCE4t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(FileNameText(c.Bytes), c.Text);
        EXPECT_EQ(FileNameBytes(c.Text), c.Bytes);
    }
}

// Any bytes come back as they were: every byte value, after every lead byte.
TEST(FileNames, EveryByteSequenceComesBackWhole) {
    for (unsigned lead = 1; lead < 256; ++lead) {
        for (unsigned next = 1; next < 256; ++next) {
            const std::string bytes = {static_cast<char>(lead), static_cast<char>(next), '\x80',
                                       '\xBF'};
            ASSERT_EQ(FileNameBytes(FileNameText(bytes)), bytes) << lead << " " << next;
        }
    }
}

// Text that no name's bytes give (a lone surrogate outside the escapes)
// becomes U+FFFD, as a UTF-8 encoder makes it.
TEST(FileNames, OtherLoneSurrogatesBecomeTheReplacementCharacter) {
    EXPECT_EQ(FileNameBytes(u"a\xD800z"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(FileNameBytes(u"a\xDC7Fz"), "a\xEF\xBF\xBDz");
}

} // namespace

/*
 * Checks the conversions between numbers and text, the heap string copies and the lookup of a
 * locale's decimal separator. Most tests run a table of inputs and expected results through one
 * function and name the failing input. Floating-point conversions depend on the process-wide
 * FormatSettings.DecimalSeparator, so tests that need a certain separator set it through a scope
 * object, which puts the old one back even when the test returns early. The locale tests leave
 * that setting alone and ask for a locale by name.
 */
#include "platform/sysutils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#ifndef _WIN32
#include <filesystem>
#include <string>
#include <unistd.h>
#endif

namespace {

using namespace rtl;

// Sets the process-wide decimal separator for one test.
class SeparatorScope {
public:
    // The old separator is saved in the initializer list, before the body overwrites it. Nested
    // scopes must end in reverse order, as local variables do, or the wrong value is left behind.
    explicit SeparatorScope(char separator) : FSaved(FormatSettings.DecimalSeparator) {
        FormatSettings.DecimalSeparator = separator;
    }
    ~SeparatorScope() { FormatSettings.DecimalSeparator = FSaved; }
    // A copy would restore the separator a second time, possibly in the middle of another scope.
    SeparatorScope(const SeparatorScope&) = delete;
    SeparatorScope& operator=(const SeparatorScope&) = delete;

private:
    char FSaved;
};

TEST(StrToInt, AcceptsIntegers) {
    // Hexadecimal digits fill the 32-bit pattern, so $FFFFFFFF is -1, while decimal text must fit
    // the signed range: 2147483648 is refused in the next test.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"16", 16},
        {"-1", -1},
        {"  8", 8},
        {"+4", 4},
        {"$10", 16},
        {"0x1F", 31},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"$FFFFFFFF", -1},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(StrToInt(text), value) << text;
    }
}

TEST(StrToInt, RejectsEverythingElse) {
    // Blanks may lead but not trail: "  8" is accepted above and "16 " is not. A prefix without
    // digits is no number either.
    for (const char* text :
         {"", " ", "abc", "1.5", "16 ", "2147483648", "-2147483649", "$", "--1", "1e3", "0x"}) {
        EXPECT_THROW(StrToInt(text), EConvertError) << text;
    }
    // The loop has already shown that "abc" throws, so this block only has to check the message.
    try {
        StrToInt("abc");
    } catch (const EConvertError& error) {
        EXPECT_STREQ(error.what(), "'abc' is not a valid integer value");
    }
}

TEST(StrToFloat, FollowsTheDecimalSeparator) {
    {
        SeparatorScope point('.');
        EXPECT_DOUBLE_EQ(StrToFloat("62500"), 62500.0);
        EXPECT_DOUBLE_EQ(StrToFloat("1.5"), 1.5);
        // Unlike StrToInt, blanks are accepted on both sides.
        EXPECT_DOUBLE_EQ(StrToFloat(" -2.5e3 "), -2500.0);
        EXPECT_DOUBLE_EQ(StrToFloat(".5"), 0.5);
        EXPECT_DOUBLE_EQ(StrToFloat("0"), 0.0);
        EXPECT_THROW(StrToFloat("1,5"), EConvertError);
    }
    {
        SeparatorScope comma(',');
        EXPECT_DOUBLE_EQ(StrToFloat("1,5"), 1.5);
        // The point is not kept as a second choice when the separator is a comma.
        EXPECT_THROW(StrToFloat("1.5"), EConvertError);
    }
    // No scope is active here, so these texts must fail with whatever separator the process has.
    // 1e999 is too large for a double and is an error, not infinity.
    for (const char* text : {"", "abc", "1e", "1.2.3", "inf", "nan", "0x10", "1e999", "."}) {
        EXPECT_THROW(StrToFloat(text), EConvertError) << text;
    }
}

TEST(FloatToStr, GeneralFormat) {
    SeparatorScope point('.');
    // At most 15 significant digits are kept: 123456789012345 just fits, while 1e15 would need 16
    // and turns to an exponent. Small values turn to one between 0.0001 and 1e-5.
    const std::pair<double, const char*> cases[] = {
        {62500.0, "62500"},
        {0.5, "0.5"},
        {-1.25, "-1.25"},
        {1e15, "1E15"},
        {1e-5, "1E-5"},
        {0.0001, "0.0001"},
        {0.0, "0"},
        {123456789012345.0, "123456789012345"},
        {1.0 / 3.0, "0.333333333333333"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(FloatToStr(value), text) << value;
    }
    // This scope ends before the outer one, so the separator goes from comma to point and then to
    // its original value.
    SeparatorScope comma(',');
    EXPECT_EQ(FloatToStr(62500.5), "62500,5");
}

TEST(FormatFixed, HalvesRoundAwayFromZero) {
    SeparatorScope point('.');
    const struct {
        double value;
        // The least number of characters, sign and separator included; shorter text is padded with
        // blanks on the left.
        int width;
        // With 0 decimals the separator is dropped too, so 2.5 gives "3".
        int decimals;
        const char* text;
    } cases[] = {
        {0.078125, 8, 5, " 0.07813"}, // printf would give 0.07812
        {-0.078125, 8, 5, "-0.07813"},
        {0.0781249, 8, 5, " 0.07812"},
        {-5.0, 8, 5, "-5.00000"},
        {-12.0, 8, 5, "-12.00000"}, // wider values widen the field
        {666.0, 8, 5, "666.00000"},
        {1.25, 10, 7, " 1.2500000"},
        {-0.5, 10, 7, "-0.5000000"},
        {-10.0, 10, 7, "-10.0000000"},
        {2.5, 1, 0, "3"},
        {-2.5, 1, 0, "-3"},
        {0.5, 1, 0, "1"},
        {5.0 * 1.0 / 32768.0, 8, 5, " 0.00015"}, // 0.000152587890625
        {0.000152587890625 * 3, 8, 5, " 0.00046"},
    };
    // 0.078125 is 5/64, exact in binary, so five decimals meet a true half and it goes up to
    // 0.07813; 0.0781249 lies below the half and goes down.
    for (const auto& c : cases) {
        EXPECT_EQ(FormatFixed(c.value, c.width, c.decimals), c.text) << c.value;
    }
    SeparatorScope comma(',');
    EXPECT_EQ(FormatFixed(0.078125, 8, 5), " 0,07813");
}

TEST(IntText, DecimalAndHex) {
    EXPECT_EQ(IntToStr(-5), "-5");
    EXPECT_EQ(UIntToStr(2147483649u), "2147483649");
    // The second argument is a minimum: 0xA is filled to "000A", but 0x12345 keeps all five
    // digits.
    EXPECT_EQ(IntToHex(0x7800, 1), "7800");
    EXPECT_EQ(IntToHex(0xFCEF, 4), "FCEF");
    EXPECT_EQ(IntToHex(0xA, 4), "000A");
    EXPECT_EQ(IntToHex(0x12345, 4), "12345");
}

TEST(HeapStrings, CopyAndDispose) {
    char* copy = StrNew("Done.");
    EXPECT_STREQ(copy, "Done.");
    StrDispose(copy);
    // An empty text still gives a real string, not a null pointer, which EXPECT_STREQ would tell
    // apart from "".
    char* empty = StrNew("");
    EXPECT_STREQ(empty, "");
    StrDispose(empty);
}

TEST(Locale, UnknownLocaleFallsBackToPoint) {
    EXPECT_EQ(DecimalSeparatorOfLocale("xx_NOPE.UTF-8"), '.');
    EXPECT_EQ(DecimalSeparatorOfLocale("C"), '.');
}

// A locale whose separator is one character of more than one byte (Pashto:
// U+066B, two bytes in UTF-8) falls back to '.', as an unknown one does,
// instead of keeping the character's first byte; a one-byte separator is
// taken as it is.
#ifdef _WIN32
TEST(Locale, SeparatorOfMoreThanOneByteFallsBackToPoint) {
    EXPECT_EQ(DecimalSeparatorOfLocale("de-DE"), ',');
    wchar_t separator[8] = {};
    GetLocaleInfoEx(L"ps-AF", LOCALE_SDECIMAL, separator, 8);
    // A character below 0x80 takes one byte in UTF-8, so such a system offers nothing to test.
    if (separator[0] < 0x80 && separator[1] == L'\0') {
        GTEST_SKIP() << "this system's Pashto locale has a one-byte separator";
    }
    EXPECT_EQ(DecimalSeparatorOfLocale("ps-AF"), '.');
}
#else
TEST(Locale, SeparatorOfMoreThanOneByteFallsBackToPoint) {
    // The locales are compiled for the test (the system may have none but
    // C), into a folder the C library is pointed at.
    namespace fs = std::filesystem;
    const fs::path folder =
        fs::temp_directory_path() / ("daq-locales-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const struct {
        const char* source;
        char separator;
    } cases[] = {{"de_DE", ','}, {"ps_AF", '.'}};
    for (const auto& c : cases) {
        const std::string command = std::string("localedef -i ") + c.source + " -f UTF-8 '" +
                                    (folder / c.source).string() + ".UTF-8' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            // The skip returns from the test, so the folder has to be removed first.
            fs::remove_all(folder);
            GTEST_SKIP() << "cannot compile locale " << c.source
                         << " (localedef and the package locales are needed)";
        }
    }
    ::setenv("LOCPATH", folder.c_str(), 1);
    for (const auto& c : cases) {
        // EXPECT rather than ASSERT, so that a mismatch still reaches the clean-up of the variable
        // and the folder below.
        EXPECT_EQ(DecimalSeparatorOfLocale((std::string(c.source) + ".UTF-8").c_str()), c.separator)
            << c.source;
    }
    ::unsetenv("LOCPATH");
    fs::remove_all(folder);
}
#endif

} // namespace

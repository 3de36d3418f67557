// Opening raw logs: their description from the name and the first words,
// the marks, bad input with one clear line, and a log that grows, is cut
// back or goes away while shown.
#include "LogOpener.h"
#include "RawLogs.h"

#include "QtPrinters.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using namespace logview;
using namespace viewtest;

// Opens raw logs written to a temporary folder through OpenLog and checks the source or the error
// line that comes back. A test builds the file from a word callback, so the expected counts, marks
// and channels follow from that callback and from the file's name. SampleOf reads one sample by
// lending Samples a span over a single local. In the last test the source stays open while the
// file changes under it, and a change is seen after the next Refresh.
TSample SampleOf(const TViewSource& source, int lane, TScan scan) {
    TSample sample;
    source.Samples(lane, scan, std::span(&sample, 1));
    return sample;
}

class OpenRawLog : public testing::Test {
protected:
    QTemporaryDir Folder;
};

TEST_F(OpenRawLog, DescriptionFromTheNameAndTheFirstWords) {
    const QString path = RawLogName(Folder.path(), 62500, 3);
    // Four channels: 0, 8, 1, 9.
    ASSERT_TRUE(WriteBytes(path, RawBytes(4, 0, 100, [](int lane, std::int64_t scan) {
                               // Counts are lane * 100 + scan, with scans below 100, so no two
                               // samples are alike and a mixed-up lane or scan shows: lane 3, scan
                               // 42 gives 342.
                               return LaneWord(lane, static_cast<std::int16_t>(lane * 100 + scan));
                           })));
    const TOpenedLog opened = OpenLog(path);
    ASSERT_TRUE(opened.Source) << opened.Error.toStdString();
    const TViewSource& log = *opened.Source;
    EXPECT_EQ(log.Title(), "20261216_030502 62500 Hz @ 3 Raw.bin");
    EXPECT_EQ(log.Rate(), 62500);
    EXPECT_EQ(log.RangeCode(), 3u);
    // The name tells rate and range but no lane count; the four lanes must be found from the
    // words.
    ASSERT_EQ(log.Lanes(), 4);
    EXPECT_EQ(log.ChannelNumber(1), 8);
    EXPECT_EQ(log.ChannelNumber(2), 1);
    EXPECT_EQ(log.Scans(), 100);
    EXPECT_EQ(SampleOf(log, 3, 42).Counts, 342);
    EXPECT_FALSE(log.NextMark(-1));
}

TEST_F(OpenRawLog, MarksInvalidWordsBreaksAndAPartialTail) {
    const QString path = RawLogName(Folder.path());
    QByteArray bytes = RawBytes(16, 0, 1'000, [](int lane, std::int64_t scan) -> std::uint32_t {
        if (scan == 10 && lane == 5) {
            return 0x80000000u;
        }
        if (scan == 20 && lane == 6) {
            return LaneWord(0, 7); // converter channel 0 where 3 is due
        }
        return LaneWord(lane, 1);
    });
    // Three bytes are less than one four-byte word: the log stays 1,000 scans long and the tail is
    // marked on the last whole scan, 999.
    bytes.append("\x01\x02\x03", 3);
    ASSERT_TRUE(WriteBytes(path, bytes));
    const TOpenedLog opened = OpenLog(path);
    ASSERT_TRUE(opened.Source);
    const TViewSource& log = *opened.Source;
    EXPECT_EQ(log.Scans(), 1'000);
    EXPECT_EQ(log.NextMark(-1)->Scan, 10);
    EXPECT_EQ(log.NextMark(-1)->Marks, mkInvalid);
    EXPECT_FALSE(SampleOf(log, 5, 10).Valid);
    EXPECT_EQ(log.NextMark(10)->Scan, 20);
    EXPECT_EQ(log.NextMark(10)->Marks, mkBreak);
    EXPECT_EQ(log.NextMark(20)->Scan, 999);
    EXPECT_EQ(log.NextMark(20)->Marks, mkPartialTail);
    // One of lane 5's 1,000 samples is invalid and not counted; the break at scan 20 takes none
    // away.
    EXPECT_EQ(log.Stats(5, 0, 1'000).Count, 999);
}

TEST_F(OpenRawLog, BadInputGetsOneClearLine) {
    const QString empty = RawLogName(Folder.path(), 10);
    ASSERT_TRUE(WriteBytes(empty, {}));
    const QString misnamed = Folder.filePath("notes.bin");
    ASSERT_TRUE(WriteBytes(misnamed, QByteArray(64, '\0')));
    const QString cut = RawLogName(Folder.path(), 40);
    // One scan of four lanes takes 16 bytes; the first 6 are a word and a half.
    ASSERT_TRUE(WriteBytes(
        cut, RawBytes(4, 0, 1, [](int lane, std::int64_t) { return LaneWord(lane, 0); }).left(6)));
    // The folder bears a proper log name, so the name cannot be what is refused.
    const QString folder = RawLogName(Folder.path(), 20);
    ASSERT_TRUE(QDir().mkpath(folder));
    // gone.bin is no logger's name either, yet the line expected says that it does not exist: this
    // comes before the check of the name.
    const struct {
        QString Path;
        QString Error;
    } cases[] = {
        {empty, "'" + empty + "' is empty."},
        {cut, "'" + cut + "' ends before its first whole scan (6 bytes)."},
        {folder, "'" + folder + "' is a folder, not a log."},
        {Folder.filePath("gone.bin"), "'" + Folder.filePath("gone.bin") + "' does not exist."},
        {misnamed, "'" + misnamed +
                       "' is not named as the logger names a raw log (\"20261216_030502 62500 Hz @ "
                       "1 Raw.bin\")."},
    };
    for (const auto& c : cases) {
        const TOpenedLog opened = OpenLog(c.Path);
        EXPECT_FALSE(opened.Source);
        EXPECT_EQ(opened.Error, c.Error);
    }
#ifndef _WIN32
    // (Root reads any file.)
    if (geteuid() != 0) {
        const QString locked = RawLogName(Folder.path(), 30);
        ASSERT_TRUE(WriteBytes(locked, QByteArray(64, '\0')));
        QFile::setPermissions(locked, QFileDevice::WriteOwner);
        const TOpenedLog opened = OpenLog(locked);
        EXPECT_FALSE(opened.Source);
        EXPECT_TRUE(opened.Error.startsWith("'" + locked + "' cannot be read: "))
            << opened.Error.toStdString();
    }
#endif
}

TEST_F(OpenRawLog, FollowsGrowthCutsAndRemoval) {
    const QString path = RawLogName(Folder.path());
    const TWordAt ramp = [](int lane, std::int64_t scan) {
        return LaneWord(lane, static_cast<std::int16_t>(scan));
    };
    QByteArray start = RawBytes(2, 0, 100, ramp);
    // The length is given because the text starts with a zero byte and would otherwise count as
    // empty.
    start.append("\x00\x00", 2); // the writer is inside a word
    ASSERT_TRUE(WriteBytes(path, start));
    TOpenedLog opened = OpenLog(path);
    ASSERT_TRUE(opened.Source);
    TViewSource& log = *opened.Source;
    EXPECT_EQ(log.NextMark(-1)->Marks, mkPartialTail);

    // The rest of the word and 49 scans more: the tail mark moves on.
    QByteArray more = RawBytes(2, 100, 150, ramp).mid(2);
    // mid(2) leaves out the two bytes written already. The file is then 802 + 398 + 1 = 1,201
    // bytes: 150 scans of 8 bytes and one byte over.
    more.append("\x05", 1);
    ASSERT_TRUE(WriteBytes(path, more, true));
    EXPECT_EQ(log.Refresh(), TRefresh::Grew);
    EXPECT_EQ(log.Scans(), 150);
    EXPECT_EQ(SampleOf(log, 1, 149).Counts, 149);
    ASSERT_TRUE(log.NextMark(-1));
    EXPECT_EQ(log.NextMark(-1)->Scan, 149);
    EXPECT_EQ(log.Refresh(), TRefresh::Unchanged);

    // Cut back (a full disk): the scans past the cut are gone.
    ASSERT_TRUE(QFile::resize(path, 4 * 2 * 60));
    // Four bytes, two lanes, 60 scans: the cut falls between scans, so no partial tail is left to
    // mark.
    EXPECT_EQ(log.Refresh(), TRefresh::Shrank);
    EXPECT_EQ(log.Scans(), 60);
    EXPECT_FALSE(log.NextMark(-1));
    EXPECT_FALSE(SampleOf(log, 0, 60).Valid);

    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(log.Refresh(), TRefresh::Lost);
    EXPECT_TRUE(log.LostReason().startsWith("'" + path + "' can no longer be read: "))
        << log.LostReason().toStdString();
    EXPECT_EQ(log.Scans(), 60) << "what was read stays shown";
}

} // namespace

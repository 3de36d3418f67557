#include "platform/filestream.h"
#include "platform/sysutils.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <unistd.h>

namespace {

using namespace rtl;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Tries a lock of another open file description, as another program would.
bool OtherCanLock(const std::string& path, int kind) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    const bool ok = fd >= 0 && ::flock(fd, kind | LOCK_NB) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return ok;
}

TEST(FileStream, CreateReplacesThenSharedWriteLetsReadersIn) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("log.bin").toStdString();
    {
        std::ofstream old(path);
        old << "old content that must go";
    }
    {
        TFileStream create(path, fmCreate);
        EXPECT_FALSE(OtherCanLock(path, LOCK_SH)); // no sharing at all
    }
    EXPECT_EQ(ReadAll(path), "");

    TFileStream log(path, fmOpenWrite | fmShareDenyWrite);
    log.WriteBuffer("abc", 3);
    EXPECT_TRUE(OtherCanLock(path, LOCK_SH));  // a reader may share it
    EXPECT_FALSE(OtherCanLock(path, LOCK_EX)); // a writer may not
    EXPECT_THROW(TFileStream(path, fmOpenWrite | fmShareExclusive), EFOpenError);
    TFileStream reader(path, fmOpenRead | fmShareDenyWrite);
    char got[4] = {};
    EXPECT_EQ(reader.Read(got, 3), 3u);
    EXPECT_STREQ(got, "abc");
}

TEST(FileStream, ErrorsNameTheFileAndTheReason) {
    try {
        TFileStream missing("/nonexistent-dir/x.bin", fmCreate);
        FAIL() << "created a file in a missing folder";
    } catch (const EFCreateError& error) {
        EXPECT_EQ(error.Code(), ERROR_FILE_NOT_FOUND);
        EXPECT_NE(std::string(error.what()).find("/nonexistent-dir/x.bin"), std::string::npos);
        EXPECT_NE(std::string(error.what()).find("No such file"), std::string::npos);
    }
    EXPECT_THROW(TFileStream("/nonexistent-dir/x.bin", fmOpenRead), EFOpenError);
}

TEST(FileStream, FullDeviceRaisesWriteError) {
    if (::access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    TFileStream full("/dev/full", fmOpenWrite | fmShareDenyNone);
    try {
        full.WriteBuffer("x", 1);
        FAIL() << "write to a full device succeeded";
    } catch (const EWriteError& error) {
        EXPECT_EQ(error.Code(), ERROR_DISK_FULL);
        EXPECT_NE(std::string(error.what()).find("/dev/full"), std::string::npos);
    }
}

} // namespace

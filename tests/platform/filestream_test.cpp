#include "platform/filestream.h"
#include "platform/sysutils.h"

#include "FileSharing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using namespace rtl;

// A fresh folder under the system's temporary folder, removed at scope end.
class TempFolder {
public:
    // create_directory returns false when the folder already exists, so n rises until a new one is
    // made. Any other failure throws, which keeps the loop from running forever.
    TempFolder() {
        const auto base = std::filesystem::temp_directory_path();
        for (int n = 0;; ++n) {
            FPath = base / ("daq-filestream-" + std::to_string(GetCurrentThreadId()) + "-" +
                            std::to_string(n));
            if (std::filesystem::create_directory(FPath)) {
                break;
            }
        }
    }
    // The error code overload keeps a failed removal from throwing out of the destructor. Streams
    // declared after the folder in a test are destroyed before it, so their files are closed by
    // then.
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(FPath, ignored);
    }
    // A copy would remove the same folder a second time, possibly while the other one is still in
    // use.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string FilePath(const std::string& name) const { return (FPath / name).string(); }

private:
    std::filesystem::path FPath;
};

// Binary mode keeps line ends as they are. A file that cannot be opened also yields an empty
// string, so an empty result alone does not prove that the file exists.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A new file is made only where the name is free: a file of that name is
// left as it is, and the error says so with its own code.
TEST(FileStream, CreateNewNeverReplacesAFile) {
    TempFolder dir;
    const std::string path = dir.FilePath("log.bin");
    {
        // The inner scope closes this stream, so the second attempt fails because of the name and
        // not because the file is in use.
        TFileStream log(path, fmCreateNew | fmShareDenyWrite);
        log.WriteBuffer("first", 5);
    }
    try {
        TFileStream(path, fmCreateNew | fmShareDenyWrite);
        FAIL() << "a file of that name was made again";
    } catch (const EFCreateError& error) {
        EXPECT_EQ(error.Code(), static_cast<DWORD>(ERROR_FILE_EXISTS));
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos);
    }
    // The failed attempt must not have truncated the file either.
    EXPECT_EQ(ReadAll(path), "first");
}

#ifdef _WIN32
TEST(FileStream, CreateReplacesThenSharedWriteLetsReadersIn) {
    TempFolder dir;
    const std::string path = dir.FilePath("log.bin");
    {
        // Old content is needed here, or the empty result further down would not show that
        // creating truncates.
        std::ofstream old(path);
        old << "old content that must go";
    }
    {
        TFileStream create(path, fmCreate);
        EXPECT_FALSE(OtherCanOpen(path, GENERIC_READ)); // no sharing at all
    }
    EXPECT_EQ(ReadAll(path), "");

    TFileStream log(path, fmOpenWrite | fmShareDenyWrite);
    log.WriteBuffer("abc", 3);
    EXPECT_TRUE(OtherCanOpen(path, GENERIC_READ));   // a reader may share it
    EXPECT_FALSE(OtherCanOpen(path, GENERIC_WRITE)); // a writer may not
    try {
        TFileStream(path, fmOpenWrite | fmShareExclusive);
        FAIL() << "a second writer opened the log";
    } catch (const EFOpenError& error) {
        EXPECT_EQ(error.Code(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_NE(std::string(error.what()).find("being used by another process"),
                  std::string::npos);
    }
    // A reader that would keep writers out cannot join a writer.
    EXPECT_THROW(TFileStream(path, fmOpenRead | fmShareDenyWrite), EFOpenError);
    // This reader accepts other writers, so it can join while the log is still open for writing.
    TFileStream reader(path, fmOpenRead | fmShareDenyNone);
    char got[4] = {};
    // The log has not been closed, so the three bytes must be visible to others as soon as
    // WriteBuffer returns.
    EXPECT_EQ(reader.Read(got, 3), 3u);
    EXPECT_STREQ(got, "abc");
}

TEST(FileStream, ErrorsNameTheFileAndTheReason) {
    TempFolder dir;
    const std::string path = dir.FilePath("missing-folder\\x.bin");
    try {
        TFileStream missing(path, fmCreate);
        FAIL() << "created a file in a missing folder";
    } catch (const EFCreateError& error) {
        EXPECT_EQ(error.Code(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos);
    }
    EXPECT_THROW(TFileStream(dir.FilePath("absent.bin"), fmOpenRead), EFOpenError);
}

TEST(FileStream, SizeCutsBackAndPositionFollows) {
    TempFolder dir;
    const std::string path = dir.FilePath("cut.bin");
    {
        TFileStream file(path, fmCreate);
        file.WriteBuffer("abcdef", 6);
        EXPECT_EQ(file.Position(), 6);
        // Cutting from 6 to 4 bytes pulls the position back from 6 to 4. The X then lands right
        // after the d, where a position left at 6 would leave a gap.
        file.SetSize(4);
        EXPECT_EQ(file.Position(), 4);
        file.WriteBuffer("X", 1);
    }
    EXPECT_EQ(ReadAll(path), "abcdX");
}
#else
// Tries a lock of another open file description, as another program would.
bool OtherCanLock(const std::string& path, int kind) {
    // flock ties a lock to the open file description, so a second open conflicts even within one
    // process. LOCK_NB makes a refused lock return at once instead of waiting.
    const int fd = ::open(path.c_str(), O_RDONLY);
    const bool ok = fd >= 0 && ::flock(fd, kind | LOCK_NB) == 0;
    // Closing also drops a lock that was gained, so the probe leaves nothing held.
    if (fd >= 0) {
        ::close(fd);
    }
    return ok;
}

TEST(FileStream, CreateReplacesThenSharedWriteLetsReadersIn) {
    TempFolder dir;
    const std::string path = dir.FilePath("log.bin");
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
    // A shared lock is granted and an exclusive one refused, which is the pattern of a log that
    // itself holds a shared lock.
    EXPECT_TRUE(OtherCanLock(path, LOCK_SH));  // a reader may share it
    EXPECT_FALSE(OtherCanLock(path, LOCK_EX)); // a writer may not
    EXPECT_THROW(TFileStream(path, fmOpenWrite | fmShareExclusive), EFOpenError);
    // Unlike in the Windows test, a reader that denies writing can join the writer here, as shared
    // locks do not exclude each other.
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
        // The system reports a missing folder and a missing file with the same error, so the code
        // differs from the path error expected on Windows.
        EXPECT_EQ(error.Code(), ERROR_FILE_NOT_FOUND);
        EXPECT_NE(std::string(error.what()).find("/nonexistent-dir/x.bin"), std::string::npos);
        EXPECT_NE(std::string(error.what()).find("No such file"), std::string::npos);
    }
    EXPECT_THROW(TFileStream("/nonexistent-dir/x.bin", fmOpenRead), EFOpenError);
}

TEST(FileStream, FullDeviceRaisesWriteError) {
    // Opening this device works and each write to it fails for lack of space, which separates the
    // write error from an open error.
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
#endif

// The files of a folder.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives no fixed order, so sorting makes the lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SaveFile, TakesItsNameOnlyWhenCommittedAndReplacesOnlyWhenTold) {
    TempFolder dir;
    const std::string folder = std::filesystem::path(dir.FilePath("x")).parent_path().string();
    const std::string path = dir.FilePath("out.npy");
    {
        // Given up: nothing is left, not even the temporary file.
        TSaveFile file(path);
        file.Write("partial", 7);
        EXPECT_EQ(FilesIn(folder).size(), 1u);
    }
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{});
    {
        TSaveFile file(path);
        file.Write("0123456789", 10);
        file.WriteAt(2, "ab", 2);
        EXPECT_EQ(file.Size(), 10u);
        EXPECT_FALSE(std::filesystem::exists(path)); // not yet under its name
        file.Commit(false);
    }
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"out.npy"});
    EXPECT_EQ(ReadAll(path), "01ab456789");
    {
        TSaveFile file(path);
        file.Write("new", 3);
        try {
            file.Commit(false);
            FAIL() << "an existing file was replaced";
        } catch (const EFCreateError& error) {
            EXPECT_EQ(error.Code(), static_cast<DWORD>(ERROR_FILE_EXISTS));
        }
    }
    EXPECT_EQ(ReadAll(path), "01ab456789");
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"out.npy"});
    {
        // Written by another library by its temporary name, then replacing.
        TSaveFile file(path);
        file.Close();
        std::ofstream(file.TempName(), std::ios::binary) << "by name";
        file.Commit(true);
    }
    EXPECT_EQ(ReadAll(path), "by name");
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"out.npy"});
}

#ifndef _WIN32
TEST(SaveFile, NeverReplacesADeviceOrAFifo) {
    // A save dialog may name /dev/null or a FIFO: renaming over it would
    // leave a regular file where the device was.
    TempFolder dir;
    const std::string folder = std::filesystem::path(dir.FilePath("x")).parent_path().string();
    const std::string fifo = dir.FilePath("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    {
        TSaveFile file(fifo);
        file.Write("data", 4);
        EXPECT_THROW(file.Commit(true), EFCreateError);
    }
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"pipe"});
}
#endif

// The temporary file is hidden beside its target, and its name is never
// longer than the target's: a target of the longest name a folder takes (255
// bytes, in ASCII or in characters of several bytes) is written as any other.
TEST(SaveFile, TemporaryNameFitsWhereverTheTargetsFits) {
    TempFolder dir;
    std::string threeByteCharacters;
    for (int i = 0; i < 85; ++i) {
        threeByteCharacters += "\xE2\x82\xAC"; // the euro sign
    }
    // The platform takes UTF-8 paths on every system.
    const std::string folder = dir.FilePath("");
    const auto u8Path = [](const std::string& path) {
        return std::filesystem::path(std::u8string(path.begin(), path.end()));
    };
    for (const std::string& name :
         {std::string(255, 'x'), threeByteCharacters, std::string("out.npy"), std::string("a")}) {
        SCOPED_TRACE(name.size());
        const std::string path = folder + name;
        {
            TSaveFile file(path);
            ASSERT_TRUE(file.TempName().starts_with(folder));
            const std::string temporaryName = file.TempName().substr(folder.size());
            EXPECT_EQ(temporaryName.find_first_of("/\\"), std::string::npos) << temporaryName;
            EXPECT_EQ(temporaryName.front(), '.');
            EXPECT_TRUE(temporaryName.ends_with(".part")) << temporaryName;
            EXPECT_LE(temporaryName.size(), std::max<std::size_t>(name.size(), 14));
            file.Write("data", 4);
            file.Commit(false);
        }
        std::ifstream in(u8Path(path), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "data");
    }
}

TEST(SaveFile, AFolderThatCannotBeWrittenIsACreateError) {
    TempFolder dir;
    // The parent folder does not exist, so the error must already come from the constructor,
    // before any data is written.
    EXPECT_THROW(TSaveFile(dir.FilePath("missing/out.h5")), EFCreateError);
}

} // namespace

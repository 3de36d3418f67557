/*
 * Checks how the folder for logs is chosen and then entered. DocumentsLogFolder is tried first
 * with both paths given, then without arguments, when its answer depends on HOME, XDG_CONFIG_HOME
 * and the user-dirs.dirs file. EnterLogFolder is judged by its returned text, empty on success,
 * and by the current folder of the process. The environment belongs to the whole process too, so
 * ScopedEnv puts back what a test changed.
 */
#include "LogFolder.h"

#include "WorkFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(DocumentsLogFolder, NamedFolderElseHome) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString homePath = home.path();
    const QString qtDefault = homePath + "/Documents";
    // Home's own Documents path counts as a guess and is used only if it exists; another path is
    // taken unchecked. A trailing slash must not make the guess pass for a user's choice.
    const struct {
        const char* what;
        QString documents;
        bool createQtDefault;
        QString expected;
    } cases[] = {
        {"the user's folder, even before it exists", "/srv/lab/papers", false, "/srv/lab/papers"},
        {"the user's folder inside home", homePath + "/Papers", false, homePath + "/Papers"},
        {"Qt's guess that exists", qtDefault, true, qtDefault},
        {"Qt's guess that does not exist", qtDefault, false, homePath},
        {"Qt's guess with a trailing slash", qtDefault + "/", false, homePath},
        {"none at all", QString(), false, homePath},
    };
    for (const auto& c : cases) {
        if (c.createQtDefault) {
            ASSERT_TRUE(QDir().mkpath(qtDefault));
        } else {
            // The cases share one home, so the folder made for the third case must go before the
            // fourth, which expects home.
            QDir(qtDefault).removeRecursively();
        }
        EXPECT_EQ(DocumentsLogFolder(c.documents, homePath), c.expected) << c.what;
    }
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value) : FName(name) {
        if (qEnvironmentVariableIsSet(name)) {
            FOld = qgetenv(name);
        }
        qputenv(name, value);
    }
    ~ScopedEnv() {
        if (FOld) {
            qputenv(FName, *FOld);
        } else {
            qunsetenv(FName);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char* FName;
    // Empty if the variable was unset, which is not the same as set to an empty value: the
    // destructor then removes it.
    std::optional<QByteArray> FOld;
};

TEST(DocumentsLogFolder, ReadsTheDesktopsUserDirs) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows names the documents folder itself, not the desktop's user-dirs.dirs";
#endif
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(QDir(home.path()).mkpath(".config"));
    QFile dirs(home.path() + "/.config/user-dirs.dirs");
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    dirs.close();
    // Both variables are restored in reverse order at the end of the test, also when an ASSERT
    // returns early.
    const ScopedEnv homeEnv("HOME", QFile::encodeName(home.path()));
    const ScopedEnv configEnv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/.config"));

    EXPECT_EQ(DocumentsLogFolder(), home.path() + "/Papers");

    // The second call must look at the disk again, not repeat its first answer.
    ASSERT_TRUE(QFile::remove(dirs.fileName()));
    EXPECT_EQ(DocumentsLogFolder(), home.path()) << "no folder named, no Documents folder";
}

TEST(EnterLogFolder, CreatesTheFolderAndMakesItCurrent) {
    const WorkFolder work;
    const QString folder = QString::fromStdString(work.Path()) + "/docs/lab logs";
    EXPECT_EQ(EnterLogFolder(folder), "");
    EXPECT_EQ(QDir::currentPath(), folder);

    // An existing folder is simply entered.
    EXPECT_EQ(EnterLogFolder(QString::fromStdString(work.Path())), "");
    EXPECT_EQ(QDir::currentPath().toStdString(), work.Path());
}

TEST(EnterLogFolder, AFolderThatCannotBeMadeIsReportedAndTheCurrentFolderKept) {
    const WorkFolder work;
    QFile file("report.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A regular file stands where a parent folder is needed, so creation fails whatever the user's
    // rights are.
    const QString folder = QString::fromStdString(work.Path()) + "/report.txt/logs";

    const std::string error = EnterLogFolder(folder);
    // Only the start is compared, because the reason after it comes from the system.
    EXPECT_EQ(error.rfind("The log folder \"" + folder.toStdString() + "\" cannot be used: ", 0),
              0u)
        << error;
    EXPECT_EQ(QDir::currentPath().toStdString(), work.Path());
}

} // namespace

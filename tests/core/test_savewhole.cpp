// The one routine that replaces a file whole, on real files: a full disk (a
// file-size limit stands for it), a folder that is not there, a target that is
// a folder; links and permissions.
#include "TestSupport.h"
#include "config/SaveWhole.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

struct FailCase {
    const char* what;
    const char* name;   // the target, in the bench's folder
    long long limit;    // file-size limit in bytes, or -1 for none
    const char* reason; // the system's reason the message ends with
};

class WriteWholeFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(WriteWholeFails, KeepsTheOldFileRemovesTheNewOneAndSaysWhy)
{
    const FailCase& k = GetParam();
    TestBench b;
    b.write(QStringLiteral("MIRANTEX.COR"), "old positions\r\n");
    ASSERT_TRUE(QDir(b.dir.path()).mkdir(QStringLiteral("folder")));
    const QStringList before = filesIn(b.dir.path());
    const QString target = b.path(QString::fromLatin1(k.name));
    const QByteArray data(64 * 1024, 'x');

    QString error;
    bool ok = true;
    {
        std::unique_ptr<FileSizeLimit> limit;
        if (k.limit >= 0) {
            limit = std::make_unique<FileSizeLimit>(k.limit);
            ASSERT_TRUE(limit->active());
        }
        ok = MiscWriteFileWhole(target, data, error);
    }
    EXPECT_FALSE(ok) << k.what;
    EXPECT_EQ(error, QStringLiteral("Unable to write ") + QDir::toNativeSeparators(target) + QStringLiteral(": ") +
                         QString::fromLatin1(k.reason))
        << k.what;
    EXPECT_EQ(b.read(QStringLiteral("MIRANTEX.COR")), QByteArray("old positions\r\n")) << k.what;
    EXPECT_EQ(filesIn(b.dir.path()), before) << k.what << ": a new file was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteWholeFails,
    ::testing::Values(FailCase{"the disk fills up after a few bytes", "MIRANTEX.COR", 100, "File too large"},
                      FailCase{"the disk is full", "MIRANTEX.COR", 0, "File too large"},
                      FailCase{"the folder is not there", "gone/MIRANTEX.COR", -1, "No such file or directory"},
                      FailCase{"a folder stands where the file belongs", "folder", -1, "Is a directory"}));

TEST(WriteWhole, ReplacesTheFileALinkNamesAndKeepsItsPermissions)
{
    TestBench b;
    b.write(QStringLiteral("real.dat"), "old");
    const QByteArray real = QFile::encodeName(b.path(QStringLiteral("real.dat")));
    ASSERT_EQ(::chmod(real.constData(), 0640), 0);
    ASSERT_TRUE(QFile::link(b.path(QStringLiteral("real.dat")), b.path(QStringLiteral("link.dat"))));

    QString error;
    ASSERT_TRUE(MiscWriteFileWhole(b.path(QStringLiteral("link.dat")), "new contents", error)) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(QFileInfo(b.path(QStringLiteral("link.dat"))).isSymLink());
    EXPECT_EQ(b.read(QStringLiteral("real.dat")), QByteArray("new contents"));
    struct stat st {};
    ASSERT_EQ(::stat(real.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A new file gets the permissions the file-creation mask leaves.
    const mode_t old = ::umask(027);
    ASSERT_TRUE(MiscWriteFileWhole(b.path(QStringLiteral("new.dat")), "", error));
    ::umask(old);
    const QByteArray fresh = QFile::encodeName(b.path(QStringLiteral("new.dat")));
    ASSERT_EQ(::stat(fresh.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(filesIn(b.dir.path()).size(), 3);
}

}  // namespace

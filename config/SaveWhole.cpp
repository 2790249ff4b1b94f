/*
 * Replaces a file whole: the data goes to a uniquely named temporary file in the target's folder,
 * which is synced and size-checked, then renamed over the target. A failure at any step leaves the
 * target untouched. Every failure path closes and unlinks the temporary file and fills error
 * through reason().
 */
#include "config/SaveWhole.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString reason(int err, const QString& path)
{
    return QStringLiteral("Unable to write ") + QDir::toNativeSeparators(path) + QStringLiteral(": ") +
           QString::fromLocal8Bit(std::strerror(err));
}

// The permissions a new file gets from the process's file-creation mask.
mode_t newFileMode()
{
    // umask can only be read by setting it, so it is set to 0 and restored at once; with a mask of
    // 022 the mode is 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

bool MiscWriteFileWhole(const QString& path, const QByteArray& data, QString& error)
{
    error.clear();
    // A link is followed, so that the file it names is replaced and the link stays.
    QFileInfo info(path);
    // A dangling link has an empty canonical path, and then the link itself is what gets replaced.
    if (info.isSymLink() && !info.canonicalFilePath().isEmpty()) info = QFileInfo(info.canonicalFilePath());
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    // mkstemp turns the six X's into a unique name in the target's own folder, so the final rename
    // stays on one filesystem.
    QByteArray temp = target + ".XXXXXX";

    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = reason(errno, path);
        return false;
    }
    // Keep the permissions of the file being replaced (a new file gets the usual ones).
    struct stat old {};
    mode_t mode = newFileMode();
    if (::stat(target.constData(), &old) == 0) mode = old.st_mode & 07777;
    ::fchmod(fd, mode);

    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.constData());
        error = reason(err, path);
        return false;
    };

    const char* p = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        // A write that returns 0 makes no progress, so it is reported as a full disk rather than
        // looping forever.
        if (n == 0) return fail(ENOSPC);
        p += n;
        left -= n;
    }
    if (::fsync(fd) != 0) return fail(errno);
    struct stat written {};
    if (::fstat(fd, &written) != 0) return fail(errno);
    // The size is checked after the sync, so a short file is caught before it can replace the
    // target.
    if (written.st_size != data.size()) return fail(EIO);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        error = reason(err, path);
        return false;
    }
    if (::rename(temp.constData(), target.constData()) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        error = reason(err, path);
        return false;
    }
    // Syncing the folder makes the rename itself durable; if the folder cannot be opened, success
    // is still reported because the data is already in place.
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

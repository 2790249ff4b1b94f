#pragma once
// The one routine through which the program replaces a file whole.
//
// The data is written to a new file beside the target, flushed, checked to have
// reached the file byte for byte, synced to the disk and only then renamed over
// the target (and the folder synced). On any failure (a full disk, a file-size
// limit, a read-only folder) the target stays as it was, the new file is
// removed, and `error` holds "Unable to write " + path + ": " + the system's
// reason. A target that is a symbolic link is replaced where the link points,
// and the link stays; a replaced file keeps its permissions.

#include <QByteArray>
#include <QString>

bool MiscWriteFileWhole(const QString& path, const QByteArray& data, QString& error);

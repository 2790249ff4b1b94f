#pragma once
// What the benchmarks share: CPU time, and a program directory with the
// shipped demonstration configuration polling every 0.1 s.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <ctime>

// CPU seconds of the process so far.
inline double BenchCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Copies the files below from into to (READMEs left out, files there already kept).
inline void BenchCopyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        const QString rel = QDir(from).relativeFilePath(f);
        if (QFileInfo(rel).fileName().startsWith(QLatin1String("README"))) continue;
        const QString dest = QDir(to).filePath(rel);
        if (QFileInfo::exists(dest)) continue;
        QDir().mkpath(QFileInfo(dest).absolutePath());
        QFile::copy(f, dest);
    }
}

// Fills dir with the shipped configuration and the generated data files, with
// RealTimeInterval 0.1 s. False when the settings file cannot be rewritten.
inline bool BenchPrepareProgramDir(const QString& dir)
{
    BenchCopyTree(QStringLiteral(TELVORAN_SOURCE_DIR "/data/default"), dir);
    BenchCopyTree(QCoreApplication::applicationDirPath() + QStringLiteral("/../data"), dir);
    QFile ini(QDir(dir).filePath(QStringLiteral("MIRANTEX.INI")));
    if (!ini.open(QIODevice::ReadOnly)) return false;
    QString text = QString::fromLatin1(ini.readAll());
    ini.close();
    text.replace(QStringLiteral("RealTimeInterval=0.2"), QStringLiteral("RealTimeInterval=0.1"));
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return ini.write(text.toLatin1()) == text.size();
}

#pragma once
// A program directory for the configuration tests: a TestBench whose temporary
// directory holds a configuration (the shipped default or one under tests/data),
// the UserData folder and the data files that start-up requires (the standards
// database from the build when present, empty placeholders for the x-ray data
// files). Start-up then runs the real sequence on it.
#include "TestSupport.h"
#include "config/CodeINITDATA.h"
#include "shell/CodeINIT.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace cfgtest {

inline QString defaultConfigDir() { return QStringLiteral(TELVORAN_SOURCE_DIR "/data/default"); }
inline QString testConfigDir(const QString& name) { return QStringLiteral(TELVORAN_TEST_DATA "/") + name; }

struct ProgramDir {
    TestBench bench;
    Context& c() { return bench.c(); }
    ScriptedUi& ui() { return bench.ui(); }

    explicit ProgramDir(const QString& configDir = defaultConfigDir())
    {
        QDirIterator it(configDir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString from = it.next();
            const QString rel = QDir(configDir).relativeFilePath(from);
            if (rel.startsWith(QLatin1String("README"))) continue;
            QDir().mkpath(QFileInfo(bench.path(rel)).absolutePath());
            QFile::copy(from, bench.path(rel));
        }
        QDir(bench.dir.path()).mkpath(QStringLiteral("UserData"));
        // The stage map the shipped settings name is made by the build.
        const QString map = QStringLiteral(TELVORAN_BINARY_DIR "/data/STAGEMAP.WMF");
        if (configDir == defaultConfigDir() && QFileInfo::exists(map)) QFile::copy(map, bench.path(QStringLiteral("STAGEMAP.WMF")));
        const QString mdb = QStringLiteral(TELVORAN_BINARY_DIR "/data/STANDARD.MDB");
        for (const QString& name : InitRequiredFiles()) {
            if (QFileInfo::exists(bench.path(name))) continue;
            if (name == QLatin1String("STANDARD.MDB") && QFileInfo::exists(mdb)) QFile::copy(mdb, bench.path(name));
            else if (name != QLatin1String("ELEMENTS.DAT")) bench.write(name, QByteArray());
        }
    }

    QString path(const QString& name) const { return bench.path(name); }
    QByteArray read(const QString& name) const { return bench.read(name); }
    void write(const QString& name, const QByteArray& content) { bench.write(name, content); }

    // Replaces line n (from 1) of a file; the file keeps its other lines.
    void replaceLine(const QString& name, int n, const QByteArray& line)
    {
        QList<QByteArray> lines = read(name).split('\n');
        ASSERT_LT(n - 1, lines.size());
        lines[n - 1] = line;
        write(name, lines.join('\n'));
    }
    // Keeps only the first n lines of a file (each with its line end).
    void truncate(const QString& name, int n)
    {
        QList<QByteArray> lines = read(name).split('\n');
        write(name, lines.mid(0, n).join('\n') + "\n");
    }
    // Replaces the value of column col (from 1) on line n of a column file.
    void replaceValue(const QString& name, int n, int col, const QByteArray& value)
    {
        QList<QByteArray> lines = read(name).split('\n');
        ASSERT_LT(n - 1, lines.size());
        QByteArray& l = lines[n - 1];
        // Values are the leading tokens (quoted or not) separated by blanks.
        qsizetype pos = 0;
        for (int k = 1;; ++k) {
            while (pos < l.size() && l[pos] == ' ') ++pos;
            qsizetype end = pos;
            if (end < l.size() && l[end] == '"') {
                end = l.indexOf('"', end + 1) + 1;
            } else {
                while (end < l.size() && l[end] != ' ') ++end;
            }
            if (k == col) {
                l = l.left(pos) + value + l.mid(end);
                break;
            }
            pos = end;
        }
        write(name, lines.join('\n'));
    }
    // Sets key=value in a section of MIRANTEX.INI (placed first in the section,
    // so that it wins over a later line of the same key); an empty section name
    // appends a new section line instead.
    void setIni(const QString& section, const QString& key, const QString& value)
    {
        QByteArray ini = read(QStringLiteral("MIRANTEX.INI"));
        const QByteArray head = "[" + section.toLatin1() + "]";
        const qsizetype at = ini.indexOf(head);
        const QByteArray line = key.toLatin1() + "=" + value.toLatin1() + "\n";
        if (at < 0) ini += "\n" + head + "\n" + line;
        else ini.insert(ini.indexOf('\n', at) + 1, line);
        write(QStringLiteral("MIRANTEX.INI"), ini);
    }

    bool startup() { return InitStartup(c(), bench.path(QStringLiteral("telvoran"))); }

    // Every file below the directory with its contents, to see what start-up wrote.
    QMap<QString, QByteArray> snapshot() const
    {
        QMap<QString, QByteArray> m;
        QDirIterator it(bench.dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            QFile file(f);
            file.open(QIODevice::ReadOnly);
            m.insert(QDir(bench.dir.path()).relativeFilePath(f), file.readAll());
        }
        return m;
    }
};

// The files that start-up changed or created between two snapshots, apart from
// the two description files that start-up creates when missing, as one text.
inline std::string changedFiles(const QMap<QString, QByteArray>& before, const QMap<QString, QByteArray>& after)
{
    QStringList l;
    for (auto it = after.begin(); it != after.end(); ++it)
        if (!before.contains(it.key()) || before.value(it.key()) != it.value()) l << it.key();
    for (auto it = before.begin(); it != before.end(); ++it)
        if (!after.contains(it.key())) l << it.key();
    l.removeAll(QStringLiteral("CHARGES.DAT"));
    l.removeAll(QStringLiteral("DETECTORS.DAT"));
    return l.join(QLatin1Char(',')).toStdString();
}

}  // namespace cfgtest

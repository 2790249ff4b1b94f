/*
 * Sets up a test context whose paths all point into a fresh temporary directory. Also holds
 * helpers that fill the in-memory model, copy shipped and generated data into a program directory,
 * edit INI keys and cap file sizes. FillSmallModel writes straight into model arrays that it
 * indexes from 1. FileSizeLimit ignores SIGXFSZ and lowers the soft RLIMIT_FSIZE in its
 * constructor, and undoes both in its destructor.
 */
#include "TestSupport.h"

#include "shell/CodeIO.h"
#include "config/IniFile.h"

#include <QFile>

#include <csignal>
#include <sys/resource.h>

TestBench::TestBench() : ctx(Context::forTest())
{
    ctx->paths.programDir = dir.path() + QLatin1Char('/');
    ctx->paths.errorFile = dir.filePath(QStringLiteral("MIRANTEX.ERR"));
    ctx->paths.userData = dir.path();
    ctx->paths.exeName = QStringLiteral("telvoran");
    ctx->paths.displayName = QStringLiteral("Telvoran");
}

void TestBench::write(const QString& name, const QByteArray& content) const
{
    QFile f(dir.filePath(name));
    // A file that cannot be opened is skipped without any report.
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(content);
}

QByteArray TestBench::read(const QString& name) const
{
    QFile f(dir.filePath(name));
    // A missing file and an empty file both give an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString TestBench::logText()
{
    // Flushes the pending log into the view first, so the text returned includes it.
    IODumpLog(*ctx);
    return ctx->log.view->text();
}

void FillSmallModel(Context& c, int fixed, int tunable, int stage)
{
    Model& m = c.model;
    m.numberOfFixedSpecs = fixed;
    m.numberOfTunableSpecs = tunable;
    m.numberOfStageMotors = stage;
    // Called only after the three counts are set, so it sees the new values.
    m.setStageMotorNumbers();
    const char* cryst[][3] = {{"TAP", "25.757", "0.000"}, {"PET", "8.742", "0.000144"}, {"LIF", "4.0267", "0.0000"}};
    m.numberOfCrystalTypes = 3;
    for (int i = 1; i <= 3; ++i) {
        m.crystals[i].name = QString::fromLatin1(cryst[i - 1][0]);
        m.crystals[i].twoD = QString::fromLatin1(cryst[i - 1][1]).toFloat();
        m.crystals[i].k = QString::fromLatin1(cryst[i - 1][2]).toFloat();
    }
    const char* sym[] = {"H", "He", "Li", "Be", "B", "C", "N", "O", "F", "Ne", "Na", "Mg", "Al", "Si", "P", "S", "Cl", "Ar",
                         "K", "Ca", "Sc", "Ti", "V", "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn"};
    for (int z = 1; z <= MAXELM; ++z) {
        m.elements[z].atomicNumber = z;
        // Elements past zinc get made-up symbols, e.g. z 31 becomes "E31". The atomic weight is
        // 2z, so iron (z 26) weighs 52.
        m.elements[z].symbol = z <= 30 ? QString::fromLatin1(sym[z - 1]) : QStringLiteral("E%1").arg(z);
        m.elements[z].display = m.elements[z].symbol;
        m.elements[z].xray = QStringLiteral("ka");
        m.elements[z].crystal = QStringLiteral("LIF");
        m.elements[z].atomicWeight = 2.0f * z;
    }
    // Tunable spectrometers take motor rows 1..tunable and the stage motors follow them. With
    // tunable 2, X, Y, Z and W are rows 3 to 6.
    for (int i = 1; i <= tunable; ++i) {
        MotorRow& r = m.motors[i];
        r.label = QStringLiteral("Spec %1").arg(i);
        r.lowLimit = 10000;
        r.highLimit = 90000;
        r.backlashFactor = 100;
        r.parkPosition = 90000;
    }
    const char* axes[] = {"X", "Y", "Z", "W"};
    for (int i = 0; i < stage; ++i) {
        MotorRow& r = m.motors[tunable + 1 + i];
        r.label = QString::fromLatin1(axes[i]);
        // W (i == 3) gets 0 to 360. X, Y and Z get -20 to 20.
        r.lowLimit = i == 3 ? 0 : -20;
        r.highLimit = i == 3 ? 360 : 20;
        r.backlashFactor = 100;
    }
    // One scaler per spectrometer, fixed ones first. With fixed 1 and tunable 2, scaler 1 is fixed
    // on Fe ka and scalers 2 and 3 are not.
    for (int s = 1; s <= fixed + tunable; ++s) {
        ScalerRow& r = m.scalers[s];
        r.label = QStringLiteral("Sc%1").arg(s);
        r.numberOfCrystals = 2;
        r.crystals[1] = QStringLiteral("LIF");
        r.crystals[2] = QStringLiteral("PET");
        r.flipFlag = 1;
        if (s <= fixed) {
            r.fixedElement = QStringLiteral("Fe");
            r.fixedXray = QStringLiteral("ka");
        }
    }
}

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

void CopyProgramFiles(const QString& dir)
{
    // Because existing files are kept, a file present in both sources keeps the copy from
    // data/default, the first source.
    for (const QString& src : {QStringLiteral(TELVORAN_SOURCE_DIR "/data/default"),
                               QStringLiteral(TELVORAN_BINARY_DIR "/data")}) {
        QDirIterator it(src, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString from = it.next();
            const QString rel = QDir(src).relativeFilePath(from);
            // README files are skipped at any depth.
            if (QFileInfo(rel).fileName().startsWith(QLatin1String("README"))) continue;
            const QString to = QDir(dir).filePath(rel);
            if (QFileInfo::exists(to)) continue;
            // Parent directories are created because the relative path can include subdirectories.
            QDir().mkpath(QFileInfo(to).absolutePath());
            QFile::copy(from, to);
        }
    }
}

void SetIniKey(const QString& iniPath, const QString& section, const QString& key, const QString& value)
{
    QString error;
    // Any error reported by IniSetKey is dropped.
    IniSetKey(iniPath, section, key, value, error);
}

FileSizeLimit::FileSizeLimit(long long bytes)
{
    // SIGXFSZ is ignored first so that going past the limit makes the write fail rather than end
    // the process. The old action is saved for the destructor.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit r {};
    // If getrlimit fails, active_ stays false, but SIGXFSZ stays ignored until the destructor
    // restores it.
    if (::getrlimit(RLIMIT_FSIZE, &r) != 0) return;
    oldSoft_ = r.rlim_cur;
    // Only the soft limit changes. The hard limit is left as it was, and a soft value above it
    // makes setrlimit fail.
    r.rlim_cur = rlim_t(bytes);
    active_ = ::setrlimit(RLIMIT_FSIZE, &r) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    struct rlimit r {};
    // Reads the current limits again so that only the soft value is put back and the hard limit is
    // kept.
    if (active_ && ::getrlimit(RLIMIT_FSIZE, &r) == 0) {
        r.rlim_cur = rlim_t(oldSoft_);
        ::setrlimit(RLIMIT_FSIZE, &r);
    }
    // The signal action is restored even when the limit was never applied.
    std::signal(SIGXFSZ, oldHandler_);
}

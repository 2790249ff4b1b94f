// The preflight: a script run on the simulated twin of the configured
// instrument, compared with a real --fast run on the demonstration instrument.
#include "TestSupport.h"
#include "shell/CodeRESULTS.h"
#include "shell/CodeSCRIPT.h"
#include "sim/SimFrontEnd.h"
#include "sim/SimProgramDir.h"
#include "sim/twin/SimPreflight.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

// Every file under dir with its bytes.
QMap<QString, QByteArray> snapshot(const QString& dir)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        files.insert(QDir(dir).relativeFilePath(path), f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("?"));
    }
    return files;
}

QString iniOf(const QString& dir) { return QDir(dir).filePath(QStringLiteral("MIRANTEX.INI")); }

// The shipped demonstration configuration.
void demoDir(const QString& dir) { CopyProgramFiles(dir); }

// A fitted simulated configuration: the shipped one cut down for SESAME
// (InterfaceType 3), as `telvoran-sim --fit` leaves it, with its serial line
// pointing at no device: a real run could not even reach the instrument.
void sesameDir(const QString& dir)
{
    CopyProgramFiles(dir);
    QString error;
    const SimFrontEndType* type = SimFindFrontEnd(3);
    ASSERT_NE(type, nullptr);
    ASSERT_TRUE(SimFitProgramDir(dir, *type, error)) << error.toStdString();
    SetIniKey(iniOf(dir), QStringLiteral("Hardware"), QStringLiteral("InterfaceType"), QStringLiteral("3"));
    SetIniKey(iniOf(dir), QStringLiteral("Serial"), QStringLiteral("SerialDevice"), QStringLiteral("/nonexistent/telvoran-line"));
}

struct RunResult {
    int status = -1;
    ScriptOutcome outcome;
    QString report;
};

// The script in the program directory dir, the program installed there.
RunResult run(const QString& dir, const QString& script, bool preflight, const QString& results = QString())
{
    const QString file = QDir(dir).filePath(QStringLiteral("../script.txt"));
    QFile f(file);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(script.toUtf8());
    f.close();
    auto c = Context::forTest();
    ScriptOptions o;
    o.file = file;
    o.fast = true;
    o.results = results;
    RunResult r;
    o.outcome = &r.outcome;
    const QString cwd = QDir::currentPath();
    const QString exe = QDir(dir).filePath(QStringLiteral("telvoran"));
    r.status = preflight ? SimPreflightRun(*c, exe, o, &r.report) : ScriptRun(*c, exe, o);
    QDir::setCurrent(cwd);
    return r;
}

// The outcome the report states: its status line.
QString statusLine(const QString& report)
{
    for (const QString& l : report.split(QLatin1Char('\n')))
        if (l.startsWith(QLatin1String("Outcome"))) return l;
    return QString();
}

struct Case {
    const char* name;
    const char* script;
    int line;             // the line the report names (0: none)
    const char* says;     // a part of the report's outcome line
};

const Case kCases[] = {
    {"clean",
     "where\n"
     "moveto Sp1 Si ka\n"
     "move Sp3 40000 X 51.5\n"
     "stage 20 30\n"
     "crystal Sp2 PET\n"
     "crystal Sp2 LIF\n"
     "conditions 20 30 2\n"
     "setup Sp2 Fe ka\n"
     "mode MoveToOffPeaks on\n"
     "mode MeasureOffPeaks on\n"
     "count 2\n"
     "stage 60 70\n"
     "count 1\n",
     0, "the script runs to its end (13 commands)"},
    // Scans and a peak centering: moves looked at when they end, counts by polls.
    {"scans",
     "where\n"
     "setup Sp1 Si ka\n"
     "setup Sp2 Fe ka\n"
     "wavescan Sp1 Sp2\n"
     "peak parabolic Sp1 Sp2\n"
     "count 2\n",
     0, "the script runs to its end (6 commands)"},
    // Fails only when it runs: the file's folder does not exist.
    {"later line fails",
     "where\n"
     "move Sp1 40000\n"
     "count\n"
     "# the export's folder is missing\n"
     "wavescan export /nonexistent-telvoran-folder/scan.DAT\n"
     "count 3\n",
     5, "line 5 (wavescan) fails after 3 commands"},
    {"crystal the spectrometer lacks",
     "where\n"
     "crystal Sp2 LIF\n"
     "count\n"
     "crystal Sp2 TAP\n",
     4, "line 4 (crystal)"},
    {"missing standard",
     "where\n"
     "count\n"
     "position go \"No such standard\"\n"
     "count\n",
     3, "line 3 (position)"},
};

class PreflightTable : public ::testing::TestWithParam<Case> {};

// Each script on the demonstration configuration: the real --fast run and the
// preflight end alike (status, line; a clean script's duration within 5 %);
// the preflight leaves the program directory byte-identical. The same script on
// a fitted SESAME configuration whose serial line leads nowhere ends alike too.
TEST_P(PreflightTable, AsTheRealRunAndNothingChanged)
{
    const Case& k = GetParam();
    QTemporaryDir realRoot, demoRoot, sesameRoot;
    const QString realDir = realRoot.filePath(QStringLiteral("prog"));
    const QString demo = demoRoot.filePath(QStringLiteral("prog"));
    const QString sesame = sesameRoot.filePath(QStringLiteral("prog"));
    demoDir(realDir);
    demoDir(demo);
    sesameDir(sesame);

    const RunResult real = run(realDir, QString::fromUtf8(k.script), false);
    EXPECT_EQ(real.outcome.line, k.line) << real.outcome.message.toStdString();

    for (const QString& dir : {demo, sesame}) {
        SCOPED_TRACE(dir.toStdString());
        const auto before = snapshot(dir);
        const QString results = QDir(dir).filePath(QStringLiteral("../out.csv"));
        const RunResult pre = run(dir, QString::fromUtf8(k.script), true, results);
        EXPECT_EQ(pre.status, real.status) << pre.report.toStdString();
        EXPECT_TRUE(statusLine(pre.report).contains(QString::fromUtf8(k.says))) << pre.report.toStdString();
        EXPECT_TRUE(pre.report.contains(QStringLiteral("Nothing was sent to the instrument")));
        EXPECT_TRUE(pre.report.contains(QStringLiteral("Guesses (the real instrument may differ):")));
        // A clean script takes the time on the twin of the demonstration
        // instrument that it takes on the instrument itself, within 5 %.
        if (real.status == 0 && dir == demo) {
            const double realSeconds = real.outcome.finished - real.outcome.started;
            const double twinSeconds = pre.outcome.finished - pre.outcome.started;
            EXPECT_GT(realSeconds, 10.0);
            EXPECT_NEAR(twinSeconds, realSeconds, 0.05 * realSeconds) << pre.report.toStdString();
            std::printf("%s: %.1f s on the instrument, %.1f s on the twin\n", k.name, realSeconds, twinSeconds);
            EXPECT_TRUE(pre.report.contains(QStringLiteral("(%1 s)").arg(twinSeconds, 0, 'f', 1))) << pre.report.toStdString();
            for (const char* part : {"motor speeds (the demonstration instrument's own",
                                     "Messages a person would have had to answer: none"})
                EXPECT_TRUE(pre.report.contains(QString::fromUtf8(part))) << part;
            if (QLatin1String(k.name) == QLatin1String("clean"))
                EXPECT_TRUE(pre.report.contains(QStringLiteral("2 crystal changes")));
        }
        const auto after = snapshot(dir);
        EXPECT_EQ(after.keys(), before.keys());
        EXPECT_TRUE(after == before);
        // Results only for a script that runs, marked as simulated.
        QFile csv(results);
        if (real.status == 3) {
            EXPECT_FALSE(csv.exists());
        } else {
            ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
            const QStringList lines = QString::fromUtf8(csv.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
            ASSERT_GE(lines.size(), 2);
            for (const QString& l : lines)
                EXPECT_TRUE(l.startsWith(QLatin1String("Kind,")) ? l.endsWith(QLatin1String(",Simulated")) : l.endsWith(QLatin1String(",1")))
                    << l.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, PreflightTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST(Preflight, DurationText)
{
    EXPECT_EQ(SimPreflightDuration(12.34), QStringLiteral("12.3 s"));
    EXPECT_EQ(SimPreflightDuration(245.0), QStringLiteral("4 min 05 s"));
    EXPECT_EQ(SimPreflightDuration(3733.4), QStringLiteral("1 h 02 min 13 s"));
    EXPECT_EQ(SimPreflightDuration(-1.0), QStringLiteral("0.0 s"));
}

}  // namespace

// Start-up pieces: program directory rules, INI reads, help contexts, the
// first-run UserData folder, the single-instance check, the start-up and
// shutdown sequences, and termination signals.
#include "TestSupport.h"
#include "shell/CodeINIT.h"
#include "shell/CodeIO.h"
#include "shell/TermSignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

namespace {
// The twelve samples that must be in the program folder on a first run. InitFiles stops start-up
// when any one of them is missing, which MissingRequiredSampleStopsStartUp checks one file at a
// time.
const char* const kRequired[] = {"TORMEKA.DAT",    "MODAL.DAT",      "NISTBIN.DAT",    "POUCHOU.DAT",
                                 "AUAGCU2.DAT",    "NISTBINA20.DAT", "NISTBINZ10.DAT", "POUCHOUA20.DAT",
                                 "POUCHOUZ10.DAT", "DHZ.DAT",        "SRM.DAT",        "ORE.DAT"};

// Keeps the current directory and the program-directory variable of the test
// process as they were.
struct Restore {
    // Member initializers run before the constructor body, so the working folder and the variable
    // are captured before the constructor unsets it.
    QString cwd = QDir::currentPath();
    QByteArray env = qgetenv("TELVORAN_PROGRAM_DIR");
    // Kept apart from env so that a variable set to an empty value is restored as set, not
    // removed.
    bool had = qEnvironmentVariableIsSet("TELVORAN_PROGRAM_DIR");
    // Each test starts with no override, so the executable path decides the program folder unless
    // the test sets one itself.
    Restore() { qunsetenv("TELVORAN_PROGRAM_DIR"); }
    ~Restore()
    {
        // InitFiles makes the program folder the working folder, so without this the next test
        // would start inside another test's folder.
        QDir::setCurrent(cwd);
        if (had) qputenv("TELVORAN_PROGRAM_DIR", env);
        else qunsetenv("TELVORAN_PROGRAM_DIR");
    }
};

// The shipped sample files, copied into dir (all of them, or all but one).
void copySamples(const QString& dir, const QString& except = QString())
{
    // The samples are read from the source tree as shipped.
    const QString src = QStringLiteral(TELVORAN_SOURCE_DIR "/data/default/");
    for (const char* n : kRequired) {
        const QString name = QString::fromLatin1(n);
        // Leaving one file out lets a test see start-up fail on that file alone.
        if (name == except) continue;
        // QFile::copy does not overwrite an existing destination, and its result is not checked. A
        // missing source simply leaves that file absent.
        QFile::copy(src + name, QDir(dir).filePath(name));
    }
}

// Stands in for the windows. Each call is recorded as a short word, in order, so a test can
// compare the whole sequence start-up made.
class RecordingWindows : public IWindows {
public:
    QStringList calls;
    // The answer to the crystal-motor confirmation; false makes InitStartup stop right after
    // asking.
    bool confirm = true;
    bool confirmCrystalMotorPositions() override
    {
        calls << QStringLiteral("confirm");
        return confirm;
    }
    void showCountWindow() override { calls << QStringLiteral("count"); }
    // The value is recorded with the call, so 0.25 seconds in the INI shows up as "timer 250".
    void setLogTimerInterval(int ms) override { calls << QStringLiteral("timer %1").arg(ms); }
    void stopTimers() override { calls << QStringLiteral("stop"); }
};

// A missing INI gives an empty string, sets the error flag and shows exactly one exclamation
// prompt that names the file and carries the function's name as its title.
TEST(InitGetINIData, MissingFileIsReported)
{
    TestBench b;
    const QString path = b.path(QStringLiteral("nope.ini"));
    EXPECT_TRUE(InitGetINIData(b.c(), path, QStringLiteral("Software"), QStringLiteral("ProgramPath"), QStringLiteral("d"))
                    .isEmpty());
    EXPECT_TRUE(b.c().ierror);
    ASSERT_EQ(b.ui().prompts.size(), 1);
    EXPECT_EQ(b.ui().prompts[0].text, QStringLiteral("Unable to open file ") + path);
    EXPECT_EQ(b.ui().prompts[0].style, Mb::Exclamation);
    EXPECT_EQ(b.ui().prompts[0].title, QStringLiteral("InitGetINIData"));
}

TEST(InitGetINIData, ReadsValueOrDefault)
{
    TestBench b;
    // The section and key are written in lower case and the value is padded with blanks. The
    // lookup still finds them and trims the value to /opt/x/.
    b.write(QStringLiteral("a.ini"), "[software]\r\nprogrampath = /opt/x/ \r\n");
    const QString p = b.path(QStringLiteral("a.ini"));
    EXPECT_EQ(InitGetINIData(b.c(), p, QStringLiteral("Software"), QStringLiteral("ProgramPath"), QStringLiteral("d")),
              QStringLiteral("/opt/x/"));
    // A missing key in a readable file returns the default and leaves the error flag clear.
    EXPECT_EQ(InitGetINIData(b.c(), p, QStringLiteral("Software"), QStringLiteral("Other"), QStringLiteral("d")),
              QStringLiteral("d"));
    EXPECT_FALSE(b.c().ierror);
}

// With no override, the folder of the executable path is used, keeping its slash. With the
// variable set, its value wins and a slash is appended.
TEST(ProgramDirectory, ExecutableDirectoryOrEnvironment)
{
    Restore r;
    TestBench b;
    EXPECT_EQ(InitProgramDirectory(b.c(), QStringLiteral("/opt/telvoran/bin/telvoran")),
              QStringLiteral("/opt/telvoran/bin/"));
    qputenv("TELVORAN_PROGRAM_DIR", b.dir.path().toLocal8Bit());
    EXPECT_EQ(InitProgramDirectory(b.c(), QStringLiteral("/opt/telvoran/bin/telvoran")), b.dir.path() + QLatin1Char('/'));
}

struct RemoteCase {
    const char* iniName;       // "" for none
    const char* content;
    const char* expectedEnd;   // end of the program directory, "" when start-up must stop
};

class RemoteIni : public ::testing::TestWithParam<RemoteCase> {};

// The executable is named REMOTE inside bin, so the program folder comes from a Remote.ini beside
// it. $T, in the file content and in the expected end, stands for the test folder.
TEST_P(RemoteIni, ProgramPath)
{
    Restore r;
    TestBench b;
    const RemoteCase& k = GetParam();
    QDir(b.dir.path()).mkdir(QStringLiteral("bin"));
    // An empty name writes no INI, which is the case where start-up must stop.
    if (*k.iniName)
        b.write(QStringLiteral("bin/") + QString::fromLatin1(k.iniName),
                QByteArray(k.content).replace("$T", b.dir.path().toLocal8Bit()));
    // Setting the override here shows that the REMOTE path ignores it.
    qputenv("TELVORAN_PROGRAM_DIR", "/not/used/for/Remote");
    const QString dir = InitProgramDirectory(b.c(), b.path(QStringLiteral("bin/REMOTE")));
    const QString expected = QString::fromLatin1(k.expectedEnd).replace(QStringLiteral("$T"), b.dir.path());
    // An empty expected end means start-up must stop with the open-failure prompt under the
    // InitGetINIData title.
    if (expected.isEmpty()) {
        EXPECT_TRUE(b.c().ierror);
        EXPECT_TRUE(b.ui().lastText().startsWith(QStringLiteral("Unable to open file ")));
        EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("InitGetINIData"));
    } else {
        EXPECT_FALSE(b.c().ierror);
        EXPECT_TRUE(dir.endsWith(expected)) << dir.toStdString();
    }
}

// The rows cover five outcomes. An absolute path gets a trailing slash. A lower-case file name is
// still found, and a trailing backslash becomes a slash. An empty value and a missing Software
// section both fall back to one fixed default folder. ../prog is resolved against bin, giving
// $T/prog/. With no INI at all, start-up stops.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteIni,
    ::testing::Values(RemoteCase{"Remote.ini", "[Software]\nProgramPath=$T/prog\n", "$T/prog/"},
                      RemoteCase{"remote.INI", "[Software]\nProgramPath=/srv/mirantex\\\n", "/srv/mirantex/"},
                      RemoteCase{"Remote.ini", "[Software]\nProgramPath=\n", "/C:/Program Files/Mirantex/"},
                      RemoteCase{"Remote.ini", "[Other]\nX=1\n", "/C:/Program Files/Mirantex/"},
                      RemoteCase{"Remote.ini", "[Software]\nProgramPath=../prog\n", "$T/prog/"},
                      RemoteCase{"", "", ""}));

TEST(ProgramDirectory, RemoteIniThatCannotBeReadStopsStartUp)
{
    Restore r;
    TestBench b;
    // A folder with the INI's name exists but cannot be read as a file, and this must also stop
    // start-up.
    QDir(b.dir.path()).mkpath(QStringLiteral("bin/Remote.ini"));  // a folder, not a file
    InitProgramDirectory(b.c(), b.path(QStringLiteral("bin/Remote")));
    EXPECT_TRUE(b.c().ierror);
    EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("InitGetINIData"));
}

// Help contexts never fail. A missing help file, or a folder in its place, gives context 1 for any
// key and shows no prompt.
TEST(HelpContext, MissingFileGivesOne)
{
    TestBench b;
    b.c().paths.helpIni = b.path(QStringLiteral("MIRANHLP.INI"));
    for (const char* key : {"FormMAIN", "FormMOVE", "Anything"}) EXPECT_EQ(IOGetHelpContextID(b.c(), QString::fromLatin1(key)), 1);
    QDir(b.dir.path()).mkdir(QStringLiteral("MIRANHLP.INI"));  // present but not readable as a file
    EXPECT_EQ(IOGetHelpContextID(b.c(), QStringLiteral("FormMOVE")), 1);
    EXPECT_TRUE(b.ui().prompts.isEmpty());
}

// Only the section named after the program counts, so FormMOVE=99 in [other] is ignored.
TEST(HelpContext, SectionOfTheProgramWithProgramWideDefault)
{
    Restore r;
    TestBench b;
    b.write(QStringLiteral("miranhlp.ini"),
            "[other]\nFormMOVE=99\n[TELVORAN]\nFormMAIN=7\nFormMOVE=3\nFormBIG=70000\n");
    InitLoad(b.c(), b.path(QStringLiteral("telvoran")));  // finds the file whatever its letter case
    ASSERT_FALSE(b.c().ierror);
    EXPECT_EQ(IOGetHelpContextID(b.c(), QStringLiteral("FormMOVE")), 3);
    // A key missing from the section falls back to that section's FormMAIN, here 7.
    EXPECT_EQ(IOGetHelpContextID(b.c(), QStringLiteral("FormCOUNT")), 7);
    EXPECT_EQ(IOGetHelpContextID(b.c(), QStringLiteral("FormBIG")), 7);  // not a 16-bit number
    // The file is rewritten without FormMAIN and read again on the next call, with no new
    // InitLoad. A missing key with no section default then gives 1.
    b.write(QStringLiteral("miranhlp.ini"), "[telvoran]\nFormMOVE=3\n");
    EXPECT_EQ(IOGetHelpContextID(b.c(), QStringLiteral("FormCOUNT")), 1);
}

// The shipped help file must carry the program's section, with FormMAIN at 1 and FormMOVE at 3.
TEST(HelpContext, ShippedFileHasTheProgramSection)
{
    TestBench b;
    b.c().paths.helpIni = QStringLiteral(TELVORAN_SOURCE_DIR "/data/default/MIRANHLP.INI");
    EXPECT_EQ(IOGetHelpContextID(b.c(), QStringLiteral("FormMAIN")), 1);
    EXPECT_EQ(IOGetHelpContextID(b.c(), QStringLiteral("FormMOVE")), 3);
}

// A first run copies every required sample into a new UserData folder. An optional file present
// under another letter case is copied under its upper-case name. The run also sets the paths and
// the working folder.
TEST(InitFiles, FirstRunCreatesUserDataWithSamples)
{
    Restore r;
    TestBench b;
    copySamples(b.dir.path());
    b.write(QStringLiteral("gridmin.dat"), "optional sample");  // optional, in another letter case
    InitFiles(b.c(), b.path(QStringLiteral("telvoran")));
    ASSERT_FALSE(b.c().ierror) << b.ui().lastText().toStdString();
    const QDir ud(b.path(QStringLiteral("UserData")));
    for (const char* n : kRequired) EXPECT_TRUE(ud.exists(QString::fromLatin1(n))) << n;
    EXPECT_EQ(b.read(QStringLiteral("UserData/GRIDMIN.DAT")), QByteArray("optional sample"));
    // A file outside the required list that the program folder lacks is simply not copied, and its
    // absence raises no error.
    EXPECT_FALSE(ud.exists(QStringLiteral("JEOLOX.MDB")));
    EXPECT_EQ(b.c().paths.userData, ud.path());
    // The program folder becomes the working folder, and its stored path ends in a slash.
    EXPECT_EQ(QDir::currentPath() + QLatin1Char('/'), b.c().paths.programDir);
    EXPECT_EQ(b.c().paths.displayName, QStringLiteral("Telvoran"));
    EXPECT_EQ(b.c().paths.ini, b.path(QStringLiteral("MIRANTEX.INI")));

    // With the folder there, nothing is copied again.
    QFile::remove(ud.filePath(QStringLiteral("ORE.DAT")));
    InitFiles(b.c(), b.path(QStringLiteral("telvoran")));
    EXPECT_FALSE(b.c().ierror);
    EXPECT_FALSE(ud.exists(QStringLiteral("ORE.DAT")));
}

// Each required file is left out in turn. Every run must fail with one critical prompt naming that
// file, remove the partly filled UserData folder, and append an InitFiles line to the error file.
TEST(InitFiles, MissingRequiredSampleStopsStartUp)
{
    Restore r;
    for (const char* missing : kRequired) {
        TestBench b;
        copySamples(b.dir.path(), QString::fromLatin1(missing));
        InitFiles(b.c(), b.path(QStringLiteral("telvoran")));
        EXPECT_TRUE(b.c().ierror) << missing;
        ASSERT_EQ(b.ui().prompts.size(), 1) << missing;
        EXPECT_EQ(b.ui().prompts[0].title, QStringLiteral("InitFiles"));
        EXPECT_EQ(b.ui().prompts[0].style, Mb::Critical);
        EXPECT_TRUE(b.ui().prompts[0].text.contains(QString::fromLatin1(missing)));
        // No half-filled folder is left for the next start to accept.
        EXPECT_FALSE(QFileInfo::exists(b.path(QStringLiteral("UserData")))) << missing;
        EXPECT_TRUE(b.read(QStringLiteral("MIRANTEX.ERR")).contains(", Procedure: InitFiles"));
    }
}

// A plain file named UserData blocks making the folder, which gives the create-folder message.
TEST(InitFiles, UserDataThatCannotBeMadeIsReported)
{
    Restore r;
    TestBench b;
    copySamples(b.dir.path());
    b.write(QStringLiteral("UserData"), "a file in the way");
    InitFiles(b.c(), b.path(QStringLiteral("telvoran")));
    EXPECT_TRUE(b.c().ierror);
    EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("InitFiles"));
    EXPECT_TRUE(b.ui().lastText().startsWith(QStringLiteral("Unable to create folder ")));
}

// The override names a folder that does not exist, and the failure is reported under the
// MiscChangePath title.
TEST(InitFiles, MissingProgramDirectoryIsReported)
{
    Restore r;
    TestBench b;
    qputenv("TELVORAN_PROGRAM_DIR", b.path(QStringLiteral("gone")).toLocal8Bit());
    InitFiles(b.c(), b.path(QStringLiteral("telvoran")));
    EXPECT_TRUE(b.c().ierror);
    EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("MiscChangePath"));
}

// The lock is per program folder. The second Context names the same folder without its trailing
// slash and is still refused; once the lock is released, it can take it.
TEST(SingleInstance, SecondCopyOfTheSameDirectoryIsRefused)
{
    TestBench b;
    QTemporaryDir other;
    ASSERT_TRUE(InitSingleInstance(b.c(), b.dir.path() + QLatin1Char('/')));
    auto second = Context::forTest();
    // The second Context writes to the first test folder's error file, which is where the refusal
    // line is looked for.
    second->paths.errorFile = b.path(QStringLiteral("MIRANTEX.ERR"));
    EXPECT_FALSE(InitSingleInstance(*second, b.dir.path()));  // the same folder, written differently
    EXPECT_TRUE(second->ierror);
    ScriptedUi& ui = *second->scriptedUi();
    ASSERT_EQ(ui.prompts.size(), 1);
    EXPECT_EQ(ui.prompts[0].text, QStringLiteral("Telvoran is already running, click OK, then type <ctrl> <esc> for the "
                                                 "Task Manager and select TELVORAN.EXE from the Task List"));
    EXPECT_EQ(ui.prompts[0].style, Mb::Exclamation);
    EXPECT_EQ(ui.prompts[0].title, QStringLiteral("TELVORAN"));
    EXPECT_TRUE(b.read(QStringLiteral("MIRANTEX.ERR")).contains(", Procedure: TELVORAN"));
    // Released before the second claim and again at the end, so no lock outlives this test.
    InitReleaseSingleInstance();
    EXPECT_TRUE(InitSingleInstance(*second, b.dir.path()));
    InitReleaseSingleInstance();
}

// Only another running copy ends the program: a runtime and temporary folder
// in which the lock file cannot be made gives a warning, and the program starts.
TEST(SingleInstance, ALockThatCannotBeMadeIsWarnedAboutAndTheProgramStarts)
{
    // Skipped where /proc is missing, since the test needs a folder that exists yet allows no new
    // files.
    if (!QFileInfo(QStringLiteral("/proc/self")).exists()) GTEST_SKIP() << "no /proc";
    TestBench b;  // its folder first, in the real temporary folder
    // Saves and restores one variable. name is declared first, so value and had, which are
    // initialized from it, see it already set.
    struct Env {
        const char* name;
        QByteArray value = qgetenv(name);
        bool had = qEnvironmentVariableIsSet(name);
        ~Env()
        {
            if (had) qputenv(name, value);
            else qunsetenv(name);
        }
    } runtime{"XDG_RUNTIME_DIR"}, temp{"TMPDIR"};
    // A folder that exists and in which nothing can be created.
    qputenv("XDG_RUNTIME_DIR", "/proc");
    // Both the runtime folder and the temporary folder point at /proc, so neither can hold the
    // lock file.
    qputenv("TMPDIR", "/proc");
    // The call still succeeds and leaves the error flag clear; the only trace is one warning
    // prompt.
    EXPECT_TRUE(InitSingleInstance(b.c(), b.dir.path()));
    EXPECT_FALSE(b.c().ierror);
    ASSERT_EQ(b.ui().prompts.size(), 1);
    EXPECT_EQ(b.ui().prompts[0].title, QStringLiteral("InitSingleInstance"));
    EXPECT_EQ(b.ui().prompts[0].style, Mb::Exclamation);
    EXPECT_TRUE(b.ui().prompts[0].text.startsWith(QStringLiteral("Unable to create the lock file in /proc")))
        << b.ui().prompts[0].text.toStdString();
    InitReleaseSingleInstance();
}

struct IntervalCase {
    float seconds;
    int ms;
};

class LogTimer : public ::testing::TestWithParam<IntervalCase> {};

// The interval is the integer part of seconds times 1000: 0.2501 gives 250.1, hence 250, and
// 0.12345 gives 123. 0.7f is held just under 0.7, so its case checks that 700 still results, not
// 699.
TEST_P(LogTimer, IntegerPartOfMilliseconds)
{
    EXPECT_EQ(InitLogTimerInterval(GetParam().seconds), GetParam().ms);
}

INSTANTIATE_TEST_SUITE_P(Values, LogTimer,
                         ::testing::Values(IntervalCase{0.25f, 250}, IntervalCase{0.2501f, 250}, IntervalCase{0.5f, 500},
                                           IntervalCase{0.7f, 700}, IntervalCase{0.1f, 100}, IntervalCase{10.0f, 10000},
                                           IntervalCase{0.12345f, 123}));

// Runs once with the absorbed-current key off and once with it on. Each run needs the
// confirmation, the 250 ms log timer and the count window, in that order. It also needs Faraday
// measuring on, absorbed measuring off, the absorbed-enabled flag following the INI key, and the
// log buffer and banner set.
TEST(Startup, StepsInOrderAndModesAfterwards)
{
    Restore r;
    for (bool absorbed : {false, true}) {
        TestBench b;
        Context& c = b.c();
        CopyProgramFiles(b.dir.path());
        const QString ini = b.path(QStringLiteral("MIRANTEX.INI"));
        SetIniKey(ini, QStringLiteral("Software"), QStringLiteral("LogWindowInterval"), QStringLiteral("0.25"));
        SetIniKey(ini, QStringLiteral("Software"), QStringLiteral("LogWindowBufferSize"), QStringLiteral("32000"));
        SetIniKey(ini, QStringLiteral("Faraday"), QStringLiteral("AbsorbedCurrentPresent"), absorbed ? "1" : "0");
        auto w = std::make_shared<RecordingWindows>();
        c.setWindows(w);
        // These start opposite to the expected outcome, so the asserts show that start-up itself
        // sets both modes.
        c.modes.measureAbsorbed = true;
        c.modes.measureFaraday = false;
        ASSERT_TRUE(InitStartup(c, b.path(QStringLiteral("telvoran"))));
        EXPECT_EQ(w->calls, QStringList({"confirm", "timer 250", "count"}));
        EXPECT_TRUE(c.modes.measureFaraday);
        EXPECT_FALSE(c.modes.measureAbsorbed);
        EXPECT_EQ(c.modes.measureAbsorbedEnabled, absorbed);
        EXPECT_TRUE(c.flags.interfaceEnabled);
        EXPECT_TRUE(c.flags.startupComplete);
        EXPECT_EQ(c.log.bufferSize, 32000);
        EXPECT_TRUE(c.log.view->text().startsWith(QStringLiteral("Telvoran (Motion and Counter Control), version 6.09")));
    }
}

// A failed step ends start-up with no later step. With SRM.DAT gone, no window call is made and
// the interface stays disabled. With the confirmation refused, nothing follows the confirm call.
TEST(Startup, FailingStepEndsWithoutLaterSteps)
{
    Restore r;
    {
        TestBench b;
        CopyProgramFiles(b.dir.path());
        QFile::remove(b.path(QStringLiteral("SRM.DAT")));
        auto w = std::make_shared<RecordingWindows>();
        b.c().setWindows(w);
        EXPECT_FALSE(InitStartup(b.c(), b.path(QStringLiteral("telvoran"))));
        EXPECT_TRUE(b.c().ierror);
        EXPECT_TRUE(w->calls.isEmpty());
        EXPECT_FALSE(b.c().flags.startupComplete);
        EXPECT_FALSE(b.c().flags.interfaceEnabled);
    }
    {
        TestBench b;
        CopyProgramFiles(b.dir.path());
        auto w = std::make_shared<RecordingWindows>();
        w->confirm = false;
        b.c().setWindows(w);
        EXPECT_FALSE(InitStartup(b.c(), b.path(QStringLiteral("telvoran"))));
        EXPECT_EQ(w->calls, QStringList({"confirm"}));
        EXPECT_FALSE(b.c().flags.startupComplete);
    }
}

// Shutdown runs even with the error flag already set. It stops the timers, and a log line written
// just before reaches end.OUT with a CR LF ending.
TEST(Shutdown, StopsTimersAndFlushesPendingLog)
{
    TestBench b;
    Context& c = b.c();
    auto w = std::make_shared<RecordingWindows>();
    c.setWindows(w);
    // Queued so that the output file opened next is end.OUT, the file the last check reads.
    b.ui().queue(b.path(QStringLiteral("end.OUT")));
    IOOpenOUTFile(c);
    IOWriteLog(c, QStringLiteral("last line"));
    c.ierror = true;  // whatever an earlier step left
    InitShutdown(c);
    EXPECT_EQ(w->calls, QStringList({"stop"}));
    EXPECT_EQ(b.read(QStringLiteral("end.OUT")), QByteArray("last line\r\n"));
}

// The signal reaches the slot only once the event loop runs. Nothing is received right after
// raise, and up to five seconds of event processing must then deliver exactly one SIGTERM.
TEST(TerminationSignal, ArrivesOnTheEventLoop)
{
    TerminationWatcher watcher;
    ASSERT_TRUE(watcher.installed());
    QList<int> received;
    QObject::connect(&watcher, &TerminationWatcher::terminationRequested, [&](int s) { received << s; });
    std::raise(SIGTERM);  // the handler only writes to the pipe
    EXPECT_TRUE(received.isEmpty());
    QElapsedTimer t;
    t.start();
    while (received.isEmpty() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(received, QList<int>({SIGTERM}));
}

struct LimitsCase {
    int type;
    int phaType;
    float factor;
    float voltage, minTime, maxTime;
    const char* unit;
    const char* format;
};

class LimitsByInterface : public ::testing::TestWithParam<LimitsCase> {};

// All four column values start at zero. Kilovolts, takeoff and beam current are then replaced by
// 15, 40 and 30, while a beam size of 0 is kept.
TEST_P(LimitsByInterface, FromInterfaceType)
{
    const LimitsCase& k = GetParam();
    TestBench b;
    Context& c = b.c();
    c.model.interfaceType = k.type;
    c.settings.PHAHardwareType = k.phaType;
    c.settings.FaradayCountsToCurrentFactor = k.factor;
    c.model.column.kilovolts = 0;
    c.model.column.takeoff = 0;
    c.model.column.beamCurrent = 0;
    c.model.column.beamSize = 0;
    InitCountingLimits(c);
    const auto& L = c.model.limits;
    EXPECT_FLOAT_EQ(L.phaVoltageLimit, k.voltage);
    EXPECT_FLOAT_EQ(L.minCountTime, k.minTime);
    EXPECT_FLOAT_EQ(L.maxCountTime, k.maxTime);
    EXPECT_EQ(L.beamUnit, QString::fromLatin1(k.unit));
    EXPECT_EQ(L.beamFormat, QString::fromLatin1(k.format));
    EXPECT_FLOAT_EQ(c.model.column.kilovolts, 15);
    EXPECT_FLOAT_EQ(c.model.column.takeoff, 40);
    EXPECT_FLOAT_EQ(c.model.column.beamCurrent, 30);
    EXPECT_FLOAT_EQ(c.model.column.beamSize, 0);  // a beam size of 0 is valid
}

// Each row gives the interface type, the PHA type and the counts-to-current factor, then the
// expected voltage limit, count-time range, beam unit and format. Only type 1 with factor 1 gives
// cps; the same type with factor 2 gives nA.
INSTANTIATE_TEST_SUITE_P(
    Types, LimitsByInterface,
    ::testing::Values(LimitsCase{0, 0, 1, 10, 0.01f, 1000000, "nA", "####.000"},
                      LimitsCase{1, 0, 1, 10, 0.01f, 1000000, "cps", "######.0"},
                      LimitsCase{1, 0, 2, 10, 0.01f, 1000000, "nA", "####.000"},
                      LimitsCase{2, 1, 1, 20, 0.01f, 1000000, "nA", "####.000"},
                      LimitsCase{3, 0, 1, 10, 0.01f, 4294, "nA", "####.000"},
                      LimitsCase{4, 0, 1, 10, 0.1f, 1000000, "nA", "####.000"},
                      LimitsCase{5, 0, 1, 5, 0.01f, 1000000, "nA", "####.000"},
                      LimitsCase{6, 1, 1, 10, 0.01f, 1000000, "nA", "####.000"},
                      LimitsCase{7, 0, 1, 10, 0.01f, 100000, "nA", "####.000"},
                      LimitsCase{8, 0, 1, 10, 0.1f, 600, "nA", "####.000"}));

}  // namespace

// What the windows rely on for a new operator, without windows: numbers read
// whole, the crystal's target, progress of counts and moves, the last line of
// a log selection, counts and currents on their own axes, asking before an
// exit, and a help section for every window.
#include "CountBench.h"
#include "MotionBench.h"
#include "config/IniFile.h"
#include "motion/CodeMOVEFORM.h"

#include <QFile>
#include <QRegularExpression>
#include <cmath>
#include <gtest/gtest.h>

namespace {

struct NumberCase {
    const char* text;
    bool number;
    double value;
};

const NumberCase kNumbers[] = {
    {"51.5", true, 51.5},      {" -12 ", true, -12},     {"+.5", true, 0.5},    {"7.", true, 7},
    {"1e3", true, 1000},       {"2.5D-1", false, 0},   {"5l.5", false, 0},    {"12abc", false, 0},
    {"", false, 0},            {"   ", false, 0},        {"1,5", false, 0},     {"5 0", false, 0},
    {".", false, 0},           {"-", false, 0},          {"1e", false, 0},      {"0x10", false, 0},
    {"1e999", false, 0},       {"nan", false, 0},        {"inf", false, 0},     {"--1", false, 0},
};

}  // namespace

TEST(OperatorNumbers, OnlyAWholeNumberIsANumber)
{
    for (const NumberCase& k : kNumbers) {
        double v = -99.0;
        EXPECT_EQ(MiscIsNumber(QString::fromLatin1(k.text), &v), k.number) << k.text;
        if (k.number) EXPECT_DOUBLE_EQ(v, k.value) << k.text;
        else EXPECT_EQ(v, -99.0) << k.text;  // untouched
    }
    TestBench b;
    double v = 0.0;
    EXPECT_FALSE(MiscReadNumber(b.c(), QStringLiteral("Here"), QStringLiteral("X target"), QStringLiteral(" 5l.5 "), v));
    EXPECT_TRUE(b.c().ierror);
    ASSERT_EQ(b.ui().prompts.size(), 1);
    EXPECT_EQ(b.ui().prompts[0].text, QStringLiteral("X target: \"5l.5\" is not a number"));
    EXPECT_EQ(b.ui().prompts[0].title, QStringLiteral("Here"));
    EXPECT_EQ(b.ui().prompts[0].style, Mb::Exclamation);
    EXPECT_TRUE(b.read(QStringLiteral("MIRANTEX.ERR")).contains("\"5l.5\" is not a number"));
    EXPECT_TRUE(MiscReadNumber(b.c(), QStringLiteral("Here"), QStringLiteral("X target"), QStringLiteral("51.5"), v));
    EXPECT_FALSE(b.c().ierror);
    EXPECT_EQ(v, 51.5);
}

// The move window's "Go": a mistyped target requests nothing at all, even for
// the motors whose texts were good.
TEST(OperatorNumbers, AMistypedTargetRequestsNoMove)
{
    MotionBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    const Model& md = c.model;
    MoveEntries e;
    for (int i = 0; i < MOVE_SPEC_COLUMNS; ++i)
        if (i < md.numberOfTunableSpecs) e.spec[i] = MiscAutoFormat(md.motors[i + 1].position);
    for (int i = 0; i < MOVE_STAGE_COLUMNS; ++i) e.stage[i] = MiscAutoFormat(md.motors[md.xMotor + i].position);
    e.spec[0] = QStringLiteral("41000");
    e.stage[0] = QStringLiteral("5l.5");
    MoveLoadCurrent(c);
    MoveGetMotorCrystalText(c, e);
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.ui().lastText(), QStringLiteral("Target position of motor X: \"5l.5\" is not a number"));
    EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("MoveGetMotorCrystalText"));
    for (int m = 1; m <= md.numberOfMotors(); ++m) EXPECT_FALSE(c.motion.request[m].requested) << "motor " << m;

    e.stage[0] = QStringLiteral(" 51.5 ");
    MoveGetMotorCrystalText(c, e);
    ASSERT_FALSE(c.ierror);
    EXPECT_TRUE(c.motion.request[1].requested);
    EXPECT_EQ(c.motion.request[md.xMotor].target, 51.5f);

    // The stage jog's increment and its spin are read the same way.
    const float x = b.position(md.xMotor);
    MoveStageSpin(c, 1, true, QStringLiteral("1O"));
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.ui().lastText(), QStringLiteral("Increment: \"1O\" is not a number"));
    EXPECT_EQ(b.position(md.xMotor), x);
    EXPECT_TRUE(b.entries(QStringLiteral("MoveMotor")).isEmpty());
    EXPECT_EQ(MoveIncrementSpin(c, QStringLiteral("2x"), true), QStringLiteral("2x"));
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(MoveIncrementSpin(c, QStringLiteral("20"), true).trimmed(), QStringLiteral("22.00000"));
}

// Changing the crystal of a column with an element and line chosen: the target
// is that line on the new crystal, or nothing when the new crystal cannot reach it.
TEST(OperatorMoveWindow, TheCrystalChangeRecomputesOrClearsTheTarget)
{
    MotionBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    struct Case {
        int column;
        const char* element;
        const char* xray;
        const char* from;
        const char* to;
        bool reachable;
    };
    const Case cases[] = {
        {1, "Ti", "ka", "LIF", "PET", true},
        {1, "Ni", "ka", "LIF", "PET", false},
        {0, "Si", "ka", "TAP", "LDE1", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3 -> %4").arg(k.element, k.xray, k.from, k.to).toStdString());
        QString before;
        ASSERT_TRUE(MoveXrayUpdate(c, k.column, QString::fromLatin1(k.element), QString::fromLatin1(k.xray),
                                   QString::fromLatin1(k.from), before));
        QString target = before;
        EXPECT_TRUE(MoveCrystalUpdate(c, k.column, QString::fromLatin1(k.element), QString::fromLatin1(k.xray),
                                      QString::fromLatin1(k.to), target));
        EXPECT_FALSE(c.ierror);
        if (k.reachable) {
            QString expected;
            ASSERT_TRUE(MoveXrayUpdate(c, k.column, QString::fromLatin1(k.element), QString::fromLatin1(k.xray),
                                       QString::fromLatin1(k.to), expected));
            EXPECT_EQ(target, expected);
            EXPECT_NE(target, before);
        } else {
            EXPECT_TRUE(target.isEmpty()) << target.toStdString();
        }
    }
    // Without a line chosen the typed target stays.
    QString typed = QStringLiteral("41000");
    EXPECT_FALSE(MoveCrystalUpdate(c, 1, QStringLiteral("Ti"), QString(), QStringLiteral("PET"), typed));
    EXPECT_EQ(typed, QStringLiteral("41000"));
}

TEST(OperatorProgress, TimeLeftText)
{
    struct Case {
        bool known;
        double fraction, left;
        const char* text;
    };
    const Case cases[] = {
        {false, 0.5, 10, ""},
        {true, 0.0, -1, "0 % done"},
        {true, 0.425, 12.2, "42 % done, about 13 s left"},
        {true, 0.5, 65, "50 % done, about 1 min 5 s left"},
        {true, 0.1, 3 * 3600 + 600, "10 % done, about 3 h 10 min left"},
        {true, 1.4, 0, "100 % done, about 0 s left"},
    };
    for (const Case& k : cases) {
        ActivityProgress p;
        p.known = k.known;
        p.fraction = k.fraction;
        p.secondsLeft = k.left;
        EXPECT_EQ(RealTimeProgressText(p), QString::fromLatin1(k.text));
    }
}

// The count's progress: the count times each scaler still has to count; the
// slowest scaler sets the time left.
TEST(OperatorProgress, CountTimesStillToCount)
{
    CountBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    Sample s;
    const int n = c.model.numberOfScalers();
    for (int k = 1; k <= n; ++k) {
        s.onPeakTimes[k] = 10;
        s.hiPeakTimes[k] = s.loPeakTimes[k] = 5;
        c.count.states[k] = 13;
        c.rt.counting[k].lastCountTime = 0;
    }
    struct Case {
        bool offPeaks;
        int state;       // of scaler 1 (the others have finished)
        float counted;   // seconds scaler 1 has counted at its present position
        double left;
    };
    const Case cases[] = {
        {false, 1, 0, 10}, {false, 4, 4, 6}, {false, 13, 0, 0},
        {true, 1, 0, 20},  {true, 4, 10, 10}, {true, 8, 2, 8}, {true, 9, 0, 5}, {true, 12, 5, 0},
    };
    for (const Case& k : cases) {
        c.modes.moveToOffPeaks = c.modes.measureOffPeaks = k.offPeaks;
        c.count.states[1] = k.state;
        c.rt.counting[1].lastCountTime = k.counted;
        const ActivityProgress p = CountGetProgress(c, s);
        ASSERT_TRUE(p.known);
        EXPECT_DOUBLE_EQ(p.secondsLeft, k.left) << k.state << " " << k.offPeaks;
        EXPECT_DOUBLE_EQ(p.fraction, 1.0 - k.left / (k.offPeaks ? 20.0 : 10.0)) << k.state;
    }
}

// A count whose count time is all counted but whose results are still to
// come (the Faraday reading after the spectrometers, the last poll) never says
// "100 % done, 0 s left": it says how far it has come, without a time.
TEST(OperatorProgress, NoZeroSecondsLeftWhileResultsAreStillToCome)
{
    CountBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    c.settings.FaradayCupPresent = true;  // the beam is read after every spectrometer has counted
    c.modes.measureFaraday = true;
    CountStartButton(c);
    ASSERT_TRUE(c.flags.counting);
    int known = 0;
    while (c.flags.counting) {
        RealTimeTick(c);
        if (!c.flags.counting) break;
        const ActivityProgress& p = c.rt.progress;
        if (!p.known) continue;
        ++known;
        EXPECT_NE(p.secondsLeft, 0.0) << RealTimeProgressText(p).toStdString();
        EXPECT_LT(p.fraction, 1.0) << RealTimeProgressText(p).toStdString();
    }
    EXPECT_GT(known, 3);
}

// The move's progress follows the motors along their way.
TEST(OperatorProgress, AMoveTellsHowFarItHasCome)
{
    MotionBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    const int X = c.model.xMotor;
    MoveLoadCurrent(c);
    MoveLoadMotor(c, X, b.position(X) + 40.0f);
    MoveStartMove(c, false);
    ASSERT_FALSE(c.ierror);
    double last = -1.0;
    int increases = 0;
    while (c.flags.moving) {
        RealTimeTick(c);
        if (!c.flags.moving) break;
        ASSERT_TRUE(c.rt.progress.known);
        // No back end tells its motors' speed: the part done, without a guessed time.
        EXPECT_LT(c.rt.progress.secondsLeft, 0.0) << RealTimeProgressText(c.rt.progress).toStdString();
        EXPECT_GE(c.rt.progress.fraction, last);
        if (c.rt.progress.fraction > last) ++increases;
        last = c.rt.progress.fraction;
        b.clock().advance(0.2);
    }
    EXPECT_GE(increases, 3);
    EXPECT_GT(last, 0.5);
    EXPECT_FALSE(c.rt.progress.known);  // cleared with the status window
}

TEST(OperatorPlot, TheLastSelectedLineIsARow)
{
    CountBench b;
    Context& c = b.c();
    QString six;
    for (int i = 1; i <= 6; ++i)
        six += QStringLiteral(" 20.0000    %1.    %2.     3.     4.     5.  15.7800\n").arg(100 * i).arg(200 * i);
    six.chop(1);
    struct Case {
        QString text;
        int rows;
    };
    const Case cases[] = {
        {six, 6},                                       // no line break at the end
        {six + QStringLiteral("\n"), 6},                // with one
        {six + QStringLiteral("\r\n\n  \n"), 6},        // blank lines after it
        {six + QStringLiteral("\n 20.0000    1."), 6},  // a partly selected last line
        {QStringLiteral(" 20.0 1 2 3 4 5 6"), 1},       // one line alone
    };
    for (const Case& k : cases) {
        CountLoadData(c, k.text);
        ASSERT_FALSE(c.ierror) << b.bench.ui().lastText().toStdString();
        EXPECT_EQ(c.count.data.rows, k.rows) << k.text.toStdString();
    }
    CountLoadData(c, six);
    EXPECT_EQ(c.count.data.data[5][1], 600.0);
    EXPECT_EQ(c.count.data.x.last(), 6.0);
}

TEST(OperatorPlot, CurrentsGetAnAxisOfTheirOwn)
{
    CountBench b;
    Context& c = b.c();
    QString text;
    for (int i = 1; i <= 4; ++i)
        text += QStringLiteral(" 20.0000 %1. 39000. 3. 4. 5. 15.7800\n").arg(38000 + i);
    CountLoadData(c, text);
    ASSERT_FALSE(c.ierror);
    struct Case {
        int col0, col1;
        const char* left;
        const char* right;
        QList<bool> onRight;
    };
    const QList<Case> cases = {
        {0, 6, "Counts", "Current (nA)", {true, false, false, false, false, false, true}},
        {0, 2, "Counts", "Beam current (nA)", {true, false, false}},
        {5, 6, "Counts", "Absorbed current (nA)", {false, true}},
        {1, 3, "Counts", "", {false, false, false}},
        {0, 0, "Beam current (nA)", "", {false}},
    };
    for (const Case& k : cases) {
        CountPlot plot;
        CountPlotData(c, 0, 3, k.col0, k.col1, 4 * (k.col1 - k.col0 + 1), plot);
        ASSERT_FALSE(c.ierror);
        EXPECT_EQ(plot.leftTitle, QString::fromLatin1(k.left)) << k.col0 << "-" << k.col1;
        EXPECT_EQ(plot.rightTitle, QString::fromLatin1(k.right)) << k.col0 << "-" << k.col1;
        QList<bool> onRight;
        for (const CountPlot::Series& s : plot.series) onRight << s.rightAxis;
        EXPECT_EQ(onRight, k.onRight) << k.col0 << "-" << k.col1;
    }
    // Beam and absorbed alone: one axis, in the beam unit.
    c.count.data.headings[1] = QStringLiteral("Absorbed");
    CountPlot plot;
    CountPlotData(c, 0, 3, 0, 1, 8, plot);
    EXPECT_EQ(plot.leftTitle, QStringLiteral("Current (nA)"));
    EXPECT_TRUE(plot.rightTitle.isEmpty());
}

TEST(OperatorExit, AsksOnlyWhileSomethingRunsAndStopsIt)
{
    CountBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    EXPECT_TRUE(InitQueryExit(c));
    EXPECT_TRUE(b.bench.ui().prompts.isEmpty());
    EXPECT_TRUE(InitStopActivities(c));

    CountStartButton(c);
    for (int i = 0; i < 10; ++i) RealTimeTick(c);
    ASSERT_TRUE(c.flags.counting);
    b.bench.ui().queue(QStringLiteral("No"));
    EXPECT_FALSE(InitQueryExit(c));
    ASSERT_EQ(b.bench.ui().prompts.size(), 1);
    const ScriptedUi::Prompt& q = b.bench.ui().prompts[0];
    EXPECT_EQ(q.text, QStringLiteral("A count acquisition is in progress. Are you sure you want to stop it and exit Telvoran?"));
    EXPECT_EQ(q.style, Mb::YesNo + Mb::Question + Mb::DefaultButton2);
    EXPECT_TRUE(c.flags.counting);
    b.bench.ui().queue(QStringLiteral("Yes"));
    EXPECT_TRUE(InitQueryExit(c));

    // Asked for from inside one of the count's waits: the step must end first.
    c.count.stepping = true;
    EXPECT_FALSE(InitStopActivities(c));
    EXPECT_TRUE(c.flags.counting);
    EXPECT_TRUE(c.flags.stopRequest);
    c.count.stepping = false;
    EXPECT_TRUE(InitStopActivities(c));
    EXPECT_FALSE(c.flags.anyAcquisition());
    EXPECT_FALSE(c.flags.beamOn);
    EXPECT_TRUE(b.newLog().join(QLatin1Char('\n')).contains(QStringLiteral("Count acquisition stopped on request")));
}

// Every window with a help context in the shipped MIRANHLP.INI has its section
// in the shipped help file, and every window that names a form has an entry.
TEST(OperatorHelp, EveryWindowHasItsSection)
{
    const QString dir = QStringLiteral(TELVORAN_SOURCE_DIR "/data/default/");
    IniFile ini(dir + QStringLiteral("MIRANHLP.INI"));
    QFile html(dir + QStringLiteral("MIRANTEX.HTML"));
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    const QString help = QString::fromUtf8(html.readAll());
    const char* forms[] = {"FormMAIN", "FormCOUNT", "FormMOVE",    "FormMOVE2", "FormSTATUS", "FormCOUNTTIM",
                           "FormWAVE", "FormRATE",  "FormDISPLAY", "FormXRAY",  "FormEXCEL", "FormCOND",
                           "FormFARADAYSTAGE", "FormPHA", "FormPOSITION", "FormPOSITIONEDIT",
                           "FormSTAGEMAP", "FormDIGITIZE", "FormCALIBRATE"};
    QList<qint64> seen;
    for (const char* f : forms) {
        const qint64 n = ini.integer(QStringLiteral("telvoran"), QString::fromLatin1(f), 0);
        EXPECT_GT(n, 0) << f;
        EXPECT_FALSE(seen.contains(n)) << f << " shares context " << n;
        seen << n;
        EXPECT_TRUE(help.contains(QStringLiteral("<a name=\"context-%1\"></a>").arg(n))) << f << " context " << n;
        EXPECT_TRUE(help.contains(QStringLiteral("<a href=\"#context-%1\">").arg(n))) << f << " not in the contents";
    }
    // The keys the windows give are described.
    for (const char* key : {"F1", "F5", "Ctrl+M", "Escape"}) EXPECT_TRUE(help.contains(QString::fromLatin1(key))) << key;
}

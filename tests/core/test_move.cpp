// The move engine, driven tick by tick: on the demonstration instrument of the
// shipped configuration (MotionBench), or on a scripted instrument where the
// exact order of commands per tick matters (RealTimeBench).
#include "MotionBench.h"
#include "InstrumentScript.h"
#include "RealTimeBench.h"
#include "motion/CodeMOVEFORM.h"
#include "motion/CodeRECALB.h"
#include "xray/Sample.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

constexpr int X = 6, Y = 7, W = 9;  // stage motors of the shipped configuration

// ---- crystal changes ----------------------------------------------------------------------

struct FlipCase {
    // The spectrometer's flipFlag for this case.
    int flag;
    // Where motor 2 stands before the move.
    float start;
    float flipMove;  // where the spectrometer is sent before the change; 0: not sent
};

class MoveCrystalFlip : public ::testing::TestWithParam<FlipCase> {};

// With flag 3 from 30000, the expected journal is: MoveMotor 2 50000, ChangeCrystal 2 PET at
// 50000, MoveMotor 2 25000.
TEST_P(MoveCrystalFlip, ChangesTheCrystalAtTheFlipPositionThenGoesToTheTarget)
{
    const FlipCase k = GetParam();
    MotionBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    c.model.scalers[2].flipFlag = k.flag;  // Sp2: LIF, PET; flip position 50000
    // place puts the instrument and the saved files at the start position, with LIF in place on
    // spectrometer 2.
    b.place({{2, k.start}});
    ASSERT_EQ(c.model.motors[2].crystal, QStringLiteral("LIF"));

    // Each move here starts from the current set-up. Only motor 2's target and its target crystal
    // differ from it.
    MoveLoadCurrent(c);
    MoveLoadMotor(c, 2, 25000);
    c.motion.request[2].targetCrystal = QStringLiteral("PET");
    MoveStartMove(c, false);
    ASSERT_FALSE(c.ierror);
    b.run();
    EXPECT_FALSE(c.flags.moving);
    EXPECT_FALSE(c.ierror);

    QStringList expected;
    if (k.flipMove != 0) expected << QStringLiteral("MoveMotor 2 %1").arg(double(k.flipMove));
    // The change happens where the spectrometer stands: at flipMove when it was sent there, else
    // still at start.
    const float at = k.flipMove != 0 ? k.flipMove : k.start;
    expected << QStringLiteral("ChangeCrystal 2 PET at %1").arg(double(at)) << QStringLiteral("MoveMotor 2 25000");
    QStringList motor2;
    // Only motor 2's moves and crystal changes are kept, because the journal also holds other
    // commands such as beam changes.
    for (const QString& e : b.journal)
        if (e.startsWith(QLatin1String("MoveMotor 2 ")) || e.startsWith(QLatin1String("ChangeCrystal 2 "))) motor2 << e;
    EXPECT_EQ(motor2, expected);  // approached from above: no backlash pass
    EXPECT_FLOAT_EQ(b.position(2), 25000);
    EXPECT_EQ(c.model.motors[2].crystal, QStringLiteral("PET"));
    // Saved at the end: MIRANTEX.COR has the new crystal, MIRANTEX.ELM too.
    EXPECT_TRUE(b.read(QStringLiteral("MIRANTEX.COR")).endsWith("\"TAP\"\r\n\"PET\"\r\n\"PET\"\r\n\"TAP\"\r\n\"LIF\"\r\n"));
    EXPECT_TRUE(b.read(QStringLiteral("MIRANTEX.ELM")).contains("2,\"  \",\"  \",\"PET\""));
}

// Flag 1 changes the crystal anywhere, and flag 2 only at the flip position. Flag 3 changes it
// above the flip position and flag 4 below it, moving there first when the spectrometer is not
// already on that side.
INSTANTIATE_TEST_SUITE_P(Flags, MoveCrystalFlip,
                         ::testing::Values(FlipCase{1, 30000, 0},         // any position: no move first
                                           FlipCase{2, 30000, 50000},     // at the flip position
                                           FlipCase{2, 70000, 50000},
                                           FlipCase{3, 30000, 50000},     // above it: moves up first
                                           FlipCase{3, 60000, 60000},     // already above: stays
                                           FlipCase{4, 60000, 50000},     // below it: moves down first
                                           FlipCase{4, 30000, 30000}));   // already below: stays

TEST(MoveStart, ARequestThatCannotBeCarriedOutIsRefusedBeforeAnythingMoves)
{
    // what labels the case in the trace, request alters the loaded set-up, and text is the exact
    // message expected.
    struct Case {
        const char* what;
        std::function<void(Context&)> request;
        const char* text;
    };
    // Numbers in the messages carry a leading blank when not negative: " 88001" but "-1".
    const Case cases[] = {
        {"target above the limit",
         [](Context& c) {
             // Motor 1's valid target does not rescue the request: one bad target refuses the
             // whole move.
             MoveLoadMotor(c, 1, 30000);
             MoveLoadMotor(c, 3, 88001);
         },
         "Motor position  88001 to move to is out of limits for motor Sp3 (must be between  20000 and  88000)"},
        {"stage target below the limit",
         [](Context& c) { MoveLoadMotor(c, Y, -1); },
         "Motor position -1 to move to is out of limits for motor Y (must be between  0 and  100)"},
        {"crystal change with the target out of limits",
         [](Context& c) {
             MoveLoadMotor(c, 2, 10000);
             c.motion.request[2].targetCrystal = QStringLiteral("PET");
         },
         "Motor position  10000 to move to is out of limits for motor Sp2 (must be between  20000 and  88000)"},
        {"crystal not on the spectrometer",
         [](Context& c) { c.motion.request[2].targetCrystal = QStringLiteral("TAP"); },
         "Crystal TAP is not a valid crystal for spectrometer  2"},
        {"no crystal flipping",
         [](Context& c) {
             // A flipFlag of 0 means the spectrometer cannot change crystals by itself.
             c.model.scalers[2].flipFlag = 0;
             c.motion.request[2].targetCrystal = QStringLiteral("PET");
         },
         "Crystal flipping is not available on spectrometer  2. Please flip the crystal manually, update the current "
         "crystal positions and try again."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        MotionBench b;
        ASSERT_TRUE(b.started);
        Context& c = b.c();
        // Recorded to check that a refused start leaves the beam as it was.
        const bool beamBefore = c.flags.beamOn;
        MoveLoadCurrent(c);
        k.request(c);
        MoveStartMove(c, false);
        EXPECT_TRUE(c.ierror);
        EXPECT_FALSE(c.flags.moving);
        EXPECT_EQ(b.ui().lastText(), QString::fromLatin1(k.text));
        EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("MoveStartMove"));
        EXPECT_EQ(b.ui().prompts.last().style, Mb::Exclamation);
        // An empty journal shows that no command reached the instrument, beam blanking included.
        EXPECT_TRUE(b.journal.isEmpty()) << b.journal.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(c.flags.beamOn, beamBefore);
        // Nothing runs on the next ticks either.
        for (int i = 0; i < 5; ++i) RealTimeTick(c);
        // Five ticks later there are still no Move entries, so the refused request was not kept to
        // run later.
        EXPECT_TRUE(b.entries(QStringLiteral("Move")).isEmpty());
    }
}

// The start announces the move to the suite's other programs (process flag 2);
// when that fails the move is reported as failed and is not carried out.
TEST(MoveStart, AStartThatFailsIsNotCarriedOutAfterwards)
{
    // A quiet start must fail the same way as a normal one.
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "not quiet");
        MotionBench b;
        ASSERT_TRUE(b.started);
        Context& c = b.c();
        const float from = b.position(1);
        // Garbling PROCESS.DAT makes the announcement fail, as the prompt title checked below
        // shows.
        b.write(QStringLiteral("PROCESS.DAT"), "garbled by another program");
        MoveLoadCurrent(c);
        MoveLoadMotor(c, 1, from + 5000);
        MoveStartMove(c, quiet);
        EXPECT_TRUE(c.ierror);
        EXPECT_EQ(b.ui().prompts.value(0).title, QStringLiteral("RealtimeProcessFlagsSet"));
        EXPECT_FALSE(c.flags.moving);
        // The failed start does not leave the quiet setting on.
        EXPECT_FALSE(c.motion.quiet);
        // Process flag 2 is back at 0, so the suite's other programs see no move announced.
        EXPECT_TRUE(RealtimeProcessFlagsGet(c, 2, 0));
        for (int i = 0; i < 50; ++i) RealTimeTick(c);
        EXPECT_TRUE(b.entries(QStringLiteral("MoveMotor")).isEmpty()) << b.journal.join(QLatin1Char('|')).toStdString();
        // Fifty ticks later motor 1 is still at its start.
        EXPECT_FLOAT_EQ(b.position(1), from);
    }
}

// Whatever a window or a command asks, the engine does not move the
// spectrometers or the stage while an acquisition runs; the acquisition itself
// may, as one of its own steps, and its move then leaves it announced.
TEST(MoveStart, RefusedWhileAnAcquisitionRuns)
{
    struct Case {
        const char* what;
        // A pointer to the Flags member that marks the running acquisition, so one loop covers all
        // five kinds.
        bool Flags::*flag;
    };
    const Case cases[] = {{"A count acquisition", &Flags::counting},
                          {"A peak centering", &Flags::peaking},
                          {"A wavescan", &Flags::wavescan},
                          {"A calibration run", &Flags::calibrating},
                          {"A PHA scan", &Flags::phaScanning}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        MotionBench b;
        ASSERT_TRUE(b.started);
        Context& c = b.c();
        RealtimeProcessFlagsSet(c, 2, 1);  // the acquisition announced itself
        c.flags.*k.flag = true;
        const float from = b.position(1);
        MoveLoadCurrent(c);
        MoveLoadMotor(c, 1, from + 5000);
        MoveLoadMotor(c, X, 90);
        // A spectrometer and a stage motor are both asked for, and the refusal covers both.
        MoveStartMove(c, false);
        EXPECT_TRUE(c.ierror);
        EXPECT_FALSE(c.flags.moving);
        EXPECT_EQ(b.ui().lastText(), QString::fromLatin1(k.what) +
                                         QStringLiteral(" is in progress. Wait until it has finished, or stop it first "
                                                        "(Escape, or Cancel in the Automation Status window)."));
        ASSERT_FALSE(b.ui().prompts.isEmpty());
        EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("MoveStartMove"));
        EXPECT_TRUE(b.journal.isEmpty()) << b.journal.join(QLatin1Char('|')).toStdString();  // not even the beam
        EXPECT_TRUE(RealtimeProcessFlagsGet(c, 2, 1));
        for (int i = 0; i < 20; ++i) RealTimeTick(c);
        EXPECT_FLOAT_EQ(b.position(1), from);

        // The acquisition's own move.
        MoveStartActivityMove(c, true);
        ASSERT_FALSE(c.ierror);
        EXPECT_TRUE(c.flags.moving);
        b.run();
        EXPECT_FALSE(c.flags.moving);
        EXPECT_FLOAT_EQ(b.position(1), from + 5000);
        EXPECT_TRUE(c.flags.*k.flag);
        EXPECT_TRUE(RealtimeProcessFlagsGet(c, 2, 1));  // still announced to the suite
        c.flags.*k.flag = false;
    }
}

// ---- stop -----------------------------------------------------------------------------------

TEST(MoveStop, AStopRequestStopsEveryMotorAndRestoresTheBeam)
{
    for (bool blankByDefault : {false, true}) {
        SCOPED_TRACE(blankByDefault ? "DefaultBlankBeamFlag on" : "DefaultBlankBeamFlag off");
        // The INI key is set before the bench starts, and it decides whether the beam starts on or
        // blanked.
        MotionBench b([&](const QString& ini) {
            SetIniKey(ini, QStringLiteral("Faraday"), QStringLiteral("DefaultBlankBeamFlag"), blankByDefault ? "1" : "0");
        });
        ASSERT_TRUE(b.started);
        Context& c = b.c();
        EXPECT_EQ(c.flags.beamOn, !blankByDefault);
        MoveLoadCurrent(c);
        MoveLoadMotor(c, 1, 80000);
        MoveLoadMotor(c, 4, 25000);
        MoveLoadMotor(c, X, 90);
        MoveLoadMotor(c, Y, 10);
        MoveStartMove(c, false);
        ASSERT_FALSE(c.ierror);
        EXPECT_EQ(b.journal.value(0), QStringLiteral("Faraday 1"));  // a stage move blanks the beam first
        EXPECT_FALSE(c.flags.beamOn);
        // After five ticks X is between 50 and 90, so the stop comes while the stage is moving.
        for (int i = 0; i < 5; ++i) RealTimeTick(c);
        ASSERT_TRUE(c.flags.moving);
        const float midway = b.position(X);
        EXPECT_GT(midway, 50.0f);
        EXPECT_LT(midway, 90.0f);

        c.flags.stopRequest = true;  // Escape
        // One tick handles the stop. moving and stopRequest are cleared, and a requested stop does
        // not set the error flag.
        RealTimeTick(c);
        EXPECT_FALSE(c.flags.moving);
        EXPECT_FALSE(c.flags.stopRequest);
        EXPECT_FALSE(c.ierror);
        EXPECT_TRUE(b.journal.contains(QStringLiteral("StopAllMotors")));
        // Every motor stays where it was stopped.
        float before[10];
        // Indexed by motor number 1 to 9, and slot 0 is not used.
        for (int m = 1; m <= 9; ++m) before[m] = b.position(m);
        for (int i = 0; i < 5; ++i) RealTimeTick(c);
        for (int m = 1; m <= 9; ++m) EXPECT_FLOAT_EQ(b.position(m), before[m]) << "motor " << m;
        EXPECT_LT(b.position(X), 90.0f);
        // The beam returns to its default state; unblanking asks first.
        EXPECT_EQ(b.journal.last(), blankByDefault ? QStringLiteral("Faraday 1") : QStringLiteral("Faraday 2"));
        EXPECT_EQ(c.flags.beamOn, !blankByDefault);
        // The question before unblanking is asked only when the beam's default is on.
        EXPECT_EQ(b.ui().asked(QStringLiteral("Click OK or hit <enter> when ready to unblank beam")), !blankByDefault);
        // The positions where the motors stopped are saved.
        EXPECT_TRUE(b.read(QStringLiteral("MIRANTEX.COR")).startsWith(RecalbNumberText(before[1]).toLatin1() + "\r\n"));
        // The log says what was stopped and where every motor stands.
        const QString log = b.logText();
        ASSERT_EQ(log.count(QStringLiteral("stopped on request")), 1) << log.toStdString();
        // The stop line begins with "Move stopped on request; motors at Sp1" and lists each motor
        // with its position as MiscAutoFormat prints it, trimmed.
        const QString line = log.mid(log.indexOf(QStringLiteral("Move stopped on request; motors at Sp1 "))).section(QStringLiteral("\r\n"), 0, 0);
        EXPECT_TRUE(line.contains(QStringLiteral(", X ") + MiscAutoFormat(before[X]).trimmed() + QStringLiteral(", Y ")))
            << line.toStdString();
    }
}

TEST(MoveStop, StopsTheMotorsEvenWhenThePositionsCannotBeSaved)
{
    MotionBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    MoveLoadCurrent(c);
    MoveLoadMotor(c, 1, 80000);
    MoveStartMove(c, true);
    RealTimeTick(c);
    QFile::remove(b.path(QStringLiteral("MIRANTEX.COR")));
    // A folder in place of MIRANTEX.COR makes saving the positions fail.
    ASSERT_TRUE(QDir(b.dir.path()).mkdir(QStringLiteral("MIRANTEX.COR")));  // the save cannot succeed
    c.flags.stopRequest = true;
    RealTimeTick(c);
    // The failed save sets the error flag, yet StopAllMotors is still sent and the move still
    // ends.
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.ui().prompts.value(0).title, QStringLiteral("RecalbGetSetCrystalMotorPositions"));
    EXPECT_TRUE(b.journal.contains(QStringLiteral("StopAllMotors")));
    EXPECT_FALSE(c.flags.moving);
    EXPECT_FALSE(c.motion.quiet);
    const float p = b.position(1);
    for (int i = 0; i < 3; ++i) RealTimeTick(c);
    // Motor 1 stays where the stop left it.
    EXPECT_FLOAT_EQ(b.position(1), p);
}

TEST(MoveStop, AFullDiskKeepsThePositionFilesWholeAndSaysSo)
{
    MotionBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    b.place({{1, 41000}});  // writes MIRANTEX.COR, MIRANTEX.ELM and PROCESS.DAT
    const QStringList names = {QStringLiteral("MIRANTEX.COR"), QStringLiteral("MIRANTEX.ELM"),
                               QStringLiteral("PROCESS.DAT")};
    QList<QByteArray> before;
    for (const QString& n : names) {
        before << b.read(n);
        ASSERT_FALSE(before.last().isEmpty()) << n.toStdString();
    }
    // The files present before the full disk, so that a file left behind by a failed save shows
    // up.
    const QString files = QDir(b.dir.path()).entryList(QDir::Files).join(QLatin1Char(' '));
    {
        // Inside this block no file may grow, and a write that would grow one fails with "File too
        // large" as the system's reason.
        FileSizeLimit full(0);  // no file may grow: a full disk
        ASSERT_TRUE(full.active());
        MoveLoadCurrent(c);
        MoveLoadMotor(c, 1, 42000);
        MoveStartMove(c, true);
        b.run();
        // The element set-up is saved after the positions; alone, it fails the same way.
        RecalbUpdateCrystalPositionsOnly(c);
    }
    // Each file is byte for byte as before, so a failed save leaves the old content whole.
    for (int i = 0; i < names.size(); ++i) EXPECT_EQ(b.read(names[i]), before[i]) << names[i].toStdString();
    QStringList now = QDir(b.dir.path()).entryList(QDir::Files);
    now.removeAll(QStringLiteral("MIRANTEX.ERR"));  // made empty: nothing could be written to it
    EXPECT_EQ(now.join(QLatin1Char(' ')), files) << "a new file was left behind";
    // Each failed save is said in an error box titled with its routine, naming the
    // file and the system's reason.
    const struct {
        const char* routine;
        const char* file;
    } saves[] = {{"RealtimeProcessFlagsSet", "PROCESS.DAT"},
                 {"RecalbGetSetCrystalMotorPositions", "MIRANTEX.COR"},
                 {"RecalbUpdateCrystalPositionsOnly", "MIRANTEX.ELM"}};
    // A save counts as reported when a prompt has its routine as title, Critical style, and text
    // that begins with the native path and the reason.
    for (const auto& s : saves) {
        const QString text = QStringLiteral("Unable to write ") +
                             QDir::toNativeSeparators(b.path(QString::fromLatin1(s.file))) +
                             QStringLiteral(": File too large");
        bool said = false;
        for (const auto& p : b.ui().prompts)
            said = said || (p.title == QLatin1String(s.routine) && p.style == Mb::Critical && p.text.startsWith(text));
        EXPECT_TRUE(said) << s.routine;
    }
}

// ---- backlash ---------------------------------------------------------------------------------

TEST(MoveBacklash, OnlyWhenTheTargetIsApproachedFromTheWrongSide)
{
    // Spectrometers: backlash distance (88000 - 20000) / 200 = 340, taken from
    // above; stage X: (100 - 0) / 500 = 0.2, also from above.
    struct Case {
        int motor;
        float from, to;
        // The MoveMotor journal entries in order.
        QStringList expected;
    };
    // From 50000 to 55000 the target is approached from below. The motor goes to 55000, then past
    // it by 340 to 55340, and back. From 50000 to 45000 it arrives from above in one move. Towards
    // 87900, 87900 + 340 would be 88240, beyond the limit of 88000, so the pass stops at 88000.
    const Case cases[] = {
        {3, 50000, 45000, {"MoveMotor 3 45000"}},
        {3, 50000, 55000, {"MoveMotor 3 55000", "MoveMotor 3 55340", "MoveMotor 3 55000"}},
        {3, 50000, 49900, {"MoveMotor 3 49900", "MoveMotor 3 50240", "MoveMotor 3 49900"}},  // shorter than 340
        {3, 50000, 87900, {"MoveMotor 3 87900", "MoveMotor 3 88000", "MoveMotor 3 87900"}},  // clamped to the limit
        {X, 50, 40, {"MoveMotor 6 40"}},
        {X, 40, 60, {"MoveMotor 6 60", "MoveMotor 6 60.2", "MoveMotor 6 60"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(QStringLiteral("motor %1 from %2 to %3").arg(k.motor).arg(double(k.from)).arg(double(k.to)).toStdString());
        MotionBench b;
        ASSERT_TRUE(b.started);
        Context& c = b.c();
        b.place({{k.motor, k.from}});
        // Checked within 1e-3, because the demonstration instrument's positions are floats.
        ASSERT_NEAR(b.position(k.motor), k.from, 1e-3);
        MoveLoadCurrent(c);
        MoveLoadMotor(c, k.motor, k.to);
        MoveStartMove(c, false);
        b.run();
        EXPECT_FALSE(c.ierror);
        EXPECT_EQ(b.entries(QStringLiteral("MoveMotor")), k.expected);
        EXPECT_NEAR(b.position(k.motor), k.to, 1e-3);
    }
}

TEST(MoveBacklash, StageMotorsTakeNoBacklashPassDuringAutomation)
{
    MotionBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    b.place({{X, 40}});
    // While automation runs, X going up from 40 to 60 takes a single move instead of the pass to
    // 60.2 and back.
    c.flags.automationRunning = true;
    MoveLoadCurrent(c);
    MoveLoadMotor(c, X, 60);
    MoveStartMove(c, true);
    b.run();
    EXPECT_EQ(b.entries(QStringLiteral("MoveMotor")), QStringList{QStringLiteral("MoveMotor 6 60")});
    // The request still ends in MoveDone without the backlash pass.
    EXPECT_EQ(c.motion.request[X].state, MoveDone);
}

// ---- W axis --------------------------------------------------------------------------------------

TEST(MoveW, TheRotationWrapsRoundAndTakesNoBacklash)
{
    MotionBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    // An indexed rotation with four positions, turning upwards only.
    MotorRow& w = c.model.motors[W];
    w.lowLimit = 1;
    w.highLimit = 4;
    w.position = 3;
    w.offset = 0;
    // The demonstration instrument's own target and last W reading are set to 3, so that it agrees
    // with the model.
    b.demo->target[W] = 3;
    b.demo->lastW = 3;
    c.settings.RotationMotorIndexNumber = 4;
    c.settings.RotationMotorDirectionType = 0;
    // Stage backlash is on, so the single MoveMotor entry below shows that W takes no backlash
    // pass.
    ASSERT_TRUE(c.settings.StageBacklashFlag);

    MoveLoadCurrent(c);
    // From 3 to 2, turning upwards only, W goes to 4, round to 1, and on to 2.
    MoveLoadMotor(c, W, 2);
    MoveStartMove(c, false);
    // The highest reading is kept to check that positions past 4 are wrapped before anything reads
    // them. The loop stops after 5000 ticks at most.
    float highest = 0;
    int ticks = 0;
    while (c.flags.moving && ticks < 5000) {
        RealTimeTick(c);
        highest = std::max(highest, b.position(W));
        ++ticks;
    }
    EXPECT_FALSE(c.ierror);
    EXPECT_EQ(b.entries(QStringLiteral("MoveMotor")), QStringList{QStringLiteral("MoveMotor 9 2")});
    EXPECT_FLOAT_EQ(b.position(W), 2);
    EXPECT_FLOAT_EQ(w.offset, -4);  // came past 4 and round to the start once
    EXPECT_LE(highest, 4.0f);       // every reading was brought back within the limits
    EXPECT_EQ(c.motion.request[W].state, MoveDone);
}

// ---- tick accounting on a scripted instrument ------------------------------------------------------

struct ScriptBench : RealTimeBench {
    // Each tunable spectrometer gets LIF, and both backlash passes are off, so a tick's commands
    // are only the move's own.
    ScriptBench(int fixed = 0, int tunable = 2, int stage = 4) : RealTimeBench(fixed, tunable, stage)
    {
        ctx->paths.processFile = dir.filePath(QStringLiteral("PROCESS.DAT"));
        for (int m = 1; m <= ctx->model.numberOfTunableSpecs; ++m) ctx->model.motors[m].crystal = QStringLiteral("LIF");
        ctx->settings.SpecBacklashFlag = false;
        ctx->settings.StageBacklashFlag = false;
    }
};

TEST(MoveTicks, OneSpectrometerEndsOnTheTickAfterItStopped)
{
    ScriptBench b;
    ScriptedBackend& s = b.script(true);
    Context& c = b.c();
    // The crystal in place agrees with the model, so no crystal change is needed.
    s.crystalInPlace = QStringLiteral("LIF");
    bool arrived = false;
    // Motor 1 reports stopped only once arrived is set, so the test decides on which tick it
    // arrives.
    s.status = [&](int) { return arrived; };
    MoveLoadCurrent(c);
    MoveLoadMotor(c, 1, 30000);
    MoveStartMove(c, true);
    ASSERT_FALSE(c.ierror);
    // Cleared so that only the ticks' commands are counted.
    b.journal.clear();

    RealTimeTick(c);  // 1 -> 5 -> 6: the move is sent on the first tick
    EXPECT_EQ(c.motion.request[1].state, MoveWaitMotor);
    EXPECT_GE(b.indexOf(QStringLiteral("MoveMotor 1 30000")), 0);
    // Motor 2 was not asked to move, so it is done at once. Stage motor 3 stays unrequested.
    EXPECT_EQ(c.motion.request[2].state, MoveDone);
    EXPECT_EQ(c.motion.request[3].state, MoveStageUnrequested);

    RealTimeTick(c);  // still moving
    EXPECT_EQ(c.motion.request[1].state, MoveWaitMotor);
    arrived = true;
    RealTimeTick(c);  // reads stopped
    EXPECT_EQ(c.motion.request[1].state, MoveDone);
    EXPECT_TRUE(c.flags.moving);
    RealTimeTick(c);  // every motor was done at the start of its turn
    EXPECT_FALSE(c.flags.moving);
    // Four ticks: sending the move, still moving, reading the stop, and the tick that ends the
    // move.
    EXPECT_EQ(c.motion.ticks, 4);
    // The end of the move sends StopAllMotors once and beeps once.
    EXPECT_EQ(s.count(QStringLiteral("StopAllMotors")), 1);
    EXPECT_EQ(b.ui->beeps, 1);
}

TEST(MoveTicks, AllStageAxesInOneCommandWhenTheHardwareMovesThemTogether)
{
    ScriptBench b;
    ScriptedBackend& s = b.script(true);
    Context& c = b.c();
    s.crystalInPlace = QStringLiteral("LIF");
    // With this setting the stage axes move in one MoveStageMotors command.
    c.settings.MoveAllStageMotorsHardwarePresent = true;
    MoveLoadCurrent(c);
    const int x = c.model.xMotor, y = c.model.yMotor;
    MoveLoadMotor(c, y, 5);
    MoveStartMove(c, true);
    ASSERT_FALSE(c.ierror);
    // X takes part although only Y was loaded, because the combined command carries every stage
    // axis.
    EXPECT_TRUE(c.motion.request[x].requested);  // X takes part
    b.journal.clear();
    RealTimeTick(c);
    EXPECT_EQ(s.count(QStringLiteral("MoveStageMotors 0 0 5 0")), 1);
    EXPECT_EQ(s.count(QStringLiteral("MoveMotor")), 0);
    for (int i = 0; i < 3 && c.flags.moving; ++i) RealTimeTick(c);
    EXPECT_FALSE(c.flags.moving);
    EXPECT_EQ(s.count(QStringLiteral("MoveStageMotors")), 1);
}

TEST(MoveTicks, AFailingStepEndsTheMoveThroughTheStopRoutine)
{
    ScriptBench b;
    ScriptedBackend& s = b.script(true);
    Context& c = b.c();
    s.crystalInPlace = QStringLiteral("LIF");
    MoveLoadCurrent(c);
    MoveLoadMotor(c, 1, 30000);
    MoveLoadMotor(c, 2, 40000);
    MoveStartMove(c, true);
    // From here each MoveMotor fails. Motor 1's move fails on the first tick, and that failure
    // ends the move.
    s.failing << QStringLiteral("MoveMotor");
    b.journal.clear();
    RealTimeTick(c);
    EXPECT_FALSE(c.flags.moving);
    EXPECT_EQ(s.count(QStringLiteral("MoveMotor")), 1);  // motor 2 never sent
    EXPECT_EQ(s.count(QStringLiteral("StopAllMotors")), 1);
    // The failure is shown to the operator, and the stop routine sends StopAllMotors.
    EXPECT_TRUE(b.ui->asked(QStringLiteral("Instrument error")));
}

TEST(MoveIncrement, MayCarryTheMotorBeyondItsSoftLimit)
{
    ScriptBench b;
    ScriptedBackend& s = b.script(false);
    Context& c = b.c();
    // The soft limit is 100000 and the motor reads 99500, so an increment of 1000 aims at 100500,
    // beyond the limit.
    c.model.motors[1].highLimit = 100000;
    s.readings[1] = 99500;
    int polls = 0;
    // The motor reports stopped at the third status poll, and the increment waits until then.
    s.status = [&](int) { return ++polls >= 3; };
    MoveMotorIncrement(c, true, 1, 1000);
    EXPECT_FALSE(c.ierror);
    EXPECT_EQ(s.count(QStringLiteral("MoveMotor 1 100500")), 1);
    EXPECT_EQ(polls, 3);
    // The bypass is cleared after the move, so later moves are bound by the limit again.
    EXPECT_FALSE(c.model.motors[1].limitBypass);
    // The bypass ends also when the move fails.
    s.failing << QStringLiteral("MoveMotor");
    MoveMotorIncrement(c, false, 1, 1000);
    EXPECT_TRUE(c.ierror);
    EXPECT_FALSE(c.model.motors[1].limitBypass);
}

TEST(MoveTicks, TicksDuringTheEnginesOwnWaitsLeaveItAlone)
{
    MotionBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    b.place({{3, 50000}});
    // The position timer keeps ticking while a backlash pass waits.
    int nested = 0;
    // Each wait step inside the engine's own calls runs a nested tick, as the position timer
    // would.
    b.clock().onYield = [&] {
        ++nested;
        RealTimeTick(c);
    };
    MoveLoadCurrent(c);
    MoveLoadMotor(c, 3, 55000);
    MoveStartMove(c, true);
    const int ticks = b.run();
    b.clock().onYield = nullptr;
    EXPECT_GT(nested, 0);
    // Nested ticks are not counted and change nothing, so the engine's tick count matches the
    // ticks run made.
    EXPECT_EQ(c.motion.ticks, ticks);
    EXPECT_EQ(b.entries(QStringLiteral("MoveMotor")),
              (QStringList{"MoveMotor 3 55000", "MoveMotor 3 55340", "MoveMotor 3 55000"}));
    // StopAllMotors comes once, so no nested tick ended the move early.
    EXPECT_EQ(b.entries(QStringLiteral("StopAllMotors")).size(), 1);
    EXPECT_NEAR(b.position(3), 55000, 1e-3);
}

// ---- return to the peaks -------------------------------------------------------------------------

TEST(MoveReturntoPeak, SendsEachSpectrometerToItsFirstUnmarkedRowAndRecordsTheSetUp)
{
    MotionBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    Sample s;
    // Fills one sample row. The high and low peaks are set 500 above and below the on-peak
    // position.
    auto row = [&](int r, int motor, const char* el, const char* xr, const char* cr, float on) {
        s.motorNumbers[r] = motor;
        s.elsyms[r] = QString::fromLatin1(el);
        s.xrsyms[r] = QString::fromLatin1(xr);
        s.crystalNames[r] = QString::fromLatin1(cr);
        s.onPeaks[r] = on;
        s.hiPeaks[r] = on + 500;
        s.loPeaks[r] = on - 500;
    };
    // Four rows, of which rows 2 and 3 both use spectrometer 3.
    s.lastElm = 4;
    row(1, 2, "Fe", "ka", "LIF", 48000);
    row(2, 3, "Si", "ka", "PET", 30000);
    row(3, 3, "Ca", "ka", "PET", 40000);
    row(4, 5, "Ti", "ka", "PET", 60000);
    s.skipMarks[2] = 1;  // Si is passed over: spectrometer 3 goes to Ca
    MoveReturntoPeak(c, s);
    ASSERT_FALSE(c.ierror);
    // Returning to the peaks starts a quiet move.
    EXPECT_TRUE(c.motion.quiet);
    b.run();
    EXPECT_FALSE(c.ierror);
    EXPECT_NEAR(b.position(2), 48000, 1e-3);
    EXPECT_NEAR(b.position(3), 40000, 1e-3);
    EXPECT_NEAR(b.position(5), 60000, 1e-3);
    // Spectrometer 5 took PET from row 4.
    EXPECT_EQ(c.model.motors[5].crystal, QStringLiteral("PET"));
    // Motor 1 has no row, so it is not moved.
    EXPECT_FALSE(b.entries(QStringLiteral("MoveMotor 1 ")).size() > 0);

    const QString elm = QString::fromLatin1(b.read(QStringLiteral("MIRANTEX.ELM")));
    const QStringList lines = elm.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5 + 4);  // the spectrometer lines, then one copy of the sample rows
    EXPECT_EQ(lines[1], QStringLiteral("2,\"Fe\",\"ka\",\"LIF\""));
    // Spectrometer 3's line names Si, although Si was skipped for the move.
    EXPECT_EQ(lines[2], QStringLiteral("3,\"Si\",\"ka\",\"PET\""));  // the row of order 1
    EXPECT_EQ(lines[4], QStringLiteral("5,\"Ti\",\"ka\",\"PET\""));
    // Each sample row line ends with the on, high and low peaks: 48000, 48500 and 47500 for Fe.
    EXPECT_EQ(lines[5], QStringLiteral("2,2,\"Fe\",\"ka\",\"LIF\",48000,48500,47500"));
    EXPECT_EQ(lines[8], QStringLiteral("5,5,\"Ti\",\"ka\",\"PET\",60000,60500,59500"));
}

// ---- beam -------------------------------------------------------------------------------------------

struct BeamWindows : IWindows {
    // Each window call is recorded as text, beginning with the window number.
    QStringList calls;
    void setBeamButtonCaption(int window, const QString& caption) override
    {
        calls << QStringLiteral("%1 %2").arg(window).arg(caption);
    }
    void disableBeamButton(int window) override { calls << QStringLiteral("%1 disabled").arg(window); }
};

TEST(MoveBeam, ButtonCaptionFollowsTheBeamAndTheCup)
{
    struct Case {
        bool beamOn, cup;
        const char* caption;
    };
    // The caption names the next action. With the beam on it offers to insert the cup or to blank,
    // and with it off to remove the cup or to unblank. FaradayCupPresent decides between cup and
    // blanking.
    const Case cases[] = {{true, true, "Insert Faraday"},
                          {true, false, "Blank Beam"},
                          {false, true, "Remove Faraday"},
                          {false, false, "UnBlank Beam"}};
    for (const Case& k : cases) {
        TestBench b;
        auto w = std::make_shared<BeamWindows>();
        b.c().setWindows(w);
        b.c().flags.beamOn = k.beamOn;
        b.c().settings.FaradayCupPresent = k.cup;
        // This window appears as number 1 in the recorded calls.
        MoveUpdateFaraday(b.c(), MoveBeamMoveWindow);
        EXPECT_EQ(w->calls, QStringList{QStringLiteral("1 ") + QString::fromLatin1(k.caption)});
    }
    TestBench b;
    auto w = std::make_shared<BeamWindows>();
    b.c().setWindows(w);
    // With a Faraday stage present, the stage map's button, window 2, is disabled instead of given
    // a caption.
    b.c().settings.FaradayStagePresent = true;
    MoveUpdateFaraday(b.c(), MoveBeamStageMap);
    EXPECT_EQ(w->calls, QStringList{QStringLiteral("2 disabled")});
}

TEST(MoveBeam, RemovingTheCupAsksAboveTheSafeBeamCurrent)
{
    MotionBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    // The bench starts with the beam off.
    ASSERT_FALSE(c.flags.beamOn);
    c.model.column.beamCurrent = 600;  // threshold 500
    // Cancel to the removal question sets the error flag, leaves the beam off and sends nothing.
    b.ui().queue(QStringLiteral("Cancel"));
    MoveBeamToggle(c);
    EXPECT_TRUE(c.ierror);
    EXPECT_FALSE(c.flags.beamOn);
    EXPECT_TRUE(b.journal.isEmpty());
    EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("Remove the Faraday Cup"));
    b.ui().queue(QStringLiteral("OK"));
    MoveBeamToggle(c);
    EXPECT_FALSE(c.ierror);
    EXPECT_TRUE(c.flags.beamOn);
    MoveBeamToggle(c);
    EXPECT_FALSE(c.flags.beamOn);
    // Faraday 2 turned the beam on and Faraday 1 turned it off, as the flags checked above show.
    EXPECT_EQ(b.journal, (QStringList{"Faraday 2", "Faraday 1"}));
}

// Questions and prompts to the operator are not failures: they are asked
// directly, are not filed in MIRANTEX.ERR, and are asked even when that file
// cannot be written (a failure report would then only say so and answer for
// the operator: the cup would stay in, the PHA setting would be refused).
TEST(Questions, AreAskedDirectlyAndNeverFiledAsErrors)
{
    // The dialog's title, the answer queued for it, the call that leads to the question, and a
    // check that the answer took effect, given the context and the instrument journal.
    struct Case {
        const char* title;
        const char* answer;
        std::function<void(Context&)> ask;
        std::function<bool(Context&, const QStringList& journal)> answered;
    };
    const Case cases[] = {
        {"Remove the Faraday Cup", "OK",
         [](Context& c) {
             // A beam current of 600 against a safe threshold of 500 makes the confirmation ask.
             c.settings.FaradayBeamCurrentSafeThreshold = 500;
             c.model.column.beamCurrent = 600;
             RealTimeConfirmFaraday(c);
         },
         [](Context& c, const QStringList&) { return !c.ierror; }},
        {"PHA Settings", "Yes",
         [](Context& c) {
             c.rt.phaEnabled = true;
             c.settings.PHAHardwareType = 1;
             // With this voltage limit the parameters given are refused, so the question comes,
             // and Yes makes the setting go through anyway.
             c.model.limits.phaVoltageLimit = 10;
             RealTimeSetPHAParameters(c, 1, 11, 5, 100, 1700, 0, 0.000002f);
         },
         [](Context& c, const QStringList& j) {
             return !c.ierror && c.rt.ignoreInvalidPHA && !j.filter(QStringLiteral("SetPHAParameters")).isEmpty();
         }},
        {"Free/Clear", "Yes", [](Context& c) { MoveFreeClear(c); },
         [](Context&, const QStringList& j) { return j.contains(QStringLiteral("StopAllMotors")); }},
        {"Save Motor Positions", "Yes",
         [](Context& c) {
             // A position one above the high limit makes the save ask before writing.
             c.model.motors[1].position = c.model.motors[1].highLimit + 1;
             RecalbSaveCrystalMotorPositions(c);
         },
         [](Context& c, const QStringList&) { return QFile::exists(c.paths.programDir + QStringLiteral("MIRANTEX.COR")); }},
        {"Unblank the Beam", "OK",
         [](Context& c) {
             // With the beam on by default, setting the default asks before unblanking.
             c.settings.DefaultBlankBeamFlag = false;
             MoveSetFaradayDefault(c, 1);
         },
         [](Context&, const QStringList& j) { return j.contains(QStringLiteral("Faraday 2")); }},
    };
    for (bool errorFileWritable : {true, false}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.title) + (errorFileWritable ? "" : ", MIRANTEX.ERR cannot be written"));
            ScriptBench b;
            InstallInstrumentScript(b);
            Context& c = b.c();
            const QString errorFile = b.dir.filePath(QStringLiteral("MIRANTEX.ERR"));
            // A folder at the error file's path, so the file cannot be written.
            if (!errorFileWritable) ASSERT_TRUE(QDir().mkpath(errorFile));  // a folder where the file belongs
            b.ui->queue(QString::fromLatin1(k.answer));
            k.ask(c);
            ASSERT_FALSE(b.ui->prompts.isEmpty());
            EXPECT_EQ(b.ui->prompts[0].title, QString::fromLatin1(k.title));
            EXPECT_TRUE(k.answered(c, b.journal)) << b.journal.join(QLatin1Char('|')).toStdString();
            // No error file exists as a file afterwards, in either pass.
            EXPECT_FALSE(QFileInfo(errorFile).isFile());
            EXPECT_EQ(b.ui->prompts.size(), 1);  // and nothing said about the error file
        }
    }
}

// ---- decisions ---------------------------------------------------------------------------------------

TEST(MoveDecisions, FlipTargetsAndWRounding)
{
    // The arguments are the flag, the flip position and the current position, and the result is
    // where the change happens. Flag 1 keeps the current position and flag 2 uses the flip
    // position. Flag 3 takes the higher of the two and flag 4 the lower.
    EXPECT_FLOAT_EQ(MoveFlipTarget(1, 50000, 30000), 30000);
    EXPECT_FLOAT_EQ(MoveFlipTarget(2, 50000, 30000), 50000);
    EXPECT_FLOAT_EQ(MoveFlipTarget(3, 50000, 30000), 50000);
    EXPECT_FLOAT_EQ(MoveFlipTarget(3, 50000, 60000), 60000);
    EXPECT_FLOAT_EQ(MoveFlipTarget(4, 50000, 60000), 50000);
    EXPECT_FLOAT_EQ(MoveFlipTarget(4, 50000, 30000), 30000);
    // W rounds half up: 2.5 gives 3 and 2.49 gives 2.
    EXPECT_FLOAT_EQ(MoveRoundW(2.5f), 3);
    EXPECT_FLOAT_EQ(MoveRoundW(2.49f), 2);
    EXPECT_EQ(MoveStateName(2), QStringLiteral("Wait Move Crystal Flip"));
    // State 7 has no name and gives an empty string.
    EXPECT_EQ(MoveStateName(7), QString());
}

}  // namespace

// The Faraday cup on the stage: every Faraday reading goes to the cup position
// and comes back, on the demonstration instrument with the alternative test
// configuration (two stage axes, the cup at X -15000, Y 15000); a stop or a
// failure while the stage is away; the stage operations' order of commands
// and waits; the window's routines.
#include "ConfigFixture.h"
#include "MotionBench.h"
#include "RealTimeBench.h"
#include "counting/CodeCOUNT.h"
#include "motion/CodeFARADAYSTAGE.h"

#include <gtest/gtest.h>

namespace {

// The demonstration instrument, noting where the stage stood at each beam reading.
class StageDemo : public RecordingDemo {
public:
    // The journal is shared with RecordingDemo, so the positions logged here fall in order among
    // the commands recorded there.
    explicit StageDemo(QStringList& journal) : RecordingDemo(journal), journal_(journal) {}
    // Logs where the X and Y motors stand at each beam reading, then returns the base reading
    // unchanged.
    bool GetFaraday(Context& c, float& current, float& countTime) override
    {
        const Model& m = c.model;
        journal_ << QStringLiteral("GetFaraday at %1 %2")
                        .arg(double(m.motors[m.xMotor].position))
                        .arg(double(m.motors[m.yMotor].position));
        return RecordingDemo::GetFaraday(c, current, countTime);
    }

private:
    QStringList& journal_;
};

// Fixture: the program is started from the "alt" test configuration with the recording demo as its
// real-time backend, and the stage is placed at X 1000, Y -2000.
struct AltStage {
    AltStage()
    {
        // A raw pointer is kept so tests can reach the demo after ownership moves to the backend.
        auto d = std::make_unique<StageDemo>(journal);
        demo = d.get();
        demo->setRandom([] { return 0.5; });  // no noise: positions exact
        c().rt.backend = std::move(d);
        // Tests assert this first, because nothing else is meaningful if startup failed.
        started = p.startup();
        RealTimeStopPositionTimer(c());
        place(1000, -2000);
    }
    Context& c() { return p.c(); }
    const Model& m() { return p.c().model; }
    float x() { return m().motors[m().xMotor].position; }
    float y() { return m().motors[m().yMotor].position; }
    // Sets both the model position and the demo's target, so the simulated motors stand still at
    // that spot. Clearing the journal and prompts leaves each test only its own entries.
    void place(float px, float py)
    {
        c().model.motors[m().xMotor].position = px;
        c().model.motors[m().yMotor].position = py;
        demo->target[m().xMotor] = px;
        demo->target[m().yMotor] = py;
        journal.clear();
        p.ui().prompts.clear();
    }
    // One whole Faraday reading, as the count acquisition takes it.
    void read()
    {
        // Uses the configured count time and beam current. The journal is cleared after the start,
        // so only the reading's moves and reads remain.
        RealTimeStartFaraday(c(), c().settings.FaradayCountTime, c().settings.BeamCurrent);
        ASSERT_FALSE(c().ierror);
        journal.clear();
        RealTimeGetFaraday(c());
    }
    QStringList moves() const { return journal.filter(QStringLiteral("MoveMotor")); }

    // In this configuration motors 4 and 5 are the stage's X and Y, as the expected move commands
    // show.
    cfgtest::ProgramDir p{cfgtest::testConfigDir(QStringLiteral("alt"))};
    QStringList journal;
    StageDemo* demo = nullptr;
    bool started = false;
};

TEST(FaradayStage, ReadingAtTheCupThenBackWhereItStood)
{
    AltStage s;
    ASSERT_TRUE(s.started) << s.p.ui().lastText().toStdString();
    ASSERT_TRUE(s.c().settings.FaradayStagePresent);
    s.read();
    ASSERT_FALSE(s.c().ierror) << s.p.ui().lastText().toStdString();
    EXPECT_TRUE(s.c().rt.faraday.done);
    EXPECT_GT(s.c().rt.faraday.reading, 0.0f);
    // To the cup, the reading there, then back.
    EXPECT_EQ(s.moves(), (QStringList{QStringLiteral("MoveMotor 4 -15000"), QStringLiteral("MoveMotor 5 15000"),
                                      QStringLiteral("MoveMotor 4 1000"), QStringLiteral("MoveMotor 5 -2000")}));
    // The reading must fall after the last move to the cup and before the first move back.
    const int reading = s.journal.indexOf(QStringLiteral("GetFaraday at -15000 15000"));
    EXPECT_GT(reading, s.journal.indexOf(QStringLiteral("MoveMotor 5 15000")));
    EXPECT_LT(reading, s.journal.indexOf(QStringLiteral("MoveMotor 4 1000")));
    EXPECT_FLOAT_EQ(s.x(), 1000);
    EXPECT_FLOAT_EQ(s.y(), -2000);
    EXPECT_TRUE(s.p.ui().prompts.isEmpty());
}

TEST(FaradayStage, StopWhileAwayTellsWhereTheStageStands)
{
    AltStage s;
    ASSERT_TRUE(s.started);
    // The operator stops once the stage has left.
    s.p.bench.clock().onYield = [&] {
        if (s.x() < 0) s.c().flags.stopRequest = true;
    };
    s.read();
    // Removed so the hook does not fire again during later steps.
    s.p.bench.clock().onYield = nullptr;
    EXPECT_TRUE(s.c().ierror);
    // Stopped: not driven anywhere again, and the beam blanked.
    EXPECT_EQ(s.moves(), (QStringList{QStringLiteral("MoveMotor 4 -15000"), QStringLiteral("MoveMotor 5 15000")}));
    EXPECT_EQ(s.journal.filter(QStringLiteral("GetFaraday")).size(), 0);
    // After the two outbound moves come the beam blanking ("Faraday 1") and then StopAllMotors,
    // with no reading and no move back.
    EXPECT_EQ(s.journal.mid(2), (QStringList{QStringLiteral("Faraday 1"), QStringLiteral("StopAllMotors")}));
    EXPECT_FALSE(s.c().flags.beamOn);
    ASSERT_FALSE(s.p.ui().prompts.isEmpty());
    const QString text = s.p.ui().lastText();
    EXPECT_EQ(s.p.ui().prompts.last().title, QStringLiteral("RealTimeGetFaraday"));
    EXPECT_TRUE(text.startsWith(QStringLiteral("The Faraday reading was stopped with the stage away")));
    // The message gives the stopped position in MiscStr format, trimmed, alongside the position
    // held before the reading.
    EXPECT_TRUE(text.contains(QStringLiteral("It now stands at X ") + MiscStr(s.x()).trimmed() +
                              QStringLiteral(", Y ") + MiscStr(s.y()).trimmed()))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("before the reading it stood at X 1000, Y -2000"))) << text.toStdString();
    EXPECT_TRUE(s.p.bench.logText().contains(text));
    // X lies between the start (1000) and the cup (-15000), so the stage was caught in transit.
    EXPECT_GT(s.x(), -15000);  // it was stopped on its way
}

TEST(FaradayStage, FailureAtTheCupDrivesTheStageBackBlanked)
{
    AltStage s;
    ASSERT_TRUE(s.started);
    // The return trip is reported to the log (checked below) rather than as a second prompt.
    s.c().settings.MinimumFaradayCounts = 1e6f;  // every reading is "near zero"
    s.read();
    EXPECT_TRUE(s.c().ierror);
    EXPECT_TRUE(s.p.ui().prompts.value(0).text.startsWith(QStringLiteral("Beam current is near zero")));
    EXPECT_EQ(s.p.ui().prompts.size(), 1);
    // The beam is blanked before the stage leaves the cup, then it comes back.
    const int blank = s.journal.indexOf(QStringLiteral("Faraday 1"));
    ASSERT_GE(blank, 0);
    EXPECT_LT(blank, s.journal.indexOf(QStringLiteral("MoveMotor 4 1000")));
    EXPECT_FLOAT_EQ(s.x(), 1000);
    EXPECT_FLOAT_EQ(s.y(), -2000);
    EXPECT_TRUE(s.p.bench.logText().contains(
        QStringLiteral("The stage was driven back from the Faraday cup to X 1000, Y -2000")));
}

TEST(FaradayStage, CupOutsideTheLimitsIsRefusedBeforeTheStageMoves)
{
    AltStage s;
    ASSERT_TRUE(s.started);
    // The limit is checked before anything is commanded, so no move is made, no reading is taken
    // and the beam stays off.
    s.c().settings.FaradayStagePositionsY = 25000;  // the Y limit is 20000
    s.read();
    EXPECT_TRUE(s.c().ierror);
    EXPECT_TRUE(s.moves().isEmpty());
    EXPECT_EQ(s.journal.filter(QStringLiteral("GetFaraday")).size(), 0);
    EXPECT_FALSE(s.c().flags.beamOn);
    ASSERT_EQ(s.p.ui().prompts.size(), 1);
    EXPECT_EQ(s.p.ui().prompts[0].title, QStringLiteral("FaradayStageMove"));
    // The refusal names the motor number, its axis letter and both limits.
    EXPECT_EQ(s.p.ui().lastText(), QStringLiteral("Stage position 25000 of motor 5 (Y) is outside its limits "
                                                  "(-20000 to 20000); the stage was not moved"));
    EXPECT_FLOAT_EQ(s.x(), 1000);
}

TEST(FaradayStage, CountMeasuresTheBeamAtTheCup)
{
    AltStage s;
    ASSERT_TRUE(s.started);
    Context& c = s.c();
    c.modes.measureFaraday = true;
    // With measureFaraday set, the count acquisition includes Faraday readings. The loop ticks
    // until no acquisition remains, and the 200000 cap keeps a stuck acquisition from hanging the
    // test.
    CountStartButton(c);
    ASSERT_FALSE(c.ierror) << s.p.ui().lastText().toStdString();
    for (int n = 0; c.flags.anyAcquisition() && n < 200000; ++n) RealTimeTick(c);
    EXPECT_FALSE(c.flags.anyAcquisition());
    EXPECT_FALSE(c.ierror) << s.p.ui().lastText().toStdString();
    EXPECT_TRUE(s.journal.contains(QStringLiteral("GetFaraday at -15000 15000")));
    EXPECT_TRUE(s.journal.filter(QStringLiteral("GetFaraday at")).size() >= 1);
    // Every reading was taken at the cup, and the stage ended back at its starting point.
    for (const QString& r : s.journal.filter(QStringLiteral("GetFaraday at")))
        EXPECT_EQ(r, QStringLiteral("GetFaraday at -15000 15000"));
    EXPECT_FLOAT_EQ(s.x(), 1000);
    EXPECT_FLOAT_EQ(s.y(), -2000);
}

// ---- the order of commands and waits ------------------------------------------------------------

struct MoveCase {
    // Number of stage motors, numbered from motor 3 upward as X, Y, Z, W.
    int stageMotors;
    bool moveAll;
    QStringList commands;  // the move commands sent
    QStringList waited;    // the motors whose status is read
};

TEST(FaradayStageMove, CommandsAndWaitsByStage)
{
    // Target X 1, Y 2, Z 3, W 4, tilt 10, rotation 20. With the all-motor command, X and Y go in
    // one MoveStageMotors command and Z and W follow singly. W is commanded but never waited for.
    // Tilt and rotation are stored as targets, not sent.
    const MoveCase cases[] = {
        {2, false, {"MoveMotor 3 1", "MoveMotor 4 2"}, {"GetMotorStatus 3", "GetMotorStatus 4"}},
        {3, true,
         {"MoveStageMotors 0 1 2 3 4", "MoveMotor 5 3"},
         {"GetMotorStatus 3", "GetMotorStatus 4", "GetMotorStatus 5"}},
        {4, true,
         {"MoveStageMotors 0 1 2 3 4", "MoveMotor 5 3", "MoveMotor 6 4"},
         {"GetMotorStatus 3", "GetMotorStatus 4", "GetMotorStatus 5"}},
        {4, false,
         {"MoveMotor 3 1", "MoveMotor 4 2", "MoveMotor 5 3", "MoveMotor 6 4"},
         {"GetMotorStatus 3", "GetMotorStatus 4", "GetMotorStatus 5"}},
    };
    for (const MoveCase& k : cases) {
        // The trace encodes the case: for example, 31 means three stage motors with the all-motor
        // command.
        SCOPED_TRACE(k.stageMotors * 10 + int(k.moveAll));
        RealTimeBench b(0, 2, k.stageMotors);
        Context& c = b.c();
        c.settings.MoveAllStageMotorsHardwarePresent = k.moveAll;
        ScriptedBackend& s = b.script();
        // Each motor reads moving twice; W never reads stopped (it is not waited for).
        std::map<int, int> polls;
        // A motor reads stopped from its third poll onward. Motor 6 never does, so any wait on W
        // would fail the case.
        s.status = [&](int motor) { return motor != 6 && ++polls[motor] > 2; };
        FaradayStageMove(c, {1, 2, 3, 4, 10, 20});
        ASSERT_FALSE(c.ierror) << b.ui->lastText().toStdString();
        QStringList commands = b.journal.filter(QStringLiteral("Move"));
        EXPECT_EQ(commands, k.commands);
        QStringList statuses = b.journal.filter(QStringLiteral("GetMotorStatus"));
        // Removing duplicates keeps the order in which each motor was first polled.
        statuses.removeDuplicates();
        EXPECT_EQ(statuses, k.waited);
        EXPECT_FLOAT_EQ(c.rt.targetTilt, 10);
        EXPECT_FLOAT_EQ(c.rt.targetRotation, 20);
    }
}

TEST(FaradayStageMove, StageThatNeverArrivesIsStoppedAndReported)
{
    RealTimeBench b(0, 2, 2);
    Context& c = b.c();
    c.settings.RealTimeInterval = 2.0f;  // 300 status readings in ten minutes
    b.clock().setStep(0.5);
    ScriptedBackend& s = b.script();
    // Motor 3 (X) never reads stopped, so the wait gives up after its reading limit, stops all
    // motors and reports the target.
    s.status = [](int motor) { return motor != 3; };
    FaradayStageMove(c, {1, 2, 0, 0, 0, 0});
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.journal.filter(QStringLiteral("GetMotorStatus 3")).size(), 300);
    EXPECT_GE(b.indexOf(QStringLiteral("StopAllMotors")), 0);
    EXPECT_EQ(b.ui->lastText(),
              QStringLiteral("The stage did not reach X 1, Y 2, tilt 0, rotation 0 after 300 status readings and was stopped"));
}

// ---- the window's routines ------------------------------------------------------------------------

struct SaveCase {
    const char* name;
    // The texts for X, Y, Z, W, tilt and rotation, in that order.
    std::array<const char*, 6> boxes;
    const char* message;              // empty: accepted
    std::array<float, 6> stored;      // X, Y, Z, W, T, R after the save
};

// Boxes are checked and stored one at a time, so a refusal keeps the earlier ones. For example, "y
// outside" keeps X 5 but leaves Y at 0. The Z and W boxes are not read with two stage motors ("x"
// and "y" are accepted and store 0). Tilt 90 and rotation 360 are accepted; -0.1 and 360.1 are
// refused.
TEST(FaradayStageSave, BoxesStoredOneAfterTheOther)
{
    // Two stage motors (3 and 4, limits -20..20); the cup starts at 0.
    const SaveCase cases[] = {
        {"all", {"5", "-6", "x", "y", "90", "360"}, "", {5, -6, 0, 0, 90, 360}},
        {"x outside", {"25", "5", "0", "0", "0", "0"}, "Invalid motor position for motor  3", {0, 0, 0, 0, 0, 0}},
        {"y outside", {"5", "-20.5", "0", "0", "0", "0"}, "Invalid motor position for motor  4", {5, 0, 0, 0, 0, 0}},
        {"tilt", {"1", "2", "0", "0", "-0.1", "0"}, "Invalid motor position for tilt motor", {1, 2, 0, 0, 0, 0}},
        {"rotation", {"1", "2", "0", "0", "3", "360.1"}, "Invalid motor position for rotation motor",
         {1, 2, 0, 0, 3, 0}},
        {"not a number", {"1", "2y", "0", "0", "0", "0"}, "Y Axis: \"2y\" is not a number", {1, 0, 0, 0, 0, 0}},
    };
    for (const SaveCase& k : cases) {
        SCOPED_TRACE(k.name);
        RealTimeBench b(0, 2, 2);
        Context& c = b.c();
        FaradayStageView v;
        for (int i = 0; i < 6; ++i) v.boxes[size_t(i)] = QString::fromLatin1(k.boxes[size_t(i)]);
        FaradayStageSave(c, v);
        // The error flag is set exactly when a message is expected.
        EXPECT_EQ(c.ierror, *k.message != 0);
        if (*k.message) {
            EXPECT_EQ(b.ui->lastText(), QString::fromLatin1(k.message));
        }
        // The stored cup position, indexed 0 to 5 as X, Y, Z, W, tilt, rotation.
        const StagePosition cup = FaradayStageCupPosition(c);
        for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(cup[size_t(i)], k.stored[size_t(i)]) << i;
    }
}

TEST(FaradayStageWindow, LoadUpdateAndMeasure)
{
    // A bench with no stage motors, so Load refuses.
    RealTimeBench none(0, 2, 0);
    FaradayStageView v;
    FaradayStageLoad(none.c(), v);
    EXPECT_TRUE(none.c().ierror);
    EXPECT_EQ(none.ui->lastText(), QStringLiteral("No stage motors"));

    AltStage s;
    ASSERT_TRUE(s.started);
    Context& c = s.c();
    FaradayStageLoad(c, v);
    ASSERT_FALSE(c.ierror);
    // Load fills the boxes from the stored cup position, formatted with MiscAutoFormat and then
    // MiscTextBox.
    EXPECT_EQ(v.boxes[0], MiscTextBox(MiscAutoFormat(-15000)));
    EXPECT_EQ(v.boxes[1], MiscTextBox(MiscAutoFormat(15000)));
    // With two stage axes, only X, Y, tilt and rotation are editable.
    EXPECT_EQ(v.enabled, (std::array<bool, 6>{true, true, false, false, true, true}));
    // Update fills the boxes from where the stage stands now (1000, -2000).
    FaradayStageUpdate(c, v);
    ASSERT_FALSE(c.ierror);
    EXPECT_EQ(v.boxes[0], MiscTextBox(MiscAutoFormat(1000)));
    EXPECT_EQ(v.boxes[1], MiscTextBox(MiscAutoFormat(-2000)));
    EXPECT_EQ(FaradayStageCupPosition(c)[0], -15000);  // not stored by Update

    // "Measure" without a stage cup reads where the stage stands.
    c.settings.FaradayStagePresent = false;
    // Without the stage cup, Measure reads in place and shows the reading in nA under the window's
    // title.
    FaradayStageMeasure(c);
    ASSERT_FALSE(c.ierror);
    EXPECT_TRUE(s.moves().isEmpty());
    EXPECT_EQ(s.p.ui().prompts.last().title, QStringLiteral("Faraday Cup Stage"));
    EXPECT_EQ(s.p.ui().lastText(), QStringLiteral("Faraday (stage) measurement: ") +
                                       MiscStr(c.rt.faraday.reading).trimmed() + QStringLiteral(" nA"));
    c.settings.FaradayStagePresent = true;
    s.journal.clear();
    FaradayStageMeasure(c);
    ASSERT_FALSE(c.ierror);
    // With the stage cup, there are four moves: X and Y out to the cup, then X and Y back.
    EXPECT_EQ(s.moves().size(), 4);
    EXPECT_TRUE(s.journal.contains(QStringLiteral("GetFaraday at -15000 15000")));
}

}  // namespace

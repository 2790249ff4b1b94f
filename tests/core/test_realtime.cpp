// The real-time layer's motor operations against a scripted instrument.
#include "RealTimeBench.h"
#include "config/CodeMISC.h"
#include "counting/CodeCOUNT.h"

#include <gtest/gtest.h>

#include <QFile>
#include <cmath>
#include <stdexcept>

namespace {

// ---- software backlash -----------------------------------------------------------

struct BacklashCase {
    // Backlash factor written to motor 1; its sign chooses the approach side, and with limits
    // 0..100000 a magnitude of 100 gives a distance of 100000 / 100 = 1000.
    float factor;
    float target;
    // Skip flag stored on the motor before the check; cases where no decision is taken expect this
    // value back unchanged.
    bool before;
    // Skip flag expected after RealTimeCheckBacklash; true means the coming move already ends from
    // the approach side, so no separate backlash pass is needed.
    bool after;
};

// Runs the single test body once for each BacklashCase below.
class CheckBacklash : public ::testing::TestWithParam<BacklashCase> {};

// Every case starts from position 50000, so the move is 50000 - target: target 20000 is 30000
// downward, target 60000 is 10000 upward.
TEST_P(CheckBacklash, SkipFlagFollowsApproachSide)
{
    // limits 0..100000, |factor| 100: backlash distance 1000; current position 50000.
    RealTimeBench b;
    MotorRow& m = b.c().model.motors[1];
    m.lowLimit = 0;
    m.highLimit = 100000;
    m.position = 50000;
    m.backlashFactor = GetParam().factor;
    m.backlashSkip = GetParam().before;
    // The check only rewrites backlashSkip from the stored position and the target; no case may
    // raise the error flag.
    RealTimeCheckBacklash(b.c(), 1, GetParam().target);
    EXPECT_FALSE(b.c().ierror);
    EXPECT_EQ(m.backlashSkip, GetParam().after);
}

// With a positive factor the flag is set only for downward moves of at least the distance (30000
// down, exactly 1000 down) and cleared for 500 down or any upward move; a negative factor mirrors
// this, so 30000 up sets it and 30000 down clears it.
INSTANTIATE_TEST_SUITE_P(
    Decisions, CheckBacklash,
    ::testing::Values(BacklashCase{100, 20000, false, true},    // from above, far enough
                      BacklashCase{100, 49000, false, true},    // exactly the distance
                      BacklashCase{100, 49500, true, false},    // shorter than the distance
                      BacklashCase{100, 60000, true, false},    // wrong direction
                      BacklashCase{100, 50000, true, true},     // no move: flag kept
                      BacklashCase{100, 50000, false, false},   // no move: flag kept
                      BacklashCase{100, 50001, true, true},     // within a tenth of the tolerance: kept
                      BacklashCase{-100, 80000, false, true},   // negative factor: from below
                      BacklashCase{-100, 20000, true, false}));

// The backlash target is the requested position plus the distance for a positive factor, or minus
// it for a negative one, then clamped to the motor limits.
TEST(Backlash, PositionIsClampedToTheLimits)
{
    RealTimeBench b;
    MotorRow& m = b.c().model.motors[1];
    m.lowLimit = 0;
    m.highLimit = 100000;
    m.backlashFactor = 100;
    // 50000 + 1000 = 51000 lies inside the limits and comes back as is.
    EXPECT_FLOAT_EQ(RealTimeBacklashPosition(b.c(), 1, 50000), 51000);
    // 99500 + 1000 = 100500 is above highLimit and is clamped to 100000.
    EXPECT_FLOAT_EQ(RealTimeBacklashPosition(b.c(), 1, 99500), 100000);
    m.backlashFactor = -100;
    // With the sign flipped the distance is subtracted: 500 - 1000 = -500, raised to lowLimit 0.
    EXPECT_FLOAT_EQ(RealTimeBacklashPosition(b.c(), 1, 500), 0);
}

// A pass moves past the target by the distance, polls until the motor stops, then moves to the
// target itself and polls again, waiting one RealTimeInterval after each poll that reads moving.
TEST(Backlash, PassGoesOutAndBackPollingEachInterval)
{
    RealTimeBench b;
    ScriptedBackend& s = b.script();
    Context& c = b.c();
    c.settings.RealTimeInterval = 0.5f;
    // A set skip flag would make RealTimeBacklash send nothing, so it is cleared to force a pass.
    c.model.motors[1].backlashSkip = false;
    // The motor reads moving twice after each move, then stopped.
    int polls = 0;
    // The counter is shared by both legs: polls 1 and 2 read moving and 3 stopped on the way out,
    // 4 and 5 moving and 6 stopped on the way back; any extra status call would shift this
    // pattern.
    s.status = [&](int) { return ++polls % 3 == 0; };
    const double t0 = b.clock().now();
    RealTimeBacklash(c, 1, 30000);
    ASSERT_FALSE(c.ierror);
    // limits 10000..90000, factor 100: distance 800
    EXPECT_EQ(s.count(QStringLiteral("MoveMotor 1 30800")), 1);
    EXPECT_EQ(s.count(QStringLiteral("MoveMotor 1 30000")), 1);
    // The overshoot must reach the instrument before the final move, or the motor would not arrive
    // from above.
    EXPECT_LT(b.indexOf(QStringLiteral("MoveMotor 1 30800")), b.indexOf(QStringLiteral("MoveMotor 1 30000")));
    // Three polls per leg over two legs make six status requests; the two moving polls of each leg
    // cost 0.5 s each, 4 x 0.5 = 2 s in all.
    EXPECT_EQ(s.count(QStringLiteral("GetMotorStatus 1")), 6);
    EXPECT_NEAR(b.clock().now() - t0, 4 * 0.5, 0.01);  // two waits per leg
}

// One configuration in which RealTimeBacklash must stay silent; what labels the case in a failure
// message.
struct NoBacklashCase {
    const char* what;
    int motor;         // 0: the W motor
    // Written to SpecBacklashType and StageBacklashType; in these cases 2 disables the pass for
    // that kind of motor while 1 leaves it enabled.
    int specType;
    int stageType;
    bool skip;
};

class NoBacklash : public ::testing::TestWithParam<NoBacklashCase> {};

TEST_P(NoBacklash, NothingIsSent)
{
    RealTimeBench b;
    ScriptedBackend& s = b.script();
    Context& c = b.c();
    // Motor 0 is replaced by the model's W motor number before any use.
    const int motor = GetParam().motor ? GetParam().motor : c.model.wMotor;
    c.settings.SpecBacklashType = GetParam().specType;
    c.settings.StageBacklashType = GetParam().stageType;
    c.model.motors[motor].backlashSkip = GetParam().skip;
    // The target is one unit below the stored position, a real move, so silence cannot come from a
    // zero-length request.
    RealTimeBacklash(c, motor, c.model.motors[motor].position - 1);
    EXPECT_FALSE(c.ierror);
    // No command and no error: each of these skips is a silent return rather than a refusal.
    EXPECT_EQ(s.count(QStringLiteral("MoveMotor")), 0) << GetParam().what;
}

// Each case differs from an enabled setup in one thing: the W motor with both types at 1, a
// spectrometer with spectrometer type 2, stage motor 3 with stage type 2, or the skip flag set on
// spectrometer 1.
INSTANTIATE_TEST_SUITE_P(Skips, NoBacklash,
                         ::testing::Values(NoBacklashCase{"W motor", 0, 1, 1, false},
                                           NoBacklashCase{"spectrometer, type 2", 1, 2, 1, false},
                                           NoBacklashCase{"stage, type 2", 3, 1, 2, false},
                                           NoBacklashCase{"skip flag", 1, 1, 1, true}));

// A move that fails on the instrument ends the pass at once: one MoveMotor, no status polls, the
// error flag set and exactly one message box.
TEST(Backlash, FailingMoveUnwindsWithoutPollingOrSecondMessage)
{
    RealTimeBench b;
    ScriptedBackend& s = b.script();
    Context& c = b.c();
    c.model.motors[1].backlashSkip = false;
    // The scripted backend makes MoveMotor calls fail from here on.
    s.failing << QStringLiteral("MoveMotor");
    RealTimeBacklash(c, 1, 30000);
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(s.count(QStringLiteral("MoveMotor")), 1);
    EXPECT_EQ(s.count(QStringLiteral("GetMotorStatus")), 0);
    // Counting the "box " prefix checks that the failure is reported once, not again by
    // RealTimeBacklash on top of the move's own message.
    EXPECT_EQ(s.count(QStringLiteral("box ")), 1);
    // The box carries the title of the move routine, so only the message raised deepest is shown.
    EXPECT_EQ(s.count(QStringLiteral("box ScriptMoveMotor: Instrument error")), 1);
}

// The jog reads both spectrometers from the instrument, sends each one past its reading by the
// distance 800, then returns each to that reading.
TEST(Backlash, SpectrometerJogGoesOutAndReturnsToWhereItWas)
{
    RealTimeBench b;
    ScriptedBackend& s = b.script();
    Context& c = b.c();
    // Readings differ from the stored positions, so the return targets show that the jog uses
    // fresh reads.
    s.readings[1] = 40000;
    s.readings[2] = 60000;
    RealTimeBacklashSpecStage(c, 1);
    ASSERT_FALSE(c.ierror);
    EXPECT_TRUE(b.logText().contains(QStringLiteral("Performing spectrometer jog...")));
    const QStringList moves = b.journal.filter(QStringLiteral("MoveMotor"));
    // Both outward moves come before both returns: 40000 + 800 and 60000 + 800, then 40000 and
    // 60000.
    EXPECT_EQ(moves, (QStringList{QStringLiteral("MoveMotor 1 40800"), QStringLiteral("MoveMotor 2 60800"),
                                  QStringLiteral("MoveMotor 1 40000"), QStringLiteral("MoveMotor 2 60000")}));
}

// When all stage axes can be moved together, the jog uses one MoveStageMotors each way instead of
// single-motor moves, and the positions passed in are used as the return targets.
TEST(Backlash, StageJogWithGivenReturnPositionsInOneStageMove)
{
    RealTimeBench b;
    ScriptedBackend& s = b.script();
    Context& c = b.c();
    c.settings.MoveAllStageMotorsHardwarePresent = true;
    // stage limits -20..20, factor 100: distance 0.4
    RealTimeBacklashSpecStage(c, 3, 1, 2, 3, 99);
    ASSERT_FALSE(c.ierror);
    const QStringList moves = b.journal.filter(QStringLiteral("MoveStageMotors"));
    ASSERT_EQ(moves.size(), 2);
    // Only the prefix is compared, so fields after the third axis are not checked; the outward
    // command carries each given position plus 0.4.
    EXPECT_TRUE(moves[0].startsWith(QStringLiteral("MoveStageMotors 1 1.4 2.4 3.4"))) << moves[0].toStdString();
    EXPECT_TRUE(moves[1].startsWith(QStringLiteral("MoveStageMotors 1 1 2 3"))) << moves[1].toStdString();
    // No single-motor move is mixed in.
    EXPECT_EQ(s.count(QStringLiteral("MoveMotor")), 0);
}

// With both types set to 2, a jog request for a spectrometer or a stage motor leaves no journal
// entry at all: no command and no message box.
TEST(Backlash, JogRefusedSilentlyWhenTheKindHasNoSoftwareBacklash)
{
    RealTimeBench b;
    ScriptedBackend& s = b.script();
    b.c().settings.SpecBacklashType = 2;
    b.c().settings.StageBacklashType = 2;
    RealTimeBacklashSpecStage(b.c(), 1);
    RealTimeBacklashSpecStage(b.c(), 2);
    EXPECT_FALSE(b.c().ierror);
    EXPECT_TRUE(b.journal.isEmpty());
    EXPECT_EQ(s.count(QStringLiteral("MoveMotor")), 0);
}

// ---- the W axis -------------------------------------------------------------------------

struct WMoveCase {
    // Position requested for the W motor.
    float target;
    // Value expected in the MoveMotor command after rounding and clamping.
    float sent;
};

class WMove : public ::testing::TestWithParam<WMoveCase> {};

TEST_P(WMove, RoundedAndClampedToTheIndex)
{
    RealTimeBench b;  // W limits 0..360, RotationMotorIndexNumber 4
    ScriptedBackend& s = b.script();
    RealTimeMoveMotor(b.c(), b.c().model.wMotor, GetParam().target);
    ASSERT_FALSE(b.c().ierror);
    // QString::arg(double) prints 3.0 as "3", so the expected text has no decimal part.
    EXPECT_EQ(s.count(QStringLiteral("MoveMotor %1 %2").arg(b.c().model.wMotor).arg(double(GetParam().sent))), 1)
        << b.journal.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Index, WMove,
                         ::testing::Values(WMoveCase{2.6f, 3}, WMoveCase{0.4f, 1}, WMoveCase{7, 4}, WMoveCase{3, 3}));

// Value for RotationMotorDirectionType, the instrument reading, the position expected in the model
// and the change expected on the starting offset 10.
struct WrapCase {
    int direction;
    float reading;
    float position;
    float offsetChange;
};

class WWrap : public ::testing::TestWithParam<WrapCase> {};

// With limits 1..4 there are four index positions, so a reading past the end chosen by the
// direction wraps by 4 and the offset moves by the same 4; a reading past the other end is stored
// as it is.
TEST_P(WWrap, ReadingBeyondTheLimitComesBackAtTheOtherEnd)
{
    // The single-motor read and the all-stage read must apply the same wrap.
    for (bool stageRead : {false, true}) {
        RealTimeBench b;
        ScriptedBackend& s = b.script();
        Context& c = b.c();
        const int w = c.model.wMotor;
        c.model.motors[w].lowLimit = 1;
        c.model.motors[w].highLimit = 4;
        c.model.motors[w].offset = 10;
        c.settings.RotationMotorDirectionType = GetParam().direction;
        s.readings[w] = GetParam().reading;
        if (stageRead) RealTimeGetStageMotorPositions(c);
        else RealTimeGetMotorPosition(c, w);
        ASSERT_FALSE(c.ierror);
        EXPECT_FLOAT_EQ(c.model.motors[w].position, GetParam().position);
        EXPECT_FLOAT_EQ(c.model.motors[w].offset, 10 + GetParam().offsetChange);
        EXPECT_EQ(s.count(QStringLiteral("Recover")), 0);  // W is never retried
    }
}

// Direction 0 wraps 5 down to 1 (offset 10 - 4) but keeps 0.5; direction 1 wraps 0 up to 4 (offset
// 10 + 4) but keeps 4.5; readings 3 and 2 change nothing.
INSTANTIATE_TEST_SUITE_P(BothDirections, WWrap,
                         ::testing::Values(WrapCase{0, 5, 1, -4}, WrapCase{0, 3, 3, 0}, WrapCase{0, 0.5f, 0.5f, 0},
                                           WrapCase{1, 0, 4, 4}, WrapCase{1, 2, 2, 0}, WrapCase{1, 4.5f, 4.5f, 0}));

// ---- out-of-limits readings ------------------------------------------------------------------

TEST(OutOfLimitsReading, RetriedAfterPointTwoPointFourPointSixThenRefused)
{
    // An out-of-limits reading is read again, up to four reads in all, each wait 0.2 s longer than
    // the last; if the fourth is still outside, the stored position is kept, the beam is blanked
    // and the error is shown.
    RealTimeBench b;
    ScriptedBackend& s = b.script();
    Context& c = b.c();
    c.flags.debugMode = true;
    s.readings[1] = 95000;  // limits 10000..90000
    RealTimeGetMotorPosition(c, 1);
    EXPECT_TRUE(c.ierror);
    EXPECT_FLOAT_EQ(c.model.motors[1].position, 50000);  // unchanged
    // readTimes holds the clock time of every position read, so its gaps are the waits: 0.2, 0.4
    // and 0.6 s.
    ASSERT_EQ(s.readTimes.size(), 4);
    EXPECT_NEAR(s.readTimes[1] - s.readTimes[0], 0.2, 0.002);
    EXPECT_NEAR(s.readTimes[2] - s.readTimes[1], 0.4, 0.002);
    EXPECT_NEAR(s.readTimes[3] - s.readTimes[2], 0.6, 0.002);
    const QString box = QStringLiteral(
        "box RealTimeGetMotorPosition: Motor position  95000 is out of limits for motor Spec 1 (must be between  10000 and  90000)");
    ASSERT_GE(b.indexOf(box), 0);
    // Blanking (Faraday 1) reaches the instrument before the message box.
    EXPECT_LT(b.indexOf(QStringLiteral("Faraday 1")), b.indexOf(box));
    // The warning names the attempt, 4 for the last read.
    EXPECT_TRUE(b.logText().contains(QStringLiteral(
        "WARNING in RealTimeGetPosition- position  95000, is out of bounds for motor  1 in RealTimeGetMotorPosition (attempt  4)")));
}

// Whenever the backend reports a recovery on an attempt, 5 s are added before the next read: gaps
// 0.2, 0.4 + 5 = 5.4 and 0.6 + 5 = 5.6.
TEST(OutOfLimitsReading, RecoveryCommandsCostFiveSecondsBeforeTheirRetry)
{
    // An instrument that re-homes on attempts 2 and 3 (the SX50 does).
    RealTimeBench b;
    ScriptedBackend& s = b.script();
    Context& c = b.c();
    s.readings[3] = 95;  // X stage, limits -20..20
    // Recovery is requested after attempts 1 to 3 and reported only on 2 and 3, so the first gap
    // stays at 0.2 s.
    s.recover = [](int, int attempt) { return attempt == 2 || attempt == 3; };
    RealTimeGetMotorPosition(c, 3);
    EXPECT_TRUE(c.ierror);
    ASSERT_EQ(s.readTimes.size(), 4);
    EXPECT_NEAR(s.readTimes[1] - s.readTimes[0], 0.2, 0.002);
    EXPECT_NEAR(s.readTimes[2] - s.readTimes[1], 5.4, 0.003);
    EXPECT_NEAR(s.readTimes[3] - s.readTimes[2], 5.6, 0.003);
    // One recovery request follows each failed read except the last, carrying motor 3 and the
    // attempt number.
    EXPECT_EQ(b.journal.filter(QStringLiteral("Recover")),
              (QStringList{QStringLiteral("Recover 3 1"), QStringLiteral("Recover 3 2"), QStringLiteral("Recover 3 3")}));
    // Each recovery request is made with the interface busy flag raised.
    EXPECT_EQ(s.busyCalls[QStringLiteral("Recover")], 3);
}

// A retry that comes back within limits ends the loop: two reads of 95000, then 42000 is stored
// with no error.
TEST(OutOfLimitsReading, ReadingThatComesBackIsStored)
{
    RealTimeBench b;
    ScriptedBackend& s = b.script();
    int n = 0;
    s.reading = [&](int) { return ++n < 3 ? 95000.0f : 42000.0f; };
    RealTimeGetMotorPosition(b.c(), 1);
    EXPECT_FALSE(b.c().ierror);
    EXPECT_FLOAT_EQ(b.c().model.motors[1].position, 42000);
    EXPECT_EQ(s.readTimes.size(), 3);
}

// A directly attached interface, script(true), takes the reading as it is: one read, position
// 95000, no error.
TEST(OutOfLimitsReading, DirectlyAttachedInterfaceStoresItWithoutRetries)
{
    RealTimeBench b;
    ScriptedBackend& s = b.script(true);
    s.readings[1] = 95000;
    RealTimeGetMotorPosition(b.c(), 1);
    EXPECT_FALSE(b.c().ierror);
    EXPECT_FLOAT_EQ(b.c().model.motors[1].position, 95000);
    EXPECT_EQ(s.readTimes.size(), 1);
}

// ---- refusals blank the beam first -----------------------------------------------------------------

struct RefusalCase {
    // Title expected on the message box, the name of the refusing routine.
    const char* title;
    // Message body expected after the title and also in the error file.
    const char* text;
    // The call that must be refused, run on the bench context.
    std::function<void(Context&)> run;
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

// Each refusal must blank the beam before its message, clear beamOn, send no move or set command,
// set the error flag and write the message to the error file.
TEST_P(Refusal, BeamBlankedBeforeTheWarningAndNothingSent)
{
    RealTimeBench b;
    ScriptedBackend& s = b.script();
    Context& c = b.c();
    // Starting with the beam on makes the blanking visible through beamOn.
    c.flags.beamOn = true;
    GetParam().run(c);
    EXPECT_TRUE(c.ierror);
    // Message boxes are journaled as "box <title>: <text>".
    const QString box = QStringLiteral("box %1: %2").arg(QString::fromLatin1(GetParam().title), QString::fromUtf8(GetParam().text));
    const int at = b.indexOf(box);
    ASSERT_GE(at, 0) << b.journal.join(QLatin1Char('\n')).toStdString();
    const int blank = b.indexOf(QStringLiteral("Faraday 1"));
    EXPECT_GE(blank, 0);
    EXPECT_LT(blank, at);
    EXPECT_FALSE(c.flags.beamOn);
    EXPECT_EQ(s.count(QStringLiteral("MoveMotor")) + s.count(QStringLiteral("MoveStageMotors")) +
                  s.count(QStringLiteral("SetMotor")),
              0);
    // The message also went to MIRANTEX.ERR.
    QFile err(b.ctx->paths.errorFile);
    // The error file is read back after the refusal; its text must hold the message body.
    ASSERT_TRUE(err.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromLocal8Bit(err.readAll()).contains(QString::fromUtf8(GetParam().text)));
}

// Motor numbers 7, 0, 9, -1 and 8 are refused by number, RealTimeBacklash with its own wording;
// 90001 and 5 fall just outside 10000..90000, and 25 and 400 lie outside the stage Y and W limits.
INSTANTIATE_TEST_SUITE_P(
    Motors, Refusal,
    ::testing::Values(
        RefusalCase{"RealTimeMoveMotor", "Bad motor number", [](Context& c) { RealTimeMoveMotor(c, 7, 1); }},
        RefusalCase{"RealTimeMoveMotor", "Bad motor number", [](Context& c) { RealTimeMoveMotor(c, 0, 1); }},
        RefusalCase{"RealTimeGetMotorPosition", "Bad motor number", [](Context& c) { RealTimeGetMotorPosition(c, 7); }},
        RefusalCase{"RealTimeGetMotorStatus", "Bad motor number",
                    [](Context& c) {
                        // The out-parameter is needed only by the signature; its value is not
                        // checked.
                        bool s = false;
                        RealTimeGetMotorStatus(c, 9, s);
                    }},
        RefusalCase{"RealTimeSetMotor", "Bad motor number", [](Context& c) { RealTimeSetMotor(c, -1, 0); }},
        RefusalCase{"RealTimeBacklash", "Invalid motor number", [](Context& c) { RealTimeBacklash(c, 8, 0); }},
        RefusalCase{"RealTimeMoveMotor",
                    "Motor position  90001 to move to is out of limits for motor Spec 1 (must be between  10000 and  90000)",
                    [](Context& c) { RealTimeMoveMotor(c, 1, 90001); }},
        RefusalCase{"RealTimeSetMotor",
                    "Motor position  5 to set is out of limits for motor Spec 2 (must be between  10000 and  90000)",
                    [](Context& c) { RealTimeSetMotor(c, 2, 5); }},
        RefusalCase{"RealTimeMoveStageMotors",
                    "Y motor position  25 to move to is out of limits (must be between -20 and  20)",
                    [](Context& c) { RealTimeMoveStageMotors(c, 0, 1, 25, 1, 10); }},
        RefusalCase{"RealTimeMoveStageMotors",
                    "W motor position  400 to move to is out of limits (must be between  0 and  360)",
                    [](Context& c) { RealTimeMoveStageMotors(c, 0, 1, 1, 1, 400); }}));

// 90000 equals highLimit and is accepted, so the limit check includes the end; the move clears
// moveComplete and leaves the position to the next read.
TEST(MoveMotor, TargetOnTheLimitIsAcceptedAndLogged)
{
    RealTimeBench b;
    ScriptedBackend& s = b.script();
    Context& c = b.c();
    // With debug mode on, the move writes its "Moving motor" line to the log.
    c.flags.debugMode = true;
    c.model.motors[1].moveComplete = true;
    RealTimeMoveMotor(c, 1, 90000);
    ASSERT_FALSE(c.ierror);
    EXPECT_EQ(s.count(QStringLiteral("MoveMotor 1 90000")), 1);
    EXPECT_FALSE(c.model.motors[1].moveComplete);
    EXPECT_FLOAT_EQ(c.model.motors[1].position, 50000);  // follows the readings, not the command
    EXPECT_TRUE(b.logText().contains(QStringLiteral("Moving motor  1 from  50000 to  90000")));
}

// limitBypass on the motor lets 95000, above highLimit, go to the instrument without error.
TEST(MoveMotor, BypassFlagLetsAnyTargetThrough)
{
    RealTimeBench b;
    ScriptedBackend& s = b.script();
    b.c().model.motors[1].limitBypass = true;
    RealTimeMoveMotor(b.c(), 1, 95000);
    EXPECT_FALSE(b.c().ierror);
    EXPECT_EQ(s.count(QStringLiteral("MoveMotor 1 95000")), 1);
}

// Runs once per interface kind; the busy flag must be down again after each move.
TEST(MoveMotor, BusyFlagRaisedAroundInstrumentCallsOnly)
{
    for (bool direct : {false, true}) {
        RealTimeBench b;
        ScriptedBackend& s = b.script(direct);
        RealTimeMoveMotor(b.c(), 1, 40000);
        ASSERT_FALSE(b.c().ierror);
        EXPECT_FALSE(b.c().flags.interfaceBusy);
        // Mode and velocity reads are guarded on every interface.
        EXPECT_EQ(s.busyCalls[QStringLiteral("GetOperatingMode")], 1);
        EXPECT_EQ(s.busyCalls[QStringLiteral("GetVelocity")], 1);
        // Only the non-direct interface counts the move and the mode change as busy calls; on the
        // direct one they are not.
        EXPECT_EQ(s.busyCalls[QStringLiteral("MoveMotor")], direct ? 0 : 1);
        EXPECT_EQ(s.busyCalls[QStringLiteral("SetOperatingMode")], direct ? 0 : 1);
    }
}

// In mode 1 a move is refused only when the velocity's magnitude exceeds 1000; at exactly 1000 the
// mode is set back with SetOperatingMode 1 0 before the move is sent.
TEST(MoveMotor, VelocityModeGuardNeedsMoreThanOneThousand)
{
    {
        RealTimeBench b;
        ScriptedBackend& s = b.script(true);
        s.mode = 1;
        s.velocity = 1000;
        RealTimeMoveMotor(b.c(), 1, 40000);
        EXPECT_FALSE(b.c().ierror);
        EXPECT_LT(b.indexOf(QStringLiteral("SetOperatingMode 1 0")), b.indexOf(QStringLiteral("MoveMotor 1 40000")));
        EXPECT_EQ(b.ui->beeps, 0);
    }
    {
        RealTimeBench b;
        ScriptedBackend& s = b.script(true);
        s.mode = 1;
        // -1000.5 has magnitude 1000.5, so the negative sign does not let it through.
        s.velocity = -1000.5f;
        b.c().model.motors[1].moveComplete = true;
        RealTimeMoveMotor(b.c(), 1, 40000);
        EXPECT_FALSE(b.c().ierror);
        // The refusal is only a warning: nothing is sent, ierror stays false, moveComplete stays
        // true and two beeps sound.
        EXPECT_EQ(s.count(QStringLiteral("MoveMotor")), 0);
        EXPECT_EQ(s.count(QStringLiteral("SetOperatingMode")), 0);
        EXPECT_TRUE(b.c().model.motors[1].moveComplete);
        EXPECT_EQ(b.ui->beeps, 2);
        EXPECT_TRUE(b.logText().contains(QStringLiteral(
            "Warning in RealTimeMoveMotor: cannot move motor  1 to a new position because it is still moving in velocity mode (Velocity=-1000.5)")));
    }
}

// An exception thrown by the backend during a move becomes the error flag and a critical message
// box shown after blanking, and the busy flag is lowered again.
TEST(MoveMotor, UnexpectedFailureInTheBackEndIsReportedAsErrorAfterBlanking)
{
    struct Throwing : ScriptedBackend {
        using ScriptedBackend::ScriptedBackend;
        // Every MoveMotor on this backend throws; all other calls behave as in ScriptedBackend.
        void MoveMotor(Context&, int, float) override { throw std::runtime_error("link dropped"); }
    };
    RealTimeBench b;
    // The new backend writes to the bench journal, so indexOf still sees its entries.
    b.c().rt.backend = std::make_unique<Throwing>(b.journal, false);
    RealTimeMoveMotor(b.c(), 1, 40000);
    EXPECT_TRUE(b.c().ierror);
    EXPECT_FALSE(b.c().flags.interfaceBusy);
    const int box = b.indexOf(QStringLiteral("box RealTimeMoveMotor: link dropped"));
    ASSERT_GE(box, 0);
    // The exception text "link dropped" becomes the message, shown after the blanking command.
    EXPECT_LT(b.indexOf(QStringLiteral("Faraday 1")), box);
    EXPECT_EQ(b.ui->prompts.last().style, Mb::Critical);
}

// ---- stage moves -----------------------------------------------------------------------------------

TEST(MoveStageMotors, WSkipLeavesWUntouched)
{
    // With W's skip flag set, the W target is neither checked against limits nor marked as moving,
    // though the command still carries it.
    RealTimeBench b;
    ScriptedBackend& s = b.script();
    Context& c = b.c();
    const Model& m = c.model;
    c.flags.debugMode = true;
    // The loop takes X through W as consecutive motor numbers.
    for (int i = m.xMotor; i <= m.wMotor; ++i) c.model.motors[i].moveComplete = true;
    c.model.motors[m.wMotor].backlashSkip = true;
    // 999 lies outside W's 0..360 limits, yet nothing is refused because backlashSkip is set on W.
    RealTimeMoveStageMotors(c, 1, 1, -2, 3, 999);  // W out of limits, but skipped
    ASSERT_FALSE(c.ierror);
    // 999 is passed through without rounding or clamping.
    EXPECT_EQ(s.count(QStringLiteral("MoveStageMotors 1 1 -2 3 999")), 1);
    EXPECT_FALSE(m.motors[m.xMotor].moveComplete);
    EXPECT_FALSE(m.motors[m.yMotor].moveComplete);
    EXPECT_FALSE(m.motors[m.zMotor].moveComplete);
    EXPECT_TRUE(m.motors[m.wMotor].moveComplete);
    // The stage move leaves W's skip flag set.
    EXPECT_TRUE(m.motors[m.wMotor].backlashSkip);
    // The log line lists X, Y and Z only, each from its stored 0.
    EXPECT_TRUE(b.logText().contains(QStringLiteral("Moving stage motors from  0 to  1,  0 to -2,  0 to  3")));
}

// When W moves with the stage, 2.6 is sent as 3 and W is marked as moving.
TEST(MoveStageMotors, WMovedIsRounded)
{
    RealTimeBench b;
    ScriptedBackend& s = b.script();
    RealTimeMoveStageMotors(b.c(), 0, 1, 2, 3, 2.6f);
    ASSERT_FALSE(b.c().ierror);
    EXPECT_EQ(s.count(QStringLiteral("MoveStageMotors 0 1 2 3 3")), 1);
    EXPECT_FALSE(b.c().model.motors[b.c().model.wMotor].moveComplete);
}

// ---- reads, status, set, stop ------------------------------------------------------------------------

TEST(MotorStatus, StoppedMotorIsReadAndFlagged)
{
    // While the motor reads moving, the status is false, moveComplete is cleared and the stored
    // position is not refreshed; once stopped, the reading 41000 is stored.
    RealTimeBench b;
    ScriptedBackend& s = b.script();
    Context& c = b.c();
    s.stopped[1] = false;
    s.readings[1] = 41000;
    // st starts true so the first false shows it was written.
    bool st = true;
    RealTimeGetMotorStatus(c, 1, st);
    EXPECT_FALSE(st);
    EXPECT_FALSE(c.model.motors[1].moveComplete);
    EXPECT_FLOAT_EQ(c.model.motors[1].position, 50000);  // not read while moving
    s.stopped[1] = true;
    RealTimeGetMotorStatus(c, 1, st);
    EXPECT_TRUE(st);
    EXPECT_TRUE(c.model.motors[1].moveComplete);
    EXPECT_FLOAT_EQ(c.model.motors[1].position, 41000);
}

// With followWithStatus set, the status call stores the reading while the motor still reads
// moving.
TEST(MotorStatus, InterfacesThatFollowTheMotorReadWhileMoving)
{
    RealTimeBench b;
    ScriptedBackend& s = b.script();
    s.followWithStatus = true;
    s.stopped[1] = false;
    s.readings[1] = 41000;
    bool st = true;
    RealTimeGetMotorStatus(b.c(), 1, st);
    EXPECT_FALSE(st);
    EXPECT_FLOAT_EQ(b.c().model.motors[1].position, 41000);
}

// With ReadOnlySpecPositions, setting a spectrometer only updates the model; a stage motor is
// still sent.
TEST(SetMotor, ReadOnlyPositionsAreNotSent)
{
    RealTimeBench b;
    ScriptedBackend& s = b.script();
    Context& c = b.c();
    c.settings.ReadOnlySpecPositions = true;
    RealTimeSetMotor(c, 1, 20000);
    EXPECT_FALSE(c.ierror);
    EXPECT_FLOAT_EQ(c.model.motors[1].position, 20000);
    EXPECT_EQ(s.count(QStringLiteral("SetMotor")), 0);
    RealTimeSetMotor(c, c.model.xMotor, 5);  // a stage motor is still sent
    EXPECT_EQ(s.count(QStringLiteral("SetMotor %1 5").arg(c.model.xMotor)), 1);
}

// Stopping all motors clears limitBypass and ignoreHardLimits on every motor 1..MAXMOTOR, even
// when the backend call fails and sets ierror.
TEST(StopAllMotors, ClearsBypassAndIgnoreFlagsEvenWhenTheBackEndFails)
{
    RealTimeBench b;
    ScriptedBackend& s = b.script();
    Context& c = b.c();
    for (int m = 1; m <= MAXMOTOR; ++m) {
        c.model.motors[m].limitBypass = true;
        c.model.motors[m].ignoreHardLimits = true;
    }
    s.failing << QStringLiteral("StopAllMotors");
    RealTimeStopAllMotors(c);
    EXPECT_TRUE(c.ierror);
    for (int m = 1; m <= MAXMOTOR; ++m) {
        EXPECT_FALSE(c.model.motors[m].limitBypass) << m;
        EXPECT_FALSE(c.model.motors[m].ignoreHardLimits) << m;
    }
}

// A round beeps once when its out-of-limits readings hold a value not beeped before: two motors
// out give one beep, a repeat gives none, a changed out-of-limits value beeps again, readings back
// in range do not.
TEST(GetAllPositions, BeepsOnceForEachNewOutOfLimitsReading)
{
    RealTimeBench b;
    // Direct interface: out-of-limits readings are stored without retries, so each motor is read
    // once per round.
    ScriptedBackend& s = b.script(true);
    Context& c = b.c();
    s.readings[1] = 95000;
    s.readings[2] = 96000;  // two motors out: still one beep
    RealTimeGetAllPositions(c);
    ASSERT_FALSE(c.ierror);
    EXPECT_EQ(b.ui->beeps, 1);
    RealTimeGetAllPositions(c);
    EXPECT_EQ(b.ui->beeps, 1);
    s.readings[1] = 95500;
    RealTimeGetAllPositions(c);
    EXPECT_EQ(b.ui->beeps, 2);
    s.readings[1] = 50000;
    s.readings[2] = 50000;
    RealTimeGetAllPositions(c);
    EXPECT_EQ(b.ui->beeps, 2);
    // Crystals in place are read for the spectrometers.
    EXPECT_EQ(c.model.motors[1].crystal, QStringLiteral("PET"));
    EXPECT_EQ(c.model.motors[2].crystal, QStringLiteral("PET"));
    // Four rounds over two spectrometers: 4 x 2 = 8 crystal reads.
    EXPECT_EQ(s.count(QStringLiteral("GetCrystalPosition")), 8);
}

// With MoveAllStageMotorsHardwarePresent the stage axes come from one GetStageMotorPositions and
// only the two spectrometers are read one by one.
TEST(GetAllPositions, StageReadOnceWhenAllAxesMoveTogether)
{
    RealTimeBench b;
    ScriptedBackend& s = b.script();
    Context& c = b.c();
    c.settings.MoveAllStageMotorsHardwarePresent = true;
    s.readings[c.model.yMotor] = 7;
    RealTimeGetAllPositions(c);
    ASSERT_FALSE(c.ierror);
    EXPECT_EQ(s.count(QStringLiteral("GetStageMotorPositions")), 1);
    EXPECT_EQ(s.count(QStringLiteral("GetMotorPosition")), 2);  // the spectrometers
    EXPECT_FLOAT_EQ(c.model.motors[c.model.yMotor].position, 7);
}

// The first failed position read ends the round: no second position read and no crystal reads
// follow.
TEST(GetAllPositions, ReadFailureStopsTheRound)
{
    RealTimeBench b;
    ScriptedBackend& s = b.script();
    s.failing << QStringLiteral("GetMotorPosition");
    RealTimeGetAllPositions(b.c());
    EXPECT_TRUE(b.c().ierror);
    EXPECT_EQ(s.count(QStringLiteral("GetMotorPosition")), 1);
    EXPECT_EQ(s.count(QStringLiteral("GetCrystalPosition")), 0);
}

// CommandPacingInterval 3 makes a single SetMotor yield three times on the bench clock.
TEST(Pacing, YieldsBeforeEachOperation)
{
    RealTimeBench b;
    b.script();
    Context& c = b.c();
    c.settings.CommandPacingInterval = 3;
    const long before = b.clock().yields;
    RealTimeSetMotor(c, 1, 20000);
    EXPECT_EQ(b.clock().yields - before, 3);
}

// While automation runs, a motor read sends the heartbeat mail when one is due: at once the first
// time, then not again until 0.333 days, 0.333 x 86400 = 28771.2 s, have passed.
TEST(Heartbeat, SentWhenDueWhileAutomationRuns)
{
    RealTimeBench b;
    b.script();
    Context& c = b.c();
    QStringList sent;
    // The sender is replaced by a recorder that reports success; entries read "procedure: text".
    c.rt.sendEMail = [&](Context&, const QString& text, const QString& procedure) {
        sent << procedure + QStringLiteral(": ") + text;
        return true;
    };
    c.settings.SMTPServerAddress = QStringLiteral("mail.example");
    c.settings.SMTPAddressTo = QStringLiteral("operator@example");
    RealTimeGetMotorPosition(c, 1);
    EXPECT_TRUE(sent.isEmpty());  // automation not running
    c.flags.automationRunning = true;
    RealTimeGetMotorPosition(c, 1);
    RealTimeGetStageMotorPositions(c);  // not due again yet
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0], QStringLiteral("RealTimeGetMotorPosition: Automation continuing normally, no action required by the user"));
    // One second past the interval, so the next read is due to send again.
    b.clock().advance(0.333 * 86400 + 1);
    RealTimeGetStageMotorPositions(c);
    ASSERT_EQ(sent.size(), 2);
    // The heartbeat names whichever routine sent it.
    EXPECT_TRUE(sent[1].startsWith(QStringLiteral("RealTimeGetStageMotorPositions: ")));
}

}  // namespace

namespace {

// beamOn follows the command, mode 1 off and mode 2 on, even when a stop request cuts the settling
// wait short and ierror is set.
TEST(Faraday, BeamFlagFollowsTheCommandEvenWhenTheWaitIsStopped)
{
    for (int mode : {1, 2}) {
        RealTimeBench b;
        ScriptedBackend& s = b.script();
        Context& c = b.c();
        // Starting from the opposite beam state makes the change visible.
        c.flags.beamOn = mode == 1;
        c.settings.FaradayWaitInTime = c.settings.FaradayWaitOutTime = 2;
        int yields = 0;
        // The tenth yield of the 2 s wait raises a stop request.
        b.clock().onYield = [&] {
            if (++yields == 10) c.flags.stopRequest = true;
        };
        RealTimeFaraday(c, mode);
        EXPECT_TRUE(c.ierror);  // the wait was cut short
        EXPECT_EQ(s.count(QStringLiteral("Faraday %1").arg(mode)), 1);
        EXPECT_EQ(c.flags.beamOn, mode == 2);
    }
}

// The count window's process timer reads the beam state back from process
// flag 1 every second: a settling wait cut short by a stop must not leave the
// previous state there, or the beam would be shown blanked while it is on.
TEST(Faraday, ProcessFlagFollowsTheCommandEvenWhenTheWaitIsStopped)
{
    for (int mode : {1, 2}) {
        RealTimeBench b;
        b.script();
        Context& c = b.c();
        // Process flag 1 starts at the other mode, so a value left over from before would be
        // caught.
        RealtimeProcessFlagsSet(c, 1, mode == 1 ? 2 : 1);
        c.flags.beamOn = mode == 1;
        c.settings.FaradayWaitInTime = c.settings.FaradayWaitOutTime = 2;
        int yields = 0;
        b.clock().onYield = [&] {
            if (++yields == 10) c.flags.stopRequest = true;
        };
        RealTimeFaraday(c, mode);
        EXPECT_TRUE(c.ierror);  // the wait was cut short
        // The hook and the stop request are cleared so the read-back runs without them.
        b.clock().onYield = nullptr;
        c.flags.stopRequest = false;
        EXPECT_TRUE(RealtimeProcessFlagsGet(c, 1, mode)) << mode;
        // The timer turns process flag 1 back into beamOn, which must match the command.
        CountProcessTimer(c);
        EXPECT_EQ(c.flags.beamOn, mode == 2) << mode;
    }
}

// Mode 1 waits FaradayWaitInTime and clears beamOn; mode 2 waits FaradayWaitOutTime and sets it.
TEST(Faraday, WaitsItsSettlingTime)
{
    RealTimeBench b;
    b.script();
    Context& c = b.c();
    c.settings.FaradayWaitInTime = 1.5f;
    c.settings.FaradayWaitOutTime = 0.25f;
    c.flags.debugMode = true;
    double t0 = b.clock().now();
    RealTimeFaraday(c, 1);
    EXPECT_NEAR(b.clock().now() - t0, 1.5, 0.002);
    EXPECT_FALSE(c.flags.beamOn);
    t0 = b.clock().now();
    RealTimeFaraday(c, 2);
    EXPECT_NEAR(b.clock().now() - t0, 0.25, 0.002);
    EXPECT_TRUE(c.flags.beamOn);
    // In debug mode each call logs one line, the two joined by CR LF.
    EXPECT_TRUE(b.logText().contains(QStringLiteral("Inserting faraday or blanking beam\r\nRemoving faraday or unblanking beam")));
}

}  // namespace

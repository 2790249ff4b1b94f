// The HX back end: its arithmetic as tables, and the back end against the
// simulated motion-controller, counter-timer and PHA libraries in-process.
#include "TestSupport.h"
#include "backends/boards/CodeBOARDS.h"
#include "backends/hx/CodeHX.h"
#include "motion/CodeMOVE.h"
#include "realtime/CodeREALTIME.h"
#include "shell/Context.h"
#include "sim/SimInstrument.h"
#include "sim/drivers/SimDrivers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// ---- arithmetic ---------------------------------------------------------------------

TEST(HXArithmetic, MotorToBoardAndAxis)
{
    // Each case is a motor number and the board and axis expected for it. Motors 1 to 8 fill board
    // 0 as axes 1 to 8, and the count starts again on board 1, so motor 13 is axis 5 there.
    struct Case {
        int motor, board, axis;
    };
    for (const Case& k : {Case{1, 0, 1}, Case{8, 0, 8}, Case{9, 1, 1}, Case{13, 1, 5}}) {
        const BoardAxis ba = hx::boardAxis(k.motor);
        EXPECT_EQ(ba.board, k.board) << k.motor;
        EXPECT_EQ(ba.axis, k.axis) << k.motor;
    }
}

// The step functions round half a step up, so a negative half step goes towards zero. For example,
// distanceToSteps(0.55, 10) is 5.5 steps and gives 6, while -0.55 is -5.5 steps and gives -5.
TEST(HXArithmetic, StepConversionsRoundHalfStepsUp)
{
    struct Case {
        double position, offset, stepsPerUnit, steps;
    };
    // Each row is a position, an offset, steps per unit and the expected steps. Steps are counted
    // from the offset, so 12.0 with offset 2.0 at 10 per unit is 100 steps.
    const Case cases[] = {
        {100.0, 0.0, 10.0, 1000.0},   {10.05, 0.0, 10.0, 101.0},  // half a step rounds up
        {10.04, 0.0, 10.0, 100.0},    {12.0, 2.0, 10.0, 100.0},   // the offset is taken off first
        {-1.0, 0.0, 10.0, -10.0},     // -9.5 rounds up too (the whole part is the floor)
        {0.25, 0.0, 1.0, 0.0},        {-20.0, -20.0, 1000.0, 0.0},
    };
    // The return trip only has to land within half a step, which is 0.5 / stepsPerUnit in position
    // units. A position that was rounded to a step still passes this check.
    for (const Case& k : cases) {
        EXPECT_EQ(hx::positionToSteps(k.position, k.offset, k.stepsPerUnit), k.steps) << k.position;
        EXPECT_NEAR(hx::stepsToPosition(k.steps, k.offset, k.stepsPerUnit), k.position, 0.5 / k.stepsPerUnit);
    }
    EXPECT_EQ(hx::distanceToSteps(0.55, 10.0), 6.0);
    // -5.5 steps rounds up to -5, but -5.6 falls below the half step and gives -6.
    EXPECT_EQ(hx::distanceToSteps(-0.55, 10.0), -5.0);
    EXPECT_EQ(hx::distanceToSteps(-0.56, 10.0), -6.0);
}

// A six-position turret moves only one way round. Type 0 turns a backward distance forward, so -3
// becomes 3. Type 1 turns a forward distance backward, so 3 becomes -3. A distance that already
// goes the allowed way is kept as it is.
TEST(HXArithmetic, RotationMovesOneWayRound)
{
    struct Case {
        double distance;
        int type;
        double expected;
    };
    for (const Case& k : {Case{2.0 - 5.0, 0, 3.0}, Case{2.0, 0, 2.0}, Case{5.0 - 2.0, 1, -3.0}, Case{-2.0, 1, -2.0}})
        EXPECT_EQ(hx::rotationDistance(k.distance, 6, k.type), k.expected) << k.distance << " type " << k.type;
}

// The version words here are the ones the simulated library hands out. The expected numbers match
// what the start-up log and its messages print for those words.
TEST(HXArithmetic, VersionsErrorsCodesAndChannels)
{
    EXPECT_DOUBLE_EQ(hx::libraryVersion(0x04000302), 2.3);
    EXPECT_DOUBLE_EQ(hx::driverVersion(0x04000302), 0.4);
    EXPECT_DOUBLE_EQ(hx::libraryVersion(0x00000203), 3.2);
    // Numbers 0, 11 and 16 map to no text at all; IgnoredErrorNumbersPass relies on this to let 11
    // and 16 through start-up. Numbers with no known text get the generic "Unknown MCAPI error"
    // message, both inside the known range (9) and past it (28).
    for (int n : {0, 11, 16}) EXPECT_TRUE(hx::errorText(n).isEmpty()) << n;
    EXPECT_EQ(hx::errorText(1), QStringLiteral("No controller assigned for this ID"));
    EXPECT_EQ(hx::errorText(27), QStringLiteral("Communications port error"));
    EXPECT_EQ(hx::errorText(9), QStringLiteral("Unknown MCAPI error (number= 9)"));
    EXPECT_EQ(hx::errorText(28), QStringLiteral("Unknown MCAPI error (number= 28)"));
    EXPECT_EQ(hx::crystalCode(2, 3), 6);
    EXPECT_EQ(hx::crystalCode(1, 1), 0);
    // Setting the second argument moves the counter channel on by one. Scaler 3 is channel 4 with
    // it and channel 3 without.
    EXPECT_EQ(hx::counterChannel(3, 1), 4);
    EXPECT_EQ(hx::counterChannel(3, 0), 3);
    // Count times keep four significant digits, so 12.34567 becomes 12.35 and 0.123456 becomes
    // 0.1235.
    EXPECT_FLOAT_EQ(hx::roundCountTime(12.34567f), 12.35f);
    EXPECT_FLOAT_EQ(hx::roundCountTime(0.123456f), 0.1235f);
    struct Line {
        int type;
        int faradayCup, faradayBlank, filament, flip3;
    };
    // Each row is an interface type with its expected Faraday cup-in and cup-out lines, its
    // filament line, and the line flipped before moving spectrometer 3.
    for (const Line& k : {Line{1, 3, 1, 2, 7}, Line{8, 9, 9, 9, 3}}) {
        EXPECT_EQ(hx::faradayChannel(k.type, true), k.faradayCup);
        EXPECT_EQ(hx::faradayChannel(k.type, false), k.faradayBlank);
        EXPECT_EQ(hx::filamentChannel(k.type), k.filament);
        EXPECT_EQ(hx::flipChannelBeforeMove(k.type, 3), k.flip3);
    }
}

// With one board, every channel goes to that board, and channel 12 is counter 11. With several
// boards, each board takes five channels. With three boards, channel 12 is board 3, counter 1;
// with two boards, channel 6 opens board 2 at counter 0.
TEST(CounterTimerBoards, ChannelsMapToBoardsAndCounters)
{
    struct Case {
        int boards, channel, board, counter;
    };
    for (const Case& k : {Case{1, 1, 1, 0}, Case{1, 12, 1, 11}, Case{3, 12, 3, 1}, Case{3, 5, 1, 4}, Case{2, 6, 2, 0}}) {
        const CounterAddress a = TCChannelAddress(k.boards, k.channel);
        EXPECT_EQ(a.board, k.board) << k.boards << " boards, channel " << k.channel;
        EXPECT_EQ(a.counter, k.counter) << k.boards << " boards, channel " << k.channel;
    }
    // Only named boards count, so the blank middle name leaves two out of three.
    EXPECT_EQ(TCBoardCount({QStringLiteral("A"), QString(), QStringLiteral("C")}), 2);
}

// ---- against the simulated libraries -------------------------------------------------

// An HX instrument of two spectrometers and four stage motors on the simulated libraries.
struct HXRig {
    // The bench supplies the context, a simulated clock, the log and a recorded user interface.
    TestBench bench;
    Context& c() { return bench.c(); }

    HXRig()
    {
        // The simulated driver options are process-wide and outlive any one rig. They are reset
        // before configuring so that a fault set by an earlier case or test does not leak in.
        // Cases that want a fault set it after the rig is built and before init().
        SimDriverOptionsOf() = SimDriverOptions{};
        configure(2, 4);
    }
    // FillSmallModel builds the given numbers of tunable spectrometers and stage motors.
    void configure(int tunable, int stage)
    {
        FillSmallModel(c(), 0, tunable, stage);
        for (int m = 1; m <= c().model.numberOfMotors(); ++m) {
            MotorRow& r = c().model.motors[size_t(m)];
            // Spectrometer motors work at one step per unit and start at 50000, while stage motors
            // work at 1000 steps per unit and start at 0. A position in a spectrometer test is
            // therefore a step count; for example, 50003 is 3 steps from the start.
            r.stepsPerUnit = c().model.isSpectrometerMotor(m) ? 1.0f : 1000.0f;
            r.position = c().model.isSpectrometerMotor(m) ? 50000.0f : 0.0f;
            r.dcx = {0, 1, 2, 3, 400, 5, 6000, 7};
            r.tolerance = 1;
        }
        // Each tunable scaler gets crystalChangeWait = -1.
        for (int s = 1; s <= tunable; ++s) c().model.scalers[size_t(s)].crystalChangeWait = -1.0f;
        c().model.interfaceType = 1;
        Settings& s = c().settings;
        s.InterfaceType = 1;
        // All three libraries name the in-process simulation. StartUpFaultsEndWithTheirMessage
        // overrides them to cover the missing-library paths.
        s.MotionControllerLibrary = s.CounterTimerLibrary = s.PHALibrary = QStringLiteral("simulated");
        s.CounterTimerType = 0;
        s.CounterTimerbeamChannel = 1;
        // A single counter-timer board is set up. With the beam on channel 1, the two scalers
        // bring it to three channels.
        s.CounterTimerDeviceNames = {QStringLiteral("IOMapper0")};
        s.RealTimeInterval = 0.1f;
        c().flags.interfaceEnabled = true;
        // The simulated clock moves on 0.05 s each time it is asked.
        bench.clock().setStep(0.05);
    }
    bool init()
    {
        RealTimeInitInterface(c());
        // Start-up reports failure only through the error flag, so init() returns its inverse.
        return !c().ierror;
    }
    // The cast throws std::bad_cast if init() installed a back end of another kind.
    HXInterface& hx() { return dynamic_cast<HXInterface&>(*c().rt.backend); }
    std::shared_ptr<SimInstrument> sim() { return SimDriverInstrument(c()); }
    // Polls the status until the motor has stopped (or 2000 polls).
    bool stops(int motor)
    {
        // The loop allows 2000 polls 0.1 s apart, about 200 s of simulated time, before giving up.
        // It ends at once on an error, because a faulted axis never reports that it has stopped.
        for (int i = 0; i < 2000; ++i) {
            bool stopped = false;
            RealTimeGetMotorStatus(c(), motor, stopped);
            if (c().ierror) return false;
            if (stopped) return true;
            bench.clock().advance(0.1);
        }
        return false;
    }
    QString lastMessage() { return bench.ui().lastText(); }
    // The beam counts as blanked if either the blanker is on or the Faraday cup is in.
    bool beamBlanked() { return sim()->blanked() || sim()->faradayIn(); }
};

struct HXBench : ::testing::Test, HXRig {};

TEST_F(HXBench, StartsUpConfiguresEveryAxisAndShutsDown)
{
    ASSERT_TRUE(init()) << lastMessage().toStdString();
    const QString log = bench.logText();
    for (const char* line : {"Initializing Halvorix Interface", "DCX initialization started...", "DCX DLL version number  2.3",
                             "DCX initialization completed", "Halvorix Interface Initialized"})
        EXPECT_TRUE(log.contains(QLatin1String(line))) << line;
    EXPECT_EQ(hx().controllerType(0), 1);
    // Six motors fit on board 0's eight axes, so board 1 reports no controller.
    EXPECT_EQ(hx().controllerType(1), 0);  // six motors: board 1 never opened
    ASSERT_TRUE(c().rt.boards);
    EXPECT_EQ(c().rt.boards->channels, 3);  // two scalers and the beam
    float p = 0.0f;
    // At one step per unit, the 50000 read back is the starting position set by configure().
    RealTimeGetMotorPosition2(c(), 1, p);
    EXPECT_FLOAT_EQ(p, 50000.0f);
    RealTimeFaraday(c(), 1);
    ASSERT_TRUE(beamBlanked());
    RealTimeCloseInterface(c());
    EXPECT_FALSE(c().ierror) << lastMessage().toStdString();
    // Closing the interface does not leave the cup in by itself: the digital lines it switches off
    // at the end leave the cup in.
    EXPECT_TRUE(beamBlanked());  // the digital lines switched off at the end leave the cup in
    EXPECT_TRUE(bench.logText().contains(QStringLiteral("Closing motor controller driver for board  0")));
    EXPECT_FALSE(c().rt.boards);
}

TEST_F(HXBench, NineMotorsUseBoardOneForTheNinth)
{
    // Six spectrometers and four stage motors make ten motors. By the boardAxis mapping, motors 9
    // and 10 are board 1, axes 1 and 2.
    configure(6, 4);
    ASSERT_TRUE(init()) << lastMessage().toStdString();
    EXPECT_EQ(hx().controllerType(1), 1);
    RealTimeMoveMotor(c(), 9, 5.0f);  // Z, board 1 axis 1
    ASSERT_TRUE(stops(9)) << lastMessage().toStdString();
    EXPECT_NEAR(sim()->motorPosition(9), 5.0, 1e-3);
    // The neighbouring motors 8 and 10 stay put, which shows that motor 9 reached only board 1,
    // axis 1.
    EXPECT_NEAR(sim()->motorPosition(8), 0.0, 1e-3);
    EXPECT_NEAR(sim()->motorPosition(10), 0.0, 1e-3);
}

TEST_F(HXBench, MovesThroughTheEngineWithBacklash)
{
    ASSERT_TRUE(init()) << lastMessage().toStdString();
    const int x = c().model.xMotor;
    MoveLoadCurrent(c());
    MoveLoadMotor(c(), x, 10.0f);
    MoveLoadMotor(c(), 1, 60000.0f);
    // The move runs through the engine. It is ticked for up to 5000 rounds until the moving flag
    // drops, and the clock advances 0.1 s between ticks.
    MoveStartMove(c(), true);
    for (int i = 0; i < 5000 && c().flags.moving; ++i) {
        RealTimeTick(c());
        bench.clock().advance(0.1);
    }
    EXPECT_FALSE(c().ierror) << lastMessage().toStdString();
    EXPECT_NEAR(sim()->motorPosition(x), 10.0, 1e-3);
    // On the spectrometer, one unit is one step, so a one-step tolerance is allowed. The stage is
    // checked to a thousandth of a unit.
    EXPECT_NEAR(sim()->motorPosition(1), 60000.0, 1.0);
    EXPECT_NEAR(c().model.motors[size_t(x)].position, 10.0f, 1e-3f);
}

TEST_F(HXBench, MotorFaultsSwitchTheAxisOffBlankTheBeamAndSaySo)
{
    struct Case {
        const char* name;
        std::function<void(HXRig&)> arrange;
        float target;
        QString message;
    };
    // Each case gives a name, an arrangement of the simulation, a target and the message expected.
    // The limit-switch case needs no arrangement because 99000 lies past the simulated travel.
    const Case cases[] = {
        {"limit switch", [](HXRig&) {}, 99000.0f, QStringLiteral("Motor limit switch tripped on motor  1")},
        {"following error", [](HXRig&) { SimDriverOptionsOf().followingErrorMotor = 1; }, 60000.0f,
         QStringLiteral("Following error on motor  1")},
        // A motor that lags on a move towards smaller positions lags as much.
        {"following error, reverse", [](HXRig&) { SimDriverOptionsOf().followingErrorMotor = 1; }, 40000.0f,
         QStringLiteral("Following error on motor  1")},
        {"one step short",
         [](HXRig& b) {
             SimDriverOptionsOf().stallMotor = 1;
             // With a zero tolerance, a motor that stalls one step short never counts as arrived,
             // so the poll ends in a time-out.
             b.c().model.motors[1].tolerance = 0;
         },
         60000.0f,
         QStringLiteral("Time out error on motor  1")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case gets a fresh rig, so any fault set by an earlier case is reset by the
        // constructor.
        HXRig b;
        k.arrange(b);
        ASSERT_TRUE(b.init()) << b.lastMessage().toStdString();
        b.hx().HXMoveMotor(b.c(), 1, k.target);  // the layer's limit check is bypassed on purpose
        ASSERT_FALSE(b.c().ierror);
        EXPECT_FALSE(b.stops(1));
        EXPECT_TRUE(b.c().ierror);
        EXPECT_EQ(b.lastMessage(), k.message);
        EXPECT_TRUE(b.beamBlanked());
        double target = 0, actual = 0;
        // The target and actual values are read only to show the call still works on an axis that
        // has been switched off.
        b.hx().HXGetTargetActualDifference(b.c(), 1, target, actual);
        EXPECT_TRUE(b.hx().HXGetTrajectoryComplete(b.c(), 1));  // the axis is off: nothing runs on
    }
}

TEST_F(HXBench, MoveBelowTheToleranceSendsNothingAndFinishesAtOnce)
{
    ASSERT_TRUE(init());
    c().model.motors[1].tolerance = 5;
    // 50003 is 3 steps from 50000, which is within the tolerance of 5, so the sim motor never
    // starts and the status reads stopped at once.
    hx().HXMoveMotor(c(), 1, 50003.0f);
    EXPECT_FALSE(sim()->motorMoving(1));
    bool stopped = false;
    RealTimeGetMotorStatus(c(), 1, stopped);
    EXPECT_TRUE(stopped);
}

TEST_F(HXBench, VelocityModeRunsStopsAndReportsFinished)
{
    c().settings.JoyStickType = 1;
    // The version word has to be set before init(), because init() checks the version when
    // JoyStickType asks for velocity mode.
    SimDriverOptionsOf().versionWord = 0x00000203;  // 3.2: velocity mode supported
    ASSERT_TRUE(init()) << lastMessage().toStdString();
    const int x = c().model.xMotor;
    hx().HXSetOperatingMode(c(), x, 1);
    EXPECT_EQ(hx().HXGetOperatingMode(c(), x), 1);
    // After one simulated second at -500, the stage has moved below 0.
    hx().HXSetVelocity(c(), x, -500.0f);
    bench.clock().advance(1.0);
    const double moved = sim()->motorPosition(x);
    EXPECT_LT(moved, 0.0);
    bool stopped = false;
    hx().HXGetMotorStatus(c(), x, stopped);
    EXPECT_TRUE(stopped);  // velocity mode has no target
    // Once paused, the stage holds its position while the clock moves on another second.
    hx().HXPauseMotor(c(), x, true, 100.0f);
    const double paused = sim()->motorPosition(x);
    bench.clock().advance(1.0);
    EXPECT_DOUBLE_EQ(sim()->motorPosition(x), paused);
    hx().HXSetOperatingMode(c(), x, 0);
    EXPECT_EQ(hx().HXGetOperatingMode(c(), x), 0);
}

TEST_F(HXBench, VelocityModeNeedsLibraryVersion32)
{
    c().settings.JoyStickType = 1;
    // With the default version word (2.3 in the start-up log), asking for velocity mode fails
    // init().
    EXPECT_FALSE(init());
    EXPECT_TRUE(lastMessage().startsWith(QStringLiteral("DCX DLL version number  2.3 of the MCAPI driver does not support")))
        << lastMessage().toStdString();
}

TEST_F(HXBench, CountsOnSeveralBoardsWithAndWithoutTheBeamChannel)
{
    // The case is run with the beam on channel 1 and with no beam channel. Both times there are
    // two board names, so counters spread over both boards.
    for (int beam : {1, 0}) {
        SCOPED_TRACE(beam);
        HXRig b;
        b.configure(4, 4);
        b.c().settings.CounterTimerbeamChannel = beam;
        b.c().settings.CounterTimerDeviceNames = {QStringLiteral("IOMapper0"), QStringLiteral("IOMapper7")};
        ASSERT_TRUE(b.init()) << b.lastMessage().toStdString();
        EXPECT_EQ(b.c().rt.boards->boardCount, 2);
        // Scaler 4 is channel 5 (board 1, counter 4), or channel 5 after the beam's channel 1 (board 2, counter 0).
        HXInterface& h = b.hx();
        h.HXStartCounts(b.c(), 4, 2.0f, 0);
        ASSERT_FALSE(b.c().ierror) << b.lastMessage().toStdString();
        EXPECT_TRUE(b.sim()->counting(4));
        EXPECT_FALSE(b.sim()->counting(3));
        float counts = 0, time = 0;
        // Counts are not ready before the count time has run. The clock then goes 0.5 s past the 2
        // s count, and the reported time is 2 s, not 2.5 s.
        EXPECT_FALSE(h.HXGetCounts(b.c(), 4, counts, time));
        b.bench.clock().advance(2.5);
        EXPECT_TRUE(h.HXGetCounts(b.c(), 4, counts, time));
        EXPECT_NEAR(time, 2.0f, 1e-3f);
        // The counts reported are the simulated counts truncated to a whole number.
        EXPECT_EQ(counts, float(std::floor(b.sim()->counts(4))));
        if (beam == 1) {
            // A maximum count finishes the count before its time (the beam counts fast).
            TCStartTimerCounter(b.c(), 1, 100.0f, 10);
            b.bench.clock().advance(1.0);
            EXPECT_TRUE(TCReadTimerCounter(b.c(), 1, counts, time));
            EXPECT_GE(counts, 10.0f);
            EXPECT_LT(time, 100.0f);
        }
    }
}

TEST_F(HXBench, BeamChannelIntegratesTheCupCurrent)
{
    c().settings.FaradayCountsToCurrentFactor = 100.0f;
    ASSERT_TRUE(init());
    HXInterface& h = hx();
    h.HXFaraday(c(), 1);
    h.HXStartFaraday(c(), 1.0f);
    float counts = 0, time = 0;
    bench.clock().advance(1.5);
    EXPECT_TRUE(h.HXGetFaraday(c(), counts, time));
    EXPECT_NEAR(time, 1.0f, 1e-3f);
    // The counts over the integration time, divided by the factor of 100, should match the
    // simulated cup current to within 5%.
    EXPECT_NEAR(counts / 100.0f / time, sim()->beamCurrent(), 0.05 * sim()->beamCurrent());
}

TEST_F(HXBench, PHASettingsReachTheBoardsWithTheirFactors)
{
    Settings& s = c().settings;
    s.PHAHardwarePresent = s.PHAGainBiasPresent = true;
    c().model.scalers[2].phaWindowFactor = 2.0f;
    c().model.scalers[2].phaBiasFactor = 100.0f;
    ASSERT_TRUE(init()) << lastMessage().toStdString();
    // The baseline and gain go through unchanged, while the window and bias are scaled by the
    // scaler's own factors. For example, a window of 3 × 2 is 6, and a bias of 17 × 100 is 1700.
    hx().HXSetPHAParameters(c(), 2, 1.5f, 3.0f, 16.0f, 17.0f, 0, 0.0f);
    ASSERT_FALSE(c().ierror) << lastMessage().toStdString();
    const SimPha& p = sim()->pha(2);
    EXPECT_DOUBLE_EQ(p.baseline, 1.5);
    EXPECT_DOUBLE_EQ(p.window, 6.0);
    EXPECT_DOUBLE_EQ(p.gain, 16.0);
    EXPECT_DOUBLE_EQ(p.bias, 1700.0);
    // The rig has only two scalers, so scaler 10 is refused with a message.
    PHASetPHAHardware(c(), 10, 1.0f, 1.0f);
    EXPECT_EQ(lastMessage(), QStringLiteral("Scaler number is out of range"));
}

TEST_F(HXBench, CrystalChangeSendsItsCodeAndAFlipBlocksMoves)
{
    ASSERT_TRUE(init());
    ASSERT_EQ(sim()->crystal(2), QStringLiteral("LIF"));
    // The simulation starts on LIF. The flip stays in progress until the clock moves on, and the
    // checks up to the 10 s advance run while it is still going.
    hx().HXChangeCrystal(c(), 2, QStringLiteral("PET"));  // position 2 of spectrometer 2: code 5
    ASSERT_FALSE(c().ierror) << lastMessage().toStdString();
    EXPECT_TRUE(sim()->crystalChanging(2));
    EXPECT_FALSE(hx().HXGetCrystalStatus(c(), 2));
    // A move asked for during the flip is refused, the reason is shown, and the beam is blanked.
    hx().HXMoveMotor(c(), 2, 40000.0f);
    EXPECT_EQ(lastMessage(), QStringLiteral("Cannot move spectrometer  2 because a crystal flip is in progress"));
    EXPECT_TRUE(beamBlanked());
    bench.clock().advance(10.0);
    EXPECT_TRUE(hx().HXGetCrystalStatus(c(), 2));
    EXPECT_EQ(sim()->crystal(2), QStringLiteral("PET"));
    // TAP is not one of spectrometer 1's crystals in the simulation, so it is refused by name.
    hx().HXChangeCrystal(c(), 1, QStringLiteral("TAP"));
    EXPECT_EQ(lastMessage(), QStringLiteral("Crystal TAP is not valid for spectrometer  1"));
}

TEST_F(HXBench, StartUpFaultsEndWithTheirMessage)
{
    struct Case {
        const char* name;
        std::function<void(Context&)> arrange;
        QString message;  // the start of it
    };
    // Each case breaks one start-up stage, from loading the motion library to opening the PHA
    // device, and expects the message to begin with the stated text. A case that changes the
    // settings uses the context, while a driver fault goes through the shared options.
    const Case cases[] = {
        {"no library", [](Context& c) { c.settings.MotionControllerLibrary = QStringLiteral("/nonexistent/libmcapi.so"); },
         QStringLiteral("The motion controller driver library \"/nonexistent/libmcapi.so\" does not exist")},
        {"negative handle", [](Context&) { SimDriverOptionsOf().openHandle = -1; },
         QStringLiteral("Unable to load DCX motor controller device driver for board  0")},
        {"old library", [](Context&) { SimDriverOptionsOf().versionWord = 0x00000901; },
         QStringLiteral("DCX DLL version number  1.9 is installed.")},
        {"controller type", [](Context&) { SimDriverOptionsOf().controllerType = 3; },
         QStringLiteral("PC-100 or PCI-100 DCX motor controller type not found for DCX board  0")},
        {"module type", [](Context&) { SimDriverOptionsOf().moduleType = 2; },
         QStringLiteral("Incorrect module type on board  0 module number  1")},
        {"motor error", [](Context&) { SimDriverOptionsOf().motorErrorMotor = 2; },
         QStringLiteral("Motor error returned from motor  2")},
        {"MCAPI error", [](Context&) { SimDriverOptionsOf().pendingError = 9; },
         QStringLiteral("Unknown MCAPI error (number= 9)")},
        {"zero counter handle", [](Context&) { SimDriverOptionsOf().counterOpenHandle = 0; },
         QStringLiteral("Zero handle returned from DCC20AX_Open")},
        {"counter error number", [](Context&) { SimDriverOptionsOf().counterOpenHandle = -7; },
         QStringLiteral("Error returned from DCC20AX_Open, (error number -7).")},
        {"counter library", [](Context& c) { c.settings.CounterTimerLibrary.clear(); },
         QStringLiteral("No counter-timer driver library is named in the settings")},
        {"blank board name", [](Context& c) { c.settings.CounterTimerDeviceNames = {QStringLiteral("A"), QString(), QStringLiteral("C")}; },
         QStringLiteral("No device name was specified for device board number 2")},
        {"PHA handle", [](Context& c) { c.settings.PHAHardwarePresent = true; SimDriverOptionsOf().phaOpenHandle = -1; },
         QStringLiteral("Invalid handle returned from PHA device driver")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        HXRig b;
        k.arrange(b.c());
        EXPECT_FALSE(b.init());
        EXPECT_TRUE(b.lastMessage().startsWith(k.message)) << b.lastMessage().toStdString();
        // The boards open before the interface says it is initialized.
        EXPECT_FALSE(b.bench.logText().contains(QStringLiteral("Halvorix Interface Initialized")));
    }
}

TEST_F(HXBench, DebugModeShowsTheFollowingErrorDataOnlyWhenAMotorLags)
{
    c().flags.debugMode = true;
    ASSERT_TRUE(init()) << lastMessage().toStdString();
    // boxes counts the recorded prompts titled HXGetMotorFollowingError. That title marks the
    // debug display of following-error data.
    auto boxes = [&] {
        int n = 0;
        for (const auto& p : bench.ui().prompts)
            if (p.title == QLatin1String("HXGetMotorFollowingError")) ++n;
        return n;
    };
    // A healthy move, polled until it ends: no box, and the beam stays as it was.
    RealTimeMoveMotor(c(), 1, 60000.0f);
    ASSERT_TRUE(stops(1)) << lastMessage().toStdString();
    EXPECT_EQ(boxes(), 0);
    EXPECT_FALSE(beamBlanked());

    // A motor that lags: the data once, then the failure; the motor-error bit
    // the controller raised was cleared on the way.
    SimDriverOptionsOf().followingErrorMotor = 1;
    RealTimeMoveMotor(c(), 1, 45000.0f);
    ASSERT_FALSE(c().ierror) << lastMessage().toStdString();
    EXPECT_FALSE(stops(1));
    EXPECT_EQ(boxes(), 1);
    EXPECT_EQ(lastMessage(), QStringLiteral("Following error on motor  1"));
    EXPECT_TRUE(beamBlanked());
    // The motor-error bit the controller raised has already been cleared by the time the failure
    // is reported.
    EXPECT_FALSE(hx().motorErrorBit(c(), 1));
    bool found = false;
    for (const auto& p : bench.ui().prompts)
        found = found || p.text.startsWith(QStringLiteral("Following error data on motor:  1\nBoard #     0\nMotor #     1"));
    EXPECT_TRUE(found);
}

TEST_F(HXBench, IgnoredErrorNumbersPass)
{
    for (int n : {11, 16}) {
        HXRig b;
        // The pending error is set after the rig's constructor has reset the options, so init()
        // meets it. Numbers 11 and 16 still let start-up succeed.
        SimDriverOptionsOf().pendingError = n;
        EXPECT_TRUE(b.init()) << n << b.lastMessage().toStdString();
    }
}

TEST_F(HXBench, ANegativeElapsedTimeEndsTheCountAndBlanksTheBeam)
{
    ASSERT_TRUE(init());
    hx().HXStartCounts(c(), 1, 1.0f, 0);
    // The fault is set after the count has started, so the start succeeds and only the read sees
    // the negative elapsed time.
    SimDriverOptionsOf().negativeElapsed = true;
    float counts = 0, time = 0;
    hx().HXGetCounts(c(), 1, counts, time);
    EXPECT_TRUE(c().ierror);
    EXPECT_EQ(lastMessage(), QStringLiteral("Negative elapsed time from DCC20AX_ReadElapsedTime"));
    EXPECT_TRUE(beamBlanked());
}

}  // namespace

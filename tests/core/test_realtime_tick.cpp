// Interface start-up and shut-down, the default state, the status window's
// operations and the position timer's tick.
#include "RealTimeBench.h"
#include "realtime/CodeDEMO.h"
#include "realtime/PositionTimer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {

// Window hooks that write into the journal.
struct JournalWindows : IWindows {
    // Keeps a reference to the journal rather than a copy, so the journal must outlive this hook
    // object once it is handed to the context.
    explicit JournalWindows(QStringList& j) : journal(j) {}
    void statusShow(const QString& text) override { journal.append(QStringLiteral("status show: ") + text); }
    void statusHide() override { journal.append(QStringLiteral("status hide")); }
    // Shared with the bench, so window calls and backend calls can be ordered against each other
    // in one list.
    QStringList& journal;
};

// ---- start-up ------------------------------------------------------------------------------

TEST(InitInterface, DemonstrationOpensBehindTheStatusWindow)
{
    RealTimeBench b;
    Context& c = b.c();
    c.setWindows(std::make_shared<JournalWindows>(b.journal));
    // Start-up can only succeed if this flag is cleared; otherwise the pause would end in failure
    // as in the stop test below.
    c.flags.stopRequest = true;  // showing the status window clears it
    // The bench clock is simulated, so the check below can ask for a pause of one second within 2
    // ms without the test taking that long.
    const double t0 = b.clock().now();
    RealTimeInitInterface(c);
    ASSERT_FALSE(c.ierror);
    // ASSERT so the dereference on the next line never runs on a null backend.
    ASSERT_NE(dynamic_cast<DemoInterface*>(RealTimeBackend(c)), nullptr);
    EXPECT_TRUE(dynamic_cast<DemoInterface*>(RealTimeBackend(c))->initialized);
    EXPECT_EQ(b.journal, (QStringList{QStringLiteral(
                                          "status show: Please wait while Demonstration (Internal) interface is initialized..."),
                                      QStringLiteral("status hide")}));
    EXPECT_NEAR(b.clock().now() - t0, 1.0, 0.002);
    EXPECT_FALSE(c.rt.statusVisible);
}

TEST(InitInterface, ResetsCountingAndBeamState)
{
    RealTimeBench b;
    Context& c = b.c();
    // Installs a scripted, directly attached backend; the resets below must happen however the
    // backend answers.
    b.script(true);
    // The three fields are lastCounts, lastCountTime and complete, as the checks below read them;
    // all three start away from their reset values.
    c.rt.counting[3] = ScalerCounting{12, 3, false};
    c.rt.faraday.done = true;
    c.rt.faraday.reading = 5;
    c.rt.absorbed.startPending = false;
    RealTimeInitInterface(c);
    ASSERT_FALSE(c.ierror);
    EXPECT_FLOAT_EQ(c.rt.counting[3].lastCounts, 0);
    EXPECT_FLOAT_EQ(c.rt.counting[3].lastCountTime, 0);
    EXPECT_TRUE(c.rt.counting[3].complete);
    EXPECT_FALSE(c.rt.faraday.done);
    EXPECT_FLOAT_EQ(c.rt.faraday.reading, 0);
    EXPECT_TRUE(c.rt.absorbed.startPending);
    // Index 0 means the backend's InitInterface is the first call the bench records.
    EXPECT_EQ(b.indexOf(QStringLiteral("InitInterface")), 0);
}

// One start-up case: the interfaceType and board type to set, and the interface name the failure
// message must contain.
struct MissingCase {
    int type;
    int board;
    const char* name;
};

class MissingBackEnd : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MissingBackEnd, StartUpEndsNamingTheInterface)
{
    RealTimeBench b;
    Context& c = b.c();
    // The type selects the backend; no scripted backend is installed here.
    c.model.interfaceType = GetParam().type;
    c.settings.SX50InterfaceBoardType = GetParam().board;
    RealTimeInitInterface(c);
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(RealTimeBackend(c), nullptr);
    ASSERT_EQ(b.ui->prompts.size(), 1);
    EXPECT_EQ(b.ui->prompts[0].title, QStringLiteral("RealTimeInitInterface"));
    // For the only case given, %1 and %2 expand to "The Unknown interface (InterfaceType 9) is not
    // available...".
    EXPECT_EQ(b.ui->prompts[0].text, QStringLiteral("The %1 interface (InterfaceType %2) is not available in this version of Telvoran")
                                         .arg(QString::fromLatin1(GetParam().name))
                                         .arg(GetParam().type));
}

// Type 9 with board 0 has no backend.
INSTANTIATE_TEST_SUITE_P(Types, MissingBackEnd,
                         ::testing::Values(MissingCase{9, 0, "Unknown"}));  // every known type starts

TEST(InitInterface, StopDuringThePauseClosesTheWindowAndFails)
{
    RealTimeBench b;
    Context& c = b.c();
    ScriptedBackend& s = b.script();
    c.setWindows(std::make_shared<JournalWindows>(b.journal));
    int yields = 0;
    // The clock yields while start-up waits; on the 50th yield, still inside the pause, a stop is
    // requested.
    b.clock().onYield = [&] {
        if (++yields == 50) c.flags.stopRequest = true;
    };
    RealTimeInitInterface(c);
    EXPECT_TRUE(c.ierror);
    // The pause runs before the backend is started, so a stop there means the backend is never
    // called.
    EXPECT_EQ(s.count(QStringLiteral("InitInterface")), 0);
    EXPECT_EQ(b.journal.last(), QStringLiteral("status hide"));
}

TEST(InitInterface, BackEndFailureEndsStartUpWithItsOwnMessage)
{
    RealTimeBench b;
    ScriptedBackend& s = b.script();
    // Names listed in failing make that scripted call report an error.
    s.failing << QStringLiteral("InitInterface");
    RealTimeInitInterface(b.c());
    EXPECT_TRUE(b.c().ierror);
    // InitInterface must be called once while the interface is marked busy, and the next check
    // shows the busy flag is cleared again after the failure.
    EXPECT_EQ(s.busyCalls[QStringLiteral("InitInterface")], 1);
    EXPECT_FALSE(b.c().flags.interfaceBusy);
    ASSERT_EQ(b.ui->prompts.size(), 1);
    // The prompt title is the scripted backend's own, not RealTimeInitInterface, so the backend's
    // message is what the user sees.
    EXPECT_EQ(b.ui->prompts[0].title, QStringLiteral("ScriptInitInterface"));
}

TEST(DefaultState, ReadsPositionsThenSetsTheBeam)
{
    // Both beam settings are run; beamOn starts equal to blank so the call must flip it to prove
    // it sets the beam.
    for (bool blank : {true, false}) {
        RealTimeBench b;
        Context& c = b.c();
        ScriptedBackend& s = b.script();
        c.setWindows(std::make_shared<JournalWindows>(b.journal));
        c.settings.DefaultBlankBeamFlag = blank;
        c.flags.beamOn = blank;
        // Motor 1 answers 33333, which must land in the model.
        s.readings[1] = 33333;
        RealTimeSetDefaultState(c);
        ASSERT_FALSE(c.ierror);
        EXPECT_FLOAT_EQ(c.model.motors[1].position, 33333);
        EXPECT_EQ(c.flags.beamOn, !blank);
        EXPECT_EQ(b.journal.first(), QStringLiteral("status show: Setting default instrument state..."));
        EXPECT_EQ(b.journal.last(), QStringLiteral("status hide"));
        // The Faraday argument is 1 when blanking and 2 otherwise, and every position read must
        // come before it.
        EXPECT_LT(b.indexOf(QStringLiteral("GetMotorPosition")),
                  b.indexOf(QStringLiteral("Faraday %1").arg(blank ? 1 : 2)));
    }
}

TEST(DefaultState, FailingReadKeepsTheStatusWindowAndFails)
{
    RealTimeBench b;
    Context& c = b.c();
    ScriptedBackend& s = b.script();
    c.setWindows(std::make_shared<JournalWindows>(b.journal));
    s.failing << QStringLiteral("GetMotorPosition");
    RealTimeSetDefaultState(c);
    EXPECT_TRUE(c.ierror);
    // After a failed read the window is left showing, with no hide in the journal.
    EXPECT_EQ(b.journal.filter(QStringLiteral("status hide")).size(), 0);
}

TEST(CloseInterface, CallsTheBackEnd)
{
    RealTimeBench b;
    ScriptedBackend& s = b.script();
    RealTimeCloseInterface(b.c());
    EXPECT_FALSE(b.c().ierror);
    EXPECT_EQ(s.count(QStringLiteral("CloseInterface")), 1);
    // This second bench has no backend, so closing must be a no-op without an error.
    RealTimeBench none;  // nothing opened, nothing to close
    RealTimeCloseInterface(none.c());
    EXPECT_FALSE(none.c().ierror);
}

TEST(NoInterface, OperationsBeforeStartUpReportInsteadOfCrashing)
{
    RealTimeBench b;
    // No start-up has run, so no backend exists; the move must fail with a prompt.
    RealTimeMoveMotor(b.c(), 1, 40000);
    EXPECT_TRUE(b.c().ierror);
    ASSERT_FALSE(b.ui->prompts.isEmpty());
    EXPECT_EQ(b.ui->prompts.last().text, QStringLiteral("The instrument interface is not initialized"));
}

// ---- status window operations -------------------------------------------------------------------

TEST(StatusWindow, CancelAsksOnlyWhileAutomationRuns)
{
    RealTimeBench b;
    Context& c = b.c();
    // Nothing is automated, so cancelling sets the stop flag at once without asking.
    RealTimeStatusCancel(c);
    EXPECT_TRUE(c.flags.stopRequest);
    EXPECT_TRUE(b.ui->prompts.isEmpty());

    c.flags.stopRequest = false;
    c.flags.automationRunning = true;
    c.flags.interfaceBusy = true;
    c.flags.paused = true;
    // The next prompt is answered with No; the flags set above must all survive that answer.
    b.ui->queue(QStringLiteral("No"));
    RealTimeStatusCancel(c);
    EXPECT_FALSE(c.flags.stopRequest);
    EXPECT_TRUE(c.flags.interfaceBusy);
    EXPECT_TRUE(c.flags.paused);
    ASSERT_EQ(b.ui->prompts.size(), 1);
    EXPECT_EQ(b.ui->prompts[0].text, QStringLiteral("Are you sure you want to cancel the current automation action?"));
    EXPECT_EQ(b.ui->prompts[0].title, QStringLiteral("Cancel Automation"));
    // Yes/No buttons with No as the default.
    EXPECT_EQ(Mb::buttons(b.ui->prompts[0].style), Mb::YesNo);
    EXPECT_EQ(Mb::defaultAnswer(b.ui->prompts[0].style), Mb::IdNo);

    // Answering Yes sets the stop flag and also clears busy and paused, so the stop can proceed.
    b.ui->queue(QStringLiteral("Yes"));
    RealTimeStatusCancel(c);
    EXPECT_TRUE(c.flags.stopRequest);
    EXPECT_FALSE(c.flags.interfaceBusy);
    EXPECT_FALSE(c.flags.paused);
}

TEST(StatusWindow, ClosingWhileSomethingRunsAsks)
{
    RealTimeBench b;
    Context& c = b.c();
    // With no activity flag set, closing returns true without a prompt.
    EXPECT_TRUE(RealTimeStatusQueryClose(c));  // idle: closes without a question
    EXPECT_TRUE(b.ui->prompts.isEmpty());
    c.flags.counting = true;
    // Two queued answers: the first close is refused, the second is accepted and requests a stop.
    b.ui->queue(QStringList{QStringLiteral("No"), QStringLiteral("Yes")});
    EXPECT_FALSE(RealTimeStatusQueryClose(c));
    EXPECT_FALSE(c.flags.stopRequest);
    EXPECT_TRUE(RealTimeStatusQueryClose(c));
    EXPECT_TRUE(c.flags.stopRequest);
}

// ---- the position timer's tick ----------------------------------------------------------------------

struct TickBench : RealTimeBench {
    TickBench()
    {
        // Counts every displayRefresh signal the context emits during a tick.
        QObject::connect(ctx.get(), &Context::displayRefresh, [this] { ++refreshes; });
        for (int i = 0; i < AcqKinds; ++i) {
            ctx->rt.activities[i].step = [this, i](Context& c) {
                journal.append(QStringLiteral("step %1").arg(i));
                // Setting ierror here makes that activity's step fail.
                if (failStep == i) c.ierror = true;
            };
            ctx->rt.activities[i].stop = [this, i](Context&) { journal.append(QStringLiteral("stop %1").arg(i)); };
        }
    }
    int refreshes = 0;
    // -1 matches no activity, so no step fails unless a test sets it.
    int failStep = -1;
};

TEST(Tick, DoesNothingWhileDisabledBusyOrPaused)
{
    // Cases 0, 1 and 2 disable the interface, mark it busy and pause it; each must block a tick
    // even with a move and a stop pending.
    for (int which = 0; which < 3; ++which) {
        TickBench b;
        b.script(true);
        Context& c = b.c();
        c.flags.moving = true;
        c.flags.stopRequest = true;
        if (which == 0) c.flags.interfaceEnabled = false;
        if (which == 1) c.flags.interfaceBusy = true;
        if (which == 2) c.flags.paused = true;
        RealTimeTick(c);
        EXPECT_TRUE(b.journal.isEmpty()) << which;
        EXPECT_EQ(b.refreshes, 0);
    }
}

TEST(Tick, RunsTheFirstActivityInOrder)
{
    struct Case {
        std::array<bool, AcqKinds> running;
        int expected;
    };
    // Flags are in the order moving, peaking, counting, wavescan, calibrating, phaScanning, with
    // missing trailing entries false; the first set flag in that order wins, e.g. row two sets
    // peaking and counting and only peaking steps.
    const Case cases[] = {{{true, true, true, true, true}, AcqMoving},
                          {{false, true, true, false, false}, AcqPeaking},
                          {{false, false, true, true, true}, AcqCounting},
                          {{false, false, false, true, true}, AcqWavescan},
                          {{false, false, false, false, true, true}, AcqCalibrating},
                          {{false, false, false, false, false, true}, AcqPHAScan}};
    for (const Case& k : cases) {
        TickBench b;
        ScriptedBackend& s = b.script(true);
        Context& c = b.c();
        c.flags.moving = k.running[0];
        c.flags.peaking = k.running[1];
        c.flags.counting = k.running[2];
        c.flags.wavescan = k.running[3];
        c.flags.calibrating = k.running[4];
        c.flags.phaScanning = k.running[5];
        RealTimeTick(c);
        EXPECT_EQ(b.journal, QStringList{QStringLiteral("step %1").arg(k.expected)});
        // Position reads happen only on idle ticks, not on ticks that step an activity.
        EXPECT_EQ(s.count(QStringLiteral("GetMotorPosition")), 0);  // no idle reads while busy with an activity
        // A tick that steps an activity must still refresh the display exactly once.
        EXPECT_EQ(b.refreshes, 1);
    }
}

TEST(Tick, StopRoutineAfterAFailedStepOrAStopRequest)
{
    {
        TickBench b;
        b.script(true);
        b.c().flags.counting = true;
        // AcqCounting is step 2 in the journal; its failure must be followed by its own stop
        // routine in the same tick.
        b.failStep = AcqCounting;
        RealTimeTick(b.c());
        EXPECT_EQ(b.journal, (QStringList{QStringLiteral("step 2"), QStringLiteral("stop 2")}));
    }
    {
        TickBench b;
        b.script(true);
        b.c().flags.wavescan = true;
        // A stop request has the same effect as a failed step: the step runs, then its stop
        // routine.
        b.c().flags.stopRequest = true;
        RealTimeTick(b.c());
        EXPECT_EQ(b.journal, (QStringList{QStringLiteral("step 3"), QStringLiteral("stop 3")}));
    }
}

TEST(Tick, IdleReadsAllPositionsOnlyOnDirectlyAttachedInterfaces)
{
    for (bool direct : {true, false}) {
        TickBench b;
        // script(direct) selects a directly attached or a remote backend.
        ScriptedBackend& s = b.script(direct);
        s.readings[1] = 44444;
        RealTimeTick(b.c());
        EXPECT_EQ(s.count(QStringLiteral("GetMotorPosition")), direct ? b.c().model.numberOfMotors() : 0);
        // 50000 is the bench's starting position, which must stay unchanged when no reads are
        // made.
        EXPECT_FLOAT_EQ(b.c().model.motors[1].position, direct ? 44444 : 50000);
        EXPECT_EQ(b.refreshes, 1);
    }
}

TEST(Tick, IdleStopRequestStopsMovesAndCounts)
{
    TickBench b;
    b.script(true);
    b.c().flags.stopRequest = true;
    RealTimeTick(b.c());
    // With nothing running, a stop request calls the moving routine (0) and then the counting
    // routine (2); only the first two entries are checked.
    EXPECT_EQ(b.journal.mid(0, 2), (QStringList{QStringLiteral("stop 0"), QStringLiteral("stop 2")}));
}

TEST(Tick, IdleStopWithoutAMoveEngineStopsTheMotors)
{
    // A plain bench installs no activity routines, so the idle stop must go to the backend itself.
    RealTimeBench b;
    ScriptedBackend& s = b.script(true);
    Context& c = b.c();
    c.model.motors[1].limitBypass = true;
    c.ierror = true;  // left by a failed operation
    // The pending error alone triggers StopAllMotors and clears motor 1's limit bypass.
    RealTimeTick(c);
    EXPECT_EQ(s.count(QStringLiteral("StopAllMotors")), 1);
    EXPECT_FALSE(c.model.motors[1].limitBypass);
    c.flags.stopRequest = true;
    RealTimeTick(c);
    EXPECT_EQ(s.count(QStringLiteral("StopAllMotors")), 2);
    // The stop request is consumed by the tick that handles it.
    EXPECT_FALSE(c.flags.stopRequest);
    RealTimeTick(c);  // nothing pending any more
    // The first tick must also have consumed the error flag, since no third stop call is made.
    EXPECT_EQ(s.count(QStringLiteral("StopAllMotors")), 2);
}

TEST(Tick, DemonstrationMoveArrivesUnderIdleTicks)
{
    // A move without a move engine: the idle ticks read the demonstration motors,
    // so the motor travels one interval per tick.
    RealTimeBench b;
    Context& c = b.c();
    RealTimeInitInterface(c);
    auto* demo = dynamic_cast<DemoInterface*>(RealTimeBackend(c));
    ASSERT_NE(demo, nullptr);
    // A fixed random value keeps the demonstration motor's travel the same on every run.
    demo->setRandom([] { return 0.5; });
    c.settings.RealTimeInterval = 0.5f;  // (90000 - 10000) * 0.5 / 25 = 1600 per tick
    // From 50000 to 58000 is 8000 counts, five ticks of 1600.
    RealTimeMoveMotor(c, 1, 58000);
    for (int i = 0; i < 4; ++i) RealTimeTick(c);
    // After four ticks: 50000 + 4 × 1600 = 56400.
    EXPECT_FLOAT_EQ(c.model.motors[1].position, 56400);
    for (int i = 0; i < 2; ++i) RealTimeTick(c);
    // The fifth tick reaches 58000 exactly, and the sixth must leave the motor there.
    EXPECT_FLOAT_EQ(c.model.motors[1].position, 58000);
}

TEST(PositionTimer, IntervalRoundedDownToMilliseconds)
{
    struct Case {
        float seconds;
        int ms;
    };
    // 1.9999 s must give 1999, not 2000, so the value is cut, not rounded; 0.2f and 0.7f, which
    // are not exact in binary, must still give 200 and 700.
    for (const Case k : {Case{0.2f, 200}, Case{0.7f, 700}, Case{0.2501f, 250}, Case{1.9999f, 1999}}) {
        RealTimeBench b;
        b.c().settings.RealTimeInterval = k.seconds;
        RealTimeStartPositionTimer(b.c());
        ASSERT_TRUE(b.c().rt.positionTimer);
        EXPECT_TRUE(b.c().rt.positionTimer->isActive());
        EXPECT_EQ(b.c().rt.positionTimer->interval(), k.ms) << k.seconds;
        // Stopping keeps the timer object but makes it inactive.
        RealTimeStopPositionTimer(b.c());
        EXPECT_FALSE(b.c().rt.positionTimer->isActive());
    }
}

TEST(PositionTimer, TicksFromTheEventLoop)
{
    RealTimeBench b;
    ScriptedBackend& s = b.script(true);
    // A 10 ms interval lets several real ticks fire quickly.
    b.c().settings.RealTimeInterval = 0.01f;
    RealTimeStartPositionTimer(b.c());
    QElapsedTimer t;
    t.start();
    // Events are processed until motor 1 has been read three times, with a five-second limit so a
    // dead timer fails rather than hangs.
    while (s.count(QStringLiteral("GetMotorPosition 1")) < 3 && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    RealTimeStopPositionTimer(b.c());
    EXPECT_GE(s.count(QStringLiteral("GetMotorPosition 1")), 3);
}

}  // namespace

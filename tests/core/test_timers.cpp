// The periodic timers: one guard keeps every tick out of a back-end call that
// waits for a reply, and every timer stops, for good, before the interface
// closes.
#include "CountBench.h"
#include "InstrumentScript.h"
#include "counting/CodeRATE.h"
#include "realtime/PeriodicTimer.h"
#include "realtime/PositionTimer.h"
#include "xray/Sample.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {

// An instrument that waits for its reply to a move, yielding to the event loop
// meanwhile (as the socket and serial back ends do).
class WaitingInstrument : public InstrumentScript {
public:
    using InstrumentScript::InstrumentScript;
    void MoveMotor(Context& c, int motor, float target) override
    {
        InstrumentScript::MoveMotor(c, motor, target);
        for (int i = 0; i < 5; ++i) c.clock().yield();
    }
};

struct WaitingBench : RealTimeBench {
    WaitingBench()
    {
        auto s = std::make_unique<WaitingInstrument>(journal, false);
        s->ctx = ctx.get();
        for (int m = 1; m <= MAXMOTOR; ++m) s->readings[m] = ctx->model.motors[m].position;
        ctx->rt.backend = std::move(s);
        ctx->paths.processFile = dir.filePath(QStringLiteral("PROCESS.DAT"));
    }
};

TEST(Timers, ARatemeterTickDuringABusyBackEndCallDoesNothing)
{
    WaitingBench b;
    Context& c = b.c();
    RateLoad(c, Sample{});
    ASSERT_FALSE(c.ierror);
    b.journal.clear();
    int ticks = 0;
    bool busyAfterTick = true;
    b.clock().onYield = [&] {
        // The ratemeter's timer comes due while the move waits for its reply.
        RateUpdate(c);
        ++ticks;
        busyAfterTick = busyAfterTick && c.flags.interfaceBusy;
    };
    RealTimeMoveMotor(c, 1, c.model.motors[1].position + 100);
    b.clock().onYield = nullptr;
    ASSERT_FALSE(c.ierror);
    EXPECT_EQ(ticks, 5);
    EXPECT_TRUE(busyAfterTick);
    EXPECT_FALSE(c.flags.interfaceBusy);
    EXPECT_EQ(b.journal.filter(QStringLiteral("Counts")).size(), 0) << b.journal.join(QLatin1Char('|')).toStdString();
    // Once the call has returned the ratemeter counts again.
    RateUpdate(c);
    EXPECT_FALSE(c.ierror);
    EXPECT_GT(b.journal.filter(QStringLiteral("StartCounts")).size(), 0);
}

// An operator's button pressed while a back-end call waits (here a position
// read) must not lift the guard of the call that still runs.
TEST(Timers, ACallMadeDuringAnotherCallsWaitKeepsThatCallGuarded)
{
    WaitingBench b;
    Context& c = b.c();
    bool busyAfterInner = false;
    bool once = false;
    b.clock().onYield = [&] {
        if (once) return;
        once = true;
        RealTimeGetMotorPosition(c, 2);
        busyAfterInner = c.flags.interfaceBusy;
    };
    RealTimeMoveMotor(c, 1, c.model.motors[1].position + 100);
    b.clock().onYield = nullptr;
    EXPECT_TRUE(once);
    EXPECT_TRUE(busyAfterInner);
    EXPECT_FALSE(c.flags.interfaceBusy);
}

TEST(Timers, NoneTicksAfterTheInterfaceCloses)
{
    CountBench b;
    Context& c = b.c();
    ASSERT_TRUE(b.started);
    int ticks = 0;
    PeriodicTimer rate(c, [&] { ++ticks; });
    rate.start(1);
    RealTimeStartPositionTimer(c);
    ASSERT_TRUE(c.rt.positionTimer->isActive());
    QElapsedTimer t;
    t.start();
    while (ticks == 0 && t.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_GT(ticks, 0);

    InitShutdown(c);
    EXPECT_FALSE(rate.isActive());
    EXPECT_FALSE(c.rt.positionTimer->isActive());
    EXPECT_FALSE(c.flags.interfaceEnabled);
    rate.start(1);  // nothing starts again
    RealTimeStartPositionTimer(c);
    EXPECT_FALSE(rate.isActive());
    EXPECT_FALSE(c.rt.positionTimer->isActive());
    ticks = 0;
    t.restart();
    while (t.elapsed() < 30) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_FALSE(rate.fire());  // a timeout already queued is held by the guard
    EXPECT_EQ(ticks, 0);
}

}  // namespace

// A demonstration move of all five spectrometers (each with a crystal change
// through its flip position) and all four stage axes, on the shipped
// configuration with RealTimeInterval 0.1 s:
//
//   1. real time: the position timer at 100 ms and the wall clock, as in the
//      program; wall time and number of ticks of the move;
//   2. virtual time: the same move with the ticks called back to back; CPU
//      time per tick.
//
// Both are set against the simulated travel time, the lower bound: the
// demonstration motors cross their whole range in 25 s, all at once, so the
// move cannot take less than the longest single motor's travel (its flip leg,
// its target leg and its backlash pass). Backlash passes wait inside the tick
// (one motor at a time), so their travel is listed apart.
//
//   bench_move [real|virtual|both]
//
// The W axis is given the limits 1..4 of an indexed rotation of four positions
// (RotationMotorIndexNumber): the shipped 0..360 is never reached by it.
#include "TestSupport.h"
#include "config/CodeMISC.h"
#include "motion/CodeMOVE.h"
#include "realtime/CodeDEMO.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeINIT.h"
#include "shell/Context.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

void setInterval(const QString& ini)
{
    QFile f(ini);
    f.open(QIODevice::ReadOnly);
    QString text = QString::fromLatin1(f.readAll());
    f.close();
    text.replace(QStringLiteral("RealTimeInterval=0.2"), QStringLiteral("RealTimeInterval=0.1"));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text.toLatin1());
}

struct Leg {
    int motor;
    float from, to;
};

struct Plan {
    float start[10];
    float target[10];
    QString crystal[6];
};

// Start positions and crystals, then the move: every spectrometer from 30000
// to 70000 with its second crystal (flip position 50000, approached from below
// so each takes a backlash pass), X 10 -> 90 (backlash), Y 90 -> 10, Z 9.5 -> 10.5
// (backlash), W 1 -> 3.
Plan plan(Context& c)
{
    Plan p{};
    for (int m = 1; m <= 5; ++m) {
        p.start[m] = 30000;
        p.target[m] = 70000;
        p.crystal[m] = c.model.scalers[m].crystals[2];
    }
    p.start[6] = 10, p.target[6] = 90;
    p.start[7] = 90, p.target[7] = 10;
    p.start[8] = 9.5f, p.target[8] = 10.5f;
    p.start[9] = 1, p.target[9] = 3;
    return p;
}

// Seconds of simulated travel of a leg.
double travel(Context& c, int m, double from, double to)
{
    const MotorRow& r = c.model.motors[m];
    return std::fabs(to - from) / (double(r.highLimit) - double(r.lowLimit)) * 25.0;
}

struct Bound {
    double concurrent = 0;  // the longest motor's own travel without backlash
    double backlash = 0;    // backlash passes, one after another
};

Bound lowerBound(Context& c, const Plan& p)
{
    Bound b;
    for (int m = 1; m <= 9; ++m) {
        double t = 0;
        double from = p.start[m];
        if (m <= 5) {
            t += travel(c, m, from, c.model.scalers[m].flipPosition);
            from = c.model.scalers[m].flipPosition;
        }
        t += travel(c, m, from, p.target[m]);
        b.concurrent = std::max(b.concurrent, t);
        const bool wrongSide = p.target[m] > from && m != 9;  // backlash taken from above
        if (wrongSide) {
            const double back = std::min(double(p.target[m]) + double(RealTimeBacklashDistance(c, m)),
                                         double(c.model.motors[m].highLimit));
            b.backlash += 2 * travel(c, m, p.target[m], back);
        }
    }
    return b;
}

struct Run {
    bool ok = false;
    long ticks = 0;
    double seconds = 0;
    double cpuPerTickUs = 0;
};

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

Run runMove(bool realTime)
{
    Run result;
    QTemporaryDir dir;
    CopyProgramFiles(dir.path());
    setInterval(dir.filePath(QStringLiteral("MIRANTEX.INI")));

    IClock* clock = realTime ? static_cast<IClock*>(new RealClock) : static_cast<IClock*>(new VirtualClock(1.7e9, 0.01));
    Context c(std::make_unique<ScriptedUi>(false), clock, true);
    c.paths.programDir = dir.path() + QLatin1Char('/');
    c.paths.errorFile = dir.filePath(QStringLiteral("MIRANTEX.ERR"));
    if (!InitStartup(c, dir.filePath(QStringLiteral("telvoran")))) {
        std::fprintf(stderr, "start-up failed\n");
        return result;
    }
    RealTimeStopPositionTimer(c);
    auto* demo = dynamic_cast<DemoInterface*>(RealTimeBackend(c));
    demo->setRandom([] { return 0.5; });

    MotorRow& w = c.model.motors[9];
    w.lowLimit = 1;
    w.highLimit = 4;
    w.position = 1;
    demo->target[9] = 1;
    demo->lastW = 1;
    for (int m = 1; m <= 5; ++m) c.model.scalers[m].flipFlag = 2;
    const Plan p = plan(c);

    // Into the start positions, with the first crystals.
    MoveLoadCurrent(c);
    for (int m = 1; m <= 9; ++m) MoveLoadMotor(c, m, p.start[m]);
    for (int m = 1; m <= 5; ++m) c.motion.request[m].targetCrystal = c.model.scalers[m].crystals[1];
    MoveStartMove(c, true);
    while (c.flags.moving) RealTimeTick(c);

    MoveLoadCurrent(c);
    for (int m = 1; m <= 9; ++m) MoveLoadMotor(c, m, p.target[m]);
    for (int m = 1; m <= 5; ++m) c.motion.request[m].targetCrystal = p.crystal[m];
    const Bound bound = lowerBound(c, p);

    QElapsedTimer wall;
    const double cpu0 = cpuSeconds();
    wall.start();
    MoveStartMove(c, true);
    if (c.ierror) return result;
    if (realTime) {
        QEventLoop loop;
        QTimer done;
        QObject::connect(&done, &QTimer::timeout, &loop, [&] {
            if (!c.flags.moving) loop.quit();
        });
        done.start(5);
        RealTimeStartPositionTimer(c);
        loop.exec();
        RealTimeStopPositionTimer(c);
    } else {
        while (c.flags.moving) RealTimeTick(c);
    }
    result.seconds = double(wall.nsecsElapsed()) * 1e-9;
    const double cpu = cpuSeconds() - cpu0;
    result.ticks = c.motion.ticks;
    result.cpuPerTickUs = result.ticks ? cpu / double(result.ticks) * 1e6 : 0;

    bool arrived = !c.ierror;
    for (int m = 1; m <= 9; ++m) arrived = arrived && std::fabs(c.model.motors[m].position - p.target[m]) < 1e-3f;
    for (int m = 1; m <= 5; ++m) arrived = arrived && c.model.motors[m].crystal == p.crystal[m];
    result.ok = arrived;

    static bool printed = false;
    if (!printed) {
        printed = true;
        std::printf("simulated travel (lower bound): %.2f s concurrent + %.2f s of backlash passes = %.2f s\n",
                    bound.concurrent, bound.backlash, bound.concurrent + bound.backlash);
        std::printf("  = %.0f ticks at 0.1 s (+ %.0f for the backlash passes)\n", bound.concurrent / 0.1,
                    bound.backlash / 0.1);
        std::printf("waits of the move besides travel: beam blanked at the start %.1f s, default beam state at "
                    "the end %.1f s, crystal changes 5 x %.1f s\n",
                    double(c.settings.FaradayWaitInTime), double(c.settings.FaradayWaitInTime),
                    double(c.settings.RealTimeInterval));
    }
    InitShutdown(c);
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const char* mode = argc > 1 ? argv[1] : "both";
    std::printf("bench_move: 5 spectrometers with crystal changes + X, Y, Z, W; RealTimeInterval 0.1 s\n");
    if (std::strcmp(mode, "virtual") == 0 || std::strcmp(mode, "both") == 0) {
        const Run r = runMove(false);
        std::printf("virtual clock: %s, %ld ticks, %.1f us CPU per tick (waits included), %.3f s wall for the whole move\n",
                    r.ok ? "arrived" : "FAILED", r.ticks, r.cpuPerTickUs, r.seconds);
    }
    if (std::strcmp(mode, "real") == 0 || std::strcmp(mode, "both") == 0) {
        const Run r = runMove(true);
        std::printf("real time: %s, %ld ticks, %.2f s wall, %.1f us CPU per tick (waits included)\n", r.ok ? "arrived" : "FAILED",
                    r.ticks, r.seconds, r.cpuPerTickUs);
    }
    return 0;
}

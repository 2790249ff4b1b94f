// One 100-point wavescan on the five spectrometers of the demonstration
// instrument as the program ships it, RealTimeInterval 0.1 s, each over its
// default range around the position where it stands.
//
//   bench_wavescan [virtual|real|both] [SECONDS_PER_POINT]   (default both, 0.5 s)
//
// virtual: the position timer on a virtual clock (RealTimeVirtualTick: a tick
//          every interval, a check in between where a step asked for one;
//          waits cost no wall time): the clock's time against the lower bound,
//          ticks and checks, CPU time per tick while scanning.
// real:    the program's own timers on the wall clock: wall time from "Start
//          Wavescan" to the spectrometers back on their peaks, against the
//          instrument's lower bound (the slowest spectrometer's travel to its
//          first point, across its range and back to its peak, backlash pass
//          included, plus its count time per point, plus the cup's waits).
#include "BenchSupport.h"
#include "counting/CodeWAVE.h"
#include "peaking/CodeWAVESCAN.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeINIT.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kPoints = 100;

struct Run {
    long ticks = 0;
    long checks = 0;            // looks between two ticks (a count's end)
    double virtualSeconds = 0;  // the virtual clock's time from the start to the end
    double cpu = 0;
    double wall = 0;
    double lowerBound = 0, travel = 0, counting = 0;
    int complete = 0;  // spectrometers with every point measured
};

std::unique_ptr<Context> start(const QString& dir, bool virtualClock, float seconds)
{
    auto c = BenchStartDemo(dir, virtualClock);
    if (!c) return nullptr;
    BenchSetWavescan(*c, kPoints, seconds);
    return c;
}

// The instrument's own time: per spectrometer the way from where it stood to
// its first point, a backlash pass there and back, across its range, back to
// its on-peak position; its count time at every point; the slowest
// spectrometer, plus the cup out at the start and in at the end.
void lowerBound(Context& c, const std::array<float, MAXSPEC + 1>& from, float seconds, Run& r)
{
    double slowest = 0;
    for (int m = 1; m <= c.model.numberOfTunableSpecs; ++m) {
        const MotorRow& mr = c.model.motors[m];
        const WaveRow& w = c.count.wave.rows[m];
        const double speed = (mr.highLimit - mr.lowLimit) / 25.0;  // the demonstration's traverse time
        const double first = WavescanPointPosition(w.start, w.stop, w.points, 1, mr.backlashFactor);
        const double last = WavescanPointPosition(w.start, w.stop, w.points, w.points, mr.backlashFactor);
        const double backlash = c.settings.SpecBacklashFlag ? 2.0 * std::fabs(RealTimeBacklashDistance(c, m)) : 0.0;
        const double path = std::fabs(first - from[m]) + backlash + std::fabs(last - first) + std::fabs(w.onPeak - last);
        const double counts = w.points * double(seconds);
        const double t = path / speed + counts;
        if (t > slowest) {
            slowest = t;
            r.travel = path / speed;
            r.counting = counts;
        }
        if (c.peak.scan.charts[m].measuredCount() == w.points) ++r.complete;
    }
    r.lowerBound = slowest + c.settings.FaradayWaitOutTime + c.settings.FaradayWaitInTime;
}

bool runOnce(const QString& dir, bool virtualClock, float seconds, Run& r)
{
    auto c = start(dir, virtualClock, seconds);
    if (!c) return false;
    std::array<float, MAXSPEC + 1> from{};
    for (int m = 1; m <= c->model.numberOfTunableSpecs; ++m) from[m] = c->model.motors[m].position;
    const long ticks0 = c->rt.schedule.ticks, checks0 = c->rt.schedule.checks;
    const double v0 = c->clock().now();
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = BenchCpuSeconds();
    if (virtualClock) {
        RealTimeStopPositionTimer(*c);
        WaveStartWavescanButton(*c);
        if (c->ierror) return false;
        long n = 0;
        // The position timer on the virtual clock: each tick an interval after
        // the last one began, and the checks asked for in between.
        while (c->flags.anyAcquisition() && n++ < 10000000) RealTimeVirtualTick(*c);
    } else {
        QEventLoop loop;
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
            if (!c->flags.anyAcquisition()) loop.quit();
        });
        WaveStartWavescanButton(*c);
        if (c->ierror) return false;
        watch.start();
        loop.exec();
    }
    r.wall = double(wall.nsecsElapsed()) * 1e-9;
    r.cpu = BenchCpuSeconds() - cpu0;
    r.virtualSeconds = c->clock().now() - v0;
    r.ticks = c->rt.schedule.ticks - ticks0;
    r.checks = c->rt.schedule.checks - checks0;
    lowerBound(*c, from, seconds, r);
    RealTimeStopPositionTimer(*c);
    InitShutdown(*c);
    return c->peak.scan.completed;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const char* mode = argc > 1 ? argv[1] : "both";
    const float seconds = argc > 2 ? float(std::atof(argv[2])) : 0.5f;
    if (!(seconds > 0.0f)) {
        std::fprintf(stderr, "seconds per point must be positive\n");
        return 2;
    }
    const QString cwd = QDir::currentPath();
    std::printf("wavescan, 5 spectrometers, %d points, %.2f s per point, RealTimeInterval 0.1 s\n", kPoints, seconds);
    for (bool virtualClock : {true, false}) {
        if (virtualClock && std::strcmp(mode, "real") == 0) continue;
        if (!virtualClock && std::strcmp(mode, "virtual") == 0) continue;
        QTemporaryDir dir;
        if (!dir.isValid() || !BenchPrepareProgramDir(dir.path())) {
            std::fprintf(stderr, "cannot prepare a program directory\n");
            return 1;
        }
        Run r;
        const bool ok = runOnce(dir.path(), virtualClock, seconds, r);
        QDir::setCurrent(cwd);
        if (!ok) {
            std::fprintf(stderr, "the %s run failed\n", virtualClock ? "virtual" : "real-clock");
            return 1;
        }
        if (virtualClock) {
            std::printf("virtual clock: %.2f s, %ld ticks and %ld checks between ticks, CPU %.1f us per tick or check, "
                        "%d of 5 complete\n",
                        r.virtualSeconds, r.ticks, r.checks, 1e6 * r.cpu / double(std::max(1L, r.ticks + r.checks)),
                        r.complete);
            std::printf("  lower bound %.2f s (travel %.2f s + counting %.1f s + cup out/in); virtual time / bound = %.3f\n",
                        r.lowerBound, r.travel, r.counting, r.virtualSeconds / r.lowerBound);
        } else {
            std::printf("wall clock: %ld ticks and %ld checks, %.2f s from Start Wavescan to the spectrometers back on peak, "
                        "%d of 5 complete\n",
                        r.ticks, r.checks, r.wall, r.complete);
            std::printf("  lower bound %.2f s (travel %.2f s + counting %.1f s + cup out/in); wall / bound = %.3f\n",
                        r.lowerBound, r.travel, r.counting, r.wall / r.lowerBound);
            std::printf("  CPU %.3f s for the whole run, %.1f us per tick\n", r.cpu,
                        1e6 * r.cpu / double(std::max(1L, r.ticks)));
        }
    }
    return 0;
}

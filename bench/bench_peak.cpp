// One parabolic peak centering on the five spectrometers of the demonstration
// instrument as the program ships it, RealTimeInterval 0.1 s, every
// spectrometer started off its own on-peak position.
//
//   bench_peak [virtual|real|both]
//
// virtual: the position timer on a virtual clock (RealTimeVirtualTick: a tick
//          every interval, a check in between where a step asked for one;
//          waits cost no wall time): the clock's time against the lower bound
//          and the column's waits, ticks and checks, CPU time per tick.
// real:    the program's own timers on the wall clock: wall time from "Start
//          Peak Center" to the results table, against the instrument's lower
//          bound (the slowest spectrometer's travel, backlash passes included,
//          plus its counts, plus the cup's waits).
#include "BenchSupport.h"
#include "counting/CodeWAVE.h"
#include "peaking/CodePEAK.h"
#include "realtime/CodeDEMO.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeINIT.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

struct Run {
    long ticks = 0;
    long checks = 0;            // looks between two ticks (a count's end)
    double virtualSeconds = 0;  // the virtual clock's time from the start to the end
    double cpu = 0;          // CPU seconds of the run
    double wall = 0;         // seconds from "Start Peak Center" to the table
    double lowerBound = 0;   // travel + counting + cup waits of the slowest spectrometer
    double travel = 0;
    double counting = 0;
    double columnWaits = 0;  // the column's change delays at the start
    int peaked = 0;
};

std::unique_ptr<Context> start(const QString& dir, bool virtualClock)
{
    auto c = BenchStartDemo(dir, virtualClock);
    if (!c) return nullptr;
    // Every spectrometer peaked on a position 500 above where it stands: each
    // run starts with a real move.
    WaveLoad(*c);
    for (int m = 1; m <= c->model.numberOfTunableSpecs; ++m) WaveSetOnPeak(*c, m, c->model.motors[m].position + 500.0f);
    c->count.wave.peakCenterMethod = PeakParabolic;
    return c;
}

// The instrument's own time for the run: per spectrometer the path it travels
// (from where it stood to the on-peak, hi and lo positions, then to each point
// of its peak center array) with a backlash pass (there and back) after every
// move to a search position, plus its counts one after another; the slowest
// spectrometer, plus the cup out at the start and in at the end.
void lowerBound(Context& c, const std::array<float, MAXSPEC + 1>& from, const std::array<float, MAXSPEC + 1>& onPeak,
                Run& r)
{
    double slowest = 0;
    const Sample& s = c.count.sample;
    for (int m = 1; m <= c.model.numberOfTunableSpecs; ++m) {
        const int k = c.model.scalerOfMotor(m);
        const MotorRow& mr = c.model.motors[m];
        const double speed = (mr.highLimit - mr.lowLimit) / 25.0;  // the demonstration's traverse time
        const double backlash = 2.0 * std::fabs(RealTimeBacklashDistance(c, m));
        const PeakSpectrometer& p = c.peak.specs[m];
        const float hi = onPeak[m] + (s.hiPeaks[k] - s.onPeaks[k]);  // the off-peaks before they followed the peak
        const float lo = onPeak[m] + (s.loPeaks[k] - s.onPeaks[k]);
        double path = std::fabs(onPeak[m] - from[m]) + backlash + std::fabs(hi - onPeak[m]) + std::fabs(lo - hi);
        float at = lo;
        for (int i = 1; i <= p.points; ++i) {
            path += std::fabs(p.pointPositions[i] - at) + backlash;
            at = p.pointPositions[i];
        }
        const double counts = (3 + p.points) * double(s.wavescanTimes[k]);
        const double t = path / speed + counts;
        if (t > slowest) {
            slowest = t;
            r.travel = path / speed;
            r.counting = counts;
        }
        if (p.peaked) ++r.peaked;
    }
    r.lowerBound = slowest + c.settings.FaradayWaitOutTime + c.settings.FaradayWaitInTime;
    r.columnWaits = (c.settings.OperatingVoltagePresent ? c.settings.KilovoltChangeDelay : 0) +
                    (c.settings.BeamCurrentPresent ? c.settings.BeamCurrentChangeDelay : 0) +
                    (c.settings.BeamSizePresent ? c.settings.BeamSizeChangeDelay : 0);
}

bool runOnce(const QString& dir, bool virtualClock, Run& r)
{
    auto c = start(dir, virtualClock);
    if (!c) return false;
    std::array<float, MAXSPEC + 1> from{}, onPeak{};
    for (int m = 1; m <= c->model.numberOfTunableSpecs; ++m) {
        from[m] = c->model.motors[m].position;
        onPeak[m] = c->count.wave.rows[m].onPeak;
    }
    const long ticks0 = c->rt.schedule.ticks, checks0 = c->rt.schedule.checks;
    const double v0 = c->clock().now();
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = BenchCpuSeconds();
    if (virtualClock) {
        RealTimeStopPositionTimer(*c);
        WaveStartPeakButton(*c);
        if (c->ierror) return false;
        // The position timer on the virtual clock: each tick an interval after
        // the last one began, and the checks asked for in between.
        for (long n = 0; c->flags.peaking && n < 10000000; ++n) RealTimeVirtualTick(*c);
    } else {
        QEventLoop loop;
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
            if (!c->flags.peaking) loop.quit();
        });
        WaveStartPeakButton(*c);  // waits for the column and the cup while the timers run
        if (c->ierror) return false;
        watch.start();
        loop.exec();
    }
    r.wall = double(wall.nsecsElapsed()) * 1e-9;
    r.cpu = BenchCpuSeconds() - cpu0;
    r.virtualSeconds = c->clock().now() - v0;
    r.ticks = c->rt.schedule.ticks - ticks0;
    r.checks = c->rt.schedule.checks - checks0;
    lowerBound(*c, from, onPeak, r);
    RealTimeStopPositionTimer(*c);
    InitShutdown(*c);
    return c->peak.completed;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const char* mode = argc > 1 ? argv[1] : "both";
    const QString cwd = QDir::currentPath();
    std::printf("parabolic peak centering, 5 spectrometers, 6 s per count, RealTimeInterval 0.1 s\n");
    for (bool virtualClock : {true, false}) {
        if (virtualClock && std::strcmp(mode, "real") == 0) continue;
        if (!virtualClock && std::strcmp(mode, "virtual") == 0) continue;
        QTemporaryDir dir;
        if (!dir.isValid() || !BenchPrepareProgramDir(dir.path())) {
            std::fprintf(stderr, "cannot prepare a program directory\n");
            return 1;
        }
        Run r;
        const bool ok = runOnce(dir.path(), virtualClock, r);
        QDir::setCurrent(cwd);
        if (!ok) {
            std::fprintf(stderr, "the %s run failed\n", virtualClock ? "virtual" : "real-clock");
            return 1;
        }
        if (virtualClock) {
            std::printf("virtual clock: %.2f s from Start Peak Center to the results table, %ld ticks and %ld checks "
                        "between ticks, CPU %.1f us per tick or check, %d of 5 peaked\n",
                        r.virtualSeconds, r.ticks, r.checks, 1e6 * r.cpu / double(std::max(1L, r.ticks + r.checks)),
                        r.peaked);
            std::printf("  lower bound %.2f s (travel %.2f s + counting %.0f s + cup out/in 1 s) + column waits %.1f s = "
                        "%.2f s; virtual time / (bound + column waits) = %.3f\n",
                        r.lowerBound, r.travel, r.counting, r.columnWaits, r.lowerBound + r.columnWaits,
                        r.virtualSeconds / (r.lowerBound + r.columnWaits));
        } else {
            std::printf("wall clock: %ld ticks and %ld checks, %.2f s from Start Peak Center to the results table "
                        "(column set-up waits %.1f s), %d of 5 peaked\n",
                        r.ticks, r.checks, r.wall, r.columnWaits, r.peaked);
            std::printf("  lower bound %.2f s (travel %.2f s + counting %.0f s + cup out/in 1 s) + column waits = %.2f s; "
                        "wall / (bound + column waits) = %.3f\n",
                        r.lowerBound, r.travel, r.counting, r.lowerBound + r.columnWaits,
                        r.wall / (r.lowerBound + r.columnWaits));
            std::printf("  CPU %.3f s for the whole run\n", r.cpu);
        }
    }
    return 0;
}

// One parabolic peak centering on the five spectrometers of the demonstration
// instrument as the program ships it, RealTimeInterval 0.1 s, every
// spectrometer started off its own on-peak position.
//
//   bench_peak [virtual|real|both]
//
// virtual: ticks driven back to back on a virtual clock (waits cost nothing):
//          number of ticks, CPU time per tick while peaking.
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
    long ticks = 0;
    QObject::connect(&*c, &Context::displayRefresh, [&ticks] { ++ticks; });
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = BenchCpuSeconds();
    if (virtualClock) {
        RealTimeStopPositionTimer(*c);
        WaveStartPeakButton(*c);
        if (c->ierror) return false;
        while (c->flags.peaking && ticks < 10000000) RealTimeTick(*c);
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
    r.ticks = ticks;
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
            std::printf("virtual clock: %ld ticks (%.1f s of polling at 0.1 s), CPU %.1f us per tick, %d of 5 peaked\n",
                        r.ticks, double(r.ticks) * 0.1, 1e6 * r.cpu / double(std::max(1L, r.ticks)), r.peaked);
            std::printf("  lower bound %.2f s (travel %.2f s + counting %.0f s + cup out/in 1 s); ticks x interval / bound = %.2f\n",
                        r.lowerBound, r.travel, r.counting, double(r.ticks) * 0.1 / r.lowerBound);
        } else {
            std::printf("wall clock: %ld ticks, %.2f s from Start Peak Center to the results table (column set-up waits "
                        "%.1f s), %d of 5 peaked\n",
                        r.ticks, r.wall, r.columnWaits, r.peaked);
            std::printf("  lower bound %.2f s (travel %.2f s + counting %.0f s + cup out/in 1 s) + column waits = %.2f s; "
                        "wall / (bound + column waits) = %.3f\n",
                        r.lowerBound, r.travel, r.counting, r.lowerBound + r.columnWaits,
                        r.wall / (r.lowerBound + r.columnWaits));
            std::printf("  CPU %.3f s for the whole run\n", r.cpu);
        }
    }
    return 0;
}

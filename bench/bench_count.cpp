// One count cycle on the demonstration instrument as the program ships it:
// five spectrometers, on-peak 10 s, hi and lo off-peaks 5 s each, measured,
// RealTimeInterval 0.1 s, the Faraday cup read after the last spectrometer.
//
//   bench_count [virtual|real|both]
//
// virtual: ticks driven back to back on a virtual clock (waits cost nothing):
//          number of ticks, CPU time per tick while counting.
// real:    the program's own timers on the wall clock: wall time from "Start
//          Count" to the result line, against the instrument's lower bound
//          (travel plus counting plus the cup's settling waits).
#include "BenchSupport.h"
#include "counting/CodeCOUNT.h"
#include "counting/CodeWAVE.h"
#include "realtime/CodeDEMO.h"
#include "realtime/CodeREALTIME.h"
#include "realtime/RealTime.h"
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
    long countingTicks = 0;
    double cpuCounting = 0;  // CPU seconds of the ticks while counting
    double wall = 0;         // seconds from "Start Count" to the result line
    double lowerBound = 0;   // travel + counting + cup waits
    double travel = 0;       // of the slowest spectrometer
    double columnWaits = 0;  // the column's change delays at the start
    double setUp = 0;        // seconds in "Start Count" itself (column, cup out)
    TickTiming timing;       // where the wall time of the cycle on the timer went
    QString line;
};

std::unique_ptr<Context> start(const QString& dir, bool virtualClock)
{
    auto c = BenchStartDemo(dir, virtualClock);
    if (!c) return nullptr;
    c->modes.moveToOffPeaks = true;
    c->modes.measureOffPeaks = true;
    return c;
}

// The instrument's own time for the cycle: the slowest spectrometer's travel
// (backlash pass at the on-peak position, on to hi, hi to lo) plus its
// counting, then the cup in; and before it all the cup out.
void lowerBound(Context& c, Run& r)
{
    const Sample& s = c.count.sample;
    double slowest = 0;
    for (int k = 1; k <= s.lastElm; ++k) {
        const int m = s.motorNumbers[k];
        if (m < 1) continue;
        const MotorRow& mr = c.model.motors[m];
        const double speed = (mr.highLimit - mr.lowLimit) / 25.0;  // the demonstration's traverse time
        const double backlash = 2.0 * std::fabs(RealTimeBacklashDistance(c, m));
        const double path = backlash + std::fabs(s.hiPeaks[k] - s.onPeaks[k]) + std::fabs(s.loPeaks[k] - s.hiPeaks[k]);
        slowest = std::max(slowest, path / speed);
    }
    r.travel = slowest;
    const double counting = c.settings.OnPeakCountTime + 2.0 * c.settings.OffPeakCountTime;
    r.lowerBound = slowest + counting + c.settings.FaradayWaitOutTime + c.settings.FaradayWaitInTime;
    r.columnWaits = (c.settings.OperatingVoltagePresent ? c.settings.KilovoltChangeDelay : 0) +
                    (c.settings.BeamCurrentPresent ? c.settings.BeamCurrentChangeDelay : 0) +
                    (c.settings.BeamSizePresent ? c.settings.BeamSizeChangeDelay : 0);
}

QString lastLine(Context& c)
{
    IODumpLog(c);
    const QStringList l = c.log.view->text().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    return l.isEmpty() ? QString() : l.last();
}

bool runVirtual(const QString& dir, Run& r)
{
    auto c = start(dir, true);
    if (!c) return false;
    RealTimeStopPositionTimer(*c);
    CountStartButton(*c);
    if (c->ierror) return false;
    const double t0 = BenchCpuSeconds();
    while (c->flags.counting && r.ticks < 1000000) {
        RealTimeTick(*c);
        ++r.ticks;
    }
    r.cpuCounting = BenchCpuSeconds() - t0;
    r.countingTicks = r.ticks;
    r.line = lastLine(*c);
    lowerBound(*c, r);
    return !c->flags.counting;
}

bool runReal(const QString& dir, Run& r)
{
    auto c = start(dir, false);
    if (!c) return false;
    long ticks = 0;
    QObject::connect(&*c, &Context::displayRefresh, [&ticks] { ++ticks; });
    QEventLoop loop;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (!c->flags.counting) loop.quit();
    });
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = BenchCpuSeconds();
    CountStartButton(*c);  // waits for the column and the cup while the timers run
    if (c->ierror) return false;
    r.setUp = double(wall.nsecsElapsed()) * 1e-9;
    c->rt.tickTiming = TickTiming{};  // the cycle on the position timer from here
    ticks = 0;
    watch.start();
    loop.exec();
    r.wall = double(wall.nsecsElapsed()) * 1e-9;
    r.timing = c->rt.tickTiming;
    r.cpuCounting = BenchCpuSeconds() - cpu0;
    r.ticks = ticks;
    r.line = lastLine(*c);
    lowerBound(*c, r);
    RealTimeStopPositionTimer(*c);
    InitShutdown(*c);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const char* mode = argc > 1 ? argv[1] : "both";
    QTemporaryDir dir;
    if (!dir.isValid() || !BenchPrepareProgramDir(dir.path())) {
        std::fprintf(stderr, "cannot prepare a program directory\n");
        return 1;
    }
    const QString cwd = QDir::currentPath();
    std::printf("one count cycle, 5 spectrometers, on-peak 10 s, off-peaks 5 s + 5 s, RealTimeInterval 0.1 s\n");
    if (std::strcmp(mode, "real") != 0) {
        QTemporaryDir d2;
        BenchPrepareProgramDir(d2.path());
        Run r;
        if (!runVirtual(d2.path(), r)) {
            std::fprintf(stderr, "the virtual run failed\n");
            return 1;
        }
        QDir::setCurrent(cwd);
        std::printf("virtual clock: %ld ticks (%.1f s of polling at 0.1 s), CPU %.1f us per tick while counting\n",
                    r.ticks, double(r.ticks) * 0.1, 1e6 * r.cpuCounting / double(std::max(1L, r.countingTicks)));
        std::printf("  lower bound %.2f s (travel %.2f s + counting 20 s + cup out/in 1 s); ticks x interval / bound = %.2f\n",
                    r.lowerBound, r.travel, double(r.ticks) * 0.1 / r.lowerBound);
        std::printf("  result: %s\n", qPrintable(r.line));
    }
    if (std::strcmp(mode, "virtual") != 0) {
        Run r;
        if (!runReal(dir.path(), r)) {
            std::fprintf(stderr, "the real-clock run failed\n");
            return 1;
        }
        QDir::setCurrent(cwd);
        std::printf("wall clock: %ld ticks, %.2f s from Start Count to the result line (column set-up waits %.1f s)\n",
                    r.ticks, r.wall, r.columnWaits);
        std::printf("  lower bound %.2f s (+ column waits: %.2f s); wall / (bound + column waits) = %.3f\n", r.lowerBound,
                    r.lowerBound + r.columnWaits, r.wall / (r.lowerBound + r.columnWaits));
        const TickTiming& t = r.timing;
        const double cycle = r.wall - r.setUp;
        const double work = t.inTicks - t.waitsInTicks;
        const double between = cycle - t.inTicks;
        std::printf("  Start Count (column set-up, cup out): %.2f s; then the cycle on the position timer: %.2f s\n",
                    r.setUp, cycle);
        std::printf("  the cycle: %ld ticks; inside them %.2f s = specified waits %.2f s (asked %.2f s) + work %.3f s;\n"
                    "    between them %.2f s = on schedule %.2f s + timer lateness %.3f s\n",
                    t.ticks, t.inTicks, t.waitsInTicks, t.waitsAsked, work, between, between - t.lateness, t.lateness);
        // What the states and waits as specified take: the set-up's waits, one
        // interval per tick, and the blocking waits inside ticks (backlash
        // passes polled at the interval, the cup).
        const double floor = r.setUp + double(t.ticks) * 0.1 + t.waitsAsked;
        std::printf("  the specified path (Start Count + ticks x interval + waits inside ticks) %.2f s; wall / path = %.3f\n",
                    floor, r.wall / floor);
        std::printf("  wall time beyond the instrument's (%.2f s): waits overshooting %.3f s, timer lateness %.3f s, tick work %.3f s,\n"
                    "    the rest (states stepping on the tick grid, blocking backlash passes one after another) %.2f s\n",
                    r.wall - r.lowerBound - r.columnWaits, t.waitsTaken - t.waitsAsked, t.lateness, work,
                    r.wall - r.lowerBound - r.columnWaits - (t.waitsTaken - t.waitsAsked) - t.lateness - work);
        std::printf("  CPU %.3f s for the whole run (the event loop's yields during the waits included)\n",
                    r.cpuCounting);
        std::printf("  result: %s\n", qPrintable(r.line));
    }
    return 0;
}

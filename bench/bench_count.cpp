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
#include "TestSupport.h"
#include "counting/CodeCOUNT.h"
#include "counting/CodeWAVE.h"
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

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// A program directory with the shipped configuration, polling every 0.1 s.
bool prepare(const QString& dir)
{
    CopyProgramFiles(dir);
    QFile ini(QDir(dir).filePath(QStringLiteral("MIRANTEX.INI")));
    if (!ini.open(QIODevice::ReadOnly)) return false;
    QString text = QString::fromLatin1(ini.readAll());
    ini.close();
    text.replace(QStringLiteral("RealTimeInterval=0.2"), QStringLiteral("RealTimeInterval=0.1"));
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    ini.write(text.toLatin1());
    return true;
}

struct Run {
    long ticks = 0;
    long countingTicks = 0;
    double cpuCounting = 0;  // CPU seconds of the ticks while counting
    double wall = 0;         // seconds from "Start Count" to the result line
    double lowerBound = 0;   // travel + counting + cup waits
    double travel = 0;       // of the slowest spectrometer
    double columnWaits = 0;  // the column's change delays at the start
    QString line;
};

std::unique_ptr<Context> start(const QString& dir, bool virtualClock)
{
    IClock* clock = virtualClock ? static_cast<IClock*>(new VirtualClock(1.7e9, 0.001)) : new RealClock;
    auto c = std::make_unique<Context>(std::make_unique<ScriptedUi>(), clock, true);
    auto d = std::make_unique<DemoInterface>();
    d->setRandom([] { return 0.5; });  // no noise: the same path every run
    DemoInterface* demo = d.get();
    c->rt.backend = std::move(d);
    if (!InitStartup(*c, QDir(dir).filePath(QStringLiteral("telvoran")))) return nullptr;
    for (int m = 1; m <= c->model.numberOfTunableSpecs; ++m) {
        MotorRow& r = c->model.motors[m];
        r.position = 35000.0f + 5000.0f * float(m);
        demo->target[m] = r.position;
        if (r.crystal.trimmed().isEmpty()) r.crystal = c->model.scalers[c->model.scalerOfMotor(m)].crystals[1];
    }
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
    const double t0 = cpuSeconds();
    while (c->flags.counting && r.ticks < 1000000) {
        RealTimeTick(*c);
        ++r.ticks;
    }
    r.cpuCounting = cpuSeconds() - t0;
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
    const double cpu0 = cpuSeconds();
    CountStartButton(*c);  // waits for the column and the cup while the timers run
    if (c->ierror) return false;
    ticks = 0;
    watch.start();
    loop.exec();
    r.wall = double(wall.nsecsElapsed()) * 1e-9;
    r.cpuCounting = cpuSeconds() - cpu0;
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
    if (!dir.isValid() || !prepare(dir.path())) {
        std::fprintf(stderr, "cannot prepare a program directory\n");
        return 1;
    }
    const QString cwd = QDir::currentPath();
    std::printf("one count cycle, 5 spectrometers, on-peak 10 s, off-peaks 5 s + 5 s, RealTimeInterval 0.1 s\n");
    if (std::strcmp(mode, "real") != 0) {
        QTemporaryDir d2;
        prepare(d2.path());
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
        std::printf("  CPU %.3f s for the whole run (the event loop's yields during the waits included)\n",
                    r.cpuCounting);
        std::printf("  result: %s\n", qPrintable(r.line));
    }
    return 0;
}

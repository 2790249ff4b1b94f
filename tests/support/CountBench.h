#pragma once
// The demonstration instrument as the program starts it (the shipped default
// configuration), with a noise-free random source, for driving acquisitions
// tick by tick.
#include "TestSupport.h"
#include "config/CodeMISC.h"
#include "counting/CodeCOUNT.h"
#include "counting/CodeWAVE.h"
#include "realtime/CodeDEMO.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeINIT.h"
#include "shell/CodeIO.h"

#include <QDir>
#include <functional>

struct CountBench {
    // configure edits MIRANTEX.INI before the start-up; instrument replaces
    // the plain demonstration back end (a test's own derived one).
    explicit CountBench(const std::function<void(const QString& ini)>& configure = {},
                        std::shared_ptr<IWindows> windows = {}, std::unique_ptr<DemoInterface> instrument = {})
    {
        oldDir = QDir::currentPath();
        CopyProgramFiles(bench.dir.path());
        if (configure) configure(bench.path(QStringLiteral("MIRANTEX.INI")));
        auto d = instrument ? std::move(instrument) : std::make_unique<DemoInterface>();
        d->setRandom([] { return 0.5; });  // (r - 0.5) noise terms vanish
        demo = d.get();
        c().rt.backend = std::move(d);
        if (windows) c().setWindows(windows);
        started = InitStartup(c(), bench.path(QStringLiteral("telvoran")));
        RealTimeStopPositionTimer(c());  // ticks are driven by hand
        // Spectrometers on known positions inside their travel, with their
        // first crystal in place.
        for (int m = 1; m <= c().model.numberOfTunableSpecs; ++m) {
            place(m, 35000.0f + 5000.0f * float(m));
            if (c().model.motors[m].crystal.trimmed().isEmpty())
                c().model.motors[m].crystal = c().model.scalers[c().model.scalerOfMotor(m)].crystals[1];
        }
        IODumpLog(c());
        logStart = c().log.view->text().size();
    }
    ~CountBench() { QDir::setCurrent(oldDir); }

    Context& c() { return bench.c(); }
    void place(int motor, float position)
    {
        c().model.motors[motor].position = position;
        demo->target[motor] = position;
    }
    // Ticks until counting, and the return to the peaks after it, have ended
    // (or the limit); returns the number of ticks. each runs after every tick.
    int tickUntilIdle(int limit = 100000, const std::function<void()>& each = {})
    {
        int n = 0;
        while (c().flags.anyAcquisition() && n < limit) {
            RealTimeTick(c());
            if (each) each();
            ++n;
        }
        return n;
    }
    // Log lines written since the bench started; without the result heading
    // (its names line and the units line under it) unless asked for.
    QStringList newLog(bool headings = false)
    {
        IODumpLog(c());
        const QStringList all = c().log.view->text().mid(logStart).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        if (headings) return all;
        QStringList lines;
        for (int i = 0; i < all.size(); ++i) {
            if (all[i].startsWith(MiscRight(QStringLiteral("Beam")) + QLatin1Char(' '))) {
                ++i;  // and its units line
                continue;
            }
            lines << all[i];
        }
        return lines;
    }
    // Counts the demonstration instrument gives for a rate (counts per second
    // at the reference beam) over a time on scaler s.
    double expectedCounts(int s, double rate, double seconds)
    {
        const double dt = c().model.scalers[s].deadtime;
        return rate / (1.0 + rate * dt) * seconds;
    }

    TestBench bench;
    DemoInterface* demo = nullptr;
    bool started = false;
    qsizetype logStart = 0;
    QString oldDir;
};

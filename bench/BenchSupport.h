#pragma once
// What the benchmarks share: CPU time, a program directory with the shipped
// demonstration configuration polling every 0.1 s, and the program started on it.
#include <QDir>
#include <QFile>
#include <QString>
#include <ctime>
#include <memory>

#include "TestSupport.h"
#include "realtime/CodeDEMO.h"
#include "shell/CodeINIT.h"
#include "counting/CodeWAVE.h"
#include "shell/Context.h"

// CPU seconds of the process so far.
inline double BenchCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Fills dir with the shipped configuration and the generated data files, with
// RealTimeInterval 0.1 s. False when the settings file cannot be rewritten.
inline bool BenchPrepareProgramDir(const QString& dir)
{
    CopyProgramFiles(dir);
    QFile ini(QDir(dir).filePath(QStringLiteral("MIRANTEX.INI")));
    if (!ini.open(QIODevice::ReadOnly)) return false;
    QString text = QString::fromLatin1(ini.readAll());
    ini.close();
    text.replace(QStringLiteral("RealTimeInterval=0.2"), QStringLiteral("RealTimeInterval=0.1"));
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return ini.write(text.toLatin1()) == text.size();
}

// The program started on dir with a noise-free demonstration instrument (on a
// virtual or the real clock), its spectrometers at 35000 + 5000 × motor with
// their first crystal in place; null when the start-up failed.
inline std::unique_ptr<Context> BenchStartDemo(const QString& dir, bool virtualClock)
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
    return c;
}

// Every tunable spectrometer set for a wavescan of points points, seconds each.
inline void BenchSetWavescan(Context& c, int points, float seconds)
{
    WaveLoad(c);
    for (int m = 1; m <= c.model.numberOfTunableSpecs; ++m) {
        WaveRow& r = c.count.wave.rows[m];
        r.peakFlag = true;
        r.points = points;
        r.countTime = seconds;
    }
}

// CPU time of one position-timer tick on the demonstration instrument with 9
// motors (5 spectrometers, 4 stage axes): idle, and with every motor moving.
//
//   bench_tick [ticks] [idle|moving|both]
//
// Under callgrind only the tick loops are collected, so the instruction total
// divided by the number of ticks is the cost of one tick:
//   valgrind --tool=callgrind --collect-atstart=no bench_tick 2000 idle
#include "BenchSupport.h"
#include "realtime/CodeDEMO.h"
#include "realtime/CodeREALTIME.h"
#include "shell/Context.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <ctime>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define COLLECT() CALLGRIND_TOGGLE_COLLECT
#else
#define COLLECT() ((void)0)
#endif

namespace {

void fillModel(Context& c)
{
    Model& m = c.model;
    m.interfaceType = 0;
    m.numberOfFixedSpecs = 0;
    m.numberOfTunableSpecs = 5;
    m.numberOfStageMotors = 4;
    m.setStageMotorNumbers();
    m.numberOfCrystalTypes = 3;
    const char* names[] = {"TAP", "PET", "LIF"};
    const float twoD[] = {25.757f, 8.742f, 4.0267f};
    for (int i = 1; i <= 3; ++i) {
        m.crystals[i].name = QString::fromLatin1(names[i - 1]);
        m.crystals[i].twoD = twoD[i - 1];
    }
    for (int i = 1; i <= 5; ++i) {
        MotorRow& r = m.motors[i];
        r.label = QStringLiteral("Spec %1").arg(i);
        r.lowLimit = 10000;
        r.highLimit = 90000;
        r.backlashFactor = 100;
        r.position = 50000;
        r.crystal = QStringLiteral("LIF");
        m.scalers[i].numberOfCrystals = 2;
        m.scalers[i].crystals[1] = QStringLiteral("LIF");
        m.scalers[i].crystals[2] = QStringLiteral("PET");
    }
    const char* axes[] = {"X", "Y", "Z", "W"};
    for (int i = 0; i < 4; ++i) {
        MotorRow& r = m.motors[6 + i];
        r.label = QString::fromLatin1(axes[i]);
        r.lowLimit = i == 3 ? 1 : -20000;
        r.highLimit = i == 3 ? 4 : 20000;
        r.backlashFactor = 100;
        r.position = i == 3 ? 1 : 0;
    }
    c.settings.RealTimeInterval = 0.2f;
}

// Runs the ticks and returns the CPU seconds they took.
double run(Context& c, long ticks)
{
    COLLECT();
    const double t0 = BenchCpuSeconds();
    for (long i = 0; i < ticks; ++i) RealTimeTick(c);
    const double t1 = BenchCpuSeconds();
    COLLECT();
    return t1 - t0;
}

void report(const char* what, long ticks, double seconds, Context& c)
{
    std::printf("%-8s %ld ticks: %.3f s CPU, %.2f us per tick (motor 1 at %.1f, W at %.3f)\n", what, ticks, seconds,
                seconds / double(ticks) * 1e6, double(c.model.motors[1].position),
                double(c.model.motors[c.model.wMotor].position));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const long ticks = argc > 1 ? std::atol(argv[1]) : 200000;
    const char* mode = argc > 2 ? argv[2] : "both";
    const bool idle = std::strcmp(mode, "moving") != 0;
    const bool moving = std::strcmp(mode, "idle") != 0;

    auto ctx = Context::forTest();
    Context& c = *ctx;
    fillModel(c);
    RealTimeInitInterface(c);
    if (c.ierror) return 1;
    c.flags.interfaceEnabled = true;
    auto* demo = dynamic_cast<DemoInterface*>(RealTimeBackend(c));
    demo->setRandom([] { return 0.5; });
    RealTimeTick(c);  // first reads outside the measurement

    if (idle) report("idle", ticks, run(c, ticks), c);

    if (moving) {
        // Every motor travels towards a far target slowly enough to be still
        // moving after 200000 ticks (0.1 unit per tick on the spectrometers);
        // the W axis turns round and round.
        for (int m = 1; m <= c.model.numberOfMotors(); ++m) demo->traverseTime[m] = 160000.0f;
        demo->traverseTime[c.model.wMotor] = 25.0f;
        for (int m = 1; m <= 5; ++m) RealTimeMoveMotor(c, m, 89000);
        RealTimeMoveStageMotors(c, 1, 19000, -19000, 19000, 1);
        demo->target[c.model.wMotor] = 0.0f;  // below the index: never reached, keeps turning
        float before[MAXMOTOR + 1];
        for (int m = 1; m <= c.model.numberOfMotors(); ++m) before[m] = c.model.motors[m].position;
        report("moving", ticks, run(c, ticks), c);
        for (int m = 1; m <= c.model.numberOfMotors(); ++m) {
            const bool arrived = c.model.motors[m].position == demo->target[m];
            if (c.model.motors[m].position == before[m] || arrived) std::printf("motor %d was not moving\n", m);
        }
    }
    return 0;
}

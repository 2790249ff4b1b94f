#pragma once
// Fixture for the motion subsystem: the shipped demonstration configuration
// started with InitStartup in a temporary program directory, with a
// demonstration instrument that writes every command into a journal (and no
// noise, so positions are exact). The position timer is not running: tests
// drive it with tick().
#include "TestSupport.h"
#include "config/CodeMISC.h"
#include "motion/CodeMOVE.h"
#include "realtime/CodeDEMO.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeINIT.h"

#include <QStringList>
#include <functional>

class RecordingDemo : public DemoInterface {
public:
    explicit RecordingDemo(QStringList& journal) : journal_(journal) {}
    void MoveMotor(Context& c, int motor, float target) override
    {
        journal_ << QStringLiteral("MoveMotor %1 %2").arg(motor).arg(double(target));
        DemoInterface::MoveMotor(c, motor, target);
    }
    void MoveStageMotors(Context& c, int wSkip, float x, float y, float z, float w) override
    {
        journal_ << QStringLiteral("MoveStageMotors %1 %2 %3 %4 %5")
                        .arg(wSkip).arg(double(x)).arg(double(y)).arg(double(z)).arg(double(w));
        DemoInterface::MoveStageMotors(c, wSkip, x, y, z, w);
    }
    void ChangeCrystal(Context& c, int motor, const QString& crystal) override
    {
        journal_ << QStringLiteral("ChangeCrystal %1 %2 at %3")
                        .arg(motor).arg(crystal).arg(double(c.model.motors[motor].position));
        DemoInterface::ChangeCrystal(c, motor, crystal);
    }
    void Faraday(Context& c, int mode) override
    {
        journal_ << QStringLiteral("Faraday %1").arg(mode);
        DemoInterface::Faraday(c, mode);
    }
    void StopAllMotors(Context& c) override
    {
        journal_ << QStringLiteral("StopAllMotors");
        DemoInterface::StopAllMotors(c);
    }

private:
    QStringList& journal_;
};

struct MotionBench : TestBench {
    // configure may change the settings file before the start-up.
    explicit MotionBench(const std::function<void(const QString& ini)>& configure = {})
    {
        CopyProgramFiles(dir.path());
        if (configure) configure(path(QStringLiteral("MIRANTEX.INI")));
        auto d = std::make_unique<RecordingDemo>(journal);
        demo = d.get();
        demo->setRandom([] { return 0.5; });
        ctx->rt.backend = std::move(d);
        started = InitStartup(*ctx, path(QStringLiteral("telvoran")));
        RealTimeStopPositionTimer(*ctx);
        journal.clear();
        ui().prompts.clear();
    }
    // Position timer ticks until the move has ended (at most max); the number of ticks.
    int run(int max = 20000)
    {
        int n = 0;
        while (ctx->flags.moving && n < max) {
            RealTimeTick(*ctx);
            ++n;
        }
        return n;
    }
    // Moves the motors to the given positions and waits (keeps the crystals).
    void place(const QList<QPair<int, float>>& where)
    {
        MoveLoadCurrent(*ctx);
        for (const auto& w : where) MoveLoadMotor(*ctx, w.first, w.second);
        MoveStartMove(*ctx, true);
        run();
        journal.clear();
        ui().prompts.clear();
    }
    // The journal entries that begin with the text.
    QStringList entries(const QString& prefix) const
    {
        QStringList l;
        for (const QString& e : journal)
            if (e.startsWith(prefix)) l << e;
        return l;
    }
    float position(int motor) { return ctx->model.motors[motor].position; }

    QStringList journal;
    RecordingDemo* demo = nullptr;
    bool started = false;
};

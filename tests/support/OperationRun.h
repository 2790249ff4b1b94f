#pragma once
// Runs one operation that the instrument ends on its own (a move, a count, a
// crystal change, the controller's peak search) on a spectrometer motor, then
// polls it, as the position timer would, until it ends, fails, or 90 seconds
// of wall time pass (room for a loaded machine). Returns whether it ended.
#include "realtime/Backend.h"
#include "realtime/CodeREALTIME.h"
#include "shell/Clock.h"
#include "shell/Context.h"
#include "xray/Sample.h"

#include <QElapsedTimer>
#include <QString>

inline bool RunOperationToItsEnd(Context& c, const QString& what, int motor)
{
    const int scaler = c.model.scalerOfMotor(motor);
    Sample sample;
    bool done = false;
    QElapsedTimer took;
    took.start();
    auto poll = [&](auto step) {
        // One poll a tick of the position timer: each costs the clock at least a
        // yield, however quickly the instrument answers.
        while (!c.ierror && !done && took.elapsed() < 90000) {
            step();
            if (!c.ierror && !done) c.clock().yield();
        }
    };
    if (what == QLatin1String("move")) {
        RealTimeMoveMotor(c, motor, c.model.motors[size_t(motor)].position - 10.0f);
        poll([&] { RealTimeGetMotorStatus(c, motor, done); });
    } else if (what == QLatin1String("count")) {
        RealTimeStartCounts(c, scaler, 1.0f, 100000, 1, sample);
        poll([&] { RealTimeGetCounts(c, scaler, 1, done); });
    } else if (what == QLatin1String("crystal")) {
        c.rt.backend->ChangeCrystal(c, motor, c.model.motors[size_t(motor)].crystal);
        poll([&] { done = c.rt.backend->GetCrystalStatus(c, motor); });
    } else {
        c.rt.backend->ROMStartPeak(c, motor, 1.0f);
        poll([&] { done = c.rt.backend->ROMWaitPeak(c, motor); });
    }
    return done;
}

// The same with every yield costing 2 seconds of the program's clock, so that a
// limit on that clock is reached within a few polls; a crystal change asks the
// controller whether it has ended (no configured wait).
inline bool RunOperationOnASlowClock(Context& c, VirtualClock& clock, const QString& what, int motor)
{
    clock.setStep(2.0);
    if (what == QLatin1String("crystal")) c.model.scalers[size_t(c.model.scalerOfMotor(motor))].crystalChangeWait = -1.0f;
    const bool done = RunOperationToItsEnd(c, what, motor);
    clock.setStep(0.01);
    return done;
}

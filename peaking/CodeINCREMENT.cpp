/*
 * Start schedules the first step one interval ahead. Each later Step, once that time has passed,
 * moves the X stage motor by the increment size divided by its unit conversion and counts the
 * step. Stop only clears the running flag.
 */
#include "peaking/CodeINCREMENT.h"

#include "motion/CodeMOVE.h"
#include "shell/Context.h"

void WaveIncrementStart(Context& c)
{
    StageIncrementState& inc = c.peak.increment;
    inc = StageIncrementState{};
    const double interval = c.count.wave.incrementInterval;
    // A zero, negative or NaN interval, or no stage motor, leaves the state cleared and not
    // running.
    if (!(interval > 0.0) || c.model.numberOfStageMotors < 1) return;
    inc.running = true;
    inc.interval = interval;
    inc.due = c.clock().now() + interval;
}

void WaveIncrementStop(Context& c) { c.peak.increment.running = false; }

void WaveIncrementStep(Context& c)
{
    c.ierror = false;
    StageIncrementState& inc = c.peak.increment;
    if (!inc.running) return;
    const double now = c.clock().now();
    if (now < inc.due) return;
    // One step however late the tick: the next one is due an interval from now.
    inc.due = now + inc.interval;
    const Model& md = c.model;
    const float factor = md.motors[md.xMotor].unitConversion;
    if (factor == 0.0f) return;
    MoveMotorIncrement(c, true, md.xMotor, c.count.wave.incrementSize / factor);
    if (c.ierror) return;
    ++inc.steps;
}

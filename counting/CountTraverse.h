#pragma once
// Counting along the linear traverse (Modes > Use Stage Traverse): "Start
// Count" first drives the stage to the traverse start and switches on cycling;
// after each completed count the stage steps to the next point, and after the
// last point cycling is switched off, so one result line is written per point.
class Context;

// "Traverse": the "Linear Traverse Parameters" window (modal). Cancel sets the
// error flag, so that the caller does not count.
void CountIncrementStageGet(Context& c);
// Mode 0: to the traverse start (waits until the stage has stopped) and
// "Cycle Counters" on. Mode 1: to the next point; after the last one "Cycle
// Counters" off.
void CountIncrementStageDo(Context& c, int mode);

#pragma once
// The stage increment: while a peak centering or a wavescan runs with "Use
// Increment During Peaking" or "Use Increment During Scanning", the X stage
// steps by the increment size (microns) every increment interval (seconds),
// so that the beam does not stay on one spot of the sample. The step is taken
// by the activity's own step on the position timer once it is due.
class Context;

// Starts the increments with the acquisition setup's size and interval (an
// interval of 0 gives none).
void WaveIncrementStart(Context& c);
void WaveIncrementStop(Context& c);
// When a step is due: moves the X stage motor by the increment and waits
// until it has stopped (MoveMotorIncrement).
void WaveIncrementStep(Context& c);

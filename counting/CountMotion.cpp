// What counting needs of the motion subsystem and of the motion windows.
#include "counting/CodeCOUNT.h"

#include "realtime/CodeREALTIME.h"
#include "shell/Context.h"

void WaveLoadCurrentPositions(Context& c)
{
    c.ierror = false;
    for (int m = 1; m <= c.model.numberOfMotors(); ++m) {
        RealTimeGetMotorPosition(c, m);
        if (c.ierror) return;
    }
}

void CountReturnToPeak(Context& c, Sample& sample)
{
    // Each spectrometer goes back to the on-peak position of its row; the
    // moves run on while the position timer reads the positions.
    c.ierror = false;
    for (int k = 1; k <= sample.lastElm; ++k) {
        const int m = sample.motorNumbers[k];
        if (m < 1 || !c.model.isSpectrometerMotor(m) || sample.onPeaks[k] == 0.0f) continue;
        RealTimeMoveMotor(c, m, sample.onPeaks[k]);
        if (c.ierror) return;
    }
}

void CountUpdateBeamButtons(Context& c) { c.windows().updateBeamButtons(); }

void CountMoveSetEnables(Context& c) { c.windows().moveSetEnables(); }

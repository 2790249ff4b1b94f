#pragma once
// The ratemeter: the live count rate of every scaler, counted in slices of
// RealTimeInterval seconds, smoothed, shown as a bar gauge with a peak-hold
// mark. It pauses while any acquisition runs.
class Context;
struct Sample;

// Smoothing weight for a polling interval: 0.5 / interval rounded to the
// nearest integer (halves to even), at least 1.
int RateWeight(float interval);
// Decade scaling: the gauge value (0..100) and the decade d of a rate (full
// scale 10^(d+1) counts per second).
void RateDecade(float rate, int& gauge, int& decade);
// Window > Ratemeter: false (with the message shown) when there are no
// spectrometers; otherwise loads the setup and the ratemeter.
bool RateOpen(Context& c);
void RateLoad(Context& c, const Sample& sample);
void RateUpdate(Context& c);
// The row's check box.
void RateSetEnabled(Context& c, int scaler, bool on);
// The window closes: the beam is blanked again.
void RateClose(Context& c);

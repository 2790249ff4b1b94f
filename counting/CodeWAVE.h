#pragma once
// The acquisition setup: per tunable spectrometer the peak flag, on-peak
// position and wavescan range, points and count time, and the process-wide
// peak center options. Every acquisition start loads it (WaveLoad) and turns
// it into the sample record (WaveMakeSample).
#include <QString>

class Context;
struct Sample;
struct WaveOptionsView;

// Completes the setup's defaults from the current motor positions and fills
// the "Peak/Scan Options" window's contents (c.count.waveView).
void WaveLoad(Context& c);
// Sets a spectrometer's on-peak position and peak flag, with the default
// wavescan around it (starting on the side the backlash approaches from).
void WaveSetOnPeak(Context& c, int motor, float onPeak);
// Validates the window's contents and stores them ("OK"); error flag set on the
// first refusal (rows already stored stay stored).
void WaveSave(Context& c, const WaveOptionsView& view);
// "Update On Peaks Based On Current Positions".
void WaveReset(Context& c);
// Builds the sample record from the setup and the instrument model.
void WaveMakeSample(Context& c, Sample& sample);
// Writes the setup to the log.
void WaveListSpectrometerSetup(Context& c);
// Output > List Spectrometer Setup: WaveLoad, WaveMakeSample, then the listing.
void WaveListSpectrometerSetupMenu(Context& c);
// The step size label of a row: (stop - start) / (points - 1) when points > 1, else empty.
QString WaveStepSizeText(const QString& start, const QString& stop, const QString& points);
// The names of the peak center methods (option index 0..2).
QString WavePeakCenterMethodName(int method);

#pragma once
// Peak centering: finds the true position of the x-ray peak on every selected
// tunable spectrometer at once, starting from the on-peak position of the
// acquisition setup. Each spectrometer runs its own state machine, advanced
// one step per tick of the position timer: background at the hi and lo
// off-peak positions and intensity on peak (refusing a weak peak), then
// interval halving, a parabolic fit of three-point scans, or the instrument's
// own ("ROM") peak search. The results update the acquisition setup and the
// off-peak positions and are logged as a table; the alignment run and the
// multiple-peak calibration build on the same run.
#include "config/Model.h"
#include "peaking/PeakState.h"

#include <QString>
#include <QStringList>
#include <array>

class Context;
struct Sample;

// Spectrometers of a run, by motor number (1-based).
using PeakSelection = std::array<bool, MAXSPEC + 1>;

// ---- names ------------------------------------------------------------------------
// The state names of a method (1-based: element 0 is empty), as the automation
// status window shows them.
QStringList WavePeakStateNames(int method);
// "Interval", "Parabolic" or "ROM": the word that opens the results table.
QString WavePeakMethodWord(int method);

// ---- a run ------------------------------------------------------------------------
// Registers WaveDoPeak and WaveStopScanPeak with the position timer.
void WavePeakRegister(Context& c);
// "Start Peak Center" in the count window: WaveLoad, then the peak centering
// (and, with "Alignment Peak Center", the alignment run).
void WaveStartPeakButton(Context& c);
// Starts a peak centering of the setup's selected spectrometers with the setup's method.
void WaveStartPeak(Context& c, Sample& sample);
// Starts a peak centering of the given spectrometers with the given method (the
// setup's on-peak positions are where each search starts).
void WaveStartPeakFor(Context& c, Sample& sample, int method, const PeakSelection& selection);
// One step of the run (the position timer's step of the peaking activity).
void WaveDoPeak(Context& c, Sample& sample);
// One step of one spectrometer.
void WaveDoPeakInterval(Context& c, int motor, int scaler, int element, const QStringList& names, Sample& sample);
void WaveDoPeakParabolic(Context& c, int motor, int scaler, int element, const QStringList& names, Sample& sample);
void WaveDoPeakROM(Context& c, int motor, int scaler, int element, const QStringList& names, Sample& sample);
// Appends the scaler's last counts and the motor's position to the
// spectrometer's peak center array (nothing once it holds 50 points).
void WaveAddNextPoint(Context& c, int motor, int scaler);
// Ends a peak centering or a wavescan: flags cleared, beam to its default
// state (blanked after a failure), motors and counters stopped, positions read
// and saved.
void WaveStopScanPeak(Context& c);
// The results of the spectrometers of the run, from the sample record.
QVector<PeakResult> WavePeakResults(Context& c, const Sample& sample);
// The results table as it is logged (title, header, one line per spectrometer).
QStringList WavePeakResultsTable(int method, const QVector<PeakResult>& results);

// ---- the peak center plot -----------------------------------------------------------
// The spectrometer's last peak center array in the "Peak Center Plot" window;
// a warning when it holds no points.
void WavePlotPeakCenter(Context& c, int motor);
// The plot's contents.
PeakCenterPlot WavePeakCenterPlotData(Context& c, int motor);

// ---- decisions (no instrument) ------------------------------------------------------------
// Interval halving: the newest intensity (counts per second) is below the best
// so far by more than one standard deviation of the newest count (time t s).
bool WavePeakDropReverses(double best, double latest, double seconds);
// Parabolic fit: the middle intensity is above both sides by more than its square root.
bool WaveParabolicMiddleIsHighest(double low, double middle, double high);
// Parabolic fit: the extremum of y = c0 + c1·u + c2·u², u = x − middle, kept
// between the low and high positions.
double WaveParabolicCentroid(double middle, double c1, double c2, double low, double high);

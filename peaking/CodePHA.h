#pragma once
// The pulse-height analysers: the "PHA Parameters" window's routines (load,
// validate and send, read back) and the PHA scan, in which every spectrometer
// counts at once while a narrow window steps through the pulse-height range.
// The scan is a state machine stepped by the position timer; it ends with the
// stored settings back on the instrument and the beam blanked.
#include "peaking/PHAState.h"

#include <QString>

class Context;

// The count window's "PHA": WaveLoad, then StartPHALoad (the window is shown by the caller).
void StartPHAButton(Context& c);

// Fills c.pha.view from the spectrometer table and the settings.
void StartPHALoad(Context& c);
// Validates the view scaler by scaler, stores it, sends every scaler's PHA and
// detector settings, then stores the scan's count time and intervals. The first
// refusal is reported (title "StartPHASave") with the error flag; what was
// stored before it stays stored, and nothing is sent.
void StartPHASave(Context& c, const PHAView& view);
// Reads every scaler's settings from the instrument into the table, then StartPHALoad.
void StartPHAGetPHA(Context& c);
// Starts the PHA scan of every scaler; the position timer then steps it.
void StartPHAGetPHADistribution(Context& c);
// Registers the scan's step and stop routines with the position timer.
void StartPHARegister(Context& c);
// One step: start the interval's counts, or poll them.
void StartPHADoScan(Context& c);
// Ends the scan (completed, stopped or failed): counters stopped, beam
// blanked, every scaler's stored settings sent back, the flag cleared. A
// completed scan's result goes to the "Display Data" window.
void StartPHAStopScan(Context& c);

// The message for a refused field of the window; empty when text is accepted.
// value receives the number (deadtime in microseconds, as typed).
enum class PHAField { Baseline, Window, Gain, Bias, Deadtime, CountTime, Intervals };
QString StartPHACheckField(PHAField field, int scaler, const QString& text, double& value);

// Interval j (1..intervals) of a scan over a scaler's baseline and window:
// with PHAHardwareType 1 the window is the upper level of the range and the
// interval's window is its upper level; otherwise the range is baseline to
// baseline + window and the interval's window is its width.
PHAInterval StartPHAInterval(int hardwareType, float baseline, float window, int intervals, int j);

// The chart title of one spectrometer's distribution: its crystal, gain and bias.
QString StartPHAChartTitle(const QString& crystal, float gain, float bias);

// A scaler's stored settings: the spectrometer table's PHA values and deadtime,
// and its integral/differential mode.
PHASettings StartPHAStoredSettings(const Context& c, int scaler);
// The text of a scaler's selected detector option of a kind (DetSlitSize,
// DetSlitPosition, DetMode): the current one, or the default one until a
// selection was made; empty when the scaler has no options of that kind.
QString StartPHASelectedOption(const Context& c, int scaler, int kind);

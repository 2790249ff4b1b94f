#pragma once
// Peak-center alignment: peak centering repeated at equally spaced stage Z
// (focus) positions, tabulating per spectrometer the peak position, intensity
// and peak-to-background ratio found at each Z, with a chart of them against
// Z, from which the operator reads the Z at which the spectrometers are best
// aligned with the beam focus.
//
// The stage goes to each Z position inside the peaking activity itself (the
// beam blanked, the Z motor moved through the real-time layer, its backlash
// pass), before that point's peak centering starts.
#include "peaking/PeakState.h"

#include <QVector>

class Context;
struct Sample;

// Fills the "Alignment Peak Center Parameters" window (c.peak.alignView): Z
// start and stop that are 0 take the Z motor's present position, intervals
// that are 0 become 10.
void WaveAlignLoad(Context& c);
// Validates and stores the window; error flag set on the first refusal
// (values already accepted stay stored).
void WaveAlignSave(Context& c, const AlignView& view);
// An "Update" button: the Z motor's present position as the window shows it.
QString WaveAlignReadZ(Context& c);
// Prepares a run of the peak centering that has just been started (its
// spectrometers and method).
void WaveAlignStart(Context& c);
// The next Z point, or the end of the run (table, chart, completion message).
void WaveAlignNext(Context& c, Sample& sample);
// One step of the move to the present Z point; once there, that point's peak centering starts.
void WaveAlignMoveStep(Context& c, Sample& sample);
// Records one point from a completed peak centering.
void WaveAlignResults(Context& c, const QVector<PeakResult>& results, const Sample& sample);
// Writes the results table to the log.
void WaveAlignType(Context& c);
// The chart of the points recorded so far.
AlignPlot WaveAlignPlotData(Context& c);

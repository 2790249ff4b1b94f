#pragma once
// Multiple-peak spectrometer calibration: for each tunable spectrometer and
// its current crystal, up to five lines, each peak-centred on a standard that
// contains the element. An automated run visits every standard's first stored
// stage position, peak-centres the chosen lines on all spectrometers at once,
// records the measured positions, then fits per spectrometer the offset
// (theoretical - measured) as a polynomial of the measured position. The
// results go to one of six calibration files (MIRANTEX-KA.CAL ...
// MIRANTEX-MB.CAL, one per line series); InitCoefficients reads them at
// start-up into the coefficients XrayCalculateActualPosition applies, so new
// coefficients take effect at the next start.
//
// File format: one record per tunable spectrometer and crystal position, in
// order; TAB-separated fields, strings in double quotes:
//   header:      spectrometer, "crystal", entry count
//   entries:     "element", "line", theoretical, measured, standard number
//   coefficient: spectrometer, a0, a1, a2
// A file is read whole before anything of it is used: a damaged file is
// reported with its path and line and changes nothing.
#include "peaking/CalibrateState.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

class Context;
struct PeakResult;

// ---- the files (pure) ---------------------------------------------------------------
// "Ka" ... "Mb" for series 0..5.
QString WaveCalibrateSeriesName(int series);
// The series named by "ka", "Kb" ... (-1 for none).
int WaveCalibrateSeriesOf(const QString& name);
// The file text of a set for the instrument's spectrometers and crystals.
QByteArray WaveCalibrateFormat(const Model& model, const CalibrationSet& set);
// Reads a whole file text into set (start positions kept). False with the
// 1-based line and the reason when it is damaged (a line that cannot be read,
// more entries than a record holds); set is then unchanged. Records read in
// order, one per tunable spectrometer and crystal: a record that does not fit
// its place in the configuration (another spectrometer, an unknown crystal,
// another crystal than the one mounted there), records the file lacks and
// records beyond the last are left empty (no entries, coefficients of zero)
// and named in ignored.
bool WaveCalibrateParse(const Model& model, const QByteArray& text, CalibrationSet& set, int& line, QString& reason,
                        QStringList* ignored = nullptr);

// ---- files and set ------------------------------------------------------------------
// Mode 0 reads the series' file into c.cal.set (a missing file changes
// nothing); mode 1 writes the set to it, asking before an existing file is
// overwritten (Cancel writes nothing and is no error). written tells whether
// the file was written.
void WaveCalibrateReadWrite(Context& c, int series, int mode, bool* written = nullptr);
// Writes every calibration file that does not exist from the set in memory.
void WaveCalibrateCreateCALFiles(Context& c);
// Mode 0: each tunable spectrometer's current crystal position; mode 1: the
// calibrate flags from the entry counts, once per program run.
void WaveCalibrateInit(Context& c, int mode);
// Start-up: one series' coefficients into c.xray.coefficients (nothing unless
// UseMultiplePeakCalibrationOffset is on and the file exists).
void InitCoefficients(Context& c, int series);

// ---- positions ------------------------------------------------------------------------
float WaveCalibrateGetPositionTheoritical(Context& c, int spectrometer, const QString& crystal, const QString& element,
                                          const QString& xray);
float WaveCalibrateGetPositionPrevious(Context& c, int spectrometer, const QString& crystal, const QString& element,
                                       const QString& xray);
// Where an entry's peak search starts: with usePrevious its last measured
// position, else (or when it has none) its theoretical position on the
// spectrometer's present crystal. An unknown element or line gives 0, said in
// a warning unless quiet.
float WaveCalibrateStartPosition(Context& c, int spectrometer, const QString& element, const QString& xray,
                                 bool usePrevious, bool quiet);
// The start positions of the entries at the spectrometers' present crystals
// (all, or only those without one, as after a restart: the files keep none).
void WaveCalibrateFillStartPositions(Context& c, bool all);
// True when the standard holds at least 1 wt% of the element.
bool WaveCalibrateCheckElementInStandard(Context& c, int standard, const QString& element);

// ---- the window (c.cal.view) ----------------------------------------------------------
// Before the window is shown: series, check boxes, use-previous, then the series loaded.
void WaveCalibrateLoad(Context& c);
// Fills c.cal.view from the set (standards from the position database).
void WaveCalibrateLoad2(Context& c);
// OK, first step: validates the view into the set.
void WaveCalibrateSave(Context& c, const CalibrateView& view);
// OK, second step: calibrate flags, series, use-previous, then the file.
void WaveCalibrateSave2(Context& c, const CalibrateView& view);
// Cancel: the selected series' file read again.
void WaveCalibrateCancel(Context& c);
// "Clear" of a row.
void WaveCalibrateClear(CalibrateView& view, int spectrometer);
// An element typed or picked: its default line.
void WaveCalibrateElementUpdate(Context& c, CalibrateView& view, int spectrometer, int entry);
// An element or a line picked: the entry's start position.
void WaveCalibrateCheckPosition(Context& c, CalibrateView& view, int spectrometer, int entry);
// The line of an entry must belong to the window series (an empty line passes).
void WaveCalibrateCheckXray(Context& c, const CalibrateView& view, int spectrometer, int entry);
// Picking a series option: offer to save the window series (visible), then load the picked one.
void WaveCalibrateXraySeriesSaveLast(Context& c, CalibrateView& view, int series, bool visible);
void WaveCalibrateXraySeriesLoadNew(Context& c, int series);

// ---- the run ----------------------------------------------------------------------------
void WaveCalibrateRegister(Context& c);
// Checks the entries and the standards and starts the run (nothing unless
// calibrate peak center is on).
void WaveCalibrateStart(Context& c);
// One step of the run (the position timer's step of the calibrating activity).
void WaveCalibrateDoAutomate(Context& c);
void WaveCalibrateDoAutomateNext(Context& c, bool& done);
// The next standard's position sample row (0: no further standard).
void WaveCalibrateGetNextStandard(Context& c, int& row);
// Each calibrating spectrometer's next entry for the current standard.
void WaveCalibrateGetNextElements(Context& c, bool& noneLeft);
// A peak centering of the run has completed.
void WaveCalibrateSaveActual(Context& c, const QVector<PeakResult>& results);
// Ends a run (after completion, a stop request or a failure).
void WaveCalibrateStop(Context& c);
// Fits, logs, shows the chart and (ask) offers to save.
void WaveCalibrateType(Context& c, bool ask = true);
// The fit of one spectrometer's entries at its current crystal position:
// order 2 from three entries, 1 from two, 0 from one.
int WaveCalibrateFitOrder(int entries);
// The log lines of the results (without the heading).
QStringList WaveCalibrateResultLines(Context& c);

// ---- the fit chart (pure) ---------------------------------------------------------------
// An axis of the fit chart around the values lo..hi: a tenth of their span on
// either side, or, for a single value, 2 % of its size (1 unit at 0), so that
// spectrometers counting in steps and in millimetres are drawn alike; with
// the decimals its labels need.
struct CalibrateAxis {
    double lo = 0.0, hi = 1.0;
    int decimals = 0;
};
CalibrateAxis WaveCalibrateAxis(double lo, double hi);

#pragma once
// The results file: every result the run makes (count result lines, peak
// centering results, wavescan points, PHA distributions) as one CSV row, written
// and flushed as it is made, so that another program can read a run while it
// goes on. Rows of every kind go to the one file; the first column names the
// kind, the second the time; a header line naming each column and its unit
// ("Beam [nA]") comes before the first row and before every row whose columns
// differ from those of the row above.
//
// A subsystem adds its rows where its results are made, with one call of the
// writer of its kind below (each fixes the kind's columns and units, listed in
// the README); ResultsWrite is the general form.
// A file that cannot be written stops nothing: it is said once in the log,
// and the error flag is left as it was.
#include "shell/Results.h"

#include <QList>
#include <QString>
#include <QVariant>

class Context;

// Starts a results file (an existing file of that name is replaced). False,
// with the reason in the log and in *error, when it cannot be created.
bool ResultsOpen(Context& c, const QString& path, QString* error = nullptr);
// Ends the present results file (nothing when none is open).
void ResultsClose(Context& c);
bool ResultsIsOpen(Context& c);
// Marks the results of c as a simulation's (a preflight on the simulated
// twin): while marked, every header line ends with the column "Simulated" and
// every row with 1, and the log says "Simulated results are recorded in ...".
void ResultsMarkSimulated(Context& c, bool simulated);
// Output > Save Results To CSV File: ends the present results file, or, when
// none is open, asks for one and starts it.
void ResultsSaveToFile(Context& c);
// One row: kind (e.g. "count", "peak", "wavescan", "pha"), then the values of
// the columns (numbers, texts or date-times). Writes nothing when no file is
// open; the observer (c.results.observer) sees every row.
void ResultsWrite(Context& c, const QString& kind, const ResultsColumns& columns, const QVariantList& values);

// ---- The writers of each kind (one call where the result is made) ----------

// Intensities are counts, or counts/s when the counts are normalised.
QString ResultsIntensityUnit(bool perSecond);
// One interval of a PHA scan on one scaler: baseline and window in volts.
void ResultsWritePHA(Context& c, int scaler, int interval, double baseline, double window, double intensity,
                     bool perSecond);
// One spectrometer's peak centering result (method "Interval", "Parabolic"
// or "ROM"), as the log's results table has it.
void ResultsWritePeak(Context& c, const QString& method, int motor, bool peaked, double onPeak, double startIntensity,
                      double stopIntensity, double startPB, double stopPB, bool perSecond);
// One point of a wavescan.
void ResultsWriteWavescan(Context& c, int motor, int point, double position, double intensity, bool perSecond);

// The CSV text of one value: numbers in their shortest exact form, date-times
// in ISO 8601 with the offset from UTC, texts quoted when they must be.
QString ResultsField(const QVariant& value);
// A column's header cell: "name [unit]", or the name alone.
QString ResultsHeaderCell(const ResultsColumn& column);

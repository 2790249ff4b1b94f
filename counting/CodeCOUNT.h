#pragma once
// Count acquisition: every spectrometer driven to its on-peak (and optionally
// its hi and lo off-peak) positions and counted, all in parallel, as
// per-scaler state machines advanced one step per tick of the position timer;
// the beam current measured with the Faraday cup and/or as absorbed current;
// one result line of net intensities in the log (and the spreadsheet link).
// Also the count window's routines (display rows, buttons, process timer), the
// count times, and the log-data display ("Display Data", CountPlotData).
#include "counting/CountState.h"

#include <QString>
#include <QVector>

class Context;
struct ActivityProgress;
struct Sample;

// ---- the count state machine --------------------------------------------------
// Name of a scaler's count state 1..12 ("Move On Peak" ...); empty otherwise.
QString CountStateName(int state);
// Registers the count step and stop routines with the position timer.
void CountRegister(Context& c);
// "Start Count": WaveLoad, then CountStartCount on the count window's sample.
void CountStartButton(Context& c);
void CountStartCount(Context& c, Sample& sample);
void CountDoCount(Context& c, Sample& sample);
void CountDoCountTime(Context& c, int scaler, int motor, int element, Sample& sample);
// Forms, logs and exports the result line. The error flag is set on any
// failure; false only when the count cannot go on (a failure other than the
// spreadsheet link's, which ends only the report).
bool CountDisplay(Context& c, Sample& sample);
// The two heading lines of the result lines CountDisplay writes with the
// present modes and settings: each column's name (beam, every spectrometer by
// its label, absorbed, date and time) and its unit, right-aligned over it.
QStringList CountResultHeader(Context& c);
// The cell of a current that was not measured: "-" right-aligned in 8 characters.
QString CountNotMeasured();
void CountStop(Context& c, Sample& sample);
// How far the count has come: per scaler the count times of the positions it
// still has to count (less what the present count has counted so far); the
// slowest scaler gives the time left. Moves between positions are not timed.
ActivityProgress CountGetProgress(Context& c, const Sample& sample);
// Area under integrated-intensity points (trapezoids); 0 with fewer than 2 points.
double ModelCalculateAreaIntegrated(int n, const QVector<double>& x, const QVector<double>& y);

// ---- the count window ------------------------------------------------------------
// Refreshes the count window's buttons (and the menus that follow them).
void CountUpdateForm(Context& c);
// The buttons' enables for the current activity and instrument.
CountButtons CountGetButtons(Context& c);
// The five display rows from the motor table, the scalers' counts and the last beam reading.
CountDisplayRows RealTimeLoadPositionCount(Context& c);
// The process timer's tick: the shared PROCESS.DAT flags into the beam-on and
// external-counting flags.
void CountProcessTimer(Context& c);

// ---- count times --------------------------------------------------------------------
// Fills the "Count Times" window's contents (c.count.timesView).
void CountLoad(Context& c);
// Validates and stores them; error flag set on the first refusal.
void CountSave(Context& c, const CountTimesView& view);

// ---- log-data display ---------------------------------------------------------------
// Reads the count lines selected in the log window into c.count.data (kind 1).
void CountLoadData(Context& c, const QString& selectedText);
// The chart of the selected grid block: data rows row0..row1 and data columns
// col0..col1 (0-based, into c.count.data); cells counts the selected grid cells.
void CountPlotData(Context& c, int row0, int row1, int col0, int col1, int cells, CountPlot& plot);
// Mean and standard deviation of the plotted values (−1 when they cannot be formed).
double GSGetMean(const QVector<double>& values);
double GSGetSD(const QVector<double>& values);
// The 3 S.D. lines: false (with the message reported) when the statistics fail.
bool CountDraw3SD(Context& c, const QVector<double>& values, double& upper, double& lower);

// ---- the motion subsystem, as counting uses it ------------------------------------
// Relabels the beam buttons of the move and stage map windows (MoveUpdateFaraday).
void CountUpdateBeamButtons(Context& c);
// Refreshes the enables of the windows that wait for moves (MoveSetEnables).
void CountMoveSetEnables(Context& c);

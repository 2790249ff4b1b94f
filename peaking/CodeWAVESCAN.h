#pragma once
// Wavescans: each selected tunable spectrometer steps through equally spaced
// positions between its wavescan start and stop (acquisition setup), counts at
// each point and charts the counts (per second when normalising) against the
// position, all spectrometers in parallel as state machines advanced one step
// per tick of the position timer. Every scan approaches its points from the
// motor's backlash side. The charts stay in c.peak.scan.charts for the
// wavescan window, the x-ray line overlay and "Export Data".
#include "peaking/CodePEAK.h"

#include <QString>
#include <QStringList>
#include <QVector>

class Context;
struct Sample;

// ---- decisions (no instrument) ----------------------------------------------------------
// Position of point k (1..points) of a scan between start and stop: from the
// lower end upwards when the backlash factor is negative (or zero), from the
// upper end downwards when it is positive.
double WavescanPointPosition(double start, double stop, int points, int k, double backlashFactor);
// Marker style of a chart of n points: 5 (larger) up to 50 points, 4 above.
int WavescanMarkerStyle(int points);
// The state names (1-based: element 0 is empty).
QStringList WavescanStateNames();
// Why a spectrometer's scan cannot run (points, equal ends, ends beyond the
// motor's limits); empty when it can.
QString WavescanCheckRange(Context& c, int motor, float start, float stop, int points);

// ---- a scan -----------------------------------------------------------------------------
// Registers WaveDoWavescan and WaveStopScanPeak with the position timer.
void WavescanRegister(Context& c);
// "Start Wavescan" in the count window: WaveLoad, then the wavescan of the setup's peak flags.
void WaveStartWavescanButton(Context& c);
// Starts a wavescan of the setup's selected spectrometers.
void WaveStartWavescan(Context& c, Sample& sample);
// Starts a wavescan of the given spectrometers with the setup's ranges, points and times.
void WaveStartWavescanFor(Context& c, Sample& sample, const PeakSelection& selection);
// One step of the scan (the position timer's step of the wavescan activity).
void WaveDoWavescan(Context& c, Sample& sample);
// One step of one spectrometer.
void WaveDoWavescanSpec(Context& c, int motor, int scaler, int element, const QStringList& names, Sample& sample);

// ---- charts -------------------------------------------------------------------------------
// A spectrometer's chart cleared for a scan of points from start to stop.
void WavescanInitGraph(Context& c, int motor, int points, float start, float stop, const QString& crystal);
// A measured point (index from 1); the window draws it when redraw is set.
void WavescanUpdateGraph(Context& c, bool redraw, int motor, int point, double x, double y, float offset);
// Every chart reset (the window was closed).
void WavescanUnLoadGraph(Context& c);

// One x-ray line drawn over a chart: its label and its spectrometer position.
struct WavescanLine {
    QString label;              // "Fe Ka1", "Fe Ka1 II" (order)
    double lambda = 0.0;        // angstroms
    double position = 0.0;      // spectrometer units
    double intensity = 0.0;     // relative line intensity
    int order = 1;              // diffraction order
    bool edge = false;          // an absorption edge
    bool setup = false;         // the line the spectrometer is set up for (drawn highlighted)
};
// The lines of the line database between two spectrometer positions of a
// spectrometer (its crystal in place; a range that is not positive is
// replaced by the motor's limits), with the line settings' minimum intensity
// and edges flag and the kilovolts, the spectrometer's set-up line (the line
// at the set-up's on-peak position) marked. The line database window's
// list is loaded with them (XrayLoad). Error flag on failure.
QVector<WavescanLine> WavescanLoadLines(Context& c, int motor, double from, double to);
// The default number of lines drawn over an enlarged chart.
constexpr int WAVESCAN_OVERLAY_LINES = 12;
// Which of the lines an enlarged chart shows, as indices into lines: the
// set-up line first (always), then the strongest first-order lines (lines of
// every order with higherOrders), absorption edges after the lines; at most
// limit in all (the set-up line beyond it).
QVector<int> WavescanOverlayChoice(const QVector<WavescanLine>& lines, int limit, bool higherOrders);
// Marks the set-up line: of the first-order lines within tolerance of the
// set-up's on-peak position, the strongest (none when the on-peak position is
// not set or no line is that near).
void WavescanMarkSetupLine(QVector<WavescanLine>& lines, double onPeak, double tolerance);

// ---- the data file ---------------------------------------------------------------------
// The text of the data file: a header of every tunable spectrometer's
// position and counts columns, then one line per point (zeros where a
// spectrometer has fewer points). Empty when no chart has points.
QByteArray WavescanDataText(Context& c);
// Writes the data file (replacing a file whole); "No graph data to write to
// disk" when no chart has points.
void WavescanWriteData(Context& c, const QString& path);
// "Export Data": asks for a .DAT file name, then WavescanWriteData.
void WavescanSaveData(Context& c);

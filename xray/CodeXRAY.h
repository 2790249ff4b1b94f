#pragma once
// X-ray data and spectrometer positions: conversions between spectrometer
// position, wavelength and energy; the element data files; the line database;
// the x-ray tables written to the log.
#include "xray/XrayState.h"

#include <QString>
#include <QStringList>
#include <QVector>

class Context;

// eV·Å: wavelength (Å) = 12398.54 / energy (eV).
constexpr float XRAY_EV_ANGSTROM = 12398.54f;

// ---- Element data files --------------------------------------------------
constexpr int XRAY_RECORD_LENGTH = 188;      // XLINE.DAT, XEDGE.DAT, XFLUR.DAT
constexpr int XRAY_MAC_RECORD_LENGTH = 2400; // MAC files: 600 values per emitter

// Path of a data file of the program directory (XLINE.DAT ...).
QString XrayLineFile(Context& c);
QString XrayEdgeFile(Context& c);
QString XrayFluorFile(Context& c);
QString XrayDatabaseFile(Context& c);
// The MAC file chosen by MACTypeFlag (1 LINEMU.DAT .. 5 MACJTA.DAT).
QString XrayMACFile(Context& c);

// Reads count little-endian 32-bit floats from the start of record number
// record (counted from 1) of a file of fixed-length records. A missing file, a
// record beyond the end or a short read is reported under routine with the
// file's path; the error flag is then set and false returned.
bool XrayReadRecord(Context& c, const QString& routine, const QString& path, int recordLength, int record,
                    int count, float* values);

// ---- Position conversions -------------------------------------------------

// Energy (keV) and wavelength (Å) of an element's line from XLINE.DAT. A blank
// line symbol is replaced by the element's default line, in xray too.
void XrayGetKevLambda(Context& c, const QString& element, QString& xray, float& kev, float& lambda);

// Crystal factor G (Å per spectrometer unit) of a spectrometer motor carrying a
// crystal of the given 2d and K: F × 2d × (1 − K) / reference 2d.
float XrayCrystalFactor(Context& c, int spectrometer, float twoD, float k);

// Wavelength (Å) of a spectrometer position with the spectrometer's current crystal.
float XrayConvert(Context& c, int spectrometer, float position, float offset);

// Predicted actual position from the theoretical one, with the multiple-peak
// calibration coefficients when UseMultiplePeakCalibrationOffset is on.
float XrayCalculateActualPosition(Context& c, int line, int spectrometer, const QString& crystal,
                                  float theoretical);

// Size scale S of a spectrometer motor for a crystal of spacing twoD at a
// position: (2d / reference 2d)^0.3333, doubled above 2d 30, times
// √((L + |H − L|) / position). Failures are reported under routine.
// The size scale of a spectrometer's travel for a crystal: (2d / reference 2d)^0.3333,
// doubled above a 2d of 30, times the root of (low + range) / position.
// negativeRoot tells when the quantity under the root is negative (result 0).
double XraySizeScaleOf(double low, double high, double twoD, double reference2d, double position, bool& negativeRoot);
float XraySizeScale(Context& c, int spectrometer, float twoD, float position,
                    const QString& routine = QStringLiteral("XrayCalculatePositions"));

// Mode 0: spectrometer position of the wavelength in position. Modes 1..10:
// off-peak positions, scan ends and peaking sizes from an on-peak position.
float XrayCalculatePositions(Context& c, int mode, int spectrometer, int order, float twoD, float k,
                             float position);

// The eight layout values a chart reports (by index 1..8).
struct XrayPlotLayout {
    double xMax = 0, xMin = 0, yMax = 0, yMin = 0;
    double width = 0, height = 0;
    double originX = 0, originY = 0;
};
// Data coordinates to drawing coordinates; equal axis limits leave the outputs unchanged.
void XrayPlotConvert(const XrayPlotLayout& chart, double x, double y, double& xOut, double& yOut);

// ---- Line database ("Xray Database" window) ------------------------------

// The line settings, initialised from MinimumKLMDisplay and KiloVolts on first use.
XrayLineSettings& XrayGetLineSettings(Context& c);
// Runs the query (threshold doubled until fewer than 1000 rows) and fills the list.
void XrayLoadDatabase(Context& c, int edges, float minimumIntensity, float kilovolts, float lambdaA, float lambdaB);
// Query, then the window's fields. Callers pass mode 2.
void XrayLoad(Context& c, int mode, int edges, float minimumIntensity, float kilovolts, float startAngstroms,
              float stopAngstroms);
// Xray menu "Xray Database": load with the stored settings (the window layer shows the window).
void XrayGetDatabase(Context& c);
// "Load New Range" with the window's field texts.
void XrayLoadNewRange(Context& c, const QString& minimumIntensity, const QString& kilovolts,
                      const QString& startAngstroms, const QString& stopAngstroms, bool edges);
// Rows (0-based) to select for the chosen element symbol under "Highlight Element".
QVector<int> XrayHighlightElement(Context& c, const QString& symbol);
// Text of the given rows (0-based) for the clipboard, one line each.
QString XrayListText(Context& c, const QVector<int>& rows);

// ---- X-ray tables ----------------------------------------------------------

// Kind 1 emission, 2 edges, 3 fluorescent yields, 4 MAC table (asks what is
// needed), 5 spectrometer table; builds the table and writes it to the log.
void XrayGetTable(Context& c, int kind);
QString XrayGetEmissionTable(Context& c, int unit);   // 1 keV, 2 Å
QString XrayGetEdgeTable(Context& c, int unit);
QString XrayGetFluorescentYieldTable(Context& c);
QString XrayGetMACTable(Context& c, const QString& emitter);
QString XrayGetSpectrometerTable(Context& c);

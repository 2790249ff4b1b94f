// Spectrometer position conversions and the element data files.
#include "xray/CodeXRAY.h"

#include "config/CodeMISC.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <cmath>

namespace {

// Returns the configured path unchanged when one is set. Only an empty setting falls back to
// searching the program directory for the default name through MiscFindFile.
QString dataFile(Context& c, const QString& known, const char* name)
{
    if (!known.isEmpty()) return known;
    return MiscFindFile(c.paths.programDir, QString::fromLatin1(name));
}

// 2d of the reference crystal (row 3 of the crystal table); 0 with an error box when it has none.
float referenceTwoD(Context& c, const QString& routine)
{
    // Row 3 is read only when the table has at least three crystal types. The negated test below
    // also rejects a NaN 2d. Callers check c.ierror after this call rather than the 0 return.
    const float ref = c.model.numberOfCrystalTypes >= 3 ? c.model.crystals[3].twoD : 0.0f;
    if (!(ref > 0.0f)) {
        IOErrorBox(c, routine,
                   QStringLiteral("The reference crystal (row 3 of the crystal list from ") + c.paths.crystals +
                       QStringLiteral(") has no 2d spacing"));
        return 0.0f;
    }
    return ref;
}

bool spectrometerInTable(Context& c, int spectrometer, const QString& routine)
{
    if (spectrometer < 1 || spectrometer > c.model.numberOfTunableSpecs) {
        IOErrorBox(c, routine, QStringLiteral("Spectrometer number") + MiscStr(spectrometer) +
                                   QStringLiteral(" is outside the spectrometer table (1 to") +
                                   MiscStr(c.model.numberOfTunableSpecs) + QStringLiteral(")"));
        return false;
    }
    return true;
}

}  // namespace

QString XrayLineFile(Context& c) { return dataFile(c, c.paths.xline, "XLINE.DAT"); }
QString XrayEdgeFile(Context& c) { return dataFile(c, c.paths.xedge, "XEDGE.DAT"); }
QString XrayFluorFile(Context& c) { return dataFile(c, c.paths.xflur, "XFLUR.DAT"); }
QString XrayDatabaseFile(Context& c) { return dataFile(c, c.paths.xrayDb, "XRAY.MDB"); }

// Unlike the other data files, the MAC file has no configured path; MACTypeFlag alone picks it. A
// flag outside 1..5 falls back to 1, so 0 or 9 give LINEMU.DAT and 3 gives MCMASTER.DAT.
QString XrayMACFile(Context& c)
{
    static const char* const names[] = {"LINEMU.DAT", "CITZMU.DAT", "MCMASTER.DAT", "MAC30.DAT", "MACJTA.DAT"};
    int flag = c.settings.MACTypeFlag;
    if (flag < 1 || flag > 5) flag = 1;
    return MiscFindFile(c.paths.programDir, QString::fromLatin1(names[flag - 1]));
}

// Records are 1-based and fixed length, and values must have room for count floats. Record 28 of
// 188-byte records starts at byte 27 * 188 = 5076. Each value is a 4-byte little-endian float read
// from the record's start.
bool XrayReadRecord(Context& c, const QString& routine, const QString& path, int recordLength, int record,
                    int count, float* values)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        IOErrorBox(c, routine, QStringLiteral("Unable to open ") + path + QStringLiteral(": ") + f.errorString());
        return false;
    }
    const qint64 offset = qint64(record - 1) * recordLength;
    const qint64 bytes = qint64(count) * 4;
    const qint64 size = f.size();
    QByteArray data;
    // data stays empty when the record is below 1, count floats overflow one record, the file is
    // too short or the seek fails. The size test below therefore reports all of these as one
    // error. A count of 0 reads nothing and succeeds.
    if (record >= 1 && bytes <= recordLength && size >= offset + bytes && f.seek(offset)) data = f.read(bytes);
    f.close();
    if (data.size() != bytes) {
        IOErrorBox(c, routine, QStringLiteral("Record") + MiscStr(record) + QStringLiteral(" is beyond the end of ") +
                                   path + QStringLiteral(" (") + QString::number(size) +
                                   QStringLiteral(" bytes, records of") + MiscStr(recordLength) +
                                   QStringLiteral(" bytes)"));
        return false;
    }
    for (int i = 0; i < count; ++i) values[i] = qFromLittleEndian<float>(data.constData() + 4 * i);
    return true;
}

// xray is in/out: a blank symbol is replaced by the element's default line and handed back to the
// caller. On every failure kev and lambda stay 0.
void XrayGetKevLambda(Context& c, const QString& element, QString& xray, float& kev, float& lambda)
{
    c.ierror = false;
    const QString routine = QStringLiteral("XrayGetKevLambda");
    kev = 0.0f;
    lambda = 0.0f;
    const int z = IPOS1(MAXELM, element, c.model.elementSymbols());
    if (z == 0) {
        IOWarning(c, routine, QStringLiteral("Invalid element symbol"));
        return;
    }
    if (xray.trimmed().isEmpty()) xray = c.model.elements[z].xray;
    // ip is 1-based, so line ip is float ip - 1 of the element's record z + 2. The file stores
    // energies in eV: 6400 gives kev 6.4 and lambda = XRAY_EV_ANGSTROM / 6400.
    const int ip = IPOS1(MAXRAY, xray, c.model.xraySymbols);
    if (ip == 0) {
        IOWarning(c, routine, QStringLiteral("Invalid xray symbol"));
        return;
    }
    const QString path = XrayLineFile(c);
    float energies[MAXRAY];
    if (!XrayReadRecord(c, routine, path, XRAY_RECORD_LENGTH, z + 2, MAXRAY, energies)) return;
    const float e = energies[ip - 1];
    if (!(e > 0.0f)) {
        IOWarning(c, routine, QStringLiteral("No x-ray data found in ") + path + QStringLiteral(" for ") + element +
                                  QStringLiteral(" ") + xray);
        return;
    }
    kev = e / 1000.0f;
    lambda = XRAY_EV_ANGSTROM / e;
}

// The factor is unitConversion * twoD * (1 - k) / reference 2d. With unitConversion 1000, twoD 8,
// k 0 and a reference 2d of 8, it is 1000.
float XrayCrystalFactor(Context& c, int spectrometer, float twoD, float k)
{
    c.ierror = false;
    const QString routine = QStringLiteral("XrayCrystalFactor");
    if (!spectrometerInTable(c, spectrometer, routine)) return 0.0f;
    const float ref = referenceTwoD(c, routine);
    if (c.ierror) return 0.0f;
    return c.model.motors[spectrometer].unitConversion * twoD * (1.0f - k) / ref;
}

// Adds the offset to the position, then scales by the crystal factor of the crystal now on the
// spectrometer. Position 40000, offset 100 and factor 0.001 give 40.1.
float XrayConvert(Context& c, int spectrometer, float position, float offset)
{
    c.ierror = false;
    const QString routine = QStringLiteral("XrayConvert");
    if (spectrometer < 1 || spectrometer > c.model.numberOfTunableSpecs) {
        IOWarning(c, routine, QStringLiteral("Bad spectrometer number"));
        return 0.0f;
    }
    if (!(position > 0.0f)) {
        IOWarning(c, routine, QStringLiteral("Bad spectrometer position"));
        return 0.0f;
    }
    const int i = IPOS1(c.model.numberOfCrystalTypes, c.model.motors[spectrometer].crystal, c.model.crystalNames());
    // This case returns 0 without a warning and with ierror left false.
    if (i == 0) return 0.0f;  // no crystal in place that the crystal table knows
    const float g = XrayCrystalFactor(c, spectrometer, c.model.crystals[i].twoD, c.model.crystals[i].k);
    if (c.ierror) return 0.0f;
    return (position + offset) * g;
}

// Applies the multi-peak calibration only when it is enabled and the crystal is on the
// spectrometer's scaler row. Otherwise the theoretical position comes back unchanged.
float XrayCalculateActualPosition(Context& c, int line, int spectrometer, const QString& crystal,
                                  float theoretical)
{
    c.ierror = false;
    if (!c.settings.UseMultiplePeakCalibrationOffset) return theoretical;
    if (spectrometer < 1 || spectrometer > c.model.numberOfTunableSpecs) return theoretical;
    // Scaler rows list the fixed spectrometers first, so tunable spectrometer n is row
    // numberOfFixedSpecs + n.
    const ScalerRow& row = c.model.scalers[c.model.numberOfFixedSpecs + spectrometer];
    int position = 0;
    for (int i = 1; i <= qMin(row.numberOfCrystals, MAXCRYS); ++i)
        if (MiscStringsAreSame(row.crystals[i], crystal)) position = i;  // the last match
    if (position == 0) return theoretical;
    if (line < 0 || line >= MAXRAY) {
        IOErrorBox(c, QStringLiteral("XrayCalculateActualPosition"),
                   QStringLiteral("X-ray line index") + MiscStr(line) + QStringLiteral(" is outside 0 to 5"));
        return theoretical;
    }
    const XrayCoefficients& k = c.xray.coefficients[spectrometer][position][line];
    // All-zero coefficients mean no calibration for this line. Otherwise the quadratic is
    // subtracted: t 50000, a0 10, a1 0.0001 and a2 0 give 50000 - 15 = 49985.
    if (k.a0 == 0.0f && k.a1 == 0.0f && k.a2 == 0.0f) return theoretical;
    const float t = theoretical;
    return t - (k.a0 + k.a1 * t + k.a2 * t * t);
}

float XraySizeScale(Context& c, int spectrometer, float twoD, float position, const QString& routine)
{
    c.ierror = false;
    if (!spectrometerInTable(c, spectrometer, routine)) return 0.0f;
    const float ref = referenceTwoD(c, routine);
    if (c.ierror) return 0.0f;
    if (!(twoD > 0.0f)) {
        IOErrorBox(c, routine, QStringLiteral("Crystal 2d of") + MiscStr(twoD) + QStringLiteral(" has no size scale"));
        return 0.0f;
    }
    if (position == 0.0f) {
        IOWarning(c, routine, QStringLiteral("OnPos position is zero"));
        return 0.0f;
    }
    const MotorRow& m = c.model.motors[spectrometer];
    bool negative = false;
    const double s = XraySizeScaleOf(m.lowLimit, m.highLimit, twoD, ref, position, negative);
    if (negative) {
        IOWarning(c, routine, QStringLiteral("Negative result prior to square root"));
        return 0.0f;
    }
    return float(s);
}

// Gives (twoD / reference)^0.3333, doubled for 2d above 30, times sqrt((low + |high - low|) /
// position). Low 10000, high 90000, position 40000 and equal 2d give 1 * sqrt(2.25) = 1.5. A
// negative radicand sets negativeRoot and returns 0.
double XraySizeScaleOf(double low, double high, double twoD, double reference2d, double position, bool& negativeRoot)
{
    negativeRoot = false;
    double s = std::pow(twoD / reference2d, 0.3333);
    if (twoD > 30.0) s *= 2.0;
    const double e = (low + std::fabs(high - low)) / position;
    if (e < 0.0) {
        negativeRoot = true;
        return 0.0;
    }
    return s * std::sqrt(e);
}

// Mode 0 computes position / unitConversion * reference 2d / (twoD * (1 - k)), the inverse of
// XrayCrystalFactor. Modes 1 to 10 derive scan positions from the motor's limits and the size
// scale.
float XrayCalculatePositions(Context& c, int mode, int spectrometer, int order, float twoD, float k,
                             float position)
{
    c.ierror = false;
    const QString routine = QStringLiteral("XrayCalculatePositions");
    if (spectrometer == 0) {
        IOWarning(c, routine, QStringLiteral("No spectrometer number specified"));
        return 0.0f;
    }
    if (position == 0.0f) {
        IOWarning(c, routine, mode == 0 ? QStringLiteral("Lambda position is zero") : QStringLiteral("OnPos position is zero"));
        return 0.0f;
    }
    if (order == 0) {
        IOWarning(c, routine, QStringLiteral("Crystal order is zero"));
        return 0.0f;
    }
    if (twoD == 0.0f) {
        IOWarning(c, routine, QStringLiteral("Crystal 2d is zero"));
        return 0.0f;
    }
    if (!spectrometerInTable(c, spectrometer, routine)) return 0.0f;
    if (mode < 0 || mode > 10) {
        IOErrorBox(c, routine, QStringLiteral("Mode") + MiscStr(mode) + QStringLiteral(" is outside 0 to 10"));
        return 0.0f;
    }
    const MotorRow& m = c.model.motors[spectrometer];
    if (mode == 0) {
        const float ref = referenceTwoD(c, routine);
        if (c.ierror) return 0.0f;
        // Both unitConversion and twoD * (1 - k) divide below, so their product is tested first. A
        // k of 1 makes it zero.
        const float divisor = m.unitConversion * twoD * (1.0f - k);
        if (divisor == 0.0f) {
            IOErrorBox(c, routine, QStringLiteral("Division by zero (unit conversion factor") +
                                       MiscStr(m.unitConversion) + QStringLiteral(", K") + MiscStr(k) +
                                       QStringLiteral(")"));
            return 0.0f;
        }
        return position / m.unitConversion * ref / (twoD * (1.0f - k));
    }

    const float s = XraySizeScale(c, spectrometer, twoD, position, routine);
    if (c.ierror) return 0.0f;
    const ScalerRow& row = c.model.scalers[c.model.numberOfFixedSpecs + spectrometer];
    const float low = m.lowLimit;
    const float high = m.highLimit;
    const float range = std::fabs(high - low);
    // Modes 7 to 10 use no divisor, so it stays 1 and passes the zero test.
    float divisor = 1.0f;
    switch (mode) {
    case 1:
    case 2: divisor = row.offPeakDivisor; break;
    case 3:
    case 4: divisor = row.wavescanDivisor; break;
    case 5:
    case 6: divisor = row.peakScanDivisor; break;
    default: break;
    }
    if (divisor == 0.0f) {
        IOErrorBox(c, routine, QStringLiteral("Division by zero (size divisor of scaler") +
                                   MiscStr(c.model.numberOfFixedSpecs + spectrometer) + QStringLiteral(")"));
        return 0.0f;
    }
    float result = 0.0f;
    bool above = true;   // which limit a result outside the motor's range becomes
    bool checked = true;
    // Odd modes 1 to 5 step up and even modes 2 to 6 step down by range / divisor * s. Low 10000,
    // high 90000, divisor 100 and s 1.5 move 40000 to 41200 in mode 1. Modes 7 and 8 sit range /
    // 500 (160 here) inside a limit. Modes 9 and 10 are peaking sizes, not positions, so they skip
    // the bounds check.
    switch (mode) {
    case 1: result = position + range / divisor * s; break;
    case 2: result = position - range / divisor * s; above = false; break;
    case 3: result = position + range / divisor * s; break;
    case 4: result = position - range / divisor * s; above = false; break;
    case 5: result = position + range / divisor * s; break;
    case 6: result = position - range / divisor * s; above = false; break;
    case 7: result = high - range / 500.0f; break;
    case 8: result = low + range / 500.0f; above = false; break;
    case 9: result = row.peakingStartSize * s; checked = false; break;
    case 10: result = row.peakingStopSize * s; checked = false; break;
    default: break;
    }
    // A result outside the motor's range is clamped to the limit on the side it moved toward: high
    // for upward modes, low for downward ones.
    if (checked && !MiscMotorInBounds(c, spectrometer, result)) result = above ? high : low;
    return result;
}

// Maps data coordinates linearly onto the chart. A zero-width axis range leaves xOut and yOut
// untouched. A range on one side of zero shifts the origin to its nearer end: xMin 2, xMax 12,
// width 500 and originX 50 give scale 50 and x0 -50, so x = 2 lands on 50 and x = 12 on 550.
void XrayPlotConvert(const XrayPlotLayout& chart, double x, double y, double& xOut, double& yOut)
{
    if (chart.xMax == chart.xMin || chart.yMax == chart.yMin) return;
    const double fx = chart.width / (chart.xMax - chart.xMin);
    double x0 = chart.originX;
    if (chart.xMax < 0) x0 -= chart.xMax * fx;
    else if (chart.xMin > 0) x0 -= chart.xMin * fx;
    const double fy = chart.height / (chart.yMax - chart.yMin);
    double y0 = chart.originY;
    if (chart.yMax < 0) y0 -= chart.yMax * fy;
    else if (chart.yMin > 0) y0 -= chart.yMin * fy;
    xOut = x * fx + x0;
    yOut = y * fy + y0;
}

/*
 * Keeps the saved motor positions, offsets and crystals (the COR file) and the element file of
 * spectrometer lines and sample lines (the ELM file) in step with the model and with c.motion.
 * Both files are split into fields by one tokenizer, and the COR file is checked whole, field
 * count included, before any value is applied. A file that is damaged is moved aside to .BAD, and
 * the model falls back to mid-range positions and each spectrometer's first crystal. Each public
 * routine first clears c.ierror, runs its work inside IOGuarded and reports failures through an
 * error box or a warning. Every file is written whole, never in part.
 */
#include "motion/CodeRECALB.h"
#include "shell/Guarded.h"

#include "config/CodeMISC.h"
#include "config/SaveWhole.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "xray/Sample.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <exception>

namespace {

// Every line the file writers produce ends in CR LF.
const char* const kEol = "\r\n";

// ---- free-form fields ---------------------------------------------------------------
// The files are read as a stream of fields: numbers and texts separated by blanks,
// tabs, line ends or one comma; a text in double quotes may hold any of those.
// Two commas with nothing between them make an empty field.
struct Field {
    QString text;
    bool quoted = false;
    bool unterminated = false;  // a quote that is never closed
    // The line on which the field begins, counted from 1, as the error texts give it.
    int line = 1;
};

// Reads the bytes as Latin-1 and gives back the fields in order. For example, 1,,"LIF" yields "1",
// an empty field and the quoted LIF. A comma that ends a line makes no empty field, and a quote
// right after bare text begins a new field, so ab"c" yields ab and c.
QVector<Field> fieldsOf(const QByteArray& data)
{
    const QString s = QString::fromLatin1(data);
    QVector<Field> out;
    qsizetype i = 0;
    int line = 1;
    const qsizetype n = s.size();
    auto blank = [&](QChar ch) { return ch == QLatin1Char(' ') || ch == QLatin1Char('\t'); };
    auto lineEnd = [&](QChar ch) { return ch == QLatin1Char('\n') || ch == QLatin1Char('\r'); };
    auto skipSpace = [&] {
        while (i < n && (blank(s[i]) || lineEnd(s[i]))) {
            // A CR LF pair counts as one line: a \n always counts, and a \r counts only when no \n
            // follows it.
            if (s[i] == QLatin1Char('\n') || (s[i] == QLatin1Char('\r') && (i + 1 >= n || s[i + 1] != QLatin1Char('\n'))))
                ++line;
            ++i;
        }
    };
    skipSpace();
    while (i < n) {
        Field f;
        f.line = line;
        if (s[i] == QLatin1Char('"')) {
            const qsizetype start = ++i;
            while (i < n && s[i] != QLatin1Char('"')) {
                // Inside a quoted text only \n moves the line count on.
                if (s[i] == QLatin1Char('\n')) ++line;
                ++i;
            }
            f.text = s.mid(start, i - start);
            f.quoted = true;
            // An unterminated text runs to the end of the data; the readers refuse it instead of
            // using it.
            if (i >= n) f.unterminated = true;
            else ++i;
        } else if (s[i] == QLatin1Char(',')) {
            // an empty field: a comma where a field should begin
        } else {
            const qsizetype start = i;
            while (i < n && !blank(s[i]) && !lineEnd(s[i]) && s[i] != QLatin1Char(',') && s[i] != QLatin1Char('"')) ++i;
            f.text = s.mid(start, i - start);
        }
        out.append(f);
        while (i < n && blank(s[i])) ++i;
        // Exactly one comma after a field is taken as its separator. If the line ends after that
        // comma, the following whitespace is skipped, so no empty field comes from the comma.
        if (i < n && s[i] == QLatin1Char(',')) {
            ++i;
            while (i < n && blank(s[i])) ++i;
            if (i < n && lineEnd(s[i])) skipSpace();
            continue;
        }
        skipSpace();
    }
    return out;
}

bool numberOf(const Field& f, float& value)
{
    // A quoted field is never a number, even when its text is "12".
    if (f.quoted) return false;
    bool ok = false;
    const double v = f.text.toDouble(&ok);
    // Texts that do not parse, infinities, NaN and magnitudes above about 3.4e38 are refused, so
    // the float conversion can never overflow; "1e39" is refused.
    if (!ok || !std::isfinite(v) || std::fabs(v) > 3.4e38) return false;
    value = float(v);
    return true;
}

bool integerOf(const Field& f, int& value)
{
    float v = 0.0f;
    // Only whole values within ±32767 are accepted: "3" and "3.0" give 3, while "3.5" and "40000"
    // are refused.
    if (!numberOf(f, v) || v != std::floor(v) || std::fabs(v) > 32767.0f) return false;
    value = int(v);
    return true;
}

QString describe(const Field& f)
{
    // A quoted field is shown with its quotes again, so that a text and a bare token can be told
    // apart in the message.
    return (f.quoted ? QStringLiteral("\"") + f.text + QStringLiteral("\"") : f.text) + QStringLiteral(" on line") +
           MiscStr(f.line);
}

// ---- files ------------------------------------------------------------------------------

bool readAll(const QString& path, QByteArray& data, QString& error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        // A failed open and a failed read give the same form of message: Qt's error text, then the
        // path with native separators.
        error = f.errorString() + QStringLiteral(": ") + QDir::toNativeSeparators(path);
        return false;
    }
    data = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        error = f.errorString() + QStringLiteral(": ") + QDir::toNativeSeparators(path);
        return false;
    }
    return true;
}

// Moves an unusable file out of the way (to name.BAD, replacing an older one) so
// that the next start begins from the defaults and the damaged file can still be
// looked at. Returns the new path, or an empty string when the file was removed
// instead or could not be moved.
QString moveAside(const QString& path)
{
    const QString bad = path + QStringLiteral(".BAD");
    // Any older .BAD is removed first, because QFile::rename does not overwrite an existing file.
    // If the rename still fails, the file is deleted so that it is not read again.
    QFile::remove(bad);
    if (QFile::rename(path, bad)) return bad;
    QFile::remove(path);
    return QString();
}

// ---- MIRANTEX.COR -------------------------------------------------------------------------

struct CorContents {
    // Both vectors are indexed from 0, while motor numbers in the model start at 1.
    QVector<float> positions;  // index 0 = motor 1
    QVector<float> offsets;
    QStringList crystals;      // index 0 = spectrometer motor 1
};

// Missing means no such file; Unreadable means it could not be opened or read; Damaged means its
// fields do not fit the layout.
enum class CorStatus { Ok, Missing, Unreadable, Damaged };

// Reads and checks the whole file before anything is used: exactly the motor
// positions, the offsets and the crystals of the present configuration.
CorStatus readCor(Context& c, CorContents& out, QString& why)
{
    const QString path = RecalbCorFile(c);
    if (!QFileInfo(path).isFile()) return CorStatus::Missing;
    QByteArray data;
    if (!readAll(path, data, why)) return CorStatus::Unreadable;

    const int motors = c.model.numberOfMotors();
    const int specs = c.model.numberOfTunableSpecs;
    // For example, 10 motors and 4 tunable spectrometers need 24 fields: 10 positions, 10 offsets
    // and 4 crystals, in that order.
    const int expected = 2 * motors + specs;
    const QVector<Field> f = fieldsOf(data);
    const QString layout = QStringLiteral("expected") + MiscStr(motors) + QStringLiteral(" motor positions,") +
                           MiscStr(motors) + QStringLiteral(" position offsets and") + MiscStr(specs) +
                           QStringLiteral(" crystals");
    // Only the first expected fields are examined here; a short or long file is refused by the
    // count tests after the loop.
    for (int i = 0; i < f.size() && i < expected; ++i) {
        if (f[i].unterminated) {
            why = layout + QStringLiteral("; a text that is never closed begins on line") + MiscStr(f[i].line);
            return CorStatus::Damaged;
        }
        if (i < 2 * motors) {
            float v = 0.0f;
            if (!numberOf(f[i], v)) {
                why = layout + QStringLiteral("; value") + MiscStr(i + 1) + QStringLiteral(" is not a number: ") +
                      describe(f[i]);
                return CorStatus::Damaged;
            }
            (i < motors ? out.positions : out.offsets).append(v);
        } else {
            float v = 0.0f;
            // A crystal may be quoted (even empty), or bare when it is a non-empty text that is
            // not a number. A bare LIF passes; a bare 123 or an empty field is refused.
            if (!f[i].quoted && (f[i].text.isEmpty() || numberOf(f[i], v))) {
                why = layout + QStringLiteral("; a number stands where the crystal of spectrometer") +
                      MiscStr(i - 2 * motors + 1) + QStringLiteral(" belongs: ") + describe(f[i]);
                return CorStatus::Damaged;
            }
            out.crystals.append(f[i].text);
        }
    }
    if (f.size() < expected) {
        why = layout + QStringLiteral("; the file ends after") + MiscStr(int(f.size())) + QStringLiteral(" of") +
              MiscStr(expected) + QStringLiteral(" values");
        return CorStatus::Damaged;
    }
    if (f.size() > expected) {
        why = layout + QStringLiteral("; the file holds") + MiscStr(int(f.size())) +
              QStringLiteral(" values (it was written for another motor configuration)");
        return CorStatus::Damaged;
    }
    return CorStatus::Ok;
}

void applyCor(Context& c, const CorContents& cor)
{
    Model& md = c.model;
    for (int m = 1; m <= md.numberOfMotors(); ++m) {
        // Needs a readCor result of Ok, whose vectors match the present motor and spectrometer
        // counts exactly.
        md.motors[m].position = cor.positions[m - 1];
        md.motors[m].offset = cor.offsets[m - 1];
    }
    for (int m = 1; m <= md.numberOfTunableSpecs; ++m) md.motors[m].crystal = cor.crystals[m - 1];
}

bool crystalMounted(Context& c, int motor, const QString& crystal)
{
    const ScalerRow& row = c.model.scalers[c.model.scalerOfMotor(motor)];
    for (int i = 1; i <= row.numberOfCrystals && i <= MAXCRYS; ++i)
        if (MiscStringsAreSame(row.crystals[i], crystal)) return true;
    return false;
}

// The values of a well-formed file that the present configuration cannot use
// (a position outside its motor's limits, a crystal that is not mounted on its
// spectrometer) each fall back to the value a missing file gives. Returns what
// was wrong, empty when every value was usable.
QString fallBackUnusable(Context& c)
{
    Model& md = c.model;
    QStringList wrong;
    for (int m = 1; m <= md.numberOfMotors(); ++m) {
        MotorRow& r = md.motors[m];
        // Limits are inclusive; positions from readCor are always finite numbers.
        if (r.position >= r.lowLimit && r.position <= r.highLimit) continue;
        wrong << QStringLiteral("motor") + MiscStr(m) + QStringLiteral(" (") + r.label + QStringLiteral(") position") +
                     MiscStr(r.position) + QStringLiteral(" is outside its limits") + MiscStr(r.lowLimit) +
                     QStringLiteral(" to") + MiscStr(r.highLimit);
        // The offset gets the exact middle of the range. The position comes from
        // RecalbDefaultPosition, which truncates it for a W motor.
        r.offset = r.lowLimit + std::fabs(r.highLimit - r.lowLimit) / 2.0f;
        r.position = RecalbDefaultPosition(c, m);
    }
    for (int m = 1; m <= md.numberOfTunableSpecs; ++m) {
        MotorRow& r = md.motors[m];
        if (crystalMounted(c, m, r.crystal)) continue;
        const ScalerRow& row = md.scalers[md.scalerOfMotor(m)];
        QStringList mounted;
        for (int i = 1; i <= row.numberOfCrystals && i <= MAXCRYS; ++i) mounted << row.crystals[i];
        wrong << QStringLiteral("spectrometer") + MiscStr(m) + QStringLiteral(" (") + r.label +
                     QStringLiteral(") carries crystal \"") + r.crystal +
                     QStringLiteral("\", which is not mounted on it (") + mounted.join(QStringLiteral(", ")) +
                     QStringLiteral(")");
        // Slot 1 holds the first crystal; the same choice is made when no file is usable.
        r.crystal = row.crystals[1];
    }
    return wrong.join(QStringLiteral("; "));
}

QByteArray corText(Context& c)
{
    const Model& md = c.model;
    QString s;
    for (int m = 1; m <= md.numberOfMotors(); ++m) s += RecalbNumberText(md.motors[m].position) + QLatin1String(kEol);
    for (int m = 1; m <= md.numberOfMotors(); ++m) s += RecalbNumberText(md.motors[m].offset) + QLatin1String(kEol);
    for (int m = 1; m <= md.numberOfTunableSpecs; ++m)
        s += QLatin1Char('"') + md.motors[m].crystal + QLatin1Char('"') + QLatin1String(kEol);
    return s.toLatin1();
}

// ---- MIRANTEX.ELM -----------------------------------------------------------------------------

QString quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

QString spectrometerLineText(const ElmSpectrometerLine& l)
{
    // Four fields per line, the count that parseElm reads for each scaler.
    return QString::number(l.scaler) + QLatin1Char(',') + quoted(l.element) + QLatin1Char(',') + quoted(l.xray) +
           QLatin1Char(',') + quoted(l.crystal) + QLatin1String(kEol);
}

QString sampleLineText(const ElmSampleLine& l)
{
    // Eight fields. The numbers are written without a leading blank, and parseElm reads the same
    // eight.
    return QString::number(l.scaler) + QLatin1Char(',') + QString::number(l.motor) + QLatin1Char(',') +
           quoted(l.element) + QLatin1Char(',') + quoted(l.xray) + QLatin1Char(',') + quoted(l.crystal) +
           QLatin1Char(',') + RecalbNumberText(l.onPeak, false) + QLatin1Char(',') + RecalbNumberText(l.hiPeak, false) +
           QLatin1Char(',') + RecalbNumberText(l.loPeak, false) + QLatin1String(kEol);
}

void elmDefaults(Context& c)
{
    const Model& md = c.model;
    c.motion.elmSpectrometers.clear();
    c.motion.elmSamples.clear();
    for (int s = 1; s <= md.numberOfScalers(); ++s) {
        ElmSpectrometerLine l;
        l.scaler = s;
        if (md.isTunableScaler(s)) {
            l.element = QStringLiteral("  ");
            l.xray = QStringLiteral("  ");
            l.crystal = QString(12, QLatin1Char(' '));
        } else {
            l.element = md.scalers[s].fixedElement;
            l.xray = md.scalers[s].fixedXray;
            l.crystal = md.scalers[s].crystals[1];
        }
        c.motion.elmSpectrometers.append(l);
    }
}

// Parses the file into c.motion; false with why on a damaged file.
bool parseElm(Context& c, const QByteArray& data, QString& why)
{
    // Expects exactly numberOfScalers four-field lines, then any number of eight-field sample
    // lines up to the end. Results go into locals and reach c.motion only on success, so a damaged
    // file leaves c.motion as it was.
    const QVector<Field> f = fieldsOf(data);
    const int scalers = c.model.numberOfScalers();
    qsizetype i = 0;
    auto need = [&](int count, const QString& what) {
        // Fails with why naming the record cut short when fewer than count fields remain.
        if (i + count <= f.size()) return true;
        why = QStringLiteral("the file ends inside ") + what;
        return false;
    };
    auto texts = [&](int from, int count) {
        // The offsets are counted from the record's first field at i.
        for (int k = from; k < from + count; ++k) {
            if (f[i + k].unterminated) {
                why = QStringLiteral("a text that is never closed begins on line") + MiscStr(f[i + k].line);
                return false;
            }
        }
        return true;
    };
    QVector<ElmSpectrometerLine> lines;
    for (int s = 1; s <= scalers; ++s) {
        if (!need(4, QStringLiteral("the line of scaler") + MiscStr(s))) return false;
        ElmSpectrometerLine l;
        if (!integerOf(f[i], l.scaler)) {
            why = QStringLiteral("a scaler number is expected, not ") + describe(f[i]);
            return false;
        }
        if (!texts(1, 3)) return false;
        l.element = f[i + 1].text;
        l.xray = f[i + 2].text;
        l.crystal = f[i + 3].text;
        lines.append(l);
        i += 4;
    }
    QVector<ElmSampleLine> samples;
    while (i < f.size()) {
        if (!need(8, QStringLiteral("sample line") + MiscStr(int(samples.size()) + 1))) return false;
        ElmSampleLine l;
        if (!integerOf(f[i], l.scaler) || !integerOf(f[i + 1], l.motor)) {
            why = QStringLiteral("a scaler and a spectrometer number are expected, not ") + describe(f[i]);
            return false;
        }
        if (!texts(2, 3)) return false;
        l.element = f[i + 2].text;
        l.xray = f[i + 3].text;
        l.crystal = f[i + 4].text;
        if (!numberOf(f[i + 5], l.onPeak) || !numberOf(f[i + 6], l.hiPeak) || !numberOf(f[i + 7], l.loPeak)) {
            why = QStringLiteral("three positions are expected after ") + describe(f[i + 4]);
            return false;
        }
        samples.append(l);
        i += 8;
    }
    // Both lists are replaced together, so c.motion never holds spectrometer lines from one file
    // and sample lines from another.
    c.motion.elmSpectrometers = lines;
    c.motion.elmSamples = samples;
    return true;
}

bool writeElm(Context& c, bool withSamples, QString& error)
{
    QString s;
    for (const ElmSpectrometerLine& l : c.motion.elmSpectrometers) s += spectrometerLineText(l);
    if (withSamples)
        for (const ElmSampleLine& l : c.motion.elmSamples) s += sampleLineText(l);
    return MiscWriteFileWhole(RecalbElmFile(c), s.toLatin1(), error);
}

// For these interface types the confirm window is skipped, and the warnings leave out the request
// to confirm positions.
bool interfaceReportsPositions(int type) { return type == 2 || type == 5 || type == 6 || type == 7; }

}  // namespace

// ============================================================================

QString RecalbCorFile(Context& c) { return MiscFindFile(c.paths.programDir, QStringLiteral("MIRANTEX.COR")); }
QString RecalbElmFile(Context& c) { return MiscFindFile(c.paths.programDir, QStringLiteral("MIRANTEX.ELM")); }

QString RecalbNumberText(float value, bool blank)
{
    // Seven significant digits when they give the value back exactly, else eight,
    // else nine (always enough for a 32-bit float).
    QString s = QString::number(double(value), 'g', 7);
    // The value is read back at 7, then 8, then 9 digits until the text gives the same float. For
    // example, 0.1f stops at "0.1".
    for (int digits = 8; digits <= 9 && s.toFloat() != value; ++digits) s = QString::number(double(value), 'g', digits);
    // With blank, a value that is not negative gets one leading space: 5 gives " 5", while -5
    // stays "-5".
    return blank && !(value < 0) ? QStringLiteral(" ") + s : s;
}

float RecalbDefaultPosition(Context& c, int motor)
{
    const MotorRow& r = c.model.motors[motor];
    // The middle of the range whichever limit is larger. For example, low -10 and high 15 give
    // 2.5, which becomes 2 for a W motor.
    float p = r.lowLimit + std::fabs(r.highLimit - r.lowLimit) / 2.0f;
    if (RealTimeIsWMotor(c, motor)) p = std::trunc(p);
    return p;
}

void RecalbGetSetCrystalMotorPositions(Context& c, int mode)
{
    const QString routine = QStringLiteral("RecalbGetSetCrystalMotorPositions");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        // Mode 1 reads and applies the file; any other mode writes the model to it.
        if (mode == 1) {
            CorContents cor;
            QString why;
            switch (readCor(c, cor, why)) {
            case CorStatus::Ok: applyCor(c, cor); return;
            // A missing file only sets c.ierror and shows nothing, leaving the choice of defaults
            // to the caller. An unreadable or damaged file shows a box and leaves the model
            // unchanged.
            case CorStatus::Missing: c.ierror = true; return;
            case CorStatus::Unreadable: IOErrorBox(c, routine, why); return;
            case CorStatus::Damaged:
                IOErrorBox(c, routine, QStringLiteral("Unable to read ") + QDir::toNativeSeparators(RecalbCorFile(c)) +
                                           QStringLiteral(": ") + why);
                return;
            }
            return;
        }
        QString error;
        if (!MiscWriteFileWhole(RecalbCorFile(c), corText(c), error)) IOErrorBox(c, routine, error);
    });
}

void RecalbLoadCrystalMotorPositions(Context& c)
{
    const QString routine = QStringLiteral("RecalbLoadCrystalMotorPositions");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        CorContents cor;
        QString why;
        const CorStatus status = readCor(c, cor, why);
        // A well-formed file is applied first; then each value the configuration cannot use is
        // replaced on its own, and one warning lists them.
        if (status == CorStatus::Ok) {
            applyCor(c, cor);
            const QString wrong = fallBackUnusable(c);
            if (wrong.isEmpty()) return;
            QString text = QStringLiteral("The saved motor positions in ") +
                           QDir::toNativeSeparators(RecalbCorFile(c)) +
                           QStringLiteral(" hold values that do not fit the present configuration: ") +
                           MiscCutLongWords(wrong) +
                           QStringLiteral(". Each such motor is taken to be in the middle of its range and each such "
                                          "spectrometer to carry its first crystal.");
            if (!interfaceReportsPositions(c.model.interfaceType))
                text += QStringLiteral(" Please confirm or correct the motor and crystal positions before moving.");
            IOWarning(c, routine, text);
            return;
        }
        if (status == CorStatus::Unreadable) {
            // A file that cannot be opened: the reader's own error box.
            IOErrorBox(c, QStringLiteral("RecalbGetSetCrystalMotorPositions"), why);
        } else if (status == CorStatus::Damaged) {
            // A file that cannot be used is said so, never read in part.
            const QString path = QDir::toNativeSeparators(RecalbCorFile(c));
            QString text = QStringLiteral("The saved motor positions in ") + path;
            // The file is moved before the message is finished, so the text can say where it went;
            // an unreadable file is left where it is.
            const QString kept = moveAside(RecalbCorFile(c));
            text += QStringLiteral(" cannot be used: ") + why + QStringLiteral(".");
            if (!kept.isEmpty())
                text += QStringLiteral(" The file has been kept as ") + QDir::toNativeSeparators(kept) +
                        QStringLiteral(".");
            text += QStringLiteral(" Every motor is taken to be in the middle of its range and every spectrometer "
                                   "to carry its first crystal.");
            if (!interfaceReportsPositions(c.model.interfaceType))
                text += QStringLiteral(" Please confirm or correct the motor and crystal positions before moving.");
            IOWarning(c, routine, text);
        }
        // Reached for a missing, unreadable or damaged file, so every motor and spectrometer
        // starts from the defaults. A missing file gets them without any message.
        Model& md = c.model;
        for (int m = 1; m <= md.numberOfMotors(); ++m) {
            MotorRow& r = md.motors[m];
            r.offset = r.lowLimit + std::fabs(r.highLimit - r.lowLimit) / 2.0f;
            r.position = RecalbDefaultPosition(c, m);
        }
        for (int m = 1; m <= md.numberOfTunableSpecs; ++m)
            md.motors[m].crystal = md.scalers[md.scalerOfMotor(m)].crystals[1];
    });
    // Cleared after the guarded work, so the caller carries on with whatever positions were set
    // even after an error inside.
    c.ierror = false;
}

void RecalbGetCrystalPositionsOnly(Context& c)
{
    const QString routine = QStringLiteral("RecalbGetCrystalPositionsOnly");
    c.ierror = false;
    // Reads the whole file but takes only the crystals; positions and offsets are left alone.
    IOGuarded(c, routine, [&] {
        CorContents cor;
        QString why;
        switch (readCor(c, cor, why)) {
        // No file means no change and no error.
        case CorStatus::Missing: return;
        case CorStatus::Ok:
            // A crystal that is not mounted was said at start-up; the one in use stays.
            for (int m = 1; m <= c.model.numberOfTunableSpecs; ++m)
                if (crystalMounted(c, m, cor.crystals[m - 1])) c.model.motors[m].crystal = cor.crystals[m - 1];
            return;
        case CorStatus::Unreadable:
        case CorStatus::Damaged: {
            const QString path = RecalbCorFile(c);
            IOErrorBox(c, routine, QStringLiteral("Unable to read ") + QDir::toNativeSeparators(path) +
                                       QStringLiteral(": ") + why);
            // A damaged or unreadable file is moved aside and c.ierror is set, so it is not read
            // again on the next call.
            moveAside(path);
            c.ierror = true;
            return;
        }
        }
    });
}

void RecalbSaveCrystalMotorPositions(Context& c)
{
    const QString routine = QStringLiteral("RecalbSaveCrystalMotorPositions");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        for (int m = 1; m <= c.model.numberOfMotors(); ++m) {
            const float p = c.model.motors[m].position;
            const bool inBounds = MiscMotorInBounds(c, m, p);
            // An error from the bounds test ends the save before anything is written.
            if (c.ierror) return;
            if (inBounds) continue;
            const int answer =
                c.ui().msgBox(QStringLiteral("Motor ") + MiscStr(m) + QStringLiteral(" position: ") + MiscStr(p) +
                                  QStringLiteral(" is out of range, are you sure you want to save the motor positions "
                                                 "to the MIRANTEX.COR file?"),
                              Mb::YesNo + Mb::Question + Mb::DefaultButton2, QStringLiteral("Save Motor Positions"));
            // Any answer but Yes stops the save; the file is written only when every motor is in
            // bounds or each out-of-range one is confirmed.
            if (answer != Mb::IdYes) return;
        }
        RecalbGetSetCrystalMotorPositions(c, 2);
    });
}

void RecalbConfirmCrystalMotorPositions(Context& c)
{
    c.ierror = false;
    // These interfaces need no confirmation, so the window is not shown.
    if (interfaceReportsPositions(c.model.interfaceType)) return;
    // Declining the confirm window sets c.ierror.
    if (!c.windows().confirmCrystalMotorPositions()) c.ierror = true;
}

void RecalbGetDataFromFile(Context& c)
{
    const QString routine = QStringLiteral("RecalbGetDataFromFile");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        // Defaults first, so a missing file leaves default lines in c.motion with no error.
        elmDefaults(c);
        const QString path = RecalbElmFile(c);
        if (!QFileInfo(path).isFile()) return;
        QByteArray data;
        QString why;
        bool ok = readAll(path, data, why);
        if (ok) {
            ok = parseElm(c, data, why);
            if (!ok) why = QStringLiteral("Unable to read ") + QDir::toNativeSeparators(path) + QStringLiteral(": ") + why;
        }
        if (ok) return;
        elmDefaults(c);
        // A failed read or parse leaves the defaults, shows why, moves the file aside and sets
        // c.ierror.
        IOErrorBox(c, routine, why);
        moveAside(path);
        c.ierror = true;
    });
}

void RecalbUpdateElementXrayPositions(Context& c, int motor, const QString& element, const QString& xray,
                                      const QString& crystal)
{
    const QString routine = QStringLiteral("RecalbUpdateElementXrayPositions");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        if (!c.model.isSpectrometerMotor(motor)) {
            IOWarning(c, routine, QStringLiteral("Invalid motor number"));
            return;
        }
        // The file is read first so that every other scaler's line keeps its saved values when the
        // file is rewritten.
        RecalbGetDataFromFile(c);
        if (c.ierror) return;
        const int scaler = c.model.scalerOfMotor(motor);
        // elmSpectrometers holds one line per scaler in scaler order, so scaler s sits at index s
        // - 1.
        ElmSpectrometerLine& l = c.motion.elmSpectrometers[scaler - 1];
        l.scaler = scaler;
        l.element = element;
        l.xray = xray;
        l.crystal = crystal;
        // The sample lines are cleared and only the scaler lines are written, so this update
        // removes any saved sample lines from the file.
        c.motion.elmSamples.clear();
        QString error;
        if (!writeElm(c, false, error)) {
            IOErrorBox(c, routine, error);
            return;
        }
        // The remote display is addressed by scaler (the same number as the
        // motor unless fixed spectrometers come first).
        RealTimeUpdateRemoteDisplay(c, scaler, element, xray, crystal);
    });
}

void RecalbUpdateCrystalPositionsOnly(Context& c)
{
    const QString routine = QStringLiteral("RecalbUpdateCrystalPositionsOnly");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        RecalbGetDataFromFile(c);
        if (c.ierror) return;
        const Model& md = c.model;
        for (int m = 1; m <= md.numberOfTunableSpecs; ++m)
            c.motion.elmSpectrometers[md.scalerOfMotor(m) - 1].crystal = md.motors[m].crystal;
        QString error;
        if (!writeElm(c, true, error)) IOErrorBox(c, routine, error);
    });
}

void RecalbAppendSampleToELMFile(Context& c, const Sample& sample)
{
    const QString routine = QStringLiteral("RecalbAppendSampleToELMFile");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        QVector<ElmSampleLine> added;
        // Rows run from 1 to lastElm, never past MAXCHAN; a failing scaler lookup stops before the
        // file is touched.
        for (int row = 1; row <= sample.lastElm && row <= MAXCHAN; ++row) {
            ElmSampleLine l;
            l.scaler = RealTimeGetScalerNumber(c, row, sample);
            if (c.ierror) return;
            l.motor = sample.motorNumbers[row];
            l.element = sample.elsyms[row];
            l.xray = sample.xrsyms[row];
            l.crystal = sample.crystalNames[row];
            l.onPeak = sample.onPeaks[row];
            l.hiPeak = sample.hiPeaks[row];
            l.loPeak = sample.loPeaks[row];
            added.append(l);
        }
        // Appending rewrites the file whole, so an interrupted append never
        // leaves half a line behind.
        const QString path = RecalbElmFile(c);
        QByteArray data;
        QString error;
        if (QFileInfo(path).isFile() && !readAll(path, data, error)) {
            IOErrorBox(c, routine, error);
            return;
        }
        // A last line without an ending gets CR LF first, so the first new line does not run on
        // from it.
        if (!data.isEmpty() && !data.endsWith('\n') && !data.endsWith('\r')) data += kEol;
        QString more;
        for (const ElmSampleLine& l : added) more += sampleLineText(l);
        data += more.toLatin1();
        if (!MiscWriteFileWhole(path, data, error)) {
            IOErrorBox(c, routine, error);
            return;
        }
        // c.motion gets the new lines only after the file was written.
        c.motion.elmSamples += added;
    });
}

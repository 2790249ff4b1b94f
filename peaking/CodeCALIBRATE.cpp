/*
 * Keeps the multiple-peak spectrometer calibration in c.cal: one text file per X-ray series, the
 * calibration window's view and an automated run over the standards. The parser and the formatter
 * share one record layout (header, entries, coefficient line) for each tunable spectrometer and
 * crystal position in order. Loading reads a file into c.cal.set and builds c.cal.view;
 * WaveCalibrateSave checks the view back into the set, and WaveCalibrateSave2 sets the run flags
 * and writes the file. WaveCalibrateStart registers a stepped activity whose ticks walk states 1
 * to 5 per standard, and WaveCalibrateType fits the offsets at the end.
 */
#include "peaking/CodeCALIBRATE.h"

#include "config/CodeMISC.h"
#include "config/SaveWhole.h"
#include "counting/CodeCOUNT.h"
#include "counting/CodeWAVE.h"
#include "motion/CodeMOVE.h"
#include "peaking/CodeFIT.h"
#include "peaking/CodePEAK.h"
#include "positions/CodePOSITION.h"
#include "positions/CodeSTANDARD.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/Guarded.h"
#include "xray/CodeXRAY.h"

#include <QFile>
#include <QFileInfo>
#include <charconv>
#include <cmath>

namespace {

// ---- numbers and fields -----------------------------------------------------------------

// The shortest decimal text that reads back as the same 32-bit float.
QString general(float v)
{
    char buf[40];
    // No precision is given, so to_chars writes the shortest round-trip text. No terminator is
    // written, so the length comes from r.ptr.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return QString::fromLatin1(buf, int(r.ptr - buf));
}

QString quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

// Two-decimal exponent form, for example 0.000123 becomes 1.23e-04. It is used only for display;
// the file keeps full precision through general.
QString coefficientText(float v) { return QString::asprintf("%.2e", double(v)); }

struct Field {
    QString text;
    bool quoted = false;
};

// One line's fields: separated by TABs, blanks or commas; a quoted string is one field.
bool splitFields(const QString& line, QVector<Field>& out, QString& reason)
{
    out.clear();
    qsizetype i = 0;
    const qsizetype n = line.size();
    // Runs of separators collapse, so an unquoted empty field cannot arise: "Si,,ka" gives two
    // fields. An empty quoted pair still gives an empty quoted field.
    auto separator = [](QChar ch) { return ch == QLatin1Char('\t') || ch == QLatin1Char(' ') || ch == QLatin1Char(','); };
    while (i < n) {
        while (i < n && separator(line[i])) ++i;
        if (i >= n) break;
        Field f;
        // A quote opens a field that runs to the next quote, separators included. Text right after
        // the closing quote starts a new field without needing a separator.
        if (line[i] == QLatin1Char('"')) {
            const qsizetype close = line.indexOf(QLatin1Char('"'), i + 1);
            if (close < 0) {
                reason = QStringLiteral("a quoted text is not closed");
                return false;
            }
            f.text = line.mid(i + 1, close - i - 1);
            f.quoted = true;
            i = close + 1;
        } else {
            const qsizetype start = i;
            while (i < n && !separator(line[i]) && line[i] != QLatin1Char('"')) ++i;
            f.text = line.mid(start, i - start);
        }
        out << f;
    }
    return true;
}

bool readInt(const Field& f, const char* what, int& v, QString& reason)
{
    bool ok = false;
    v = f.text.trimmed().toInt(&ok);
    // A quoted number such as "3" is refused even though it parses, because the formatter writes
    // numbers unquoted; v still receives the parsed value.
    if (!ok || f.quoted) reason = QStringLiteral("the %1 \"%2\" is not a whole number").arg(QLatin1String(what), f.text);
    return ok && !f.quoted;
}

bool readFloat(const Field& f, const char* what, float& v, QString& reason)
{
    double d = 0.0;
    // Values beyond float range are refused rather than being narrowed to float in the cast below.
    const bool ok = !f.quoted && MiscIsNumber(f.text, &d) && std::fabs(d) <= 3.4e38;
    if (!ok) reason = QStringLiteral("the %1 \"%2\" is not a number").arg(QLatin1String(what), f.text);
    v = float(d);
    return ok;
}

int crystalsOf(const Model& md, int s)
{
    // The clamp keeps a negative count, or one above MAXCRYS, from reaching past the records
    // array.
    return std::clamp(md.scalers[md.scalerOfMotor(s)].numberOfCrystals, 0, MAXCRYS);
}

// The count is capped at six as well as at MAXSPEC because the window has rows 1 to 6 only.
int tunableOf(const Model& md) { return std::clamp(md.numberOfTunableSpecs, 0, std::min(MAXSPEC, 6)); }

// The series' file (set at start-up; in the program directory when not set).
QString pathOf(Context& c, int series)
{
    // The path is cached in c.paths.calibration, so the directory search runs once per series. An
    // out-of-range series falls on the first or last slot, and without a program directory the
    // path stays empty.
    QString& p = c.paths.calibration[std::clamp(series, 0, CAL_SERIES - 1)];
    if (p.isEmpty() && !c.paths.programDir.isEmpty())
        p = MiscFindFile(c.paths.programDir,
                         QStringLiteral("MIRANTEX-") + WaveCalibrateSeriesName(series).toUpper() + QStringLiteral(".CAL"));
    return p;
}

bool elementKnown(Context& c, const QString& element)
{
    // IPOS1 yields a 1-based match index, with 0 meaning no match.
    return !element.trimmed().isEmpty() && IPOS1(MAXELM, element, c.model.elementSymbols()) > 0;
}

// Subtracting 1 makes the line index 0-based, so it compares directly with the series numbers 0 to
// 5; an unknown line gives -1.
int lineIndex(Context& c, const QString& xray) { return IPOS1(MAXRAY, xray, c.model.xraySymbols) - 1; }

QString seriesText(int series)
{
    static const char* const texts[] = {
        "Only Ka lines can be utilized for Ka series spectrometer calibrations. To calibrate, using L or M lines, select a "
        "different xray series option for the calibration.",
        "Only Kb lines can be utilized for Kb series spectrometer calibrations. To calibrate, using K or M lines, select a "
        "different xray series option for the calibration.",
        "Only La lines can be utilized for La series spectrometer calibrations. To calibrate, using K or M lines, select a "
        "different xray series option for the calibration.",
        "Only Lb lines can be utilized for Lb series spectrometer calibrations. To calibrate, using K or M lines, select a "
        "different xray series option for the calibration.",
        "Only Ma lines can be utilized for Ma series spectrometer calibrations. To calibrate, using K or L lines, select a "
        "different xray series option for the calibration.",
        "Only Mb lines can be utilized for Mb series spectrometer calibrations. To calibrate, using K or L lines, select a "
        "different xray series option for the calibration."};
    return QString::fromLatin1(texts[std::clamp(series, 0, CAL_SERIES - 1)]);
}

QString limitsText(const MotorRow& m)
{
    return QStringLiteral(", is out of range for this crystal (must be between ") + MiscStr(m.lowLimit) +
           QStringLiteral(" and ") + MiscStr(m.highLimit) + QStringLiteral(")");
}

}  // namespace

// ============================================================================
// The files

QString WaveCalibrateSeriesName(int series)
{
    static const char* const names[] = {"Ka", "Kb", "La", "Lb", "Ma", "Mb"};
    // An out-of-range series gives an empty string.
    return series >= 0 && series < CAL_SERIES ? QString::fromLatin1(names[series]) : QString();
}

int WaveCalibrateSeriesOf(const QString& name)
{
    for (int i = 0; i < CAL_SERIES; ++i)
        if (name.trimmed().compare(WaveCalibrateSeriesName(i), Qt::CaseInsensitive) == 0) return i;
    return -1;
}

QByteArray WaveCalibrateFormat(const Model& md, const CalibrationSet& set)
{
    QString out;
    const QString tab = QStringLiteral("\t");
    // Records are written in the nested order the parser walks. For example, spectrometer 1 with
    // one entry becomes a header "1 TAB crystal TAB 1", one entry line and a coefficient line "1
    // TAB a0 TAB a1 TAB a2", each ending in CR LF.
    for (int s = 1; s <= tunableOf(md); ++s) {
        for (int cp = 1; cp <= crystalsOf(md, s); ++cp) {
            const CalRecord& r = set.records[size_t(s)][size_t(cp)];
            // The count is clamped to 0..5 so the header matches the entries actually written
            // below.
            const int n = std::clamp(r.count, 0, CAL_MAX_ENTRIES);
            out += QString::number(s) + tab + quoted(r.crystal) + tab + QString::number(n) + QStringLiteral("\r\n");
            for (int e = 1; e <= n; ++e) {
                const CalEntry& en = r.entries[size_t(e)];
                // Start positions are not written, so after a read they come from memory or are
                // filled again.
                out += quoted(en.element) + tab + quoted(en.xray) + tab + general(en.theoretical) + tab +
                       general(en.measured) + tab + QString::number(en.standard) + QStringLiteral("\r\n");
            }
            out += QString::number(s) + tab + general(r.coefficients[0]) + tab + general(r.coefficients[1]) + tab +
                   general(r.coefficients[2]) + QStringLiteral("\r\n");
        }
    }
    // The text goes to Latin-1, the same encoding the parser decodes with.
    return out.toLatin1();
}

bool WaveCalibrateParse(const Model& md, const QByteArray& text, CalibrationSet& set, int& lineNumber, QString& reason,
                        QStringList* ignored)
{
    QStringList lines = QString::fromLatin1(text).split(QLatin1Char('\n'));
    if (text.endsWith('\n')) lines.removeLast();  // the end of the last line, not a line
    int i = 0;  // index of the next line to read
    QVector<Field> fields;
    auto skipBlank = [&] {
        while (i < lines.size() && lines[i].trimmed().isEmpty()) ++i;
    };
    // The next line that is not blank, split; false at the end of the text or on a bad line.
    auto next = [&](int expected, const QString& what) {
        skipBlank();
        // lineNumber is set before reading, so on failure it names the offending line, or one past
        // the last line when the text ends early.
        lineNumber = i + 1;
        if (i >= lines.size()) {
            reason = QStringLiteral("the file ends where the ") + what + QStringLiteral(" was expected");
            return false;
        }
        if (!splitFields(lines[i++], fields, reason)) return false;
        // A wrong field count fails the whole parse; nothing is applied.
        if (fields.size() != expected) {
            reason = QStringLiteral("the ") + what + QStringLiteral(" has %1 fields, not %2").arg(fields.size()).arg(expected);
            return false;
        }
        return true;
    };

    // The parse works on a copy and assigns set only at the end, so a damaged file leaves the
    // caller's set untouched. The copy also carries the caller's start positions, which the file
    // does not hold.
    CalibrationSet read = set;
    QStringList notMatching;  // records that do not fit the configuration, read past and left empty
    // An empty record (no entries, no offset); the start positions are kept.
    auto clear = [](CalRecord& r) {
        r.crystal.clear();
        r.count = 0;
        r.coefficients = {0.0f, 0.0f, 0.0f};
        for (int e = 1; e <= CAL_MAX_ENTRIES; ++e) {
            const float start = r.entries[size_t(e)].start;
            r.entries[size_t(e)] = CalEntry{};
            r.entries[size_t(e)].start = start;
        }
    };
    bool ended = false;  // the file ended at a record boundary before every record was read
    for (int s = 1; s <= tunableOf(md); ++s) {
        for (int cp = 1; cp <= crystalsOf(md, s); ++cp) {
            const QString record = QStringLiteral("record of spectrometer %1, crystal %2").arg(s).arg(cp);
            CalRecord& r = read.records[size_t(s)][size_t(cp)];
            skipBlank();
            if (ended || i >= lines.size()) {
                // Records the configuration has and the file lacks (a crystal or
                // a spectrometer added since it was written): nothing to apply.
                if (!ended)
                    notMatching << QStringLiteral("the records from spectrometer %1, crystal %2 on (the file ends before them)")
                                       .arg(s)
                                       .arg(cp);
                // Once ended is set, every later record is cleared without another note, so the
                // missing tail is reported only once.
                ended = true;
                clear(r);
                continue;
            }
            // The record as it stands in the file: header, entries, coefficients.
            if (!next(3, QStringLiteral("header line of the ") + record)) return false;
            const int headerLine = lineNumber;
            int spec = 0, count = 0;
            if (!readInt(fields[0], "spectrometer number", spec, reason) || !readInt(fields[2], "entry count", count, reason))
                return false;
            // A count the record cannot hold is fatal rather than truncated: a header claiming 6
            // entries fails the parse.
            if (count < 0 || count > CAL_MAX_ENTRIES) {
                reason = QStringLiteral("an entry count of %1 cannot be held (0 to %2)").arg(count).arg(CAL_MAX_ENTRIES);
                return false;
            }
            CalRecord in = r;
            // in starts as a copy of r emptied by clear, so it keeps r's start positions and a
            // re-read file does not lose them.
            clear(in);
            in.crystal = fields[1].text;
            in.count = count;
            for (int e = 1; e <= count; ++e) {
                CalEntry& en = in.entries[size_t(e)];
                if (!next(5, QStringLiteral("entry %1 of the ").arg(e) + record)) return false;
                en.element = fields[0].text;
                en.xray = fields[1].text;
                if (!readFloat(fields[2], "theoretical position", en.theoretical, reason) ||
                    !readFloat(fields[3], "measured position", en.measured, reason) ||
                    !readInt(fields[4], "standard number", en.standard, reason))
                    return false;
            }
            if (!next(4, QStringLiteral("coefficient line of the ") + record)) return false;
            int coefficientSpec = 0;
            if (!readInt(fields[0], "spectrometer number", coefficientSpec, reason)) return false;
            // The repeated spectrometer number checks that the record's lines are aligned: a
            // header for 2 followed by a coefficient line for 1 fails the parse.
            if (coefficientSpec != spec) {
                reason = QStringLiteral("the coefficient line names spectrometer %1, its header %2").arg(coefficientSpec).arg(spec);
                return false;
            }
            for (int k = 0; k < 3; ++k)
                if (!readFloat(fields[k + 1], "coefficient", in.coefficients[size_t(k)], reason)) return false;

            // Does it fit this place of the configuration? A record that does
            // not is read past and left empty.
            const QString crystal = in.crystal.trimmed();
            const QString mounted = md.scalers[md.scalerOfMotor(s)].crystals[size_t(cp)];
            QString mismatch;
            // The checks run in order: a wrong spectrometer number, a crystal name that is no
            // known type, a known crystal that is not the one mounted here, and then a nameless
            // record that still holds entries or coefficients. A nameless record with no entries
            // and zero coefficients fits anywhere.
            if (spec != s)
                mismatch = QStringLiteral("spectrometer %1 where the %2 (%3) was expected").arg(spec).arg(record, mounted.trimmed());
            else if (!crystal.isEmpty() && IPOS1(md.numberOfCrystalTypes, crystal, md.crystalNames()) == 0)
                mismatch = QStringLiteral("unknown crystal \"%1\"").arg(in.crystal);
            else if (!crystal.isEmpty() && !MiscStringsAreSame(crystal, mounted))
                mismatch = QStringLiteral("crystal %1 where spectrometer %2 has %3 as crystal %4")
                               .arg(crystal)
                               .arg(s)
                               .arg(mounted.trimmed())
                               .arg(cp);
            else if (crystal.isEmpty() && (in.count > 0 || in.coefficients != std::array<float, 3>{}))
                mismatch = QStringLiteral("no crystal named for the %1").arg(record);
            if (mismatch.isEmpty()) {
                // A fitting record replaces the copy's record whole; its start positions came from
                // r through in.
                r = in;
            } else {
                // The note gives the record's header line so the operator can find it in the file.
                notMatching << QStringLiteral("line %1: ").arg(headerLine) + mismatch;
                clear(r);
            }
        }
    }
    skipBlank();
    // Text after the last expected record is noted but does not fail the parse, so a file from a
    // larger configuration still loads its leading records.
    if (i < lines.size())
        notMatching << QStringLiteral("line %1 on: more records than the instrument has spectrometers and crystals").arg(i + 1);
    set = read;
    // The caller learns of ignored records only through this list; the return value stays true.
    if (ignored) *ignored = notMatching;
    return true;
}

namespace {

// Reads and parses a calibration file; false (reported, titled routine) when it is damaged.
// Records that do not fit the configuration are said once per file and
// series (a warning naming them), left empty, and the rest is used.
bool readFile(Context& c, const QString& routine, int series, const QString& path, CalibrationSet& set)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        // An unreadable file gets an error box, while a damaged one gets a warning; in both cases
        // set is left as passed.
        IOErrorBox(c, routine, QStringLiteral("Unable to read ") + path + QStringLiteral(": ") + f.errorString());
        return false;
    }
    const QByteArray text = f.readAll();
    int line = 0;
    QString reason;
    QStringList ignored;
    if (!WaveCalibrateParse(c.model, text, set, line, reason, &ignored)) {
        IOWarning(c, routine,
                  QStringLiteral("The calibration file ") + path + QStringLiteral(" is damaged on line ") +
                      QString::number(line) + QStringLiteral(": ") + reason + QStringLiteral(". Nothing of it was read."));
        return false;
    }
    if (ignored.isEmpty()) return true;
    const QString text2 = QStringLiteral("The calibration file ") + path +
                          QStringLiteral(" does not match the instrument's spectrometers and crystals. These records "
                                         "were ignored (no calibration offset is applied for them): ") +
                          ignored.join(QStringLiteral("; ")) +
                          QStringLiteral(". Saving this series from the calibration window rewrites the file to match.");
    // The warning text is remembered per series and shown again only when it changes, so reloading
    // the same mismatched file stays silent.
    QString& said = c.cal.mismatchReported[size_t(std::clamp(series, 0, CAL_SERIES - 1))];
    if (said != text2) {
        said = text2;
        IOWarning(c, routine, text2);
        // The error flag left by the warning is cleared, so the records that did fit count as a
        // successful read.
        c.ierror = false;
    }
    return true;
}

}  // namespace

void WaveCalibrateReadWrite(Context& c, int series, int mode, bool* written)
{
    const QString routine = QStringLiteral("WaveCalibrateReadWrite");
    c.ierror = false;
    if (written) *written = false;
    IOGuarded(c, routine, [&] {
        const QString path = pathOf(c, series);
        // Mode 0 reads; any other mode writes.
        if (mode == 0) {
            // A missing file is not an error when reading: the set stays as it is.
            if (!QFileInfo::exists(path)) return;
            // The read goes into a copy so a damaged file leaves c.cal.set unchanged; the copy
            // carries the current start positions into the parse.
            CalibrationSet set = c.cal.set;
            if (!readFile(c, QStringLiteral("WaveCalibrateReadWrite2"), series, path, set)) return;
            c.cal.set = set;
            return;
        }
        if (QFileInfo::exists(path)) {
            const int answer = c.ui().msgBox(QStringLiteral("Calibration file ") + path +
                                                 QStringLiteral(", already exists, are you sure you want to overwrite it?"),
                                             Mb::OKCancel + Mb::Question + Mb::DefaultButton2, routine);
            // Cancel, the default button, returns with the error flag clear and written left
            // false.
            if (answer == Mb::IdCancel) return;
        }
        QString error;
        // The whole file is written from c.cal.set in one call.
        if (!MiscWriteFileWhole(path, WaveCalibrateFormat(c.model, c.cal.set), error)) return IOErrorBox(c, routine, error);
        if (written) *written = true;
    });
}

void WaveCalibrateCreateCALFiles(Context& c)
{
    c.ierror = false;
    for (int series = 0; series < CAL_SERIES; ++series) {
        // Only missing files are created, so the overwrite question does not come up. Each one is
        // written from c.cal.set as it stands, so every created file holds the same records.
        if (QFileInfo::exists(pathOf(c, series))) continue;
        WaveCalibrateReadWrite(c, series, 1);
        // The first failure leaves the remaining series uncreated.
        if (c.ierror) return;
    }
}

void WaveCalibrateInit(Context& c, int mode)
{
    const QString routine = QStringLiteral("WaveCalibrateInit");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        const Model& md = c.model;
        // Mode 0 finds each spectrometer's crystal position; any other mode sets the run flags
        // once.
        if (mode == 0) {
            for (int s = 1; s <= tunableOf(md); ++s) {
                const int cp = MiscGetCrystalIndex(c, md.scalerOfMotor(s), md.motors[s].crystal);
                if (c.ierror) return;
                c.cal.specs[size_t(s)].crystalPosition = cp;
                // The first spectrometer whose crystal is not found stops the loop with its
                // position left at 0; later spectrometers keep the positions from an earlier call.
                if (cp == 0)
                    return IOWarning(c, routine,
                                     QStringLiteral("Invalid crystal row for spectrometer ") + MiscStr(s) +
                                         QStringLiteral(", crystal ") + md.motors[s].crystal);
            }
            return;
        }
        // The flags are derived from the records only once. After that they change only in
        // WaveCalibrateSave2, which also sets flagsInitialised.
        if (c.cal.flagsInitialised) return;
        for (int s = 1; s <= tunableOf(md); ++s) {
            const int cp = c.cal.specs[size_t(s)].crystalPosition;
            // A spectrometer is flagged when the record of its current crystal has at least one
            // entry.
            c.cal.specs[size_t(s)].calibrate = cp >= 1 && c.cal.set.records[size_t(s)][size_t(cp)].count > 0;
        }
        c.cal.flagsInitialised = true;
    });
}

void InitCoefficients(Context& c, int series)
{
    const QString routine = QStringLiteral("InitCoefficients");
    c.ierror = false;
    // Without this setting the offsets in c.xray are left as they are.
    if (!c.settings.UseMultiplePeakCalibrationOffset) return;
    const QString path = pathOf(c, series);
    if (path.isEmpty() || !QFileInfo::exists(path)) return;
    IOGuarded(c, routine, [&] {
        // A fresh set is used rather than c.cal.set, so loading offsets does not disturb the
        // window's data.
        CalibrationSet set;
        if (!readFile(c, routine, series, path, set)) return;
        const Model& md = c.model;
        for (int s = 1; s <= tunableOf(md); ++s) {
            const ScalerRow& row = md.scalers[md.scalerOfMotor(s)];
            for (int cp = 1; cp <= crystalsOf(md, s); ++cp) {
                const CalRecord& r = set.records[size_t(s)][size_t(cp)];
                XrayCoefficients& k = c.xray.coefficients[size_t(s)][size_t(cp)][size_t(series)];
                // Each slot is reset before the crystal check, so a position whose record names
                // another crystal, or none, gets zero coefficients rather than old ones.
                k = XrayCoefficients{};
                if (!MiscStringsAreSame(r.crystal, row.crystals[size_t(cp)])) continue;
                k.a0 = r.coefficients[0];
                k.a1 = r.coefficients[1];
                k.a2 = r.coefficients[2];
            }
        }
    });
}

// ============================================================================
// Positions

namespace {

bool validLine(Context& c, const QString& routine, const QString& crystal, const QString& element, const QString& xray)
{
    // The element, the line and the crystal must all be known; otherwise the warning below sets
    // the error.
    if (elementKnown(c, element) && lineIndex(c, xray) >= 0 &&
        IPOS1(c.model.numberOfCrystalTypes, crystal, c.model.crystalNames()) > 0)
        return true;
    IOWarning(c, routine,
              QStringLiteral("Invalid element, xray or crystal (") + element + QStringLiteral(" ") + xray +
                  QStringLiteral(" ") + crystal + QStringLiteral(")"));
    return false;
}

}  // namespace

float WaveCalibrateGetPositionTheoritical(Context& c, int s, const QString& crystal, const QString& element,
                                          const QString& xray)
{
    const QString routine = QStringLiteral("WaveCalibrateGetPositionTheoritical");
    c.ierror = false;
    float position = 0.0f;
    IOGuarded(c, routine, [&] {
        if (!validLine(c, routine, crystal, element, xray)) return;
        QString line = xray;
        float kev = 0.0f, lambda = 0.0f;
        // The line's wavelength comes from the X-ray tables, then the crystal's 2d and k, and
        // XrayCalculatePositions turns them into a position for spectrometer s.
        XrayGetKevLambda(c, element, line, kev, lambda);
        if (c.ierror) return;
        const CrystalParameters p = MiscGetCrystalParameters(c, crystal);
        if (c.ierror) return;
        position = XrayCalculatePositions(c, 0, s, 1, p.twoD, p.k, lambda);
    });
    // Any error gives 0, which the callers treat as no position.
    return c.ierror ? 0.0f : position;
}

float WaveCalibrateGetPositionPrevious(Context& c, int s, const QString& crystal, const QString& element,
                                       const QString& xray)
{
    const QString routine = QStringLiteral("WaveCalibrateGetPositionPrevious");
    c.ierror = false;
    if (!validLine(c, routine, crystal, element, xray)) return 0.0f;
    if (s < 1 || s > MAXSPEC) return 0.0f;
    // Only the record of the spectrometer's current crystal is searched.
    const int cp = c.cal.specs[size_t(s)].crystalPosition;
    if (cp < 1 || cp > MAXCRYS) return 0.0f;
    const CalRecord& r = c.cal.set.records[size_t(s)][size_t(cp)];
    for (int e = 1; e <= std::min(r.count, CAL_MAX_ENTRIES); ++e) {
        const CalEntry& en = r.entries[size_t(e)];
        // The first entry with the same element and line wins; its measured value is 0 when it was
        // never measured, which callers read as none found.
        if (MiscStringsAreSame(en.element, element) && MiscStringsAreSame(en.xray, xray)) return en.measured;
    }
    return 0.0f;
}

float WaveCalibrateStartPosition(Context& c, int s, const QString& element, const QString& xray, bool usePrevious,
                                 bool quiet)
{
    c.ierror = false;
    // A spectrometer outside the tunable range gives 0 without a warning.
    if (s < 1 || s > tunableOf(c.model)) return 0.0f;
    // In quiet mode an unknown element or line gives 0 without the warning that validLine would
    // raise.
    if (quiet && (!elementKnown(c, element) || lineIndex(c, xray) < 0)) return 0.0f;
    const QString crystal = c.model.motors[s].crystal;
    float position = 0.0f;
    if (usePrevious) {
        position = WaveCalibrateGetPositionPrevious(c, s, crystal, element, xray);
        if (c.ierror) return 0.0f;
    }
    // A previous value of 0 falls back to the theoretical position. For example, with usePrevious
    // on, an entry never measured starts at its ideal position.
    if (position == 0.0f) position = WaveCalibrateGetPositionTheoritical(c, s, crystal, element, xray);
    return c.ierror ? 0.0f : position;
}

void WaveCalibrateFillStartPositions(Context& c, bool all)
{
    c.ierror = false;
    for (int s = 1; s <= tunableOf(c.model); ++s) {
        const int cp = c.cal.specs[size_t(s)].crystalPosition;
        if (cp < 1 || cp > MAXCRYS) continue;
        CalRecord& r = c.cal.set.records[size_t(s)][size_t(cp)];
        for (int e = 1; e <= std::min(r.count, CAL_MAX_ENTRIES); ++e) {
            CalEntry& en = r.entries[size_t(e)];
            // With all false, only entries without a start position (0) are filled, so start
            // positions typed in the window survive.
            if (!all && en.start != 0.0f) continue;
            en.start = WaveCalibrateStartPosition(c, s, en.element, en.xray, c.cal.usePrevious, true);
            if (c.ierror) return;
        }
    }
}

bool WaveCalibrateCheckElementInStandard(Context& c, int standard, const QString& element)
{
    StandardComposition comp;
    if (!StandardGetMDBStandard(c, standard, comp)) return false;
    for (int i = 0; i < comp.elements.size(); ++i)
        if (MiscStringsAreSame(comp.elements[i], element) && comp.weightPercents[i] >= 1.0) return true;
    return false;
}

// ============================================================================
// The window

void WaveCalibrateLoad(Context& c)
{
    const QString routine = QStringLiteral("WaveCalibrateLoad");
    c.ierror = false;
    // The calibration set a running activity works with is not rebuilt under it.
    if (!GateAllow(c, routine)) return;
    IOGuarded(c, routine, [&] {
        // Crystal positions are found first because the series load below reads the window rows
        // from the records at those positions.
        WaveCalibrateInit(c, 0);
        if (c.ierror) return;
        c.cal.windowSeries = c.cal.selectedSeries;
        WaveCalibrateXraySeriesLoadNew(c, c.cal.selectedSeries);
        if (c.ierror) return;
        CalibrateView& v = c.cal.view;
        for (int s = 1; s <= tunableOf(c.model); ++s) {
            const int cp = c.cal.specs[size_t(s)].crystalPosition;
            const bool entries = cp >= 1 && c.cal.set.records[size_t(s)][size_t(cp)].count > 0;
            // On the first opening the box follows whether the record has entries. After that it
            // shows the run flag, so the operator's choice persists between openings.
            v.rows[size_t(s)].calibrate = c.cal.windowOpened ? c.cal.specs[size_t(s)].calibrate : entries;
        }
        v.usePrevious = c.cal.usePrevious;
        c.cal.windowOpened = true;
    });
}

void WaveCalibrateLoad2(Context& c)
{
    const QString routine = QStringLiteral("WaveCalibrateLoad2");
    c.ierror = false;
    // The busy state is cleared after IOGuarded, whatever path the lambda took.
    c.ui().setBusy(true);
    IOGuarded(c, routine, [&] {
        const Model& md = c.model;
        CalibrateView& v = c.cal.view;
        // The files keep no start positions: entries without one (after a
        // restart) start where the console's run starts them.
        WaveCalibrateFillStartPositions(c, false);
        if (c.ierror) return;
        v.elements = md.elementSymbols();
        v.xrays = md.xraySymbols.mid(0, MAXRAY);
        v.series = c.cal.windowSeries;
        // All six rows are rebuilt, keeping only their calibrate box. Rows past the tunable
        // spectrometers are disabled and left blank.
        for (int s = 1; s <= 6; ++s) {
            CalibrateView::Row& row = v.rows[size_t(s)];
            const bool calibrate = row.calibrate;
            row = CalibrateView::Row{};
            row.calibrate = calibrate;
            row.enabled = s <= tunableOf(md);
            if (!row.enabled) continue;
            row.crystal = md.motors[s].crystal;
            const int cp = c.cal.specs[size_t(s)].crystalPosition;
            // When no crystal position was found the row shows only its crystal label.
            if (cp < 1) continue;
            const CalRecord& r = c.cal.set.records[size_t(s)][size_t(cp)];
            for (int e = 1; e <= std::min(r.count, CAL_MAX_ENTRIES); ++e) {
                const CalEntry& en = r.entries[size_t(e)];
                CalibrateView::Entry& ve = row.entries[size_t(e)];
                ve.element = en.element;
                ve.xray = en.xray;
                // The start position is shown in round-trip form, so saving it unchanged gives
                // back the same float.
                ve.start = general(en.start);
                ve.standard = en.standard;
            }
            row.coefficients = MiscAutoFormat(r.coefficients[0]) + QStringLiteral(" ") + MiscAutoFormat(r.coefficients[1]) +
                               QStringLiteral(" ") + coefficientText(r.coefficients[2]);
        }
        v.standards.clear();
        const QVector<PositionListItem> items = PositionLoadList(c, PositionStandard, false);
        if (c.ierror) return;
        for (const PositionListItem& it : items) v.standards << CalibrateView::Standard{it.text, it.data};
        // An empty list is only a notice; the window still opens.
        if (v.standards.isEmpty())
            c.ui().msgBox(QStringLiteral("No standard positions are digitized, therefore peaking will be performed on the "
                                         "current stage position only"),
                          Mb::OKOnly + Mb::Information, routine);
    });
    c.ui().setBusy(false);
}

void WaveCalibrateClear(CalibrateView& view, int s)
{
    // Only the view is cleared; the set changes when the window is saved.
    if (s < 1 || s > 6) return;
    CalibrateView::Row& row = view.rows[size_t(s)];
    for (auto& e : row.entries) e = CalibrateView::Entry{};
    row.coefficients.clear();
}

void WaveCalibrateElementUpdate(Context& c, CalibrateView& view, int s, int e)
{
    c.ierror = false;
    if (s < 1 || s > 6 || e < 1 || e > CAL_MAX_ENTRIES) return;
    CalibrateView::Entry& en = view.rows[size_t(s)].entries[size_t(e)];
    const int z = IPOS1(MAXELM, en.element, c.model.elementSymbols());
    // For a known element the line stored in the element table is proposed, lower-cased; an
    // unknown symbol leaves the line as typed.
    if (z > 0) en.xray = c.model.elements[size_t(z)].xray.trimmed().toLower();
}

void WaveCalibrateCheckPosition(Context& c, CalibrateView& view, int s, int e)
{
    const QString routine = QStringLiteral("WaveCalibrateCheckPosition");
    c.ierror = false;
    if (s < 1 || s > tunableOf(c.model) || e < 1 || e > CAL_MAX_ENTRIES) return;
    IOGuarded(c, routine, [&] {
        CalibrateView::Entry& en = view.rows[size_t(s)].entries[size_t(e)];
        const int z = IPOS1(MAXELM, en.element, c.model.elementSymbols());
        // A valid line typed here is written back into the element table, so the next
        // WaveCalibrateElementUpdate for that element proposes it.
        if (z > 0 && lineIndex(c, en.xray) >= 0) c.model.elements[size_t(z)].xray = en.xray.trimmed().toLower();
        // Not quiet, so an invalid element or line raises a warning and leaves the start text
        // unchanged.
        const float position = WaveCalibrateStartPosition(c, s, en.element, en.xray, view.usePrevious, false);
        if (c.ierror) return;
        en.start = general(position);
    });
}

void WaveCalibrateCheckXray(Context& c, const CalibrateView& view, int s, int e)
{
    c.ierror = false;
    if (s < 1 || s > 6 || e < 1 || e > CAL_MAX_ENTRIES) return;
    const QString xray = view.rows[size_t(s)].entries[size_t(e)].xray;
    if (xray.trimmed().isEmpty()) return;
    // A blank line passes. A line whose 0-based index differs from windowSeries raises the series
    // warning, which also sets the error that WaveCalibrateSave checks.
    if (lineIndex(c, xray) != c.cal.windowSeries)
        IOWarning(c, QStringLiteral("WaveCalibrateCheckXray"), seriesText(c.cal.windowSeries));
}

void WaveCalibrateSave(Context& c, const CalibrateView& view)
{
    const QString routine = QStringLiteral("WaveCalibrateSave");
    c.ierror = false;
    // The calibration set a running activity works with is not rebuilt under it.
    if (!GateAllow(c, routine)) return;
    IOGuarded(c, routine, [&] {
        const Model& md = c.model;
        const int tunable = tunableOf(md);
        // Crystal positions are refreshed so the records rebuilt below are those of the crystals
        // mounted now.
        WaveCalibrateInit(c, 0);
        if (c.ierror) return;
        // 1: the records at the current crystals start empty; positions stay
        // with their entry only while the same line stays there.
        std::array<CalRecord, MAXSPEC + 1> before{};
        for (int s = 1; s <= tunable; ++s) {
            const int cp = c.cal.specs[size_t(s)].crystalPosition;
            CalRecord& r = c.cal.set.records[size_t(s)][size_t(cp)];
            // The old record is kept for the line comparison in step 2. Measured, theoretical and
            // start values stay in the record for now.
            before[size_t(s)] = r;
            r.count = 0;
            r.crystal.clear();
            for (int e = 1; e <= CAL_MAX_ENTRIES; ++e) {
                r.entries[size_t(e)].element.clear();
                r.entries[size_t(e)].xray.clear();
                r.entries[size_t(e)].standard = 0;
            }
        }
        // 2
        for (int e = 1; e <= CAL_MAX_ENTRIES; ++e) {
            for (int s = 1; s <= tunable; ++s) {
                const CalibrateView::Entry& ve = view.rows[size_t(s)].entries[size_t(e)];
                const QString element = ve.element.trimmed();
                if (element.isEmpty()) continue;
                if (!elementKnown(c, element))
                    return IOWarning(c, routine,
                                     QStringLiteral("Invalid element symbol ") + element + QStringLiteral(" for spectrometer ") +
                                         MiscStr(s) + QStringLiteral(", element index ") + MiscStr(e));
                const int cp = c.cal.specs[size_t(s)].crystalPosition;
                CalRecord& r = c.cal.set.records[size_t(s)][size_t(cp)];
                // A second entry for the same element on one spectrometer is refused, even with a
                // different line.
                for (int k = 1; k <= r.count; ++k)
                    if (MiscStringsAreSame(r.entries[size_t(k)].element, element))
                        return IOWarning(c, routine,
                                         QStringLiteral("Element ") + element +
                                             QStringLiteral(" is already specified as a calibration element for spectrometer ") +
                                             MiscStr(s));
                const int n = ++r.count;
                CalEntry& en = r.entries[size_t(n)];
                en.element = element;
                if (lineIndex(c, ve.xray) < 0)
                    return IOWarning(c, routine,
                                     QStringLiteral("Invalid xray symbol for spectrometer ") + MiscStr(s) +
                                         QStringLiteral(", element index ") + MiscStr(e));
                WaveCalibrateCheckXray(c, view, s, e);
                if (c.ierror) return;
                en.xray = ve.xray.trimmed().toLower();
                const CalEntry& old = before[size_t(s)].entries[size_t(n)];
                // A measured value is kept only if the same element and line sat at the same
                // packed position before. Moving Si ka from entry 2 to entry 1 resets its
                // measurement to 0.
                if (!(MiscStringsAreSame(old.element, en.element) && MiscStringsAreSame(old.xray, en.xray))) en.measured = 0.0f;

                const MotorRow& m = md.motors[s];
                // The theoretical position is always recomputed, from the crystal mounted now.
                en.theoretical = WaveCalibrateGetPositionTheoritical(c, s, m.crystal, element, en.xray);
                if (c.ierror) return;
                const QString who = QStringLiteral(" (") + element + QStringLiteral(" ") + en.xray + QStringLiteral(" motor ") +
                                    MiscStr(s) + QStringLiteral(")");
                bool inside = MiscMotorInBounds(c, s, en.theoretical);
                if (c.ierror) return;
                if (!inside)
                    return IOWarning(c, routine,
                                     QStringLiteral("Spectrometer position (theoritical)") + MiscStr(en.theoretical) + who +
                                         limitsText(m));
                double start = 0.0;
                // The start position comes from the view's text, not from the start the record
                // held.
                if (!MiscReadNumber(c, routine,
                                    QStringLiteral("Position ") + QString::number(e) + QStringLiteral(" of spectrometer ") +
                                        QString::number(s),
                                    ve.start, start))
                    return;
                en.start = float(start);
                inside = MiscMotorInBounds(c, s, en.start);
                if (c.ierror) return;
                if (!inside)
                    return IOWarning(c, routine,
                                     QStringLiteral("Spectrometer position (start) ") + MiscStr(en.start) + who + limitsText(m));
                if (ve.standard == 0)
                    return IOWarning(c, routine,
                                     QStringLiteral("No standard selected for spectrometer ") + MiscStr(s) +
                                         QStringLiteral(", element index ") + MiscStr(e));
                en.standard = ve.standard;
                // The standard must hold the element at 1 wt% or more.
                const bool contains = WaveCalibrateCheckElementInStandard(c, en.standard, element);
                if (c.ierror) return;
                if (!contains)
                    return IOWarning(c, routine,
                                     QStringLiteral("Standard ") + MiscStr(en.standard) + QStringLiteral(" does not contain any ") +
                                         element);
            }
        }
        // 3
        for (int s = 1; s <= tunable; ++s) {
            const int cp = c.cal.specs[size_t(s)].crystalPosition;
            CalRecord& r = c.cal.set.records[size_t(s)][size_t(cp)];
            // Each current record takes the mounted crystal's name. A record left empty also loses
            // its coefficients, so the file carries no offset for it.
            r.crystal = md.motors[s].crystal;
            if (r.count < 1) r.coefficients = {0.0f, 0.0f, 0.0f};
        }
    });
}

void WaveCalibrateSave2(Context& c, const CalibrateView& view)
{
    const QString routine = QStringLiteral("WaveCalibrateSave2");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        for (int s = 1; s <= tunableOf(c.model); ++s) {
            CalSpectrometer& sp = c.cal.specs[size_t(s)];
            // An unchecked box only clears the flag. A checked box needs entries at the current
            // crystal, and the first row that fails stops the save with the flags of earlier rows
            // already set.
            if (!view.rows[size_t(s)].calibrate) {
                sp.calibrate = false;
                continue;
            }
            if (sp.crystalPosition < 1 || c.cal.set.records[size_t(s)][size_t(sp.crystalPosition)].count == 0)
                return IOWarning(c, routine,
                                 QStringLiteral("The Calibrate! box is checked for spectrometer ") + MiscStr(s) +
                                     QStringLiteral(", but no elements were selected for the calibration automation"));
            sp.calibrate = true;
        }
        c.cal.flagsInitialised = true;
        // The series and option are taken over, and the file written, only after every checked row
        // has passed. The write asks before overwriting.
        c.cal.selectedSeries = std::clamp(view.series, 0, CAL_SERIES - 1);
        c.cal.usePrevious = view.usePrevious;
        WaveCalibrateReadWrite(c, c.cal.selectedSeries, 1);
    });
}

void WaveCalibrateCancel(Context& c)
{
    c.ierror = false;
    // Unsaved edits are discarded by reading the selected series' file back into the set; a
    // missing file leaves the edits in place.
    WaveCalibrateReadWrite(c, c.cal.selectedSeries, 0);
}

void WaveCalibrateXraySeriesSaveLast(Context& c, CalibrateView& view, int series, bool visible)
{
    const QString routine = QStringLiteral("WaveCalibrateXraySeriesSaveLast");
    c.ierror = false;
    // An out-of-range series changes nothing.
    if (series < 0 || series >= CAL_SERIES) return;
    // A hidden window switches without asking.
    if (visible) {
        // The question names the series shown now, not the one being switched to.
        const int answer =
            c.ui().msgBox(QStringLiteral("Do you want to save any changes to the ") + c.model.xraySymbols[c.cal.windowSeries] +
                              QStringLiteral(" series multiple peak center calibration parameters?"),
                          Mb::YesNoCancel + Mb::Question, routine);
        // Cancel keeps the window as it is, on its series.
        if (answer == Mb::IdCancel) {
            view.series = c.cal.windowSeries;
            return;
        }
        // Yes checks the view into the set and writes that series' file before the switch. A
        // refused check or a failed write keeps the window on its old series.
        if (answer == Mb::IdYes) {
            WaveCalibrateSave(c, view);
            if (c.ierror) return;
            WaveCalibrateReadWrite(c, c.cal.windowSeries, 1);
            if (c.ierror) return;
        }
    }
    c.cal.windowSeries = series;
    WaveCalibrateXraySeriesLoadNew(c, series);
    // The caller's view is replaced by the freshly built one, which drops the old series' unsaved
    // entries.
    view = c.cal.view;
}

void WaveCalibrateXraySeriesLoadNew(Context& c, int series)
{
    c.ierror = false;
    // The series is clamped to 0..5 before it is used as a file index.
    c.cal.windowSeries = std::clamp(series, 0, CAL_SERIES - 1);
    WaveCalibrateReadWrite(c, c.cal.windowSeries, 0);
    if (c.ierror) return;
    // The boxes are cleared here because WaveCalibrateLoad2 keeps each row's box, so they come out
    // unchecked for the new series.
    for (auto& row : c.cal.view.rows) row.calibrate = false;
    WaveCalibrateLoad2(c);
}

// ============================================================================
// The run

void WaveCalibrateRegister(Context& c)
{
    // c.cal.stepping is passed by reference, WaveCalibrateDoAutomate is the step and
    // WaveCalibrateStop the stop.
    RealTimeRegisterSteppedActivity(
        c, AcqCalibrating, [](Context& ctx) -> bool& { return ctx.cal.stepping; },
        [](Context& ctx) { WaveCalibrateDoAutomate(ctx); }, [](Context& ctx) { WaveCalibrateStop(ctx); });
}

namespace {

// While a run goes on, the move and the peak centering it starts end it too
// when they are stopped (their own stop routines clear the stop request and
// may clear the calibrating flag); a move that fails ends it as a failure. A
// peak centering that fails does not: its entries are tried again.
void chainStop(Context& c, Acquisition kind, bool Flags::*running, bool endOnFailure)
{
    ActivityRoutines& a = c.rt.activities[size_t(kind)];
    // The activity's own stop is captured and still runs first inside the wrapper.
    auto own = a.stop;
    a.stop = [own, running, endOnFailure](Context& ctx) {
        // The flags and the error are read before the own stop runs, because that routine may
        // clear the stop request and the calibrating flag.
        const bool calibrating = ctx.flags.calibrating;
        const bool stop = ctx.flags.stopRequest;
        const bool failure = ctx.ierror && !stop;
        if (own) own(ctx);
        // Nothing more happens when no run was going, when the activity is still running, or when
        // it ended normally or failed with endOnFailure false.
        if (!calibrating || ctx.flags.*running || !(stop || (failure && endOnFailure))) return;
        // The flags and the error are put back as they were, so WaveCalibrateStop can tell a stop
        // from a failure.
        ctx.flags.calibrating = true;
        ctx.flags.stopRequest = stop;
        ctx.ierror = failure;
        WaveCalibrateStop(ctx);
    };
}

QString sampleLabel(const PositionSample& s)
{
    static const char* const tags[] = {"", "St ", "Un ", "Wa "};
    // Types 1 to 3 get a tag. Other types are clamped into the table, so 0 and below get no tag
    // and types above 3 get the last tag.
    return QString::fromLatin1(tags[std::clamp(s.type, 0, 3)]) + QString::number(s.number) + QStringLiteral(" ") + s.name;
}

}  // namespace

void WaveCalibrateStart(Context& c)
{
    const QString routine = QStringLiteral("WaveCalibrateStart");
    c.ierror = false;
    // Nothing happens unless the calibrate-peak-center option is set.
    if (!c.count.wave.calibratePeakCenter) return;
    if (!GateStart(c, routine)) return;
    GateOperation starting(c, GateActivity::Calibration);
    IOGuarded(c, routine, [&] {
        const Model& md = c.model;
        const int tunable = tunableOf(md);
        StandardGetMDBIndex(c);
        if (c.ierror) return;
        WaveCalibrateInit(c, 0);
        if (c.ierror) return;
        // Entries without a start position get one before the bounds check in step 3.
        WaveCalibrateFillStartPositions(c, false);
        if (c.ierror) return;
        bool any = false;
        for (int s = 1; s <= tunable; ++s) {
            CalSpectrometer& sp = c.cal.specs[size_t(s)];
            // Progress from an earlier run is cleared, so every entry is peaked again.
            sp.next = 0;
            sp.done.fill(false);
            any = any || sp.calibrate;
        }
        if (!any)
            return IOWarning(c, routine,
                             QStringLiteral("No spectrometer is flagged for the multiple peak calibration. Check "
                                            "\"Calibrate Spectrometer!\" in the Calibrate Parameters window for the "
                                            "spectrometers to calibrate."));
        // entriesOf visits each entry of each flagged spectrometer's current record and stops at
        // the first callback that returns false, so each check below reports only the first
        // offending entry.
        auto entriesOf = [&](auto&& f) {
            for (int s = 1; s <= tunable; ++s) {
                const CalSpectrometer& sp = c.cal.specs[size_t(s)];
                if (!sp.calibrate) continue;
                const CalRecord& r = c.cal.set.records[size_t(s)][size_t(sp.crystalPosition)];
                for (int e = 1; e <= std::min(r.count, CAL_MAX_ENTRIES); ++e)
                    if (!f(s, r.entries[size_t(e)])) return false;
            }
            return true;
        };
        // 3
        if (!entriesOf([&](int s, const CalEntry& en) {
                const bool inside = MiscMotorInBounds(c, s, en.start);
                if (c.ierror) return false;
                if (inside) return true;
                IOWarning(c, routine,
                          QStringLiteral("Spectrometer position ") + MiscStr(en.start) + QStringLiteral(" (") + en.element +
                              QStringLiteral(" ") + en.xray + QStringLiteral(" ") + md.motors[s].crystal.trimmed() +
                              QStringLiteral(")") + limitsText(md.motors[s]));
                return false;
            }))
            return;
        // 4
        if (!entriesOf([&](int, const CalEntry& en) {
                int row = 0, count = 0;
                PositionCheckStandard(c, en.standard, row, count);
                if (c.ierror) return false;
                if (row == 0) {
                    IOWarning(c, routine,
                              QStringLiteral("Standard number ") + MiscStr(en.standard) +
                                  QStringLiteral(" was not found in the position database"));
                    return false;
                }
                if (count == 0) {
                    IOWarning(c, routine,
                              QStringLiteral("Standard number ") + MiscStr(en.standard) +
                                  QStringLiteral(" has no digitized position data in the position database"));
                    return false;
                }
                return true;
            }))
            return;
        // 5
        std::array<int, CAL_MAX_STANDARDS + 1> list{};
        int n = 0;
        if (!entriesOf([&](int, const CalEntry& en) {
                for (int i = 1; i <= n; ++i)
                    if (list[size_t(i)] == en.standard) return true;
                // The list holds 48 standards; a 49th distinct one refuses the run.
                if (n == CAL_MAX_STANDARDS) {
                    IOWarning(c, routine,
                              QStringLiteral("Too many standards to automate for multiple peak calibrate (try fewer "
                                             "spectrometers)"));
                    return false;
                }
                list[size_t(++n)] = en.standard;
                return true;
            }))
            return;
        // 6
        CalibrateState& cal = c.cal;
        // The run state is set only after every check has passed, so a refused start leaves the
        // last run's state as it was.
        cal.standards = list;
        cal.numberOfStandards = n;
        cal.standardIndex = 0;
        cal.state = 1;
        cal.attempts = 0;
        cal.completed = false;
        cal.failed = false;
        // The scaler labels are saved because state 4 overwrites them with element names, and
        // WaveCalibrateStop restores them.
        for (int s = 1; s <= tunable; ++s) cal.labels[size_t(s)] = md.scalers[md.scalerOfMotor(s)].label;
        WaveCalibrateRegister(c);
        // Peak results reach the run through this hook until WaveCalibrateStop removes it.
        c.peak.onResults = [](Context& ctx, const QVector<PeakResult>& results) { WaveCalibrateSaveActual(ctx, results); };
        RealTimeStatusShow(c, QStringLiteral("Starting multiple peak calibration..."));
        c.flags.calibrating = true;
        IOWriteLog(c, QStringLiteral("Calibrate Multiple Peaks on Digitized Positions: ") + QString::number(n) +
                          QStringLiteral(" standard(s), ") + WaveCalibrateSeriesName(c.cal.selectedSeries) +
                          QStringLiteral(" series"));
        CountUpdateForm(c);
    });
}

void WaveCalibrateDoAutomate(Context& c)
{
    const QString routine = QStringLiteral("WaveCalibrateDoAutomate");
    c.ierror = false;
    // A tick that arrives while a step is running returns at once; stepping stays set for the rest
    // of this call.
    if (c.cal.stepping) return;
    MiscFlagWhile stepping(c.cal.stepping);
    IOGuarded(c, routine, [&] {
        bool done = false;
        WaveCalibrateDoAutomateNext(c, done);
        // The run is completed here only when the next-step routine reports done without an error.
        if (c.ierror || !done) return;
        const QString text = QStringLiteral("Calibrate Multiple Peaks on Digitized Positions is Completed");
        IOWriteLog(c, text);
        RealTimeStatusText(c, text);
        // completed is set before the stop, so WaveCalibrateStop neither marks the run failed nor
        // logs it as stopped or failed.
        c.cal.completed = true;
        WaveCalibrateStop(c);
        c.ui().beep();
        // The offsets are fitted and logged, and saving is offered only when askToSave is set.
        WaveCalibrateType(c, c.cal.askToSave);
    });
}

void WaveCalibrateDoAutomateNext(Context& c, bool& done)
{
    const QString routine = QStringLiteral("WaveCalibrateDoAutomateNext");
    c.ierror = false;
    done = false;
    CalibrateState& cal = c.cal;
    static const char* const names[] = {"", "Move to Position", "Perform BackLash (if specified)", "Confirm Position",
                                        "Start Multiple Peak Center", "Wait Multiple Peak Center"};
    IOGuarded(c, routine, [&] {
        // The denominator is at least 1, so a run with no standards cannot divide by zero.
        const int n = std::max(cal.numberOfStandards, 1);
        // Progress counts the standards already finished: with 4 standards and standardIndex 3,
        // two are done and the fraction is 0.5.
        c.rt.progress = ActivityProgress{true, double(std::max(cal.standardIndex - 1, 0)) / n, -1.0};
        RealTimeStatusText(c, QStringLiteral("Standard %1 of %2: %3")
                                  .arg(std::max(cal.standardIndex, 1))
                                  .arg(cal.numberOfStandards)
                                  .arg(QLatin1String(names[std::clamp(cal.state, 0, 5)])));
        switch (cal.state) {
        case 1: {  // "Move to Position"
            int row = 0;
            WaveCalibrateGetNextStandard(c, row);
            if (c.ierror) return;
            // A row of 0 without an error means every standard has been visited. A standard whose
            // positions have gone warns instead and ends the tick with the error set.
            if (row == 0) {
                done = true;
                return;
            }
            cal.sampleRow = row;
            // The attempt count starts again for each standard.
            cal.attempts = 0;
            if (!PositionGetSample(c, row, cal.sample)) return;
            if (!PositionGetPosition(c, row, 0, cal.point)) return;
            IOWriteLog(c, QStringLiteral("Moving to standard ") + sampleLabel(cal.sample));
            if (!PositionLoadStageMove(c, cal.point.stage)) return;
            MoveStartActivityMove(c, false);
            if (c.ierror) return;
            // The move's stop is wrapped, so stopping or failing the move also ends the run.
            chainStop(c, AcqMoving, &Flags::moving, true);
            cal.state = 2;
            return;
        }
        case 2:  // "Perform BackLash (if specified)"
            // Backlash runs only with StageBacklashFlag set and only for sample types 1 to 3.
            if (c.settings.StageBacklashFlag && cal.sample.type >= 1 && cal.sample.type <= 3) {
                const auto& p = cal.point.stage;
                RealTimeBacklashSpecStage(c, 3, p[0], p[1], p[2], p[3]);
                if (c.ierror) return;
            }
            cal.state = 3;
            return;
        case 3: {  // "Confirm Position"
            const bool go = c.windows().automateConfirm(sampleLabel(cal.sample));
            // A refusal or a pending stop request becomes a stop request with the error set, so
            // WaveCalibrateStop reports it as stopped rather than failed.
            if (!go || c.flags.stopRequest) {
                c.flags.stopRequest = true;
                c.ierror = true;
                return;
            }
            PositionUpdatePositions2(c, false, false, cal.sampleRow, cal.sample, cal.point);
            if (c.ierror) return;
            cal.state = 4;
            return;
        }
        case 4: {  // "Start Multiple Peak Center"
            bool noneLeft = false;
            WaveCalibrateGetNextElements(c, noneLeft);
            if (c.ierror) return;
            // When every entry of this standard is done, state 5 leads back to state 1 and the
            // next standard.
            if (noneLeft) {
                cal.state = 5;
                return;
            }
            // A peak centering that records nothing counts against the standard;
            // one that records a peak starts the count again.
            if (cal.attempts >= CAL_MAX_ATTEMPTS) {
                // The warning lists each spectrometer's pending entry and leaves the error set.
                QStringList pending;
                for (int s = 1; s <= tunableOf(c.model); ++s) {
                    const CalSpectrometer& sp = cal.specs[size_t(s)];
                    if (sp.next == 0) continue;
                    const CalEntry& en = cal.set.records[size_t(s)][size_t(sp.crystalPosition)].entries[size_t(sp.next)];
                    pending << en.element + QStringLiteral(" ") + en.xray + QStringLiteral(" on spectrometer ") + MiscStr(s);
                }
                return IOWarning(c, routine,
                                 QStringLiteral("No peak was found for ") + pending.join(QStringLiteral(", ")) +
                                     QStringLiteral(" on standard ") + sampleLabel(cal.sample) + QStringLiteral(" after ") +
                                     QString::number(CAL_MAX_ATTEMPTS) +
                                     QStringLiteral(" peak centerings; the calibration run is stopped"));
            }
            const Model& md = c.model;
            PeakSelection selection{};
            for (int s = 1; s <= tunableOf(md); ++s) {
                const CalSpectrometer& sp = cal.specs[size_t(s)];
                if (sp.next == 0) continue;
                const CalEntry& en = cal.set.records[size_t(s)][size_t(sp.crystalPosition)].entries[size_t(sp.next)];
                selection[size_t(s)] = true;
                // Each selected spectrometer's centering starts from its entry's start position,
                // and its scaler label becomes the element symbol until the stop restores it.
                c.count.wave.rows[size_t(s)].onPeak = en.start;
                c.model.scalers[md.scalerOfMotor(s)].label = en.element;
            }
            // The attempt is counted before the start, so a centering that records nothing leaves
            // it raised, and WaveCalibrateSaveActual resets it on a peak.
            ++cal.attempts;
            WaveStartPeakFor(c, c.count.sample, c.count.wave.peakCenterMethod, selection);
            if (c.ierror) return;
            chainStop(c, AcqPeaking, &Flags::peaking, false);
            return;  // the state stays 4: the next tick looks again
        }
        case 5:  // "Wait Multiple Peak Center"
            // The next tick takes the next standard in state 1.
            cal.state = 1;
            return;
        // An unknown state is thrown out of the lambda rather than silently ignored.
        default: throw std::logic_error("The calibration run has no state " + std::to_string(cal.state));
        }
    });
}

void WaveCalibrateGetNextStandard(Context& c, int& row)
{
    c.ierror = false;
    row = 0;
    CalibrateState& cal = c.cal;
    // standardIndex is 1-based and advanced before use; past the last standard, row stays 0.
    if (++cal.standardIndex > cal.numberOfStandards) return;
    int count = 0;
    const int number = cal.standards[size_t(cal.standardIndex)];
    PositionCheckStandard(c, number, row, count);
    if (c.ierror) return;
    // Positions removed since the start checks are caught here with a warning, which sets the
    // error.
    if (row == 0 || count == 0)
        IOWarning(c, QStringLiteral("WaveCalibrateGetNextStandard"),
                  QStringLiteral("Standard number ") + MiscStr(number) +
                      QStringLiteral(" has no digitized position data in the position database"));
}

void WaveCalibrateGetNextElements(Context& c, bool& noneLeft)
{
    c.ierror = false;
    noneLeft = true;
    CalibrateState& cal = c.cal;
    // The index is clamped so the read stays inside the standards array.
    const int standard = cal.standards[size_t(std::clamp(cal.standardIndex, 0, CAL_MAX_STANDARDS))];
    for (int s = 1; s <= tunableOf(c.model); ++s) {
        CalSpectrometer& sp = cal.specs[size_t(s)];
        sp.next = 0;
        if (!sp.calibrate || sp.crystalPosition < 1) continue;
        const CalRecord& r = cal.set.records[size_t(s)][size_t(sp.crystalPosition)];
        for (int e = 1; e <= std::min(r.count, CAL_MAX_ENTRIES); ++e) {
            // Each spectrometer gets its first undone entry on the current standard, one per
            // centering. A spectrometer with Si ka and Al ka both on standard 7 peaks Si first and
            // Al on the following centering.
            if (r.entries[size_t(e)].standard != standard || sp.done[size_t(e)]) continue;
            sp.next = e;
            noneLeft = false;
            break;
        }
    }
}

void WaveCalibrateSaveActual(Context& c, const QVector<PeakResult>& results)
{
    c.ierror = false;
    CalibrateState& cal = c.cal;
    for (const PeakResult& r : results) {
        // Only peaked results for tunable motors count; a motor with no pending entry in the run
        // is skipped.
        if (r.motor < 1 || r.motor > tunableOf(c.model) || !r.peaked) continue;
        CalSpectrometer& sp = cal.specs[size_t(r.motor)];
        if (!sp.calibrate || sp.next == 0) continue;
        CalEntry& en = cal.set.records[size_t(r.motor)][size_t(sp.crystalPosition)].entries[size_t(sp.next)];
        en.measured = r.onPeak;
        // A recorded peak marks the entry done and resets the attempt count shared by every
        // spectrometer, so a peak on one spectrometer restarts the count for the others too.
        sp.done[size_t(sp.next)] = true;
        cal.attempts = 0;
        IOWriteLog(c, QStringLiteral("Measured ") + en.element + QStringLiteral(" ") + en.xray + QStringLiteral(" on motor ") +
                          MiscStr(r.motor) + QStringLiteral(" at ") + MiscAutoFormat(en.measured).trimmed() +
                          QStringLiteral(" (ideal ") + MiscAutoFormat(en.theoretical).trimmed() + QStringLiteral(")"));
    }
}

void WaveCalibrateStop(Context& c)
{
    const QString routine = QStringLiteral("WaveCalibrateStop");
    // The stop request, the failure and the calibrating flag are captured before any of them is
    // cleared below.
    const bool stopRequested = c.flags.stopRequest;
    const bool failure = c.ierror && !stopRequested;
    const bool wasCalibrating = c.flags.calibrating;
    c.ierror = false;
    CalibrateState& cal = c.cal;
    // A run that did not complete is marked failed; WaveCalibrateDoAutomate sets completed before
    // calling here, which keeps failed false.
    if (!cal.completed) cal.failed = true;
    const Model& md = c.model;
    for (int s = 1; s <= tunableOf(md); ++s) {
        QString& label = c.model.scalers[md.scalerOfMotor(s)].label;
        // Labels are restored only where one was saved, and the saved copy is cleared, so a second
        // stop leaves the labels alone.
        if (!cal.labels[size_t(s)].isEmpty()) label = cal.labels[size_t(s)];
        cal.labels[size_t(s)].clear();
    }
    // The message appears for a calibrating run that ended neither by request nor by error, which
    // includes a completed run.
    if (wasCalibrating && !stopRequested && !failure)
        c.ui().msgBox(QStringLiteral("Automation Completed"), Mb::OKOnly + Mb::Information, routine);
    if (wasCalibrating && !cal.completed)
        IOWriteLog(c, stopRequested ? QStringLiteral("Calibrate Multiple Peaks was stopped; no calibration file was changed")
                                    : QStringLiteral("Calibrate Multiple Peaks failed; no calibration file was changed"));
    RealTimeStatusHide(c);
    c.flags.stopRequest = false;
    c.flags.calibrating = false;
    c.flags.moving = false;
    c.flags.peaking = false;
    cal.state = 0;
    c.peak.onResults = nullptr;
    WavePeakRegister(c);
    MoveRegisterActivity(c);
    // WaveStopScanPeak stops motors and counters, leaves the beam blanked
    // after a failure (else in its default state), reads and saves the
    // positions and lowers the process flag.
    c.ierror = failure;
    WaveStopScanPeak(c);
    // The error is cleared again after the scan stop, so this routine reports no error to its
    // caller.
    c.ierror = false;
    CountUpdateForm(c);
}

// A quadratic for 3 or more entries, a line for 2, and a constant for 1 or none.
int WaveCalibrateFitOrder(int entries) { return entries >= 3 ? 2 : entries == 2 ? 1 : 0; }

QStringList WaveCalibrateResultLines(Context& c)
{
    QStringList lines;
    const Model& md = c.model;
    for (int s = 1; s <= tunableOf(md); ++s) {
        const CalSpectrometer& sp = c.cal.specs[size_t(s)];
        if (!sp.calibrate || sp.crystalPosition < 1) continue;
        const CalRecord& r = c.cal.set.records[size_t(s)][size_t(sp.crystalPosition)];
        // Flagged spectrometers whose current record is empty get no section.
        if (r.count < 1) continue;
        lines << QString() << QStringLiteral("Motor ") + MiscStr(s) + QStringLiteral(" ") + r.crystal;
        lines << QStringLiteral("Element ") + QStringLiteral("   Ideal  ") + QStringLiteral("   Start  ") +
                     QStringLiteral(" Measured ") + QStringLiteral("  Offset  ") + QStringLiteral(" Standard ");
        for (int e = 1; e <= std::min(r.count, CAL_MAX_ENTRIES); ++e) {
            const CalEntry& en = r.entries[size_t(e)];
            // The offset is ideal minus measured: ideal 100.5 and measured 100.2 give 0.3.
            lines << en.element + QStringLiteral(" ") + en.xray + QStringLiteral(" ") + QStringLiteral("  ") +
                         MiscAutoFormat(en.theoretical) + QStringLiteral("  ") + MiscAutoFormat(en.start) +
                         QStringLiteral("  ") + MiscAutoFormat(en.measured) + QStringLiteral("  ") +
                         MiscAutoFormat(en.theoretical - en.measured) + QStringLiteral("  ") + MiscAutoFormatI(en.standard);
        }
        lines << QStringLiteral("Coeff ") + QStringLiteral("  ") + coefficientText(r.coefficients[0]) + QStringLiteral("  ") +
                     coefficientText(r.coefficients[1]) + QStringLiteral("  ") + coefficientText(r.coefficients[2]);
    }
    return lines;
}

void WaveCalibrateType(Context& c, bool ask)
{
    const QString routine = QStringLiteral("WaveCalibrateType");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        const Model& md = c.model;
        CalibrationPlot plot;
        plot.series = WaveCalibrateSeriesName(c.cal.selectedSeries);
        for (int s = 1; s <= tunableOf(md); ++s) {
            const CalSpectrometer& sp = c.cal.specs[size_t(s)];
            if (!sp.calibrate || sp.crystalPosition < 1) continue;
            CalRecord& r = c.cal.set.records[size_t(s)][size_t(sp.crystalPosition)];
            const int n = std::min(r.count, CAL_MAX_ENTRIES);
            if (n < 1) continue;
            CalibrationPlot::Spectrometer p;
            p.motor = s;
            p.crystal = r.crystal;
            // x and y start with a 0 in slot 0 because LeastSquares reads them from index 1; its
            // result a[1..3] holds a0 to a2 in the same way.
            QVector<float> x{0.0f}, y{0.0f};
            for (int e = 1; e <= n; ++e) {
                const CalEntry& en = r.entries[size_t(e)];
                x << en.measured;
                // Each point is (measured, theoretical - measured), so the fit gives the offset as
                // a function of the measured position.
                y << en.theoretical - en.measured;
                p.measured << en.measured;
                p.offset << en.theoretical - en.measured;
                p.labels << en.element + QStringLiteral(" ") + en.xray;
            }
            // The order follows the entry count, so 3 points determine a quadratic exactly and 2 a
            // line.
            int order = WaveCalibrateFitOrder(n);
            FitCoefficients a{};
            LeastSquares(c, order, n, x, y, a);
            if (c.ierror) {
                // The other spectrometers are still fitted; this one keeps its coefficients.
                IOWriteLog(c, QStringLiteral("Motor ") + MiscStr(s) +
                                  QStringLiteral(": the offsets could not be fitted; its coefficients are unchanged"));
                c.ierror = false;
            } else {
                // Terms above the fitted order are stored as 0: two entries give a0, a1 and 0.
                r.coefficients = {a[1], order >= 1 ? a[2] : 0.0f, order >= 2 ? a[3] : 0.0f};
                p.fitted = true;
            }
            p.order = order;
            p.coefficients = r.coefficients;
            plot.spectrometers << p;
        }
        // The plot is stored with the state before logging and display, so it is kept even if a
        // later step fails.
        c.cal.plot = plot;
        IOWriteLog(c, QStringLiteral("Multiple Peak Calibration results:"));
        for (const QString& line : WaveCalibrateResultLines(c)) IOWriteLog(c, line);
        IOWriteLog(c, QString());
        IODumpLog(c);
        c.windows().showCalibrationPlot(plot);
        // Without ask, the set is fitted but no file is written here.
        if (!ask) return;
        const int answer = c.ui().msgBox(QStringLiteral("Do you want to save this multiple peak calibration data to file?"),
                                         Mb::YesNo + Mb::Question + Mb::DefaultButton2, routine);
        if (answer == Mb::IdYes) WaveCalibrateReadWrite(c, c.cal.selectedSeries, 1);
    });
}

CalibrateAxis WaveCalibrateAxis(double lo, double hi)
{
    CalibrateAxis a;
    // A non-finite end leaves the axis at its defaults.
    if (!std::isfinite(lo) || !std::isfinite(hi)) return a;
    if (lo > hi) std::swap(lo, hi);
    const double span = hi - lo;
    const double size = std::max(std::fabs(lo), std::fabs(hi));
    // The margin is a tenth of the span, 2% of the size for a single value, and 1 when both ends
    // are 0. For example, 10 to 20 gives 9 to 21.
    const double margin = span > 0.0 ? span / 10.0 : size > 0.0 ? size * 0.02 : 1.0;
    a.lo = lo - margin;
    a.hi = hi + margin;
    // About five labels: as many decimals as a fifth of the range needs.
    const double step = (a.hi - a.lo) / 5.0;
    // Example: 9 to 21 gives a step of 2.4, -log10 of it is -0.38, rounded up to 0 decimals. For
    // 1.0 to 1.2 the axis is 0.98 to 1.22, the step 0.048, -log10 of it 1.32, giving 2 decimals.
    a.decimals = std::clamp(int(std::ceil(-std::log10(step))), 0, 6);
    return a;
}

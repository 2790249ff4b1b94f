/*
 * Writes every result as a CSV row into the one file kept in c.results and flushes it at once.
 * ResultsOpen resets the state but keeps the observer. ResultsWrite builds the header and the row,
 * writes the header only when it differs from the last one written, and on a write error calls
 * failed, which drops the file so that later rows are not written. ResultsField, quoted and
 * shortest turn values into text, and a static set of context addresses marks simulated runs,
 * which get the extra column.
 */
#include "shell/CodeRESULTS.h"

#include "shell/CodeIO.h"
#include "shell/Context.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <charconv>
#include <cmath>
#include <set>

namespace {

// A number in its shortest exact form, without an exponent unless it is very
// large or very small.
QString shortest(double d)
{
    const double a = std::fabs(d);
    // 'f' is used for zero, for magnitudes from 1e-6 up to below 1e16 and for inf or nan; anything
    // smaller or larger takes 'g', which may use an exponent.
    const bool plain = a == 0.0 || (a >= 1e-6 && a < 1e16) || !std::isfinite(d);
    return QString::number(d, plain ? 'f' : 'g', QLocale::FloatingPointShortest);
}

// Every header line and every row ends with CR LF.
const QString kEnd = QStringLiteral("\r\n");

// The contexts whose results are a simulation's (few, and only while a preflight runs).
std::set<const Context*>& simulatedContexts()
{
    // Keyed by the context's address alone, so a context counts as simulated until
    // ResultsMarkSimulated removes it.
    static std::set<const Context*> s;
    return s;
}

bool simulated(const Context& c) { return simulatedContexts().count(&c) > 0; }

QString quoted(const QString& text)
{
    // A field is quoted when it holds a comma, a quote or a line break, or when it starts or ends
    // with whitespace. Inner quotes are doubled, so a"b is written as "a""b".
    const bool must = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
                      text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) ||
                      (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace()));
    if (!must) return text;
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

// Writing failed: said once, the file closed, nothing more written.
void failed(Context& c, const QString& reason)
{
    ResultsState& r = c.results;
    IOWriteLog(c, QStringLiteral("Results file ") + QDir::toNativeSeparators(r.path) + QStringLiteral(" cannot be written (") +
                      reason + QStringLiteral("); no further results are recorded in it"));
    IODumpLog(c);
    // Once the file is reset, ResultsWrite stops at its null check, so the failure is logged only
    // once.
    if (r.file) r.file->close();
    r.file.reset();
    r.failed = true;
}

}  // namespace

QString ResultsField(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Float: {
        // The float's own shortest form (30.1, not the 30.100000381 of its double).
        char buffer[32];
        // to_chars writes the shortest digits that give back the float, e.g. "30.1". from_chars
        // then reads them as the double 30.1, which shortest prints as 30.1.
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, v.toFloat());
        double d = 0.0;
        std::from_chars(buffer, r.ptr, d);  // neither depends on the locale
        return shortest(d);
    }
    case QMetaType::Double: return shortest(v.toDouble());
    case QMetaType::Int:
    case QMetaType::LongLong:
    // Only these three integer types take the integer form; other types, unsigned ones among them,
    // fall to the default text form.
    case QMetaType::Long: return QString::number(v.toLongLong());
    case QMetaType::Bool: return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::QDateTime: {
        const QDateTime d = v.toDateTime();
        // Converting to a fixed offset equal to its own makes the ISO text end with that offset.
        return d.toOffsetFromUtc(d.offsetFromUtc()).toString(Qt::ISODate);
    }
    default: return quoted(v.toString());
    }
}

QString ResultsHeaderCell(const ResultsColumn& column)
{
    // E.g. name "Beam" and unit "nA" give "Beam [nA]"; the cell is quoted only when quoted()
    // requires it.
    return quoted(column.unit.isEmpty() ? column.name : column.name + QStringLiteral(" [") + column.unit + QLatin1Char(']'));
}

bool ResultsOpen(Context& c, const QString& path, QString* error)
{
    // Any earlier file is closed first, so a second open always starts a new file.
    ResultsClose(c);
    ResultsState& r = c.results;
    // The observer is moved out and back because assigning a fresh ResultsState would clear it
    // along with the header, row count and failed flag.
    auto observer = std::move(r.observer);
    r = ResultsState{};
    r.observer = std::move(observer);
    r.path = path;
    auto f = std::make_unique<QFile>(path);
    if (!f->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const QString text = QStringLiteral("Results file ") + QDir::toNativeSeparators(path) +
                             QStringLiteral(" cannot be written (") + f->errorString() +
                             QStringLiteral("); results are not recorded");
        IOWriteLog(c, text);
        IODumpLog(c);
        // The file stays null, so rows still reach the observer but are not written.
        r.failed = true;
        if (error) *error = text;
        return false;
    }
    r.file = std::move(f);
    // The log line is chosen by whether the context is marked simulated when the file is opened.
    IOWriteLog(c, (simulated(c) ? QStringLiteral("Simulated results are recorded in ") : QStringLiteral("Results are recorded in ")) +
                      QDir::toNativeSeparators(path));
    return true;
}

void ResultsClose(Context& c)
{
    ResultsState& r = c.results;
    if (r.file) {
        r.file->close();
        r.file.reset();
    }
}

bool ResultsIsOpen(Context& c) { return c.results.file != nullptr; }

void ResultsMarkSimulated(Context& c, bool on)
{
    if (on) simulatedContexts().insert(&c);
    else simulatedContexts().erase(&c);
}

void ResultsSaveToFile(Context& c)
{
    // The flag is cleared first so that a set flag after the file dialog can only come from that
    // dialog; a set flag then ends the command without opening a file.
    c.ierror = false;
    // With a file open, the same menu command closes it instead.
    if (ResultsIsOpen(c)) {
        IOWriteLog(c, QStringLiteral("Results file ") + QDir::toNativeSeparators(c.results.path) + QStringLiteral(" closed"));
        ResultsClose(c);
        return;
    }
    QString name;
    IOGetFileName(c, 1, QStringLiteral("CSV"), name);
    if (c.ierror) return;
    QString problem;
    if (!ResultsOpen(c, name, &problem)) IOWarning(c, QStringLiteral("ResultsSaveToFile"), problem);
}

void ResultsWrite(Context& c, const QString& kind, const ResultsColumns& columns, const QVariantList& values)
{
    ResultsState& r = c.results;
    // The observer is called before the file check, so it sees rows even when no file is open or
    // writing has failed.
    if (r.observer) r.observer(kind, columns, values);
    if (!r.file) return;
    // The caller's error flag is saved and restored at the end, so a failed write never changes
    // it.
    const bool saved = c.ierror;
    QStringList header{QStringLiteral("Kind"), QStringLiteral("Time")};
    for (const ResultsColumn& col : columns) header << ResultsHeaderCell(col);
    const bool sim = simulated(c);
    if (sim) header << QStringLiteral("Simulated");
    const QString headerLine = header.join(QLatin1Char(','));
    QString text;
    // E.g. two wavescan rows and then a peak row give a header, two rows, a new header and one
    // row.
    if (headerLine != r.lastHeader) text += headerLine + kEnd;
    QStringList row{quoted(kind), ResultsField(c.clock().nowDateTime())};
    // A missing value gives an empty field, and values past the last column are dropped.
    for (qsizetype i = 0; i < columns.size(); ++i) row << (i < values.size() ? ResultsField(values[i]) : QString());
    if (sim) row << QStringLiteral("1");
    text += row.join(QLatin1Char(',')) + kEnd;
    const QByteArray bytes = text.toUtf8();
    // Each row is flushed at once so that a reader sees it; lastHeader and the row count change
    // only after a full write, so a header that failed to write is not treated as written.
    if (r.file->write(bytes) != bytes.size() || !r.file->flush()) {
        failed(c, r.file->errorString());
    } else {
        r.lastHeader = headerLine;
        ++r.rows;
    }
    c.ierror = saved;
}

QString ResultsIntensityUnit(bool perSecond)
{
    return perSecond ? QStringLiteral("counts/s") : QStringLiteral("counts");
}

void ResultsWritePHA(Context& c, int scaler, int interval, double baseline, double window, double intensity,
                     bool perSecond)
{
    // Each writer fixes its kind's column names and units; the values must be given in the same
    // order as the columns.
    ResultsWrite(c, QStringLiteral("pha"),
                 {{QStringLiteral("Scaler"), QString()},
                  {QStringLiteral("Interval"), QString()},
                  {QStringLiteral("Baseline"), QStringLiteral("V")},
                  {QStringLiteral("Window"), QStringLiteral("V")},
                  {QStringLiteral("Intensity"), ResultsIntensityUnit(perSecond)}},
                 {scaler, interval, baseline, window, intensity});
}

void ResultsWritePeak(Context& c, const QString& method, int motor, bool peaked, double onPeak, double startIntensity,
                      double stopIntensity, double startPB, double stopPB, bool perSecond)
{
    const QString unit = ResultsIntensityUnit(perSecond);
    ResultsWrite(c, QStringLiteral("peak"),
                 {{QStringLiteral("Method"), QString()},
                  {QStringLiteral("Motor"), QString()},
                  {QStringLiteral("Peaked"), QString()},
                  {QStringLiteral("OnPeak"), QStringLiteral("spectrometer units")},
                  {QStringLiteral("StartI"), unit},
                  {QStringLiteral("StopI"), unit},
                  {QStringLiteral("StartPB"), QString()},
                  {QStringLiteral("StopPB"), QString()}},
                 {method, motor, peaked, onPeak, startIntensity, stopIntensity, startPB, stopPB});
}

void ResultsWriteWavescan(Context& c, int motor, int point, double position, double intensity, bool perSecond)
{
    ResultsWrite(c, QStringLiteral("wavescan"),
                 {{QStringLiteral("Motor"), QString()},
                  {QStringLiteral("Point"), QString()},
                  {QStringLiteral("Position"), QStringLiteral("spectrometer units")},
                  {QStringLiteral("Intensity"), ResultsIntensityUnit(perSecond)}},
                 {motor, point, position, intensity});
}

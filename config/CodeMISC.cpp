/*
 * Holds shared helpers: look-ups in the model's 1-based tables by trimmed, case-blind name
 * (elements, crystals, a scaler's crystals and detector options, motor limits), number-to-text
 * formatting for logs and text boxes, parsing of typed numbers, waits that yield to the clock and
 * honour stop requests, and a few file-system checks. Most functions that take a Context clear its
 * ierror flag first, so a flag seen afterwards comes from that call. Every index look-up returns 0
 * for "not found", which the 1-based tables leave free for that meaning.
 */
#include "config/CodeMISC.h"

#include "shell/CodeIO.h"
#include "shell/Context.h"

#include <QRegularExpression>
#include <cmath>
#include <cstdio>

bool MiscStringsAreSame(const QString& a, const QString& b)
{
    // Both sides are trimmed before the comparison, so " Fe " matches "fe", and two blank-only
    // strings compare equal.
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

// Gives the 1-based position of the first of the first count entries equal to text, or 0; count <=
// 0 always gives 0.
int IPOS1(int count, const QString& text, const QStringList& list)
{
    if (count <= 0) return 0;
    // The count is clipped to the list size, so count 5 with a 3-entry list scans only indices 0
    // to 2 and never reads past the end.
    const int n = qMin<int>(count, int(list.size()));
    for (int i = 0; i < n; ++i)
        if (MiscStringsAreSame(list[i], text)) return i + 1;
    return 0;
}

// Lists the 1-based table elements[1..MAXELM] from position 0, so list[i] is elements[i + 1] and
// the i + 1 that IPOS1 returns indexes the table directly.
QStringList Model::elementSymbols() const
{
    QStringList l;
    for (int i = 1; i <= MAXELM; ++i) l << elements[i].symbol;
    return l;
}

QStringList Model::crystalNames() const
{
    QStringList l;
    // The same mapping for crystals[1..numberOfCrystalTypes], so an IPOS1 result indexes crystals
    // directly.
    for (int i = 1; i <= numberOfCrystalTypes; ++i) l << crystals[i].name;
    return l;
}

int MiscElementToNumber(Context& c, const QString& symbol)
{
    c.ierror = false;
    int n = IPOS1(MAXELM, symbol, c.model.elementSymbols());
    if (n == 0) {
        IOWarning(c, QStringLiteral("MiscElementToNumber"), QStringLiteral("Invalid element symbol"));
        return 0;
    }
    return n;
}

CrystalParameters MiscGetCrystalParameters(Context& c, const QString& crystal)
{
    c.ierror = false;
    // A failed look-up returns these defaults (zeros, empty strings), which a caller cannot tell
    // from a real row by the values alone.
    CrystalParameters p;
    int i = IPOS1(c.model.numberOfCrystalTypes, crystal, c.model.crystalNames());
    if (i == 0) {
        IOWarning(c, QStringLiteral("MiscGetCrystalParameters"),
                  QStringLiteral("Crystal name not found in crystal list from ") + c.paths.crystals);
        return p;
    }
    const CrystalRow& r = c.model.crystals[i];
    p.twoD = r.twoD;
    p.k = r.k;
    p.element = r.element;
    p.xray = r.xray;
    return p;
}

// Scaler numbers are valid from 1 to numberOfScalers(). Anything else is reported under the
// caller's routine name. This helper does not clear ierror; its callers do that first.
static bool checkScaler(Context& c, int scaler, const QString& routine)
{
    if (scaler < 1 || scaler > c.model.numberOfScalers()) {
        IOWarning(c, routine, QStringLiteral("Invalid scaler number"));
        return false;
    }
    return true;
}

int MiscGetCrystalIndex(Context& c, int scaler, const QString& crystal)
{
    c.ierror = false;
    if (!checkScaler(c, scaler, QStringLiteral("MiscGetCrystalIndex"))) return 0;
    const ScalerRow& s = c.model.scalers[scaler];
    int found = 0;
    // The bound is the smaller of the scaler's own count and MAXCRYS, so a count larger than the
    // array cannot make the loop overrun it.
    for (int i = 1; i <= qMin(s.numberOfCrystals, MAXCRYS); ++i)
        if (MiscStringsAreSame(s.crystals[i], crystal)) found = i;  // the later position wins
    return found;
}

// Shared body of the three detector look-ups: kind selects which option list of the scaler is
// searched. With repeated names the last match is returned, unlike IPOS1, which returns the first.
// An option that matches nothing gives 0 without a warning; only an invalid scaler is reported.
static int detectorIndex(Context& c, int scaler, int kind, const QString& option, const char* routine)
{
    c.ierror = false;
    if (!checkScaler(c, scaler, QString::fromLatin1(routine))) return 0;
    const DetectorKind& d = c.model.scalers[scaler].detector[kind];
    int found = 0;
    for (int i = 1; i <= qMin(d.count, MAXDETOPT); ++i)
        if (MiscStringsAreSame(d.options[i], option)) found = i;
    return found;
}

int MiscGetSlitSizeIndex(Context& c, int scaler, const QString& option)
{
    return detectorIndex(c, scaler, DetSlitSize, option, "MiscGetSlitSizeIndex");
}

int MiscGetSlitPositionIndex(Context& c, int scaler, const QString& option)
{
    return detectorIndex(c, scaler, DetSlitPosition, option, "MiscGetSlitPositionIndex");
}

int MiscGetDetectorModeIndex(Context& c, int scaler, const QString& option)
{
    return detectorIndex(c, scaler, DetMode, option, "MiscGetDetectorModeIndex");
}

// Motor 0 means "no motor" and always passes, as does any motor with limitBypass set. Otherwise
// both limits are inclusive: with limits -10 and 10, both -10 and 10 pass and 10.001 fails.
bool MiscMotorInBounds(Context& c, int motor, float position)
{
    c.ierror = false;
    if (motor == 0) return true;
    if (motor < 1 || motor > c.model.numberOfMotors()) {
        IOWarning(c, QStringLiteral("MiscMotorInBounds"), QStringLiteral("Invalid motor number"));
        return false;
    }
    const MotorRow& m = c.model.motors[motor];
    if (m.limitBypass) return true;
    return position >= m.lowLimit && position <= m.highLimit;
}

// Measures the difference relative to |a|, or to |b| when a is 0, and compares it strictly. For
// a=100, b=101 and tolerance 0.02, 1/100 = 0.01 < 0.02 gives true. For a=0 and b=5 the ratio is
// 5/5 = 1.
bool MiscDifferenceIsSmall(double a, double b, double tolerance)
{
    if (a == 0.0 && b == 0.0) return true;
    double div = a != 0.0 ? std::fabs(a) : std::fabs(b);
    return std::fabs(a - b) / div < tolerance;
}

// The 'g' form drops trailing zeros. A non-negative value gets one leading blank in place of the
// sign, so 2.5 gives " 2.5" and -2.5 gives "-2.5".
static QString shortest(double v, int digits)
{
    QString s = QString::number(v, 'g', digits);
    return v < 0 ? s : QStringLiteral(" ") + s;
}

// A double gets 15 significant digits and a float gets 7.
QString MiscStr(double value) { return shortest(value, 15); }
QString MiscStr(float value) { return shortest(double(value), 7); }
QString MiscStr(int value) { return value < 0 ? QString::number(value) : QStringLiteral(" ") + QString::number(value); }

QString MiscRight(const QString& text, int width)
{
    // Pads on the left only. Text at or beyond the width comes back unchanged, so "1.5" in width 8
    // gets five blanks, while a 10-character text stays 10 characters long.
    return text.size() >= width ? text : QString(width - text.size(), QLatin1Char(' ')) + text;
}

// Walks alternating runs of blanks and non-blanks. Blank runs are copied as they are, so the
// spacing is kept. With longest 4, "abcdefgh x" becomes "abcd... (8 characters) x".
QString MiscCutLongWords(const QString& text, int longest)
{
    QString out;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        qsizetype j = i;
        const bool blank = text[i].isSpace();
        while (j < n && text[j].isSpace() == blank) ++j;
        if (!blank && j - i > longest)
            out += text.mid(i, longest) + QStringLiteral("... (%1 characters)").arg(j - i);
        else
            out += text.mid(i, j - i);
        i = j;
    }
    return out;
}

// Formats with a fixed number of decimals in the style of a "#.000" pattern:
// no digit before the point when the integer part is 0, a trailing point when
// there are no decimals.
static QString fixedPattern(double value, int decimals, bool leadingZero)
{
    const bool neg = value < 0;
    // The absolute value is formatted and the sign added back, so the "0." strip also works for
    // negatives: -0.25 with 3 decimals gives "0.250", then ".250", then "-.250".
    QString body = QString::number(std::fabs(value), 'f', decimals);
    if (decimals == 0) body += QLatin1Char('.');
    if (!leadingZero && body.startsWith(QLatin1String("0."))) body.remove(0, 1);
    // A negative value that rounds to zero is written without its sign.
    bool allZero = true;
    // The zero test looks at the digits of the text, not at the value: -0.0004 with 3 decimals
    // gives ".000", which holds no nonzero digit, so no "-" is added.
    for (QChar ch : body)
        if (ch.isDigit() && ch != QLatin1Char('0')) allZero = false;
    return (neg && !allZero ? QStringLiteral("-") : QString()) + body;
}

// The number of decimals shrinks as the magnitude grows, and a negative value gets one decimal
// fewer to leave room for its sign. So 12.5 becomes "12.5000" and -12.5 becomes "-12.500". A value
// from 100000 up gets no decimals and a trailing point, as in "123456.". The result is then
// right-aligned to 8 characters.
QString MiscAutoFormat(float value)
{
    const double v = value;
    const double a = std::fabs(v);
    int decimals;
    if (v >= 0) {
        decimals = a < 1 ? 6 : a < 10 ? 5 : a < 100 ? 4 : a < 1000 ? 3 : a < 10000 ? 2 : a < 100000 ? 1 : 0;
    } else {
        decimals = a < 1 ? 5 : a < 10 ? 4 : a < 100 ? 3 : a < 1000 ? 2 : a < 10000 ? 1 : 0;
    }
    return MiscRight(fixedPattern(v, decimals, false));
}

QString MiscAutoFormatI(int value) { return MiscRight(QString::number(value)); }

QString MiscTextBox(const QString& formatted)
{
    // Undoes the two quirks of fixedPattern's output: a missing digit before the point (also after
    // a minus, so "-.25" becomes "-0.25") and a bare trailing point. A "1.50" keeps its zero.
    QString t = formatted.trimmed();
    if (t.startsWith(QLatin1Char('.'))) t.prepend(QLatin1Char('0'));
    else if (t.startsWith(QLatin1String("-."))) t.insert(1, QLatin1Char('0'));
    if (t.endsWith(QLatin1Char('.'))) t.chop(1);
    return t;
}

QString MiscFormat(double value, const QString& pattern)
{
    // Patterns of the form "#...#.000", "#...#." or "#...#0": decimals after the
    // point, a leading digit only when the pattern asks for one with '0'.
    const qsizetype dot = pattern.indexOf(QLatin1Char('.'));
    // A pattern without a point gives a whole number. llround on the absolute value rounds halves
    // away from zero, and the sign is kept only for a nonzero result, so -2.5 gives "-3" and -0.4
    // gives "0".
    if (dot < 0) {
        const bool neg = value < 0;
        QString s = QString::number(std::llround(std::fabs(value)));
        return (neg && s != QLatin1String("0") ? QStringLiteral("-") : QString()) + s;
    }
    // Every character after the point counts as a decimal: "#####.00" gives 2, and "#######."
    // gives 0, which fixedPattern writes with a trailing point.
    const int decimals = int(pattern.size() - dot - 1);
    // Only a '0' just before the point asks for a leading digit. With "####.000" the value 0.5
    // gives ".500", while "0.00" would give "0.50".
    const bool leadingZero = dot > 0 && pattern[dot - 1] == QLatin1Char('0');
    return fixedPattern(value, decimals, leadingZero);
}

bool MiscIsNumber(const QString& text, double* value)
{
    // The expression alone decides the syntax: "+5", "5." and ".5" pass, while a lone "." does
    // not. It is built once, as a static.
    static const QRegularExpression number(
        QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
    const QString t = text.trimmed();
    if (!number.match(t).hasMatch()) return false;
    bool ok = false;
    const double v = t.toDouble(&ok);
    // The finiteness check also refuses text such as "1e999", which matches the syntax but
    // overflows.
    if (!ok || !std::isfinite(v)) return false;
    // value is written only on success, so a caller's variable keeps its old content when the text
    // is refused.
    if (value) *value = v;
    return true;
}

bool MiscReadNumber(Context& c, const QString& routine, const QString& what, const QString& text, double& value)
{
    c.ierror = false;
    if (MiscIsNumber(text, &value)) return true;
    IOWarning(c, routine, what + QStringLiteral(": \"") + text.trimmed() + QStringLiteral("\" is not a number"));
    return false;
}

// Truncates in decimal, without rounding. The value is printed with 17 significant digits, the
// digits past the requested count are set to '0', and the text is parsed back. For example,
// 123.456 with 4 digits becomes "1.2340000000000000e+02", which is 123.4. Zero, infinities, NaN
// and digits <= 0 are returned unchanged, and 17 or more digits leave every digit in place.
double MiscSetSignificantDigits(double value, int digits)
{
    if (value == 0.0 || !std::isfinite(value) || digits <= 0) return value;
    // Work on the decimal text so that the cut is exact in decimal digits.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", 16, value);  // d.dddddddddddddddde±xx
    QString s = QString::fromLatin1(buf);
    const qsizetype e = s.indexOf(QLatin1Char('e'));
    QString mant = s.left(e);
    const QString exp = s.mid(e);
    const bool neg = mant.startsWith(QLatin1Char('-'));
    // The sign is taken off before the cut and put back on the parsed result.
    if (neg) mant.remove(0, 1);
    QString digitsOnly = mant;
    digitsOnly.remove(QLatin1Char('.'));
    for (qsizetype i = digits; i < digitsOnly.size(); ++i) digitsOnly[i] = QLatin1Char('0');
    QString rebuilt = digitsOnly.left(1) + QLatin1Char('.') + digitsOnly.mid(1) + exp;
    double r = rebuilt.toDouble();
    return neg ? -r : r;
}

// Yields to the clock until startTime + seconds, so the wait is measured from startTime and not
// from the call. If startTime is already 2 s past, a 5 s delay waits about 3 s, and a deadline
// already reached waits not at all. seconds <= 0 returns at once and leaves the timing totals
// untouched.
void MiscDelay(Context& c, double seconds, double startTime)
{
    c.ierror = false;
    if (seconds <= 0) return;
    IClock& clk = c.clock();
    TickTiming& timing = c.rt.tickTiming;
    const double began = clk.now();
    // waitsAsked adds the time still left before the deadline; qMax keeps a deadline already past
    // from subtracting.
    timing.waitsAsked += qMax(0.0, startTime + seconds - began);
    c.ui().setBusy(true);
    while (clk.now() < startTime + seconds) {
        clk.yield();
        // The stop flag is checked after each yield. On the early exit the busy pointer is turned
        // off and the elapsed time is still recorded, so waitsTaken also counts interrupted waits.
        if (c.flags.stopRequest) {
            c.ui().setBusy(false);
            c.ierror = true;
            timing.waitsTaken += clk.now() - began;
            // waitsInTicks gathers only the time spent waiting while timing.inTick is set.
            if (timing.inTick) timing.waitsInTicks += clk.now() - began;
            return;
        }
    }
    c.ui().setBusy(false);
    timing.waitsTaken += clk.now() - began;
    if (timing.inTick) timing.waitsInTicks += clk.now() - began;
}

void MiscDelay(Context& c, double seconds) { MiscDelay(c, seconds, c.clock().now()); }

// Counts yields rather than time and keeps no timing totals. count <= 0 only turns the busy
// pointer on and off again.
void MiscDelay2(Context& c, long count)
{
    c.ierror = false;
    c.ui().setBusy(true);
    for (long i = 0; i < count; ++i) {
        c.clock().yield();
        if (c.flags.stopRequest) {
            c.ui().setBusy(false);
            c.ierror = true;
            return;
        }
    }
    c.ui().setBusy(false);
}

// Yields with no busy pointer, no stop check and no change to ierror.
void MiscDoEvents(Context& c, int count)
{
    for (int i = 0; i < count; ++i) c.clock().yield();
}

#include <QDir>
#include <QFileInfo>

QString MiscFindFile(const QString& dir, const QString& name)
{
    QDir d(dir);
    const QString exact = d.filePath(name);
    // An exact-case hit is used first. Otherwise the first entry in the listing (files,
    // directories, hidden entries) whose name matches case-blind is used. With no match the exact
    // path is still returned, so a later open of it fails or creates it.
    if (QFileInfo::exists(exact)) return exact;
    const QStringList entries = d.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& e : entries)
        if (e.compare(name, Qt::CaseInsensitive) == 0) return d.filePath(e);
    return exact;
}

bool MiscChangePath(Context& c, const QString& dir)
{
    c.ierror = false;
    // isDir refuses a path that names a file, and setCurrent can still fail for a directory.
    // Either failure gets an error box with native separators.
    if (!QFileInfo(dir).isDir() || !QDir::setCurrent(dir)) {
        IOErrorBox(c, QStringLiteral("MiscChangePath"), QStringLiteral("Path not found: ") + QDir::toNativeSeparators(dir));
        return false;
    }
    return true;
}

bool MiscCheckName(Context& c, const QString& path)
{
    c.ierror = false;
    // Only the last component is checked, so the ':' of a drive letter in the directory part
    // passes. A blank name, one of < > : " | ? *, or a control character below 32 is refused.
    const QString name = QFileInfo(path).fileName();
    static const QString bad = QStringLiteral("<>:\"|?*");
    bool ok = !name.trimmed().isEmpty();
    for (QChar ch : name)
        if (bad.contains(ch) || ch.unicode() < 32) ok = false;
    if (!ok) IOWarning(c, QStringLiteral("MiscCheckName"), QStringLiteral("Invalid file name ") + name);
    return ok;
}

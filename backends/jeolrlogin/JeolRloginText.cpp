/*
 * Holds the text rules of the rlogin protocol with no connection involved. A receive buffer
 * collects incoming text, keeps each line and the total waiting text within fixed limits, and
 * hands out complete CR LF lines by moving an index. The tokenizer MiscParseStringToString splits
 * the command and reply words, and JeolRloginParseReply uses it to fill a JeolRloginRecord and
 * choose the mailbox unit. Number formatting, the kilovolts table, the column condition file and
 * the address parser are separate pure helpers that share nothing apart from function-local static
 * tables.
 */
#include "backends/jeolrlogin/JeolRloginText.h"

#include <QRegularExpression>
#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// Only space and tab count as blanks here. CR and LF are left alone so the line framing stays
// intact.
bool isBlank(QChar ch) { return ch == QLatin1Char(' ') || ch == QLatin1Char('\t'); }

QString trimBlanks(const QString& s)
{
    qsizetype a = 0, b = s.size();
    while (a < b && isBlank(s[a])) ++a;
    while (b > a && isBlank(s[b - 1])) --b;
    return s.mid(a, b - a);
}

// A value for a message: control characters shown as \\xNN.
QString printableValue(const QString& value)
{
    QString s;
    for (QChar ch : value) {
        // For example a tab becomes \x09 and DEL becomes \x7f, so an error message shows exactly
        // which byte made a value unsafe.
        if (ch.unicode() < 32 || ch.unicode() == 127) s += QStringLiteral("\\x%1").arg(ch.unicode(), 2, 16, QLatin1Char('0'));
        else s += ch;
    }
    return s;
}

bool strictInt(const QString& text, int& value)
{
    double v = 0.0;
    // The value must read strictly as a number, have no fractional part and be at most 1e9 in
    // size, so the int cast cannot overflow. "3.0" gives 3, "2e3" gives 2000, and "3.5" is
    // refused.
    if (!JeolRloginStrictNumber(text, v) || v != std::floor(v) || std::fabs(v) > 1e9) return false;
    value = int(v);
    return true;
}

}  // namespace

void RloginReceiveBuffer::append(const QString& in)
{
    QStringView rest(in);
    while (!rest.isEmpty()) {
        // While cutting, the rest of an overlong line is discarded until its CR LF arrives. The
        // 4096 characters already kept then become a complete line.
        if (cutting_) {
            // The end of an overlong line: dropped up to and including its CR LF.
            qsizetype end = -1;
            // The CR at the end of the previous chunk was already counted as dropped. Here it is
            // part of the terminator, so the count below is adjusted by end - 2 = -1.
            if (droppedCR_ && rest.front() == QLatin1Char('\n')) end = 1;
            else if (const qsizetype at = rest.indexOf(QLatin1String("\r\n")); at >= 0) end = at + 2;
            if (end < 0) {
                // No terminator yet, so the whole chunk is dropped. Remembering a trailing CR lets
                // an LF at the start of the next chunk complete it.
                dropped_ += rest.size();
                droppedCR_ = rest.back() == QLatin1Char('\r');
                return;
            }
            // Only the characters before the CR LF count as dropped, because the terminator is
            // written back below.
            dropped_ += end - 2;
            text_ += QLatin1String("\r\n");
            partialStart_ = text_.size();
            cutting_ = droppedCR_ = false;
            rest = rest.mid(end);
            continue;
        }
        const qsizetype old = text_.size();
        text_ += rest;
        rest = {};
        const qsizetype last = text_.lastIndexOf(QLatin1String("\r\n"));
        // The partial-line start moves only for a CR LF that is new. That includes one whose CR
        // ended the earlier text (found at old - 1) and whose LF opens this chunk.
        if (last >= std::max(partialStart_, old - 1)) partialStart_ = last + 2;
        // For example, with 4000 characters already in the partial line and 200 more arriving
        // without a CR LF, over is 104. Those 104 characters are counted, the line is cut to 4096
        // characters and cutting starts.
        const qsizetype over = text_.size() - partialStart_ - kMaxLine;
        if (over > 0) {
            dropped_ += over;
            // Over is positive, so the last character is among those dropped. If it is a CR, a
            // following LF must still end the line.
            droppedCR_ = text_.back() == QLatin1Char('\r');
            text_.truncate(partialStart_ + kMaxLine);
            cutting_ = true;
        }
    }
    bound();
}

void RloginReceiveBuffer::bound()
{
    // Keeps at most kMaxPending characters waiting. The cut goes to the first line end inside the
    // last kMaxPending characters, so whole lines go. If that point would pass the partial line,
    // the cut stops at the partial line's start.
    if (text_.size() - start_ > kMaxPending) {
        // The oldest complete lines go (the partial line is at most kMaxLine long).
        const qsizetype at = text_.indexOf(QLatin1String("\r\n"), text_.size() - kMaxPending);
        const qsizetype to = at < 0 || at + 2 > partialStart_ ? partialStart_ : at + 2;
        dropped_ += to - start_;
        start_ = to;
        // The text now starts at a line boundary and not just after a taken line, so leftover
        // skipping must not remove its blanks.
        afterLine_ = false;
    }
    // What was taken is given back when it is most of the text.
    if (start_ > 65536 && start_ * 2 > text_.size()) {
        text_.remove(0, start_);
        partialStart_ = std::max<qsizetype>(0, partialStart_ - start_);
        start_ = 0;
    }
}

void RloginReceiveBuffer::skipAfterLine()
{
    // Removes the blanks and one lone CR that follow a taken line. With "abc\r\n  \rdef\r\n",
    // taking "abc" leaves "def\r\n".
    if (!afterLine_) return;
    while (start_ < text_.size() && isBlank(text_[start_])) ++start_;
    // The flag stays set, so blanks that arrive later are still skipped.
    if (start_ >= text_.size()) return;  // blanks so far: more may follow
    // A CR followed by anything except LF is a lone CR and is skipped. A CR followed by LF ends an
    // empty line and is kept.
    if (text_[start_] == QLatin1Char('\r') && start_ + 1 < text_.size() && text_[start_ + 1] != QLatin1Char('\n'))
        ++start_;
    // A CR as the last character may still turn into CR LF, so the decision waits for more text.
    if (start_ < text_.size() && text_[start_] == QLatin1Char('\r') && start_ + 1 >= text_.size()) return;
    afterLine_ = false;
}

bool RloginReceiveBuffer::takeLine(QString& line)
{
    // Finishes any skipping left over from the previous take, now that more text may have arrived.
    skipAfterLine();
    const qsizetype at = text_.indexOf(QLatin1String("\r\n"), start_);
    if (at < 0) return false;
    qsizetype length = at - start_;
    // The line is clipped to kMaxLine characters, and the excess is added to the dropped count.
    if (length > kMaxLine) {
        dropped_ += length - kMaxLine;
        length = kMaxLine;
    }
    line = trimBlanks(text_.mid(start_, length));
    start_ = at + 2;
    afterLine_ = true;
    // Skipping runs again at once, so pending() and partial() never begin with the taken line's
    // trailing blanks.
    skipAfterLine();
    bound();
    return true;
}

bool RloginReceiveBuffer::hasLine() const { return text_.indexOf(QLatin1String("\r\n"), start_) >= 0; }

// Uses the later of the two positions, because skipping after a line can move start_ past
// partialStart_ into the partial text.
QString RloginReceiveBuffer::partial() const { return text_.mid(std::max(start_, partialStart_)); }

QString RloginReceiveBuffer::pending() const { return text_.mid(start_); }

void RloginReceiveBuffer::clear() { *this = RloginReceiveBuffer{}; }

qsizetype RloginReceiveBuffer::takeDropped()
{
    const qsizetype d = dropped_;
    dropped_ = 0;
    return d;
}

QString RloginGetData(QString& buffer)
{
    // Runs a string through a temporary buffer, so a plain string gets the same line rules.
    // Because of the per-line and pending bounds, the text left in buffer can be shorter than what
    // was there.
    RloginReceiveBuffer b;
    b.append(buffer);
    QString line;
    if (!b.takeLine(line)) return {};
    buffer = b.pending();
    return line;
}

QString JeolRloginStripPrompt(QString& line, const QString& marker)
{
    // An empty marker never matches. With marker ">", the line "eos> spc_posit read 1 2" gives the
    // prompt "eos>" and leaves "spc_posit read 1 2".
    const qsizetype at = marker.isEmpty() ? -1 : line.indexOf(marker);
    if (at < 0) {
        line = line.trimmed();
        return {};
    }
    const QString prompt = line.left(at + marker.size()).trimmed();
    line = line.mid(at + marker.size()).trimmed();
    return prompt;
}

bool MiscParseStringToString(QString& text, QString& token)
{
    text = text.trimmed();
    if (text.isEmpty()) return false;
    // Splits only at a space; a tab stays inside the token. For example "\"ABC\" def  ghi" gives
    // the token "abc" and leaves "def  ghi".
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    token = (blank < 0 ? text : text.left(blank)).toLower();
    text = blank < 0 ? QString() : text.mid(blank + 1).trimmed();
    if (token.startsWith(QLatin1Char('"'))) token.remove(0, 1);
    if (token.endsWith(QLatin1Char('"'))) token.chop(1);
    return true;
}

QString JeolRloginNumber(float value)
{
    // Also catches -0.0f, which compares equal to zero, so it is written as "0" rather than "-0".
    if (value == 0.0f) return QStringLiteral("0");
    char buf[64];
    // to_chars with fixed format and no precision writes the shortest plain decimal that reads
    // back as the same float, with no exponent.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return QString::fromLatin1(buf, r.ptr - buf);
}

QString JeolRloginGeneral(double value)
{
    if (value == 0.0) return QStringLiteral("0");
    const double a = std::fabs(value);
    if (a >= 1e-4 && a < 1e7) {
        // The decimals give seven significant digits. 123.456789 has floor(log10) = 2, so 4
        // decimals give "123.4568".
        QString s = QString::number(value, 'f', std::max(0, 6 - int(std::floor(std::log10(a)))));
        // Zeros are trimmed only after a decimal point, so "1000000" keeps its zeros while
        // "2.500000" becomes "2.5".
        if (s.contains(QLatin1Char('.'))) {
            while (s.endsWith(QLatin1Char('0'))) s.chop(1);
            if (s.endsWith(QLatin1Char('.'))) s.chop(1);
        }
        return s;
    }
    // Scientific: mantissa with up to seven significant digits, exponent of at least two digits.
    int exponent = int(std::floor(std::log10(a)));
    double mantissa = value / std::pow(10.0, exponent);
    QString m = QString::number(mantissa, 'f', 6);
    // Rounding can carry the mantissa to 10. For 9.99999999e7, "10.000000" moves the exponent to
    // 8, and the result is "1E+08".
    if (m.startsWith(QLatin1String("10.")) || m.startsWith(QLatin1String("-10."))) {
        ++exponent;
        m = QString::number(value / std::pow(10.0, exponent), 'f', 6);
    }
    while (m.endsWith(QLatin1Char('0'))) m.chop(1);
    if (m.endsWith(QLatin1Char('.'))) m.chop(1);
    // The exponent is padded to two digits: 2e-8 gives "2E-08".
    return m + QStringLiteral("E") + (exponent < 0 ? QStringLiteral("-") : QStringLiteral("+")) +
           QStringLiteral("%1").arg(std::abs(exponent), 2, 10, QLatin1Char('0'));
}

bool JeolRloginStrictNumber(const QString& text, double& value)
{
    // Accepts forms such as "12", "12.", ".5" and "-1.5e3". Blanks, trailing text, hex, "inf" and
    // "nan" are refused. A result that is not finite is refused below.
    static const QRegularExpression re(QStringLiteral("^[-+]?(\\d+\\.?\\d*|\\.\\d+)([eE][-+]?\\d+)?$"));
    if (!re.match(text).hasMatch()) return false;
    value = text.toDouble();
    return std::isfinite(value);
}

QString JeolRloginCommandString(const JeolRloginRecord& r)
{
    // A record with name "spc_posit", option 2, unit 1 and data "12.5" gives "xm_command spc_posit
    // 2 1 12.5". With unit 0 the unit is left out.
    QString s = QStringLiteral("xm_command ") + r.commandName.trimmed() + QLatin1Char(' ') + QString::number(r.option);
    if (r.unit > 0) s += QLatin1Char(' ') + QString::number(r.unit);
    for (const QString& d : r.data) s += QLatin1Char(' ') + d.trimmed();
    return s;
}

const QStringList& JeolRloginReplyNames()
{
    static const QStringList names{
        QStringLiteral("spc_posit"), QStringLiteral("spc_cryst"), QStringLiteral("spc_displ"),
        QStringLiteral("spc_pha"),   QStringLiteral("spc_xrcnt"), QStringLiteral("spc_xrtim"),
        QStringLiteral("spc_cryname"), QStringLiteral("stg_posit"), QStringLiteral("stg_displ"),
        QStringLiteral("stg_bmcur"), QStringLiteral("eos_pcd"),   QStringLiteral("eos_acc"),
        QStringLiteral("eos_pd"),    QStringLiteral("eos_mg")};
    return names;
}

// The name is trimmed and lower-cased before the lookup, so "SPC_POSIT" finds index 0.
int JeolRloginReplyIndex(const QString& name) { return int(JeolRloginReplyNames().indexOf(name.trimmed().toLower())); }

// Indices 0 to 6 are the seven spc_ names.
bool JeolRloginReplyKeyedByUnit(int index) { return index >= 0 && index < 7; }

JeolRloginLine JeolRloginParseReply(const QString& line, int connection, JeolRloginRecord& r, int& mailboxUnit,
                                    QString& error)
{
    const QString t = line.trimmed();
    if (t.isEmpty() || t.startsWith(QLatin1String("xm_"), Qt::CaseInsensitive)) return JeolRloginLine::Ignored;
    if (!t.startsWith(QLatin1String("spc_"), Qt::CaseInsensitive) &&
        !t.startsWith(QLatin1String("stg_"), Qt::CaseInsensitive) &&
        !t.startsWith(QLatin1String("eos_"), Qt::CaseInsensitive))
        return JeolRloginLine::Ignored;

    // The record is reset only once the line looks like a reply, so an ignored line leaves the
    // caller's record untouched. A malformed line can leave it partly filled.
    r = JeolRloginRecord{};
    r.responseString = t;
    QString rest = t, word, third;
    MiscParseStringToString(rest, r.commandName);
    auto bad = [&](const QString& why) {
        error = why + QStringLiteral(": \"") + t + QLatin1Char('"');
        return JeolRloginLine::Malformed;
    };
    if (!MiscParseStringToString(rest, word) || !MiscParseStringToString(rest, third))
        return bad(QStringLiteral("The reply is too short"));
    r.setOrRead = word;
    // Only "set" gives option 1. Any other word, including "read", gives 2.
    r.option = word.compare(QLatin1String("set"), Qt::CaseInsensitive) == 0 ? 1 : 2;
    int n = 0;
    if (!strictInt(third, n)) return bad(QStringLiteral("The reply's third item is no whole number"));
    const int index = JeolRloginReplyIndex(r.commandName);
    // A negative count is the host's error code, and the fourth token names the unit. For
    // "spc_posit set -5 2" the record gets errorCode -5 and unit 2, and the mailbox unit is 2.
    if (n < 0) {
        QString unit;
        if (!MiscParseStringToString(rest, unit) || !strictInt(unit, r.unit))
            return bad(QStringLiteral("The error reply names no unit"));
        r.errorCode = n;
    } else {
        // Tokens beyond the announced count are ignored. The data items are lower-cased by the
        // tokenizer.
        r.unit = connection;
        for (int i = 0; i < n; ++i) {
            QString item;
            if (!MiscParseStringToString(rest, item))
                return bad(QStringLiteral("The reply holds fewer data than the") + QStringLiteral(" %1 it announces").arg(n));
            r.data << item;
        }
    }
    // For example, "spc_posit read 2 3 45.8" read on connection 1 gives unit 1, data "3" and
    // "45.8", and mailbox unit 3. A name that is not keyed by unit leaves the mailbox unit at 0.
    mailboxUnit = 0;
    if (JeolRloginReplyKeyedByUnit(index)) {
        if (r.errorCode < 0) mailboxUnit = r.unit;
        else if (r.data.isEmpty()) mailboxUnit = connection;
        else if (!strictInt(r.data[0], mailboxUnit)) return bad(QStringLiteral("The reply's unit is no whole number"));
    }
    return JeolRloginLine::Reply;
}

const QVector<float>& JeolRloginKilovoltsTable()
{
    static const QVector<float> table = [] {
        QVector<float> t;
        float v = 0.0f;
        for (int i = 0; i < 160; ++i) {
            // The step is 0.1 up to 10.0 and 0.5 after that: 100 steps reach 10.0 and 60 more
            // reach 40.0.
            v = v + (v < 10.0f ? 0.1f : 0.5f);
            // Rounding through one-decimal text on each step stops float drift from building up.
            // Each entry then equals what its text, such as "10.5", reads as. This matters because
            // the lookup below compares floats exactly.
            v = QString::number(double(v), 'f', 1).toFloat();  // "######.0" and read back
            t << v;
        }
        return t;
    }();
    return table;
}

bool JeolRloginValidKilovolts(float kilovolts) { return JeolRloginKilovoltsTable().contains(kilovolts); }

const QStringList& JeolRloginColumnKeys()
{
    static const QStringList keys{
        QStringLiteral("LAMP"), QStringLiteral("OPTV"), QStringLiteral("OM"),   QStringLiteral("OML"),
        QStringLiteral("SB"),   QStringLiteral("SC"),   QStringLiteral("COL"),  QStringLiteral("SD"),
        QStringLiteral("EM"),   QStringLiteral("OLP"),  QStringLiteral("MG"),   QStringLiteral("IMS"),
        QStringLiteral("IS"),   QStringLiteral("SHFT"), QStringLiteral("PB"),   QStringLiteral("ST"),
        QStringLiteral("SM"),   QStringLiteral("SP"),   QStringLiteral("SW"),   QStringLiteral("SS"),
        QStringLiteral("PS"),   QStringLiteral("SGSP"), QStringLiteral("CC"),   QStringLiteral("CF"),
        QStringLiteral("OC"),   QStringLiteral("OF"),   QStringLiteral("PD"),   QStringLiteral("GS"),
        QStringLiteral("GT"),   QStringLiteral("GB"),   QStringLiteral("ACC"),  QStringLiteral("ACCS"),
        QStringLiteral("FS")};
    return keys;
}

bool JeolRloginColumnKeySent(int index)
{
    // SHFT, SW, GS, GT, GB and FS are kept in the file but never sent.
    static const QList<int> kept{13, 18, 27, 28, 29, 32};
    // Indices run from 0 to 32 in the key order above.
    return index >= 0 && index < 33 && !kept.contains(index);
}

QByteArray JeolRloginColumnFileText(const QStringList& values)
{
    QByteArray out;
    const QStringList& keys = JeolRloginColumnKeys();
    // Each line looks like "OM   ","12" followed by CR LF, with the key padded to five characters.
    // A missing value is written as empty, and the text is encoded as Latin-1.
    for (int i = 0; i < keys.size(); ++i)
        out += (QLatin1Char('"') + keys[i].leftJustified(5, QLatin1Char(' ')) + QStringLiteral("\",\"") +
                values.value(i) + QStringLiteral("\"\r\n"))
                   .toLatin1();
    return out;
}

bool JeolRloginParseColumnFile(const QByteArray& text, QStringList& values, QString& error)
{
    values.clear();
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray& raw : lines) {
        // Splitting at LF and trimming removes the CR of CR LF. The keys are not checked: values
        // are taken by position.
        const QString l = QString::fromLatin1(raw).trimmed();
        if (l.isEmpty()) continue;
        // Once 33 values are read, any later lines are ignored.
        if (values.size() == 33) break;
        const qsizetype sep = l.indexOf(QLatin1String("\",\""));
        if (!l.startsWith(QLatin1Char('"')) || !l.endsWith(QLatin1Char('"')) || sep < 0) {
            error = QStringLiteral("line %1 is not \"KEY\",\"VALUE\": %2").arg(values.size() + 1).arg(l);
            return false;
        }
        // The value lies between the first "," and the final quote. For "OM   ","12" the separator
        // is at 6, so the value is mid(9, 12 - 6 - 4) = "12".
        const QString value = l.mid(sep + 3, l.size() - sep - 4);
        if (!JeolRloginSafeValue(value)) {
            error = QStringLiteral("line %1 holds the value \"%2\", which is not one word of letters, digits and "
                                   ". _ + - , : / % = (no blank, control or shell character)")
                        .arg(values.size() + 1)
                        .arg(printableValue(value));
            return false;
        }
        values << value;
    }
    if (values.size() < 33) {
        error = QStringLiteral("it holds %1 of the 33 lines").arg(values.size());
        return false;
    }
    return true;
}

bool JeolRloginSafeValue(const QString& value)
{
    // The + in the pattern refuses an empty value.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9._+,:/%=-]+$"));
    return re.match(value).hasMatch();
}

bool JeolRloginParseAddress(const QString& text, QString& host, quint16& port, QString& error)
{
    const QString t = text.trimmed();
    QString portText;
    // In the bracketed form, "[::1]" keeps the default port. "[::1]:" leaves an empty port text,
    // which fails the number check below.
    if (t.startsWith(QLatin1Char('['))) {
        const qsizetype close = t.indexOf(QLatin1Char(']'));
        if (close < 0) {
            error = QStringLiteral("\"%1\" opens a bracket it does not close").arg(t);
            return false;
        }
        host = t.mid(1, close - 1);
        const QString after = t.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':'))) {
                error = QStringLiteral("\"%1\" has text after the bracket that is no port").arg(t);
                return false;
            }
            portText = after.mid(1);
        }
    } else if (t.count(QLatin1Char(':')) == 1) {
        host = t.section(QLatin1Char(':'), 0, 0);
        portText = t.section(QLatin1Char(':'), 1);
    } else {
        host = t;  // a host name, an IPv4 address or a bare IPv6 address
    }
    host = host.trimmed();
    if (host.isEmpty()) {
        error = QStringLiteral("\"%1\" names no host").arg(t);
        return false;
    }
    // 513 is the standard rlogin port.
    port = 513;
    if (portText.isNull()) return true;
    bool ok = false;
    const uint p = portText.trimmed().toUInt(&ok);
    if (!ok || p < 1 || p > 65535) {
        error = QStringLiteral("the port of \"%1\" is not a number from 1 to 65535").arg(t);
        return false;
    }
    port = quint16(p);
    return true;
}

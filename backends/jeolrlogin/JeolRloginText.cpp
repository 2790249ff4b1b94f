#include "backends/jeolrlogin/JeolRloginText.h"

#include <QRegularExpression>
#include <charconv>
#include <cmath>

namespace {

bool isBlank(QChar ch) { return ch == QLatin1Char(' ') || ch == QLatin1Char('\t'); }

QString trimBlanks(const QString& s)
{
    qsizetype a = 0, b = s.size();
    while (a < b && isBlank(s[a])) ++a;
    while (b > a && isBlank(s[b - 1])) --b;
    return s.mid(a, b - a);
}

QString trimLeadingBlanks(const QString& s)
{
    qsizetype a = 0;
    while (a < s.size() && isBlank(s[a])) ++a;
    return s.mid(a);
}

bool strictInt(const QString& text, int& value)
{
    double v = 0.0;
    if (!JeolRloginStrictNumber(text, v) || v != std::floor(v) || std::fabs(v) > 1e9) return false;
    value = int(v);
    return true;
}

}  // namespace

QString RloginGetData(QString& buffer)
{
    if (buffer.isEmpty()) return {};
    const qsizetype at = buffer.indexOf(QLatin1String("\r\n"));
    if (at < 0) return {};
    const QString line = trimBlanks(buffer.left(at));
    // Only leading blanks of the rest go: its end may be half a line whose
    // last blank separates it from the next chunk.
    buffer = trimLeadingBlanks(buffer.mid(at + 2));
    if (buffer.startsWith(QLatin1Char('\r')) && !buffer.startsWith(QLatin1String("\r\n"))) buffer.remove(0, 1);
    return line;
}

QString JeolRloginStripPrompt(QString& line, const QString& marker)
{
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
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    token = (blank < 0 ? text : text.left(blank)).toLower();
    text = blank < 0 ? QString() : text.mid(blank + 1).trimmed();
    if (token.startsWith(QLatin1Char('"'))) token.remove(0, 1);
    if (token.endsWith(QLatin1Char('"'))) token.chop(1);
    return true;
}

QString JeolRloginNumber(float value)
{
    if (value == 0.0f) return QStringLiteral("0");
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return QString::fromLatin1(buf, r.ptr - buf);
}

QString JeolRloginGeneral(double value)
{
    if (value == 0.0) return QStringLiteral("0");
    const double a = std::fabs(value);
    if (a >= 1e-4 && a < 1e7) {
        QString s = QString::number(value, 'f', std::max(0, 6 - int(std::floor(std::log10(a)))));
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
    if (m.startsWith(QLatin1String("10.")) || m.startsWith(QLatin1String("-10."))) {
        ++exponent;
        m = QString::number(value / std::pow(10.0, exponent), 'f', 6);
    }
    while (m.endsWith(QLatin1Char('0'))) m.chop(1);
    if (m.endsWith(QLatin1Char('.'))) m.chop(1);
    return m + QStringLiteral("E") + (exponent < 0 ? QStringLiteral("-") : QStringLiteral("+")) +
           QStringLiteral("%1").arg(std::abs(exponent), 2, 10, QLatin1Char('0'));
}

bool JeolRloginStrictNumber(const QString& text, double& value)
{
    static const QRegularExpression re(QStringLiteral("^[-+]?(\\d+\\.?\\d*|\\.\\d+)([eE][-+]?\\d+)?$"));
    if (!re.match(text).hasMatch()) return false;
    value = text.toDouble();
    return std::isfinite(value);
}

QString JeolRloginCommandString(const JeolRloginRecord& r)
{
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

int JeolRloginReplyIndex(const QString& name) { return int(JeolRloginReplyNames().indexOf(name.trimmed().toLower())); }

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
    r.option = word.compare(QLatin1String("set"), Qt::CaseInsensitive) == 0 ? 1 : 2;
    int n = 0;
    if (!strictInt(third, n)) return bad(QStringLiteral("The reply's third item is no whole number"));
    const int index = JeolRloginReplyIndex(r.commandName);
    if (n < 0) {
        QString unit;
        if (!MiscParseStringToString(rest, unit) || !strictInt(unit, r.unit))
            return bad(QStringLiteral("The error reply names no unit"));
        r.errorCode = n;
    } else {
        r.unit = connection;
        for (int i = 0; i < n; ++i) {
            QString item;
            if (!MiscParseStringToString(rest, item))
                return bad(QStringLiteral("The reply holds fewer data than the") + QStringLiteral(" %1 it announces").arg(n));
            r.data << item;
        }
    }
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
            v = v + (v < 10.0f ? 0.1f : 0.5f);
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
    return index >= 0 && index < 33 && !kept.contains(index);
}

QByteArray JeolRloginColumnFileText(const QStringList& values)
{
    QByteArray out;
    const QStringList& keys = JeolRloginColumnKeys();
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
        const QString l = QString::fromLatin1(raw).trimmed();
        if (l.isEmpty()) continue;
        if (values.size() == 33) break;
        const qsizetype sep = l.indexOf(QLatin1String("\",\""));
        if (!l.startsWith(QLatin1Char('"')) || !l.endsWith(QLatin1Char('"')) || sep < 0) {
            error = QStringLiteral("line %1 is not \"KEY\",\"VALUE\": %2").arg(values.size() + 1).arg(l);
            return false;
        }
        values << l.mid(sep + 3, l.size() - sep - 4);
    }
    if (values.size() < 33) {
        error = QStringLiteral("it holds %1 of the 33 lines").arg(values.size());
        return false;
    }
    return true;
}

bool JeolRloginParseAddress(const QString& text, QString& host, quint16& port, QString& error)
{
    const QString t = text.trimmed();
    QString portText;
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

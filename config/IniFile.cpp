/*
 * Reads an INI-style settings file into an ordered list of sections, each holding its key/value
 * pairs in file order. Look-ups use trimmed names compared case-blind and take the first section
 * with a matching name and the first matching key in it, so a later duplicate section is never
 * searched. load drops any earlier content and records whether the file opened; fromText builds
 * the same structure from bytes in memory. IniSetKey changes a single key directly in the file on
 * disk, line by line, keeping the rest of the text.
 */
#include "config/IniFile.h"

#include "config/SaveWhole.h"

#include <QFile>
#include <QStringList>

bool IniFile::load(const QString& path)
{
    path_ = path;
    sections_.clear();
    QFile f(path);
    // A file that cannot be opened leaves an empty object, so every look-up returns its default.
    exists_ = f.open(QIODevice::ReadOnly);
    if (!exists_) return false;
    parse(f.readAll());
    return true;
}

IniFile IniFile::fromText(const QByteArray& text)
{
    IniFile ini;
    ini.exists_ = true;
    ini.parse(text);
    return ini;
}

static QString stripQuotes(const QString& v)
{
    // Only one outer pair of the same quote kind is removed: "abc" in quotes gives abc, a mixed
    // pair stays, and a single quote character stays.
    if (v.size() >= 2) {
        QChar a = v.front(), b = v.back();
        if ((a == QLatin1Char('"') && b == QLatin1Char('"')) || (a == QLatin1Char('\'') && b == QLatin1Char('\'')))
            return v.mid(1, v.size() - 2);
    }
    return v;
}

void IniFile::parse(const QByteArray& data)
{
    // Latin-1 keeps every byte; settings files are plain ASCII in practice.
    QByteArray bytes = data;
    // The UTF-8 byte-order mark is dropped before decoding. Otherwise it would turn into three
    // characters in front of the first section name.
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    QString text = QString::fromLatin1(bytes);
    // CR LF and then lone CR are changed to LF, so the split on LF handles all three line endings.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    Section* current = nullptr;
    for (QStringView raw : QStringView(text).split(QLatin1Char('\n'))) {
        QStringView line = raw.trimmed();
        if (line.isEmpty() || line.front() == QLatin1Char(';')) continue;
        if (line.front() == QLatin1Char('[')) {
            qsizetype close = line.indexOf(QLatin1Char(']'));
            QStringView name = close < 0 ? line.mid(1) : line.mid(1, close - 1);
            // Each header appends a new section even when its name repeats. current is taken again
            // after each append, because appending can move the list's elements.
            sections_.append({name.trimmed().toString(), {}});
            current = &sections_.last();
            continue;
        }
        // Lines before the first header, and lines without '=', are skipped.
        if (!current) continue;
        qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        // The key ends at the first '=', so the value may itself hold '=' characters.
        current->keys.append({line.left(eq).trimmed().toString(),
                              stripQuotes(line.mid(eq + 1).trimmed().toString())});
    }
}

bool IniFile::find(const QString& section, const QString& key, QString* value) const
{
    const QString s = section.trimmed(), k = key.trimmed();
    for (const Section& sec : sections_) {
        if (sec.name.compare(s, Qt::CaseInsensitive) != 0) continue;
        for (const auto& kv : sec.keys) {
            if (kv.first.compare(k, Qt::CaseInsensitive) == 0) {
                if (value) *value = kv.second;
                return true;
            }
        }
        return false;  // the first matching section wins
    }
    return false;
}

QString IniFile::string(const QString& section, const QString& key, const QString& def, int maxLen) const
{
    QString v;
    if (!find(section, key, &v)) v = def;
    // A negative maxLen means no limit. The cut also applies to the default.
    if (maxLen >= 0 && v.size() > maxLen) v.truncate(maxLen);
    return v;
}

// Lenient parsing: an optional sign, then hex digits after "0x" or "0X", or else decimal digits.
// It stops at the first other character without an error, so "12abc" gives 12, "abc" gives 0 and
// "-0x10" gives -16. Accumulation stops just past 0xFFFFFFFF (hex) or 0xFFFFFFFFFF (decimal),
// which keeps the value far from qint64 overflow.
qint64 IniFile::parseInteger(const QString& text)
{
    QString t = text.trimmed();
    int i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+'))) {
        neg = t[i] == QLatin1Char('-');
        ++i;
    }
    qint64 v = 0;
    if (i + 1 < t.size() && t[i] == QLatin1Char('0') && (t[i + 1] == QLatin1Char('x') || t[i + 1] == QLatin1Char('X'))) {
        i += 2;
        for (; i < t.size(); ++i) {
            int d = QStringLiteral("0123456789abcdef").indexOf(t[i].toLower());
            if (d < 0) break;
            v = v * 16 + d;
            if (v > 0xFFFFFFFFLL) break;
        }
    } else {
        for (; i < t.size() && t[i].isDigit(); ++i) {
            v = v * 10 + t[i].digitValue();
            if (v > 0xFFFFFFFFFFLL) break;  // far beyond any 32-bit value; callers reject it
        }
    }
    return neg ? -v : v;
}

qint64 IniFile::integer(const QString& section, const QString& key, qint64 def) const
{
    QString v;
    if (!find(section, key, &v)) return def;
    // A blank value counts as absent and gives the default, while non-numeric text gives 0. Only
    // the first 255 characters are parsed.
    if (v.trimmed().isEmpty()) return def;
    return parseInteger(v.left(255));
}

// Changes the first matching key line in the first section with that name. When the key is
// missing, the entry goes right after that section's header; when the section is missing, a new
// section goes at the end. A missing file starts as an empty text, and the whole result is written
// back through MiscWriteFileWhole.
bool IniSetKey(const QString& path, const QString& section, const QString& key, const QString& value, QString& error)
{
    QFile f(path);
    QStringList lines;
    if (f.exists()) {
        if (!f.open(QIODevice::ReadOnly)) {
            error = f.errorString() + QStringLiteral(": ") + path;
            return false;
        }
        // Splitting on LF alone leaves any CR at the end of each line, and the replacement below
        // keeps it, so a CR LF file keeps that line's ending.
        lines = QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'));
        f.close();
    }
    const QString entry = key + QLatin1Char('=') + value;
    int sectionLine = -1;
    bool done = false;
    for (int i = 0; i < lines.size() && !done; ++i) {
        const QString t = lines[i].trimmed();
        if (t.startsWith(QLatin1Char('['))) {
            // Headers before the section are passed over. The next header after it ends the
            // search, since the key is not in that section.
            if (sectionLine >= 0) break;  // the section ended without the key
            if (t.mid(1, t.indexOf(QLatin1Char(']')) - 1).trimmed().compare(section, Qt::CaseInsensitive) == 0)
                sectionLine = i;
            continue;
        }
        // A line starting with ';' is never taken for the key, even when its text before '='
        // matches.
        if (sectionLine >= 0 && !t.startsWith(QLatin1Char(';')) &&
            t.section(QLatin1Char('='), 0, 0).trimmed().compare(key, Qt::CaseInsensitive) == 0) {
            lines[i] = entry + (lines[i].endsWith(QLatin1Char('\r')) ? QStringLiteral("\r") : QString());
            done = true;
        }
    }
    if (!done) {
        if (sectionLine < 0) {
            // A file that ends with a line break leaves an empty last element. It is dropped
            // before the new section is added, and the empty element appended after the entry puts
            // the final line break back.
            if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
            lines << QLatin1Char('[') + section + QLatin1Char(']') << entry << QString();
        } else {
            // The new entry becomes the first key of the section, just below its header.
            lines.insert(sectionLine + 1, entry);
        }
    }
    return MiscWriteFileWhole(path, lines.join(QLatin1Char('\n')).toLatin1(), error);
}


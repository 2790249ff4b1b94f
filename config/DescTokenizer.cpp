/*
 * Applies the field rules declared with DescTokenizer in one forward scan over the file, decoded
 * as Latin-1. pos_ is the read position and line_ the physical line. fieldsInRecord_ counts the
 * fields read in the current record, and afterComma_ records whether the last field ended with a
 * comma, which allows an empty last field. Every read passes through startField, which refuses
 * once an error is recorded, so the first failure sticks. real and integer narrow the result of
 * number with range checks, and endRecord drops the rest of the line and resets the record state.
 */
#include "config/DescFile.h"

#include <cfloat>
#include <cmath>

DescTokenizer::DescTokenizer(const QByteArray& data) : s_(QString::fromLatin1(data)) {}

bool DescTokenizer::atLineEnd() const
{
    // The end of the data counts as a line end, so every loop that stops at atLineEnd also stops
    // there.
    return pos_ >= s_.size() || s_[pos_] == QLatin1Char('\n') || s_[pos_] == QLatin1Char('\r');
}

void DescTokenizer::skipLineEnd()
{
    if (pos_ >= s_.size()) return;
    // CR LF, a lone CR and a lone LF each count as one line end. line_ grows only when one was
    // actually consumed.
    if (s_[pos_] == QLatin1Char('\r')) {
        ++pos_;
        if (pos_ < s_.size() && s_[pos_] == QLatin1Char('\n')) ++pos_;
    } else if (s_[pos_] == QLatin1Char('\n')) {
        ++pos_;
    } else {
        return;
    }
    ++line_;
}

static bool isBlank(QChar ch) { return ch == QLatin1Char(' ') || ch == QLatin1Char('\t'); }

bool DescTokenizer::fail(Error e, const QString& text)
{
    error_ = e;
    errorLine_ = line_;
    errorText_ = text;
    return false;
}

bool DescTokenizer::startField()
{
    if (error_ != Error::None) return false;
    // Before the first field, blank and empty lines are skipped, and running out of data is
    // EndOfFile. For a later field the line must still hold text unless the last field ended with
    // a comma. So "1,2," followed by a line end gives an empty third field (0 as a number), while
    // "1 2" followed by a line end gives MissingValue for a third field.
    if (fieldsInRecord_ == 0) {
        for (;;) {
            while (pos_ < s_.size() && isBlank(s_[pos_])) ++pos_;
            if (pos_ >= s_.size()) return fail(Error::EndOfFile);
            if (atLineEnd()) {
                skipLineEnd();
                continue;
            }
            break;
        }
    } else {
        while (pos_ < s_.size() && isBlank(s_[pos_])) ++pos_;
        if (atLineEnd() && !afterComma_) return fail(Error::MissingValue);
    }
    return true;
}

void DescTokenizer::skipSeparator()
{
    while (pos_ < s_.size() && isBlank(s_[pos_])) ++pos_;
    afterComma_ = false;
    if (pos_ < s_.size() && s_[pos_] == QLatin1Char(',')) {
        ++pos_;
        afterComma_ = true;
    }
}

bool DescTokenizer::text(QString& value)
{
    if (!startField()) return false;
    ++fieldsInRecord_;
    if (atLineEnd()) {  // an empty last field after a comma
        value.clear();
        afterComma_ = false;
        return true;
    }
    // An unclosed quote takes the rest of the line as the value. Blanks inside the quotes are
    // kept.
    if (s_[pos_] == QLatin1Char('"')) {
        const qsizetype start = ++pos_;
        while (!atLineEnd() && s_[pos_] != QLatin1Char('"')) ++pos_;
        value = s_.mid(start, pos_ - start);
        if (pos_ < s_.size() && s_[pos_] == QLatin1Char('"')) ++pos_;
        skipSeparator();
        return true;
    }
    // An unquoted text stops only at a comma or the line end, so inner blanks stay: "Cu Ka, 1"
    // reads "Cu Ka".
    const qsizetype start = pos_;
    while (!atLineEnd() && s_[pos_] != QLatin1Char(',')) ++pos_;
    qsizetype end = pos_;
    while (end > start && isBlank(s_[end - 1])) --end;
    value = s_.mid(start, end - start);
    afterComma_ = false;
    if (pos_ < s_.size() && s_[pos_] == QLatin1Char(',')) {
        ++pos_;
        afterComma_ = true;
    }
    return true;
}

// [+-]digits[.digits][E[+-]digits] with at least one mantissa digit; 'D' for 'E'.
static bool isDecimalNumber(const QString& f)
{
    qsizetype i = 0;
    const qsizetype n = f.size();
    if (i < n && (f[i] == QLatin1Char('+') || f[i] == QLatin1Char('-'))) ++i;
    int digits = 0;
    while (i < n && f[i] >= QLatin1Char('0') && f[i] <= QLatin1Char('9')) ++i, ++digits;
    if (i < n && f[i] == QLatin1Char('.')) {
        ++i;
        while (i < n && f[i] >= QLatin1Char('0') && f[i] <= QLatin1Char('9')) ++i, ++digits;
    }
    // Digits before and after the point count together, so ".5" and "5." pass while "." and "+"
    // fail.
    if (digits == 0) return false;
    if (i < n && QStringLiteral("eEdD").contains(f[i])) {
        ++i;
        if (i < n && (f[i] == QLatin1Char('+') || f[i] == QLatin1Char('-'))) ++i;
        int e = 0;
        while (i < n && f[i] >= QLatin1Char('0') && f[i] <= QLatin1Char('9')) ++i, ++e;
        // An exponent letter needs at least one digit after it, so "1E" and "1E+" fail.
        if (e == 0) return false;
    }
    // The whole field must be used: "1.2.3" stops at the second point and fails.
    return i == n;
}

bool DescTokenizer::number(double& value)
{
    if (!startField()) return false;
    ++fieldsInRecord_;
    QString f;
    if (atLineEnd()) {
        afterComma_ = false;
    } else if (s_[pos_] == QLatin1Char('"')) {
        const qsizetype start = ++pos_;
        while (!atLineEnd() && s_[pos_] != QLatin1Char('"')) ++pos_;
        // A quoted number is trimmed, so blanks inside the quotes around it are allowed, unlike in
        // an unquoted field.
        f = s_.mid(start, pos_ - start).trimmed();
        if (pos_ < s_.size() && s_[pos_] == QLatin1Char('"')) ++pos_;
        skipSeparator();
    } else {
        const qsizetype start = pos_;
        while (!atLineEnd() && !isBlank(s_[pos_]) && s_[pos_] != QLatin1Char(',')) ++pos_;
        f = s_.mid(start, pos_ - start);
        skipSeparator();
    }
    // An empty field reads as 0 whether it came from ",,", from an empty last field or from empty
    // quotes.
    if (f.isEmpty()) {
        value = 0.0;
        return true;
    }
    if (!isDecimalNumber(f)) return fail(Error::NotANumber, f);
    QString g = f;
    g.replace(QLatin1Char('d'), QLatin1Char('e')).replace(QLatin1Char('D'), QLatin1Char('e'));
    bool ok = false;
    double v = g.toDouble(&ok);
    if (!ok && g.contains(QLatin1String("e-"))) v = 0.0, ok = true;  // too small: 0
    // Any other failed conversion, or an infinite result, is reported as Overflow with the field's
    // text.
    if (!ok || !std::isfinite(v)) return fail(Error::Overflow, f);
    value = v;
    return true;
}

bool DescTokenizer::real(float& value)
{
    double v = 0;
    if (!number(v)) return false;
    // Only magnitudes above FLT_MAX fail. A value too small for a float is narrowed by the cast
    // without an error.
    if (std::fabs(v) > double(FLT_MAX)) return fail(Error::Overflow);
    value = float(v);
    return true;
}

bool DescTokenizer::integer(int& value)
{
    double v = 0;
    if (!number(v)) return false;
    const double r = std::nearbyint(v);  // the current rounding mode: halves to even
    // The range is that of a signed 16-bit value, checked after rounding: 2.5 gives 2, 3.5 gives
    // 4, 32767.4 passes, and 32767.5 rounds to 32768 and fails.
    if (r < -32768.0 || r > 32767.0) return fail(Error::Overflow);
    value = int(r);
    return true;
}

bool DescTokenizer::endRecord(QString* rest)
{
    if (error_ != Error::None) return false;
    // A record with no fields needs data left. Once a field was read, the end of the data counts
    // as its line end.
    if (fieldsInRecord_ == 0 && pos_ >= s_.size()) return fail(Error::EndOfFile);
    const qsizetype start = pos_;
    while (!atLineEnd()) ++pos_;
    if (rest) *rest = s_.mid(start, pos_ - start);
    skipLineEnd();
    // The reset makes the next startField skip empty lines again and forget a trailing comma.
    fieldsInRecord_ = 0;
    afterComma_ = false;
    return true;
}

bool DescTokenizer::commentLine(QString* content)
{
    if (error_ != Error::None) return false;
    // Unlike a first field, a comment line does not skip empty lines: an empty line is read as a
    // comment with empty content.
    if (fieldsInRecord_ != 0) return endRecord(content);
    if (pos_ >= s_.size()) return fail(Error::EndOfFile);
    return endRecord(content);
}

bool DescTokenizer::onlyBlanksLeft() const
{
    // isSpace includes CR and LF, so trailing empty lines also count as blanks.
    for (qsizetype i = pos_; i < s_.size(); ++i)
        if (!s_[i].isSpace()) return false;
    return true;
}

/*
 * Reads one description file through a DescTokenizer. open loads the whole file into the
 * tokenizer. Each field read delegates to the tokenizer and appends the value's formatted form to
 * a per-record echo, and any tokenizer failure becomes one error box naming the file, the line and
 * the kind of error. The reads use tok_ without checking it, so they need an open that succeeded.
 * endRecord writes the echo in debug mode and clears it; commentLine discards it.
 */
#include "config/DescFile.h"

#include "config/CodeMISC.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"

#include <QFile>

DescFile::DescFile(Context& c, const QString& path, const QString& routine)
    : c_(c), path_(path), routine_(routine)
{
}

bool DescFile::open()
{
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly)) {
        IOErrorBox(c_, routine_, QStringLiteral("Unable to open file ") + path_ + QStringLiteral(" (") +
                                     f.errorString() + QStringLiteral(")"));
        return false;
    }
    tok_.emplace(f.readAll());
    if (f.error() != QFileDevice::NoError) {
        IOErrorBox(c_, routine_, QStringLiteral("Unable to read file ") + path_ + QStringLiteral(" (") +
                                     f.errorString() + QStringLiteral(")"));
        return false;
    }
    return true;
}

QString DescFile::onLine() const { return QStringLiteral(" on line ") + MiscStr(line()); }

void DescFile::refuse(const QString& text) { IOWarning(c_, routine_, text); }

// Always returns false, so each read can return report() directly. The line is the one where the
// error happened, from errorLine, not the current read line.
bool DescFile::report()
{
    const QString where = path_ + QStringLiteral(" on line ") + MiscStr(tok_->errorLine());
    QString t = tok_->errorText();
    // The quoted field is cut to 40 characters plus "...", so a long bad field does not flood the
    // box.
    if (t.size() > 40) t = t.left(40) + QStringLiteral("...");
    QString text;
    switch (tok_->error()) {
    case DescTokenizer::Error::EndOfFile: text = QStringLiteral("Input past end of file in ") + where; break;
    case DescTokenizer::Error::MissingValue: text = QStringLiteral("Missing value in ") + where; break;
    case DescTokenizer::Error::NotANumber:
        text = QStringLiteral("Number expected instead of \"") + t + QStringLiteral("\" in ") + where;
        break;
    case DescTokenizer::Error::Overflow: text = QStringLiteral("Overflow in ") + where; break;
    case DescTokenizer::Error::None: text = QStringLiteral("Unable to read ") + where; break;
    }
    IOErrorBox(c_, routine_, text);
    return false;
}

bool DescFile::text(QString& v)
{
    if (!tok_->text(v)) return report();
    // Text is echoed right-aligned in 8 columns and numbers through the same 8-character formats
    // as the log tables.
    echo_ += MiscRight(v);
    return true;
}

bool DescFile::real(float& v)
{
    if (!tok_->real(v)) return report();
    echo_ += MiscAutoFormat(v);
    return true;
}

bool DescFile::number(double& v)
{
    if (!tok_->number(v)) return report();
    // The value is narrowed to float only for the echo; v itself keeps its double precision.
    echo_ += MiscAutoFormat(float(v));
    return true;
}

bool DescFile::integer(int& v)
{
    if (!tok_->integer(v)) return report();
    echo_ += MiscAutoFormatI(v);
    return true;
}

bool DescFile::endRecord(bool echo)
{
    QString rest;
    if (!tok_->endRecord(&rest)) return report();
    // The echo is written only when the caller asks for it and debug mode is on, but it is cleared
    // either way, so it never leaks into the next record.
    if (echo && c_.flags.debugMode) IOWriteLog(c_, echo_ + QStringLiteral("  ") + rest);
    echo_.clear();
    return true;
}

bool DescFile::commentLine()
{
    if (!tok_->commentLine()) return report();
    echo_.clear();
    return true;
}

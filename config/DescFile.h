#pragma once
// Field reader of the hardware description files (CRYSTALS.DAT, ELEMENTS.DAT,
// MOTORS.DAT, SCALERS.DAT, CHARGES.DAT, DETECTORS.DAT).
//
// A file is a sequence of records; each record is one physical line holding a
// fixed number of fields, optionally followed by a comment that the reader skips.
// Field rules:
//  - blanks and tabs before a field are skipped; before the first field of a
//    record, empty lines are skipped too;
//  - a field that begins with a double quote extends to the next double quote
//    (or the end of the line); the quotes are not part of the value; blanks and
//    one comma after the closing quote are skipped;
//  - any other text field extends to the next comma (which is consumed) or the
//    end of the line, without trailing blanks;
//  - a numeric field ends at a blank, a tab, a comma or the end of the line; it
//    must be a decimal number ([+-]digits[.digits][E[+-]digits], 'D' accepted for
//    'E'; a quoted number is accepted); an empty field (",,") reads as 0; blanks
//    and one comma after it are skipped;
//  - the fields of a record never continue on the next line: a record whose line
//    ends early is reported as a missing value on that line;
//  - lines end with LF, CR LF or a lone CR; bytes are read as Latin-1.
// Errors (end of file where a record should begin, a missing value, text where a
// number belongs, a number outside its type) are recorded with the physical line
// number (from 1) on which they happened; the reader then refuses further reads.
#include <QByteArray>
#include <QString>
#include <optional>

class DescTokenizer {
public:
    enum class Error { None, EndOfFile, MissingValue, NotANumber, Overflow };

    explicit DescTokenizer(const QByteArray& data);

    bool text(QString& value);
    bool number(double& value);     // any finite double
    bool real(float& value);        // must fit a 32-bit float
    bool integer(int& value);       // rounded half to even; must fit 16 bits
    // Ends the current record: gives the rest of its physical line (the comment,
    // without the line end) and moves to the next line. A record without fields
    // needs its line to exist (EndOfFile otherwise).
    bool endRecord(QString* rest = nullptr);
    // Reads one whole physical line (a comment line); EndOfFile when none is left.
    bool commentLine(QString* content = nullptr);
    // True when nothing but blanks and line ends remains.
    bool onlyBlanksLeft() const;

    int line() const { return line_; }   // physical line of the read position
    Error error() const { return error_; }
    int errorLine() const { return errorLine_; }
    QString errorText() const { return errorText_; }  // the offending field, when any

private:
    bool atLineEnd() const;
    void skipLineEnd();
    bool startField();
    QString rawNumericField();
    void skipSeparator();
    bool fail(Error e, const QString& text = QString());

    QString s_;
    qsizetype pos_ = 0;
    int line_ = 1;
    int fieldsInRecord_ = 0;
    bool afterComma_ = false;
    Error error_ = Error::None;
    int errorLine_ = 0;
    QString errorText_;
};

class Context;

// A description file opened for one reader: reports the tokenizer's errors as
// unexpected failures (critical box titled with the reader's name) naming the
// file and the line, and keeps the debug echo of the current record.
class DescFile {
public:
    DescFile(Context& c, const QString& path, const QString& routine);
    bool open();   // reads the whole file; false (reported) when it cannot be read

    bool text(QString& v);
    bool real(float& v);
    bool number(double& v);
    bool integer(int& v);
    // Ends the record; with echo in debug mode writes the echo line (values, two
    // blanks, the comment).
    bool endRecord(bool echo);
    bool commentLine();
    bool onlyBlanksLeft() const { return !tok_ || tok_->onlyBlanksLeft(); }
    int line() const { return tok_ ? tok_->line() : 0; }
    const QString& path() const { return path_; }
    // " on line " + the line number with its leading blank.
    QString onLine() const;
    // A refused value: warning box titled with the reader's name, error flag set.
    void refuse(const QString& text);

private:
    bool report();
    Context& c_;
    QString path_;
    QString routine_;
    std::optional<DescTokenizer> tok_;
    QString echo_;
};

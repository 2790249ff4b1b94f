#pragma once
// The text side of the JEOL 8900 rlogin protocol, without connections: line
// cutting of a receive buffer, prompt removal, the shared tokenizer, the
// structured command line and the parsing of its reply, the reply mailboxes'
// names, the valid kilovolts table, the column condition file and the
// workstation's address. Pure functions, tested with tables of cases.
#include <QString>
#include <QStringList>
#include <QVector>

// One structured command, or the reply that answers it.
struct JeolRloginRecord {
    QString commandString;   // the line sent (no terminator)
    QString responseString;  // the reply line, prompt removed
    QString commandName;     // "spc_posit" ...; in a reply its first token
    int option = 0;          // 1 set, 2 read
    QString setOrRead;       // second token of a reply (lower case); empty until a reply is stored
    int errorCode = 0;       // 0 or the host's negative code
    int unit = 0;            // 0 stage and column, k tunable spectrometer k; also the connection
    QStringList data;        // the data items (item n is data[n - 1])
    int numberOfData() const { return int(data.size()); }
};

// The receive buffer of one connection. Received text is appended; complete
// lines (ended by CR LF) are taken from its front by index, so that taking n
// lines costs what the n lines cost, however much waits behind them. A line is
// trimmed of blanks; after a line, the blanks and a lone carriage return that
// follow it go too.
//
// Bounded whatever the peer sends: a line keeps its first kMaxLine
// characters (the rest up to its CR LF is dropped), and when more than
// kMaxPending characters wait, the oldest complete lines go. Dropped text is
// counted until the owner asks (takeDropped), so that it can report it once.
class RloginReceiveBuffer {
public:
    static constexpr qsizetype kMaxLine = 4096;
    static constexpr qsizetype kMaxPending = qsizetype(1) << 20;

    void append(const QString& text);
    // The next complete line; false (line untouched) when none is complete.
    bool takeLine(QString& line);
    // A complete line waits.
    bool hasLine() const;
    // The text after the last complete line: a partial line, or a prompt that
    // waits for input without its line end.
    QString partial() const;
    // Everything not yet taken.
    QString pending() const;
    bool isEmpty() const { return start_ >= text_.size() && !cutting_; }
    void clear();
    // Characters dropped by the bounds since the last call.
    qsizetype takeDropped();

private:
    void skipAfterLine();
    void bound();

    QString text_;
    qsizetype start_ = 0;         // first character not yet taken
    qsizetype partialStart_ = 0;  // first character after the last CR LF
    bool afterLine_ = false;      // a line was just taken: its trailing blanks and lone CR go
    bool cutting_ = false;        // the partial line is over kMaxLine: dropping up to its CR LF
    bool droppedCR_ = false;      // the last character dropped while cutting was a CR
    qsizetype dropped_ = 0;
};

// Takes the first complete line (ended by CR LF) from the front of buffer,
// trimmed of blanks; the buffer keeps what follows, without leading blanks and
// without a lone carriage return at its start. No complete line: an empty
// line, buffer untouched (a partial line waits for the rest).
QString RloginGetData(QString& buffer);

// When line holds the prompt marker: returns everything up to and including
// it, trimmed, and leaves the trimmed rest in line. Otherwise returns an empty
// prompt part and trims line.
QString JeolRloginStripPrompt(QString& line, const QString& marker);

// The shared tokenizer: text is trimmed, the token is what comes before the
// first blank (all of it without one), in lower case, with one enclosing
// double quote removed at each end; text keeps what follows. False for an
// empty text ("Empty string").
bool MiscParseStringToString(QString& text, QString& token);

// A number as the structured commands write it: plain decimal, the shortest
// text that reads back as the same 32-bit float ("45.8", "-0.25", "15").
QString JeolRloginNumber(float value);
// A number in the general format of the shell commands (seven significant
// digits; below 0.0001 or from 1E+07 in scientific notation: "2E-08").
QString JeolRloginGeneral(double value);
// A whole number or a decimal number written plainly, nothing else
// (no blanks, no trailing text, no "inf"). The reply parser's number reader.
bool JeolRloginStrictNumber(const QString& text, double& value);

// "xm_command NAME OPTION[ UNIT][ DATA...]": the unit only when above 0.
QString JeolRloginCommandString(const JeolRloginRecord& record);

// The fourteen reply names; the first seven are keyed by unit.
const QStringList& JeolRloginReplyNames();
// Index in JeolRloginReplyNames, -1 when unknown.
int JeolRloginReplyIndex(const QString& name);
bool JeolRloginReplyKeyedByUnit(int index);

// Reading one line of a connection (the prompt already removed).
enum class JeolRloginLine {
    Ignored,    // blank, the echo of a command ("xm_..."), or no reply ("spc_", "stg_", "eos_")
    Reply,      // parsed into the record
    Malformed,  // begins like a reply but cannot be read: error holds why
};
// Parses a reply line read on the given connection. The record receives the
// response string, command name, set-or-read word and option, error code,
// unit (the fourth token of an error reply, else the connection) and data.
// mailboxUnit receives the unit the reply is filed under: for the
// spectrometer names the first data item of a normal reply or the unit of an
// error reply, 0 for the others.
JeolRloginLine JeolRloginParseReply(const QString& line, int connection, JeolRloginRecord& record, int& mailboxUnit,
                                    QString& error);

// The valid kilovolts: 0.1 to 10.0 in steps of 0.1, then 10.5 to 40.0 in steps of 0.5 (160 values).
const QVector<float>& JeolRloginKilovoltsTable();
bool JeolRloginValidKilovolts(float kilovolts);

// The column condition file: its 33 keys in file order, which of them are
// sent when a file is loaded, the file's text and its reading.
const QStringList& JeolRloginColumnKeys();
bool JeolRloginColumnKeySent(int index);  // 0-based
QByteArray JeolRloginColumnFileText(const QStringList& values);
// False when the text has fewer than 33 lines of the form "KEY","VALUE", or
// when a value is not one safe token (JeolRloginSafeValue); error names the line.
bool JeolRloginParseColumnFile(const QByteArray& text, QStringList& values, QString& error);
// A value typed into the workstation's shell after "eos_cmd KEY": one token of
// letters, digits and . _ + - , : / % = only (no blank, no control character,
// nothing the shell would read as more than a word).
bool JeolRloginSafeValue(const QString& value);

// Rlogin_IPAddress: "host", "host:port", "[v6 address]:port" or a bare IPv6
// address; port 513 when none is given. False with the reason.
bool JeolRloginParseAddress(const QString& text, QString& host, quint16& port, QString& error);

#pragma once
// The control socket: a local (Unix-domain) socket through which another
// program of the same user (a Python notebook, a lab's own tool) drives the
// running program, with windows or as a console. One JSON object per line each
// way. A request names a command of the console's command table (the same
// check, the same run, the same help) or one of the socket's own: status, stop,
// subscribe, unsubscribe. Every request goes through the gate as an operator
// action does; it never runs inside a wait (it is held until the wait has
// ended), and a command's reply comes when the activity it started has ended,
// without blocking the event loop meanwhile.
//
// The socket lives in a folder of the user's runtime directory made 0700 (the
// socket 0600), named after the program directory; only a peer of the same user
// (its credentials checked) is served. MIRANTEX.INI [Software] ControlSocket=0
// switches it off.
#include "shell/Results.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

class Context;

constexpr int kControlMaxLine = 65536;      // bytes of one request line, newline not counted
constexpr int kControlMaxConnections = 8;

// ---- Names and paths -----------------------------------------------------------

// The folder of the user's control sockets: "telvoran" in the runtime
// directory (XDG_RUNTIME_DIR), or "telvoran-UID" in the temporary folder when
// there is none.
QString ControlFolder();
// The socket's file name for a program directory: its last part (letters,
// digits, '.', '_' and '-' kept, others made '_', at most 40) and the 16
// digits of its key (InitProgramDirKey), e.g. "demo-0123456789abcdef.sock".
QString ControlSocketName(const QString& programDir);
// Folder and name together.
QString ControlPath(const QString& programDir);

// ---- The protocol (pure) -------------------------------------------------------

struct ControlRequest {
    QJsonValue id;     // a number or a text; Undefined when the line had none
    QString cmd;       // lower case
    QStringList args;  // numbers are given as their shortest text
};
// Reads one request line (without its newline). Empty when good, otherwise the
// error text of the reply (out.id is kept when it could be read).
QString ControlParseRequest(const QByteArray& line, ControlRequest& out);
// One reply line, newline included: {"id":..,"ok":true,"data":{..}} or
// {"id":..,"ok":false,"error":"..", "data":{..}} (data left out when empty).
QByteArray ControlReplyLine(const QJsonValue& id, bool ok, const QJsonObject& data, const QString& error);
// One result row as the results file has it: "Kind", "Time" and every column
// named with its unit ("Beam [nA]"), numbers as numbers.
QJsonObject ControlResultRow(const QString& kind, const QDateTime& time, const ResultsColumns& columns,
                             const QVariantList& values);
// The short name of what runs ("count", "wavescan" ...), as the console's
// command that starts it; empty for none.
QString ControlActivityKey(int gateActivity);

// ---- State for requests --------------------------------------------------------

// Every motor: number, label, position with its unit, crystal of a spectrometer.
QJsonArray ControlPositions(Context& c);
// The status reply: motors, crystals, beam, column, the running activity and
// its progress, and whether a stop is requested, all from the program's state.
QJsonObject ControlStatus(Context& c);

// ---- The server ----------------------------------------------------------------

struct ControlStats {
    long connections = 0;      // accepted and served
    long refusedPeers = 0;     // another user's connections closed unanswered
    long refusedFull = 0;      // connections refused because kControlMaxConnections were open
    long droppedEvents = 0;    // events not sent to a client that did not read
    long slowDisconnects = 0;  // clients disconnected for not reading
    long held = 0;             // requests that arrived inside a wait and were run after it
};

// Starts serving once the start-up has completed, and says in the log where
// (or that it is switched off, or why it could not be made: the program goes
// on without it).
void ControlStart(Context& c);
// Ends serving: a request still open gets an error reply, every connection
// closes and the socket file is removed. The shutdown calls it first.
void ControlStop(Context& c);
// The same without a word in the log (the context ends).
void ControlEnd(Context& c);
bool ControlServing(Context& c);
ControlStats ControlStatistics(Context& c);

// `telvoran --control-path`: prints the socket path for the program directory
// (as the program finds it) on standard output; returns the exit status.
int ControlPrintPath(const QString& exePath);

#pragma once
// Automation notices by e-mail: from SMTPAddressFrom to SMTPAddressTo through
// SMTPServerAddress (host, optional port), over SMTP with libcurl. Each message
// runs on a worker thread of its own with a bounded time-out; the context never
// leaves the user-interface thread.
//
// - IOSendEMail waits for the server's answer (at most the time-out) while the
//   event loop runs: the automation heartbeat needs the result.
// - IOQueueEMail does not wait: the result reaches the log from the event loop
//   (IOMailPoll). Stop notices use it, so a tick never waits for a server.
#include <QString>
#include <QStringList>

class Context;

// ---- Checks (no network) ---------------------------------------------------------------------

// An address as SMTP carries it (local@domain, no display name): an empty
// string when good, else what is wrong with it. A line break or any other
// control character is refused, so no address can add a header line.
QString IOCheckEMailAddress(const QString& address);
// SMTPServerAddress: "host" or "host:port" ("[v6 address]:port"); an empty
// string when good. host and port receive the parts (port 25 when none given).
QString IOCheckSMTPServer(const QString& server, QString* host = nullptr, int* port = nullptr);
// SMTPAddressTo may name several recipients, separated by commas or semicolons.
QStringList IOEMailRecipients(const QString& to);

// Notices are configured: a mail server and a recipient are set.
bool IOEMailConfigured(Context& c);

// ---- Sending ---------------------------------------------------------------------------------

// Sends text as a notice (isError: an error rather than a message) naming the
// procedure that sends it, and waits for the server's answer, at most
// c.mail.timeout seconds. A failure (bad address, unreachable, silent or
// refusing server) is written to the log and MIRANTEX.ERR and sets the error
// flag. Notices not configured: nothing is sent, true.
bool IOSendEMail(Context& c, const QString& text, const QString& procedure, bool isError = false);
// The same notice without waiting: its result (sent, or why not) reaches the
// log from the event loop. Returns false (error flag untouched) when the
// notice could not even be queued (bad settings, reported in the log).
bool IOQueueEMail(Context& c, const QString& text, const QString& procedure, bool isError);
// Writes the results of the queued notices that have finished to the log.
void IOMailPoll(Context& c);
// Waits until every queued notice has finished (each within its time-out)
// and writes their results to the log. Before the program ends.
void IOMailFlush(Context& c);

// ---- Automation notices ---------------------------------------------------------------------

// Automation runs: the automation flag, a console script, a calibration run,
// or a count that cycles. The heartbeat notice is sent only then.
bool IOAutomationRunning(Context& c);
// Where the motors and the beam stand, for a notice: one line each.
QString IOInstrumentStateText(Context& c);
// The reason of a stop, for a notice: the message reported since the given
// count of reported messages (c.log.reported), else the stop request, else
// a failure without a message.
QString IOStopReason(Context& c, long reportedBefore);
// One notice that an activity stopped (what: "Count", "Wavescan" ...) and why,
// with where the motors and the beam stand. Queued; nothing when notices are
// not configured or a console script runs (the script sends its own notice
// when it ends).
void IONoticeStopped(Context& c, const QString& what, const QString& why, bool failure);

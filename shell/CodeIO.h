#pragma once
// Log, disk log, message reporting, file dialog and help-context look-up.
#include <QString>

class Context;

void IOWriteLog(Context& c, const QString& text);
void IODumpLog(Context& c);
// Insertion point at the end of the log with the current log font.
void IODumpLogFont(Context& c);
// Report a message: append it to MIRANTEX.ERR, then show it. Returns the answer.
int IOMsgBox(Context& c, const QString& text, int style, const QString& title);
// Note a reported message as the last one (without showing it).
void IONoteReported(Context& c, const QString& text, const QString& title);
// Append one line to the error file; false (and an error box) when that fails.
bool IOWriteError(Context& c, const QString& text, const QString& title);
// An unexpected failure: the system's text in a critical box titled with the
// routine's name, then the error flag.
void IOErrorBox(Context& c, const QString& routine, const QString& systemText);
// A refused request: a warning box titled with the routine's name, then the error flag.
void IOWarning(Context& c, const QString& routine, const QString& text);

void IOSendLog(Context& c, int ch);
void IOOpenOUTFile(Context& c);
void IOCloseOUTFile(Context& c);
void IOOpenDebugOUTFile(Context& c);
void IOViewLog(Context& c);
void IOPrintLog(Context& c);
void IOPrintSetup(Context& c);
void IOLogFont(Context& c);
void IOGetFileName(Context& c, int mode, const QString& extension, QString& fileName);
int IOGetHelpContextID(Context& c, const QString& key);
// Show the program's help at a help context number (0: the contents page).
void IOShowHelp(Context& c, int context);

// The folder where file dialogs start and user files go (UserDataDirectory).
QString IOUserDataDirectory(Context& c);
// The program that IOViewLog starts for a FileViewer setting; empty when none is found.
QString IOFindViewer(const QString& viewer);

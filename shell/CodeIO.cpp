/*
 * Collects log text in a pending buffer and delivers each batch to the log view, a mirror, an
 * observer and, when open, a disk log file; the shared state is c.log. Every reported message is
 * first appended as one line to the error file and then shown in a box, and failures of either are
 * reported instead of lost. The disk log can be opened, closed, copied to a viewer and printed,
 * and file names are chosen through a dialog configured per extension. The usual convention runs
 * throughout: c.ierror is cleared at the start, and a warning, an error or a cancelled dialog sets
 * it.
 */
#include "shell/CodeIO.h"

#include "config/CodeMISC.h"
#include "config/IniFile.h"
#include "shell/Context.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <cstdio>

static QString exeNameOf(Context& c)
{
    // While the executable name is still empty, a fixed name stands in, so the error-file line and
    // the debug log name always have a program part.
    return c.paths.exeName.isEmpty() ? QStringLiteral("telvoran") : c.paths.exeName;
}

QString IOUserDataDirectory(Context& c)
{
    // A non-blank UserDataDirectory setting wins, then the UserData folder, then the program
    // directory. Dialogs start here, and the viewer's copy of the log is written here.
    if (!c.settings.UserDataDirectory.trimmed().isEmpty()) return c.settings.UserDataDirectory.trimmed();
    if (!c.paths.userData.isEmpty()) return c.paths.userData;
    return c.paths.programDir;
}

// IOWriteLog needs the flush before it is defined.
static void flushPending(Context& c);

void IOWriteLog(Context& c, const QString& text)
{
    // Each line ends in CR LF. Nothing reaches any receiver until the buffer passes 500 UTF-16
    // units, unless writeThrough is set or IODumpLog is called.
    c.log.pending += text;
    c.log.pending += QLatin1String("\r\n");
    // A long burst of lines reaches the window in a few large steps (the view
    // collects them); an explicit flush shows everything at once.
    if (c.log.writeThrough) IODumpLog(c);
    else if (c.log.pending.size() > 500) flushPending(c);
}

// The disk log cannot be written: close it (so that the failure is reported
// once, not on every flush) and report the system's text.
static void diskLogFailed(Context& c, const QString& routine, const QString& systemText)
{
    // diskLogPath is left set, so IOViewLog can still find the last disk log after this failure.
    const QString path = c.log.diskLogPath;
    if (c.log.diskFile) c.log.diskFile->close();
    c.log.diskFile.reset();
    c.log.diskLogOpen = false;
    emit c.diskLogChanged(false);
    // IOErrorBox also clears the busy state and sets c.ierror.
    IOErrorBox(c, routine, systemText + QStringLiteral(": ") + path);
}

static bool writeDisk(Context& c, const QByteArray& bytes, const QString& routine)
{
    // The caller must have checked that diskFile exists. A short write and a failed flush both
    // count as failure and close the log.
    QFile* f = c.log.diskFile.get();
    if (f->write(bytes) != bytes.size() || !f->flush()) {
        diskLogFailed(c, routine, f->errorString());
        return false;
    }
    return true;
}

void IODumpLogFont(Context& c)
{
    if (c.log.view) c.log.view->applyFont();
}

void IODumpLog(Context& c)
{
    // Pending text is delivered first, so the view's commit includes it.
    flushPending(c);
    if (c.log.view) c.log.view->commit();
}

static void flushPending(Context& c)
{
    LogState& L = c.log;
    if (L.pending.isEmpty()) return;
    const QString text = L.pending;
    // The buffer is emptied before delivery, so text logged by any receiver starts a new batch
    // instead of being delivered twice.
    L.pending.clear();
    ++L.flushes;
    if (L.view) {
        // When the view has grown past bufferSize, its first 4000 characters (or all of them, if
        // fewer) are dropped before the batch is added. Example: bufferSize 30000 and length 31000
        // leave 27000 before the append.
        if (L.view->length() > L.bufferSize) L.view->removeFront(qMin<qsizetype>(4000, L.view->length()));
        L.view->append(text);
    }
    if (L.mirror) L.mirror(text);
    if (L.observer) L.observer(text);
    if (L.diskLogOpen && L.diskFile) {
        // The disk copy uses the local 8-bit encoding. A write failure closes the disk log, so
        // later batches skip it.
        if (!writeDisk(c, text.toLocal8Bit(), QStringLiteral("IODumpLog"))) c.ui().setBusy(false);
    }
}

namespace {

// Appends the error file's line; false with the reason (and the file) when it
// could not be written.
bool appendErrorFile(Context& c, const QString& text, const QString& title, QString& path, QString& failure)
{
    path = c.paths.errorFile;
    // Without a known error file, MIRANTEX.ERR is used in the program directory, or in the current
    // folder before the program directory is known.
    if (path.isEmpty())
        path = MiscFindFile(c.paths.programDir.isEmpty() ? QDir::currentPath() : c.paths.programDir,
                            QStringLiteral("MIRANTEX.ERR"));
    // Newlines in the text become spaces and carriage returns are dropped, so each report stays on
    // one line of the file.
    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                         QStringLiteral(", Program: ") + exeNameOf(c) + QStringLiteral(", Error: ") +
                         QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')).remove(QLatin1Char('\r')) +
                         QStringLiteral(", Procedure: ") + title + QStringLiteral("\r\n");
    const QByteArray bytes = line.toLocal8Bit();
    QFile f(path);
    // failure must arrive empty: it receives the error text of the open or of the write, and its
    // emptiness is the result.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) failure = f.errorString();
    else if (f.write(bytes) != bytes.size() || !f.flush()) failure = f.errorString();
    return failure.isEmpty();
}

}  // namespace

// The report is filed without a box. Only when the file cannot be written is the text sent to
// standard error and a critical box shown naming the error file.
bool IOWriteError(Context& c, const QString& text, const QString& title)
{
    QString path, failure;
    if (appendErrorFile(c, text, title, path, failure)) return true;
    // The message itself is not shown; keep it on standard error so that it is not lost.
    QByteArray lost = (QStringLiteral("[") + title + QStringLiteral("] ") + text + QLatin1Char('\n')).toLocal8Bit();
    fwrite(lost.constData(), 1, size_t(lost.size()), stderr);
    fflush(stderr);
    c.ui().msgBox(QStringLiteral("Unable to write error file ") + QDir::toNativeSeparators(path) +
                      QStringLiteral(": ") + failure,
                  Mb::Critical, QStringLiteral("IOWriteError"));
    return false;
}

void IONoteReported(Context& c, const QString& text, const QString& title)
{
    // Each box shown through IOMsgBox is counted here, even when the error file cannot be written.
    c.log.lastReported = text;
    c.log.lastReportedTitle = title;
    ++c.log.reported;
}

int IOMsgBox(Context& c, const QString& text, int style, const QString& title)
{
    IONoteReported(c, text, title);
    // A message that cannot be recorded (a full disk) is still shown: it may be
    // the very report that the disk is full. It says that it was not recorded.
    QString path, failure;
    // The result is the button the operator pressed, from ui().msgBox.
    if (appendErrorFile(c, text, title, path, failure)) return c.ui().msgBox(text, style, title);
    return c.ui().msgBox(text + QStringLiteral("\n\n(Not recorded in the error file ") +
                             QDir::toNativeSeparators(path) + QStringLiteral(": ") + failure + QStringLiteral(")"),
                         style, title);
}

void IOErrorBox(Context& c, const QString& routine, const QString& systemText)
{
    // The busy state is cleared before the critical box shows, and c.ierror is set only after the
    // box is closed.
    c.ui().setBusy(false);
    IOMsgBox(c, systemText, Mb::Critical, routine);
    c.ierror = true;
}

void IOWarning(Context& c, const QString& routine, const QString& text)
{
    // Warnings set c.ierror as errors do, so callers stop on them as well, but the busy state is
    // left as it is.
    IOMsgBox(c, text, Mb::Exclamation, routine);
    c.ierror = true;
}

// ch is taken as one UTF-16 code unit, and a carriage return (13) is followed by a line feed. The
// character goes only to the disk log, never to the view.
void IOSendLog(Context& c, int ch)
{
    LogState& L = c.log;
    if (!L.diskLogOpen || !L.diskFile) return;
    QByteArray b = QString(QChar(char16_t(ch))).toLocal8Bit();
    if (ch == 13) b.append('\n');
    writeDisk(c, b, QStringLiteral("IOSendLog"));
}

static bool openDiskFile(Context& c, const QString& path, bool truncate, const QString& routine)
{
    auto f = std::make_unique<QFile>(path);
    QIODevice::OpenMode mode = QIODevice::WriteOnly | (truncate ? QIODevice::Truncate : QIODevice::Append);
    // A failed open leaves any current disk file as it was. The signal repeats the current state
    // so that the interface shows it again.
    if (!f->open(mode)) {
        emit c.diskLogChanged(c.log.diskLogOpen);
        IOErrorBox(c, routine, f->errorString() + QStringLiteral(": ") + QDir::toNativeSeparators(path));
        return false;
    }
    // Assigning the new file destroys the previous QFile, if there was one.
    c.log.diskFile = std::move(f);
    c.log.diskLogPath = path;
    c.log.diskLogOpen = true;
    emit c.diskLogChanged(true);
    return true;
}

// No signal is sent from here, and diskLogPath is kept; the callers emit the change themselves.
static void closeDiskFile(Context& c)
{
    if (c.log.diskFile) c.log.diskFile->close();
    c.log.diskFile.reset();
    c.log.diskLogOpen = false;
}

void IOCloseOUTFile(Context& c)
{
    c.ierror = false;
    // Lines logged while the disk log was open belong in it.
    IODumpLog(c);
    c.ierror = false;
    closeDiskFile(c);
    emit c.diskLogChanged(false);
}

void IOOpenOUTFile(Context& c)
{
    c.ierror = false;
    QString name;
    IOGetFileName(c, 0, QStringLiteral("OUT"), name);
    if (c.ierror) return;
    bool truncate = false;
    // For an existing file, Yes overwrites, No appends and Cancel sets c.ierror. No is the default
    // button, so appending is what Enter chooses.
    if (QFileInfo::exists(name)) {
        c.msg = QStringLiteral("Output File: ") + QLatin1Char('\n') + QDir::toNativeSeparators(name) + QLatin1Char('\n') +
                QStringLiteral(" already exists, are you sure you want to overwrite it (click No to append)?");
        const int answer = c.ui().msgBox(c.msg, Mb::YesNoCancel + Mb::Question + Mb::DefaultButton2,
                                         QStringLiteral("Disk Log File"));
        if (answer == Mb::IdCancel) {
            c.ierror = true;
            return;
        }
        truncate = answer == Mb::IdYes;
    }
    // Pending lines go to the disk log that was open when they were written.
    IODumpLog(c);
    c.ierror = false;
    if (c.log.diskLogOpen) closeDiskFile(c);
    // A file to be overwritten is removed first and then opened with Truncate, so the new log
    // never starts with old content.
    if (truncate && QFileInfo::exists(name) && !QFile::remove(name)) {
        IOErrorBox(c, QStringLiteral("IOOpenOUTFile"),
                   QStringLiteral("Unable to delete ") + QDir::toNativeSeparators(name));
        return;
    }
    openDiskFile(c, name, truncate, QStringLiteral("IOOpenOUTFile"));
}

void IOOpenDebugOUTFile(Context& c)
{
    c.ierror = false;
    IODumpLog(c);
    c.ierror = false;
    if (c.log.diskLogOpen) closeDiskFile(c);
    // The debug log is always <exe name>.OUT in the program directory and always starts empty. Its
    // errors are reported under the IOOpenOUTFile routine name.
    openDiskFile(c, QDir(c.paths.programDir).filePath(exeNameOf(c) + QStringLiteral(".OUT")), true,
                 QStringLiteral("IOOpenOUTFile"));
}

QString IOFindViewer(const QString& setting)
{
    // Returns an empty string when no program is found. A blank setting also returns empty, and
    // IOViewLog then reports the file as not found.
    const QString viewer = setting.trimmed();
    if (viewer.isEmpty()) return QString();
    // The setting names one program; it is never split or given to a shell.
    if (viewer.contains(QLatin1Char('/'))) {
        const QFileInfo fi(viewer);
        return fi.isFile() && fi.isExecutable() ? fi.absoluteFilePath() : QString();
    }
    QString program = QStandardPaths::findExecutable(viewer);
    // Example: the default NOTEPAD.EXE is usually missing on this platform, so the desktop opener
    // is used instead.
    if (program.isEmpty() && viewer.compare(QLatin1String("NOTEPAD.EXE"), Qt::CaseInsensitive) == 0)
        program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));  // the desktop's default opener
    return program;
}

void IOViewLog(Context& c)
{
    c.ierror = false;
    if (c.log.diskLogPath.isEmpty()) {
        IOWarning(c, QStringLiteral("IOViewLog"), QStringLiteral("There is no current disk log file"));
        return;
    }
    // A blank FileViewer setting means NOTEPAD.EXE, which IOFindViewer maps to the desktop opener
    // when it is not found.
    const QString viewer = c.settings.FileViewer.trimmed().isEmpty() ? QStringLiteral("NOTEPAD.EXE")
                                                                     : c.settings.FileViewer.trimmed();
    auto fail = [&](const QString& systemText) {
        IOErrorBox(c, QStringLiteral("IOViewLog"),
                   systemText + QLatin1Char('\n') + QStringLiteral("Make sure that the file viewer executable ") +
                       viewer + QStringLiteral(", is correctly specified."));
    };
    IODumpLog(c);
    c.ierror = false;
    const bool wasOpen = c.log.diskLogOpen && c.log.diskFile;
    // The disk file is closed while it is copied to temp.out and reopened for appending
    // afterwards, so the viewer gets a fixed copy and logging can go on.
    if (wasOpen) c.log.diskFile->close();
    const QString copy = QDir(IOUserDataDirectory(c)).filePath(QStringLiteral("temp.out"));
    QString copyError;
    if (QFileInfo::exists(copy) && !QFile::remove(copy))
        copyError = QStringLiteral("Unable to replace ") + QDir::toNativeSeparators(copy);
    if (copyError.isEmpty()) {
        QFile src(c.log.diskLogPath);
        if (!src.copy(copy))
            copyError = src.errorString() + QStringLiteral(": ") + QDir::toNativeSeparators(c.log.diskLogPath);
    }
    // A failed reopen closes the disk log and ends here, before any copy error or viewer is
    // reported.
    if (wasOpen && !c.log.diskFile->open(QIODevice::WriteOnly | QIODevice::Append)) {
        diskLogFailed(c, QStringLiteral("IOViewLog"), c.log.diskFile->errorString());
        return;
    }
    if (!copyError.isEmpty()) {
        fail(copyError);
        return;
    }
    const QString program = IOFindViewer(viewer);
    if (program.isEmpty()) {
        fail(QStringLiteral("File not found: ") + viewer);
        return;
    }
    // The viewer is started detached on the copy, not the live log, with standard input taken from
    // the null device.
    QProcess p;
    p.setProgram(program);
    p.setArguments({QFileInfo(copy).absoluteFilePath()});
    p.setStandardInputFile(QProcess::nullDevice());
    if (!p.startDetached()) fail(p.errorString());
}

void IOPrintLog(Context& c)
{
    c.ierror = false;
    // Pending text is flushed first, so the printed log includes every line logged so far.
    IODumpLog(c);
    c.ierror = false;
    if (!c.log.view || c.log.view->length() <= 0) {
        IOWarning(c, QStringLiteral("IOPrintLog"), QStringLiteral("No text in log window to print"));
        return;
    }
    QString error;
    if (c.windows().printLog(error)) return;
    // A false result with no error text means the print dialog was cancelled.
    if (error.isEmpty()) c.ierror = true;  // cancelled: no message
    else IOErrorBox(c, QStringLiteral("IOPrintLog"), error);
}

void IOPrintSetup(Context& c)
{
    c.ierror = false;
    QString error;
    if (c.windows().printSetup(error)) return;
    // As in printing, a false result with no error text is a cancel and sets c.ierror without a
    // message.
    if (error.isEmpty()) c.ierror = true;
    else IOErrorBox(c, QStringLiteral("IOPrintSetup"), error);
}

void IOLogFont(Context& c)
{
    c.ierror = false;
    LogFont f = c.log.font;
    if (!c.windows().chooseLogFont(f)) {
        c.ierror = true;  // cancelled: no message
        return;
    }
    // Without a view the chosen font is discarded and c.log.font stays as it was. Otherwise it
    // stores what the view reports it applied.
    if (!c.log.view) return;
    c.log.font = c.log.view->setSelectionFont(f);
}

void IOShowHelp(Context& c, int context)
{
    c.ierror = false;
    const QString file = c.paths.helpFile;
    // An empty help path is warned about like a missing file. The warning sets c.ierror.
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
        IOWarning(c, QStringLiteral("IOShowHelp"),
                  QStringLiteral("Unable to open help file ") + QDir::toNativeSeparators(file));
        return;
    }
    QString error;
    if (!c.windows().showHelp(file, context, error)) IOErrorBox(c, QStringLiteral("IOShowHelp"), error);
}

namespace {
// One entry per known extension. filter holds description|pattern pairs ending in '|'. Mode 2 uses
// openTitle and any other mode uses saveTitle. defaultOnOpen says whether mode 2 also gets
// defaultName filled in.
struct FileKind {
    const char* ext;
    const char* filter;
    const char* saveTitle;
    const char* openTitle;
    const char* defaultName;
    bool defaultOnOpen;
};
const FileKind kFileKinds[] = {
    {"OUT", "Rozer Output Files (*.OUT)|*.OUT|All Files (*.*)|*.*|", "Open File To Output Rozer Data To",
     "Open File To Input Rozer Data From", "untitled.out", true},
    {"DAT", "ASCII Data Files (*.DAT)|*.DAT|All Files (*.*)|*.*|", "Export Wavescan Data",
     "Open File To Read ASCII Data From", "untitled.dat", true},
    {"PCC", "Rozer Column Condition Files (*.PCC)|*.PCC|All Files (*.*)|*.*|",
     "Open File To Output Rozer Column Condition To", "Open File To Input Rozer Column Condition From",
     "untitled.pcc", false},
    {"XLS", "Excel Files (*.XLS)|*.XLS|All Files (*.*)|*.*|", "Open File To Output Excel Data To",
     "Open File To Input Excel Data From", "untitled.xls", true},
    {"XLSX", "Excel Files (*.XLSX)|*.XLSX|All Files (*.*)|*.*|", "Open File To Output Excel Data To",
     "Open File To Input Excel Data From", "untitled.xlsx", true},
    {"CSV", "Results Files (*.CSV)|*.CSV|All Files (*.*)|*.*|", "Open File To Output Results To",
     "Open File To Input Results From", "untitled.csv", false},
};
}  // namespace

// Mode 2 opens an existing file; modes 0 and 1 save. fileName is changed only when every check
// passes, and any failure or cancel leaves it as passed in with c.ierror set.
void IOGetFileName(Context& c, int mode, const QString& extension, QString& fileName)
{
    c.ierror = false;
    const FileKind* kind = nullptr;
    // The extension is matched without regard to case, so "xlsx" finds the XLSX entry.
    for (const auto& k : kFileKinds)
        if (extension.compare(QLatin1String(k.ext), Qt::CaseInsensitive) == 0) kind = &k;
    FileDialogRequest r;
    r.mode = mode;
    r.defaultExtension = extension;
    r.directory = IOUserDataDirectory(c);
    r.fileName = fileName;
    if (kind) {
        r.filter = QString::fromLatin1(kind->filter);
        r.title = QString::fromLatin1(mode == 2 ? kind->openTitle : kind->saveTitle);
        // The default name is used only when the caller passed none. In mode 2 the PCC and CSV
        // kinds open with an empty name.
        if (r.fileName.isEmpty() && (mode != 2 || kind->defaultOnOpen)) r.fileName = QString::fromLatin1(kind->defaultName);
    } else {
        const QString e = extension.toUpper();
        // Example for an unlisted "txt": the filter is "TXT Files (*.TXT)|*.TXT|All Files
        // (*.*)|*.*|".
        r.filter = e + QStringLiteral(" Files (*.") + e + QStringLiteral(")|*.") + e + QStringLiteral("|All Files (*.*)|*.*|");
        r.title = mode == 2 ? QStringLiteral("Open File") : QStringLiteral("Save File");
    }
    QString chosen;
    if (!c.ui().fileDialog(r, chosen)) {
        c.ierror = true;  // cancelled: no message, the caller stops
        return;
    }
    // Only the last suffix counts, regardless of case: "run.Xlsx" passes for XLSX, while "run.xls"
    // or "run" is refused with a warning.
    if (QFileInfo(chosen).suffix().compare(extension, Qt::CaseInsensitive) != 0) {
        IOWarning(c, QStringLiteral("IOGetFileName"),
                  QStringLiteral("Missing or wrong .") + extension + QStringLiteral(" extension in data file name"));
        return;
    }
    if (mode == 2 && !QFileInfo(chosen).isFile()) {
        IOWarning(c, QStringLiteral("IOGetFileName"),
                  QStringLiteral("File not found: ") + QDir::toNativeSeparators(chosen));
        return;
    }
    // Save names must also pass MiscCheckName and lie in a folder that exists.
    if (mode == 0 || mode == 1) {
        if (!MiscCheckName(c, chosen)) return;
        if (!QFileInfo(chosen).absoluteDir().exists()) {
            IOWarning(c, QStringLiteral("IOGetFileName"),
                      QStringLiteral("Path not found: ") + QDir::toNativeSeparators(QFileInfo(chosen).absolutePath()));
            return;
        }
    }
    // Mode 1 (the dialog asked before an existing file is overwritten) leaves
    // that file in place: the caller replaces it whole once the new one is
    // written, so a write that fails does not lose the old one.
    fileName = chosen;
}

int IOGetHelpContextID(Context& c, const QString& key)
{
    // 1 is returned whenever the help-context file is missing.
    if (c.paths.helpIni.isEmpty()) return 1;
    IniFile ini(c.paths.helpIni);
    if (!ini.exists()) return 1;
    const QString section = exeNameOf(c);
    // Values must fit a signed 16-bit integer. Example: a key set to 40000 falls back to the
    // FormMAIN value, and a FormMAIN of 70000 falls back to 1.
    auto in16 = [](qint64 v) { return v >= -32768 && v <= 32767; };
    qint64 programDefault = ini.integer(section, QStringLiteral("FormMAIN"), 1);
    if (!in16(programDefault)) programDefault = 1;
    const qint64 v = ini.integer(section, key, programDefault);
    return int(in16(v) ? v : programDefault);
}

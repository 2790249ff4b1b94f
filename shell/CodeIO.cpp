#include "shell/CodeIO.h"

#include "config/IniFile.h"
#include "shell/Context.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>

void IOWriteLog(Context& c, const QString& text)
{
    c.log.pending += text;
    c.log.pending += QLatin1String("\r\n");
    if (c.log.pending.size() > 500) IODumpLog(c);
}

void IODumpLog(Context& c)
{
    LogState& L = c.log;
    if (L.pending.isEmpty()) return;
    if (L.view) {
        if (L.view->length() > L.bufferSize) L.view->removeFront(qMin<qsizetype>(4000, L.view->length()));
        L.view->append(L.pending);
    }
    if (L.diskLogOpen && L.diskFile) {
        const QByteArray bytes = L.pending.toLocal8Bit();
        if (L.diskFile->write(bytes) != bytes.size() || !L.diskFile->flush()) {
            const QString err = L.diskFile->errorString();
            L.pending.clear();
            c.ui().setBusy(false);
            IOErrorBox(c, QStringLiteral("IODumpLog"), err);
            return;
        }
    }
    if (L.mirror) L.mirror(L.pending);
    ++L.flushes;
    L.pending.clear();
}

bool IOWriteError(Context& c, const QString& text, const QString& title)
{
    QString path = c.paths.errorFile;
    if (path.isEmpty()) path = QDir(c.paths.programDir.isEmpty() ? QDir::currentPath() : c.paths.programDir)
                                   .filePath(QStringLiteral("MIRANTEX.ERR"));
    QFile f(path);
    if (!f.open(QIODevice::Append | QIODevice::Text)) {
        c.ui().msgBox(QStringLiteral("Unable to write error file ") + path + QStringLiteral(": ") + f.errorString(),
                      Mb::Critical, QStringLiteral("IOWriteError"));
        return false;
    }
    const QString exe = c.paths.exeName.isEmpty() ? QStringLiteral("telvoran") : c.paths.exeName;
    QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                   QStringLiteral(", Program: ") + exe + QStringLiteral(", Error: ") +
                   QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')).remove(QLatin1Char('\r')) +
                   QStringLiteral(", Procedure: ") + title + QLatin1Char('\n');
    const QByteArray bytes = line.toLocal8Bit();
    if (f.write(bytes) != bytes.size()) {
        c.ui().msgBox(QStringLiteral("Unable to write error file ") + path + QStringLiteral(": ") + f.errorString(),
                      Mb::Critical, QStringLiteral("IOWriteError"));
        return false;
    }
    return true;
}

int IOMsgBox(Context& c, const QString& text, int style, const QString& title)
{
    if (!IOWriteError(c, text, title)) return Mb::IdCancel;
    return c.ui().msgBox(text, style, title);
}

void IOErrorBox(Context& c, const QString& routine, const QString& systemText)
{
    c.ui().setBusy(false);
    IOMsgBox(c, systemText, Mb::Critical, routine);
    c.ierror = true;
}

void IOWarning(Context& c, const QString& routine, const QString& text)
{
    IOMsgBox(c, text, Mb::Exclamation, routine);
    c.ierror = true;
}

void IOSendLog(Context& c, int ch)
{
    LogState& L = c.log;
    if (!L.diskLogOpen || !L.diskFile) return;
    QByteArray b;
    b.append(char(ch));
    if (ch == 13) b.append('\n');
    L.diskFile->write(b);
    L.diskFile->flush();
}

static bool openDiskFile(Context& c, const QString& path, bool truncate, const QString& routine)
{
    auto f = std::make_unique<QFile>(path);
    QIODevice::OpenMode mode = QIODevice::WriteOnly | (truncate ? QIODevice::Truncate : QIODevice::Append);
    if (!f->open(mode)) {
        IOErrorBox(c, routine, f->errorString() + QStringLiteral(": ") + path);
        return false;
    }
    c.log.diskFile = std::move(f);
    c.log.diskLogPath = path;
    c.log.diskLogOpen = true;
    emit c.diskLogChanged(true);
    return true;
}

void IOCloseOUTFile(Context& c)
{
    c.ierror = false;
    if (c.log.diskFile) c.log.diskFile->close();
    c.log.diskFile.reset();
    c.log.diskLogOpen = false;
    emit c.diskLogChanged(false);
}

void IOOpenOUTFile(Context& c)
{
    c.ierror = false;
    QString name;
    IOGetFileName(c, 0, QStringLiteral("OUT"), name);
    if (c.ierror) return;
    bool truncate = false;
    if (QFileInfo::exists(name)) {
        c.msg = QStringLiteral("Output File: ") + QLatin1Char('\n') + name + QLatin1Char('\n') +
                QStringLiteral(" already exists, are you sure you want to overwrite it (click No to append)?");
        int answer = c.ui().msgBox(c.msg, Mb::YesNoCancel + Mb::Question + Mb::DefaultButton2,
                                   QStringLiteral("IOOpenOUTFile"));
        if (answer == Mb::IdCancel) {
            c.ierror = true;
            return;
        }
        truncate = answer == Mb::IdYes;
    }
    if (c.log.diskLogOpen) IOCloseOUTFile(c);
    if (truncate && !QFile::remove(name)) {
        IOErrorBox(c, QStringLiteral("IOOpenOUTFile"), QStringLiteral("Unable to delete ") + name);
        return;
    }
    openDiskFile(c, name, truncate, QStringLiteral("IOOpenOUTFile"));
}

void IOOpenDebugOUTFile(Context& c)
{
    c.ierror = false;
    const QString exe = c.paths.exeName.isEmpty() ? QStringLiteral("telvoran") : c.paths.exeName;
    openDiskFile(c, QDir(c.paths.programDir).filePath(exe + QStringLiteral(".OUT")), true,
                 QStringLiteral("IOOpenOUTFile"));
}

void IOViewLog(Context& c)
{
    c.ierror = false;
    if (c.log.diskLogPath.isEmpty()) {
        IOWarning(c, QStringLiteral("IOViewLog"), QStringLiteral("There is no current disk log file"));
        return;
    }
    const bool wasOpen = c.log.diskLogOpen;
    if (wasOpen) {
        if (c.log.diskFile) c.log.diskFile->close();
    }
    const QString copy = QDir(c.paths.userData.isEmpty() ? c.paths.programDir : c.paths.userData)
                             .filePath(QStringLiteral("temp.out"));
    QFile::remove(copy);
    bool copied = QFile::copy(c.log.diskLogPath, copy);
    if (wasOpen && c.log.diskFile) c.log.diskFile->open(QIODevice::WriteOnly | QIODevice::Append);
    if (!copied) {
        IOErrorBox(c, QStringLiteral("IOViewLog"), QStringLiteral("Unable to copy ") + c.log.diskLogPath +
                                                       QStringLiteral(" to ") + copy);
        return;
    }
    // The viewer is started as a program with one argument, never through a shell.
    QString viewer = c.settings.FileViewer.trimmed();
    QString program = QStandardPaths::findExecutable(viewer);
    if (program.isEmpty() && QFileInfo(viewer).isExecutable()) program = viewer;
    if (program.isEmpty() && viewer.compare(QLatin1String("NOTEPAD.EXE"), Qt::CaseInsensitive) == 0)
        program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    bool started = !program.isEmpty() && QProcess::startDetached(program, {copy});
    if (!started) {
        IOErrorBox(c, QStringLiteral("IOViewLog"),
                   QStringLiteral("Unable to start the file viewer") + QLatin1Char('\n') +
                       QStringLiteral("Make sure that the file viewer executable ") + viewer +
                       QStringLiteral(", is correctly specified."));
    }
}

namespace {
struct FileKind {
    const char* ext;
    const char* filter;
    const char* saveTitle;
    const char* openTitle;
    const char* defaultName;
    bool defaultFromDataFile;
    bool defaultOnOpen;
};
const FileKind kFileKinds[] = {
    {"OUT", "Rozer Output Files (*.OUT)|*.OUT|All Files (*.*)|*.*|", "Open File To Output Rozer Data To",
     "Open File To Input Rozer Data From", "untitled.out", true, true},
    {"DAT", "ASCII Data Files (*.DAT)|*.DAT|All Files (*.*)|*.*|", "Open File To Save ASCII Data To",
     "Open File To Read ASCII Data From", "untitled.dat", false, true},
    {"PCC", "Rozer Column Condition Files (*.PCC)|*.PCC|All Files (*.*)|*.*|",
     "Open File To Output Rozer Column Condition To", "Open File To Input Rozer Column Condition From",
     "untitled.pcc", false, false},
    {"XLS", "Excel Files (*.XLS)|*.XLS|All Files (*.*)|*.*|", "Open File To Output Excel Data To",
     "Open File To Input Excel Data From", "untitled.xls", true, true},
    {"XLSX", "Excel Files (*.XLSX)|*.XLSX|All Files (*.*)|*.*|", "Open File To Output Excel Data To",
     "Open File To Input Excel Data From", "untitled.xlsx", true, true},
};
}  // namespace

// Checks a name chosen for saving: no characters that cannot be part of a file name.
static bool MiscCheckName(Context& c, const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    static const QString bad = QStringLiteral("<>:\"|?*");
    for (QChar ch : name) {
        if (bad.contains(ch) || ch.unicode() < 32) {
            IOWarning(c, QStringLiteral("MiscCheckName"), QStringLiteral("Invalid file name ") + name);
            return false;
        }
    }
    return true;
}

void IOGetFileName(Context& c, int mode, const QString& extension, QString& fileName)
{
    c.ierror = false;
    const FileKind* kind = nullptr;
    for (const auto& k : kFileKinds)
        if (extension.compare(QLatin1String(k.ext), Qt::CaseInsensitive) == 0) kind = &k;
    FileDialogRequest r;
    r.mode = mode;
    r.defaultExtension = extension;
    r.directory = c.paths.userData.isEmpty() ? c.paths.programDir : c.paths.userData;
    if (kind) {
        r.filter = QString::fromLatin1(kind->filter);
        r.title = QString::fromLatin1(mode == 2 ? kind->openTitle : kind->saveTitle);
        r.fileName = fileName;
        if (r.fileName.isEmpty() && (mode != 2 || kind->defaultOnOpen)) r.fileName = QString::fromLatin1(kind->defaultName);
    } else {
        r.filter = extension.toUpper() + QStringLiteral(" Files (*.") + extension.toUpper() +
                   QStringLiteral(")|*.") + extension.toUpper() + QStringLiteral("|All Files (*.*)|*.*|");
        r.title = mode == 2 ? QStringLiteral("Open File") : QStringLiteral("Save File");
        r.fileName = fileName;
    }
    QString chosen;
    if (!c.ui().fileDialog(r, chosen)) {
        c.ierror = true;  // cancelled: no message, the caller stops
        return;
    }
    if (QFileInfo(chosen).suffix().compare(extension, Qt::CaseInsensitive) != 0) {
        IOWarning(c, QStringLiteral("IOGetFileName"),
                  QStringLiteral("Missing or wrong .") + extension + QStringLiteral(" extension in data file name"));
        return;
    }
    if (mode == 2 && !QFileInfo::exists(chosen)) {
        IOWarning(c, QStringLiteral("IOGetFileName"), QStringLiteral("File ") + chosen + QStringLiteral(" was not found"));
        return;
    }
    if (mode == 0 || mode == 1) {
        if (!MiscCheckName(c, chosen)) return;
        if (!QFileInfo(chosen).absoluteDir().exists()) {
            IOWarning(c, QStringLiteral("IOGetFileName"), QStringLiteral("Path does not exist: ") +
                                                              QFileInfo(chosen).absolutePath());
            return;
        }
    }
    if (mode == 1 && QFileInfo::exists(chosen) && !QFile::remove(chosen)) {
        IOErrorBox(c, QStringLiteral("IOGetFileName"), QStringLiteral("Unable to delete ") + chosen);
        return;
    }
    fileName = chosen;
}

int IOGetHelpContextID(Context& c, const QString& key)
{
    IniFile ini(c.paths.helpIni);
    if (!ini.exists()) return 1;
    const QString section = c.paths.exeName.isEmpty() ? QStringLiteral("telvoran") : c.paths.exeName;
    qint64 programDefault = ini.integer(section, QStringLiteral("FormMAIN"), 1);
    return int(ini.integer(section, key, programDefault));
}

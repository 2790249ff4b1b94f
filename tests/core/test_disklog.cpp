// Disk log: opening (overwrite / append / cancel), closing, typed characters,
// write failures, viewing it in the file viewer, and the file dialog rules.
#include "TestSupport.h"
#include "shell/CodeINIT.h"
#include "shell/CodeIO.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

namespace {
// Reads a whole file by absolute path, as the bench's own read is given names inside its folder. A
// file that cannot be opened gives an empty array, so a missing file and an empty one compare the
// same.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Builds the exact text of the question asked when the chosen output file already exists: the path
// in native separators, set between two newlines.
QString diskQuestion(const QString& path)
{
    return QStringLiteral("Output File: \n") + QDir::toNativeSeparators(path) +
           QStringLiteral("\n already exists, are you sure you want to overwrite it (click No to append)?");
}

// One answer to the overwrite question and what it must lead to.
struct OverwriteCase {
    // The text queued for the question box: "Yes", "No" or "Cancel".
    const char* answer;
    // Expected value of c.ierror after the second open.
    bool error;
    const char* fileAfter;     // content of a.OUT after one more log line
    bool previousStillOpen;    // the disk log open before (b.OUT) keeps receiving
};

class DiskLogOverwrite : public ::testing::TestWithParam<OverwriteCase> {};

// A first disk log on b.OUT is opened, then a.OUT, which already holds "old\r\n", is chosen.
// Whichever file then holds the flushed line shows which disk log the answer left open.
TEST_P(DiskLogOverwrite, AnswerDecides)
{
    const OverwriteCase& k = GetParam();
    TestBench b;
    Context& c = b.c();
    // Old content in a.OUT is what separates overwrite from append in the result.
    b.write(QStringLiteral("a.OUT"), "old\r\n");
    // A disk log is open already.
    b.ui().queue(b.path(QStringLiteral("b.OUT")));
    // b.OUT does not exist yet, so only the file dialog answer is used and no question is asked.
    IOOpenOUTFile(c);
    ASSERT_FALSE(c.ierror);
    ASSERT_TRUE(c.log.diskLogOpen);

    // The order matters: the file dialog takes the path first, then the Yes/No/Cancel box takes
    // the answer.
    b.ui().queue({b.path(QStringLiteral("a.OUT")), QString::fromLatin1(k.answer)});
    IOOpenOUTFile(c);
    EXPECT_EQ(c.ierror, k.error);
    const auto& q = b.ui().prompts.last();
    EXPECT_EQ(q.text, diskQuestion(b.path(QStringLiteral("a.OUT"))));
    // The flags are added: Yes/No/Cancel buttons, the question icon, and the second button (No,
    // which appends) as the default.
    EXPECT_EQ(q.style, Mb::YesNoCancel + Mb::Question + Mb::DefaultButton2);
    EXPECT_EQ(q.title, QStringLiteral("IOOpenOUTFile"));
    // True for all three answers; on Cancel it is b.OUT that stays open.
    EXPECT_TRUE(c.log.diskLogOpen);

    // IOWriteLog only leaves the text pending; the file is compared after IODumpLog has flushed
    // it.
    IOWriteLog(c, QStringLiteral("new"));
    IODumpLog(c);
    // Traced per row: Yes gives "new\r\n", No gives "old\r\nnew\r\n", and Cancel leaves "old\r\n"
    // untouched.
    EXPECT_EQ(b.read(QStringLiteral("a.OUT")), QByteArray(k.fileAfter));
    EXPECT_EQ(b.read(QStringLiteral("b.OUT")).contains("new"), k.previousStillOpen);
    // The recorded path follows whichever file receives the log.
    EXPECT_EQ(c.log.diskLogPath, b.path(k.previousStillOpen ? QStringLiteral("b.OUT") : QStringLiteral("a.OUT")));
    // Questions are not error reports.
    EXPECT_TRUE(b.read(QStringLiteral("MIRANTEX.ERR")).isEmpty());
}

// Cancel is the only answer that sets ierror and keeps the earlier disk log.
INSTANTIATE_TEST_SUITE_P(Answers, DiskLogOverwrite,
                         ::testing::Values(OverwriteCase{"Yes", false, "new\r\n", false},
                                           OverwriteCase{"No", false, "old\r\nnew\r\n", false},
                                           OverwriteCase{"Cancel", true, "old\r\n", true}));

TEST(DiskLog, NewFileOpensWithoutQuestionFromUserDataDirectory)
{
    TestBench b;
    Context& c = b.c();
    // The folder must exist before paths.userData names it, since the dialog starts there and
    // proposes untitled.out in it.
    QDir(b.dir.path()).mkdir(QStringLiteral("UserData"));
    c.paths.userData = b.path(QStringLiteral("UserData"));
    IOOpenOUTFile(c);  // the dialog's proposed name is taken
    ASSERT_FALSE(c.ierror);
    // A single prompt, the file dialog: the proposed file does not exist, so no overwrite question
    // follows.
    ASSERT_EQ(b.ui().prompts.size(), 1);
    EXPECT_EQ(b.ui().prompts[0].kind, QStringLiteral("file"));
    EXPECT_EQ(b.ui().prompts[0].title, QStringLiteral("Open File To Output Rozer Data To"));
    EXPECT_EQ(c.log.diskLogPath, b.path(QStringLiteral("UserData/untitled.out")));
    IOWriteLog(c, QStringLiteral("line"));
    IOCloseOUTFile(c);  // what is pending when the disk log closes still goes into it
    EXPECT_FALSE(c.log.diskLogOpen);
    // Each logged line is ended with CR LF, so "line" reaches the file as "line\r\n".
    EXPECT_EQ(readFile(c.log.diskLogPath), QByteArray("line\r\n"));
    // After the close, writing and flushing leave the file as it was: the log no longer reaches
    // the disk.
    IOWriteLog(c, QStringLiteral("after"));
    IODumpLog(c);
    EXPECT_EQ(readFile(c.log.diskLogPath), QByteArray("line\r\n"));
}

TEST(DiskLog, CancelledDialogSetsErrorSilently)
{
    TestBench b;
    Context& c = b.c();
    // "Cancel" answers the file dialog itself, not an overwrite question.
    b.ui().queue(QStringLiteral("Cancel"));
    IOOpenOUTFile(c);
    EXPECT_TRUE(c.ierror);
    EXPECT_FALSE(c.log.diskLogOpen);
    ASSERT_EQ(b.ui().prompts.size(), 1);  // the dialog only, no message
    EXPECT_EQ(b.ui().prompts[0].kind, QStringLiteral("file"));
}

// One file name typed into the dialog for one mode and extension, and the verdict expected. In
// these rows mode 0 outputs, mode 1 saves and mode 2 reads.
struct FileNameCase {
    int mode;
    // Extension the name must carry.
    const char* ext;
    const char* answer;        // relative to the user data directory
    const char* message;       // expected warning, or "" for success
    const char* title;         // dialog title
};

class FileName : public ::testing::TestWithParam<FileNameCase> {};

TEST_P(FileName, Rules)
{
    const FileNameCase& k = GetParam();
    TestBench b;
    Context& c = b.c();
    // The only file that exists beforehand, for the mode 2 row that must find it.
    b.write(QStringLiteral("exists.DAT"), "x");
    b.ui().queue(QString::fromLatin1(k.answer));
    QString name;
    IOGetFileName(c, k.mode, QString::fromLatin1(k.ext), name);
    EXPECT_EQ(b.ui().prompts[0].title, QString::fromLatin1(k.title));
    const QString msg = QString::fromLatin1(k.message);
    // An empty message means the name is accepted: it comes back as a full path and no box
    // follows. Otherwise the name is cleared, ierror is set, and only the start of the last box is
    // compared.
    if (msg.isEmpty()) {
        EXPECT_FALSE(c.ierror);
        EXPECT_EQ(name, b.path(QString::fromLatin1(k.answer)));
        EXPECT_EQ(b.ui().prompts.size(), 1);
    } else {
        EXPECT_TRUE(c.ierror);
        EXPECT_TRUE(name.isEmpty());
        EXPECT_TRUE(b.ui().lastText().startsWith(msg)) << b.ui().lastText().toStdString();
    }
}

// Traced: "x.out" passes for OUT, so the extension test ignores case. "x.txt" and "x" fail it.
// Mode 2 needs an existing file, so "x.out" fails there. Mode 1 needs an existing folder, so
// "no/dir/x.dat" fails. The '|' in "a|b.pcc" makes the name invalid.
INSTANTIATE_TEST_SUITE_P(
    Modes, FileName,
    ::testing::Values(
        FileNameCase{0, "OUT", "x.out", "", "Open File To Output Rozer Data To"},
        FileNameCase{0, "OUT", "x.txt", "Missing or wrong .OUT extension in data file name",
                     "Open File To Output Rozer Data To"},
        FileNameCase{0, "OUT", "x", "Missing or wrong .OUT extension in data file name",
                     "Open File To Output Rozer Data To"},
        FileNameCase{2, "OUT", "x.out", "File not found: ", "Open File To Input Rozer Data From"},
        FileNameCase{2, "DAT", "exists.DAT", "", "Open File To Read ASCII Data From"},
        FileNameCase{1, "DAT", "no/dir/x.dat", "Path not found: ", "Open File To Save ASCII Data To"},
        FileNameCase{0, "PCC", "a|b.pcc", "Invalid file name ", "Open File To Output Rozer Column Condition To"},
        FileNameCase{1, "XLS", "sheet.xls", "", "Open File To Output Excel Data To"}));

// The dialog request one mode and extension must produce.
struct DialogCase {
    int mode;
    const char* ext;
    // Pairs of description and pattern, each part closed by '|', with an "All Files" pair last.
    const char* filter;
    // Name the dialog proposes; empty when it proposes none.
    const char* proposed;
};

class FileDialogSetUp : public ::testing::TestWithParam<DialogCase> {};

// The dialog is cancelled, so the test looks only at the request handed to it. The folder comes
// from the UserDataDirectory setting; "data" is never created.
TEST_P(FileDialogSetUp, FilterDefaultNameAndFolder)
{
    const DialogCase& k = GetParam();
    TestBench b;
    b.c().settings.UserDataDirectory = b.path(QStringLiteral("data"));
    // Cancelling keeps the test from choosing or creating any file.
    b.ui().queue(QStringLiteral("Cancel"));
    QString name;
    IOGetFileName(b.c(), k.mode, QString::fromLatin1(k.ext), name);
    const FileDialogRequest& r = b.ui().lastFileRequest;
    EXPECT_EQ(r.mode, k.mode);
    EXPECT_EQ(r.filter, QString::fromLatin1(k.filter));
    EXPECT_EQ(r.fileName, QString::fromLatin1(k.proposed));
    EXPECT_EQ(r.defaultExtension, QString::fromLatin1(k.ext));
    EXPECT_EQ(r.directory, b.path(QStringLiteral("data")));
    EXPECT_TRUE(b.c().ierror);  // cancelled
    EXPECT_EQ(b.ui().prompts.size(), 1);
}

// The proposed name is "untitled." plus the extension in lower case. Reading a PCC file (mode 2)
// is the one row that proposes no name, while reading OUT still proposes untitled.out.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FileDialogSetUp,
    ::testing::Values(DialogCase{0, "OUT", "Rozer Output Files (*.OUT)|*.OUT|All Files (*.*)|*.*|", "untitled.out"},
                      DialogCase{2, "OUT", "Rozer Output Files (*.OUT)|*.OUT|All Files (*.*)|*.*|", "untitled.out"},
                      DialogCase{1, "DAT", "ASCII Data Files (*.DAT)|*.DAT|All Files (*.*)|*.*|", "untitled.dat"},
                      DialogCase{0, "PCC", "Rozer Column Condition Files (*.PCC)|*.PCC|All Files (*.*)|*.*|",
                                 "untitled.pcc"},
                      DialogCase{2, "PCC", "Rozer Column Condition Files (*.PCC)|*.PCC|All Files (*.*)|*.*|", ""},
                      DialogCase{1, "XLS", "Excel Files (*.XLS)|*.XLS|All Files (*.*)|*.*|", "untitled.xls"}));

// The overwrite mode names the file and leaves it in place: the caller
// replaces it once the new one is whole.
TEST(FileName, OverwriteModeKeepsTheExistingFileForTheCaller)
{
    TestBench b;
    // The file exists before the dialog names it.
    b.write(QStringLiteral("exists.DAT"), "x");
    b.ui().queue(QStringLiteral("exists.DAT"));
    QString name;
    // Mode 1 with an existing file: accepted without an overwrite question.
    IOGetFileName(b.c(), 1, QStringLiteral("DAT"), name);
    EXPECT_FALSE(b.c().ierror);
    EXPECT_EQ(name, b.path(QStringLiteral("exists.DAT")));
    // The file is neither removed nor truncated; its content is still "x".
    EXPECT_EQ(b.read(QStringLiteral("exists.DAT")), QByteArray("x"));
}

TEST(DiskLog, TypedCharactersAndEnter)
{
    TestBench b;
    Context& c = b.c();
    IOSendLog(c, 'x');  // no disk log: nothing happens
    EXPECT_FALSE(c.ierror);
    b.ui().queue(b.path(QStringLiteral("t.OUT")));
    IOOpenOUTFile(c);
    // Typed characters go straight to the file; the read below comes without any IODumpLog.
    IOSendLog(c, 'a');
    // Code 13 is written as CR LF.
    IOSendLog(c, 13);
    IOSendLog(c, 0xe9);  // é, in the local encoding
    // Expected bytes: 'a', then CR LF for 13, then é in the local 8-bit encoding, so the last part
    // depends on the locale.
    EXPECT_EQ(b.read(QStringLiteral("t.OUT")), QByteArray("a\r\n") + QString(QChar(0xe9)).toLocal8Bit());
}

TEST(DiskLog, WriteFailureIsReportedOnceAndClosesTheDiskLog)
{
    // Opening /dev/full succeeds, but every write to it fails for lack of space, which makes the
    // flush fail.
    if (!QFileInfo::exists(QStringLiteral("/dev/full"))) GTEST_SKIP() << "no /dev/full";
    TestBench b;
    Context& c = b.c();
    // The disk log is set up by hand instead of through the dialog. The file, the open flag and
    // the path are set together so that they agree.
    auto f = std::make_unique<QFile>(QStringLiteral("/dev/full"));
    ASSERT_TRUE(f->open(QIODevice::WriteOnly | QIODevice::Append));
    c.log.diskFile = std::move(f);
    c.log.diskLogOpen = true;
    c.log.diskLogPath = QStringLiteral("/dev/full");
    // It starts true, so the check below passes only if diskLogChanged was emitted with false.
    bool notified = true;
    QObject::connect(&c, &Context::diskLogChanged, [&](bool open) { notified = open; });
    IOWriteLog(c, QStringLiteral("one"));
    IODumpLog(c);
    EXPECT_TRUE(c.ierror);
    EXPECT_FALSE(c.log.diskLogOpen);
    EXPECT_FALSE(notified);
    // Exactly one box: the Critical report from the failed flush.
    ASSERT_EQ(b.ui().prompts.size(), 1);
    EXPECT_EQ(b.ui().prompts[0].title, QStringLiteral("IODumpLog"));
    EXPECT_EQ(b.ui().prompts[0].style, Mb::Critical);
    // The window still got the text; later flushes do not report again.
    EXPECT_TRUE(c.log.view->text().contains(QStringLiteral("one")));
    IOWriteLog(c, QStringLiteral("two"));
    IODumpLog(c);
    EXPECT_EQ(b.ui().prompts.size(), 1);
    // The failure is also appended to MIRANTEX.ERR under the procedure that met it.
    EXPECT_TRUE(b.read(QStringLiteral("MIRANTEX.ERR")).contains(", Procedure: IODumpLog"));
}

TEST(DiskLog, DebugModeOpensProgramNameOutEmpty)
{
    TestBench b;
    Context& c = b.c();
    // Left from an earlier run, to show that debug mode starts the file empty.
    b.write(QStringLiteral("telvoran.OUT"), "from an earlier run\r\n");
    // Puts the program's files in the bench folder so that InitFiles can find them under the
    // program path given next.
    CopyProgramFiles(b.dir.path());
    InitFiles(c, b.path(QStringLiteral("telvoran")));
    ASSERT_FALSE(c.ierror);
    c.settings.DebugMode = true;
    // With DebugMode set, InitData opens <program>.OUT itself, truncated, without a dialog.
    InitData(c);
    ASSERT_FALSE(c.ierror);
    EXPECT_TRUE(c.flags.debugMode);
    EXPECT_TRUE(c.log.diskLogOpen);
    EXPECT_EQ(c.log.diskLogPath, b.path(QStringLiteral("telvoran.OUT")));
    EXPECT_EQ(b.ui().prompts.size(), 0);  // no dialog
    IODumpLog(c);
    const QByteArray out = b.read(QStringLiteral("telvoran.OUT"));
    EXPECT_FALSE(out.contains("earlier run"));
    EXPECT_TRUE(out.contains("Telvoran (Motion and Counter Control), version 6.09\r\n"));
    // The debug echo goes into the same disk log after the version line.
    EXPECT_TRUE(out.contains("Motors Configuration Information:"));  // the debug echo of the files
}

TEST(ViewLog, NoDiskLogInThisRun)
{
    TestBench b;
    // No disk log has been opened in this run.
    IOViewLog(b.c());
    EXPECT_TRUE(b.c().ierror);
    ASSERT_EQ(b.ui().prompts.size(), 1);
    EXPECT_EQ(b.ui().prompts[0].text, QStringLiteral("There is no current disk log file"));
    EXPECT_EQ(b.ui().prompts[0].style, Mb::Exclamation);
    EXPECT_EQ(b.ui().prompts[0].title, QStringLiteral("IOViewLog"));
    // The error file line carries program, error text and procedure, separated by commas.
    EXPECT_TRUE(b.read(QStringLiteral("MIRANTEX.ERR"))
                    .contains(", Program: telvoran, Error: There is no current disk log file, Procedure: IOViewLog"));
}

TEST(ViewLog, StartsTheViewerWithTheCopyAsItsOnlyArgument)
{
    TestBench b;
    Context& c = b.c();
    // A viewer that records its arguments, one per line.
    b.write(QStringLiteral("viewer"), "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n");
    QFile::setPermissions(b.path(QStringLiteral("viewer")), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                 QFileDevice::ExeOwner);
    c.settings.FileViewer = b.path(QStringLiteral("viewer"));
    // The space in "My Data" shows that the copy's path reaches the viewer as one argument.
    QDir(b.dir.path()).mkdir(QStringLiteral("My Data"));
    c.paths.userData = b.path(QStringLiteral("My Data"));
    b.ui().queue(b.path(QStringLiteral("run.OUT")));
    IOOpenOUTFile(c);
    ASSERT_FALSE(c.ierror);
    // Left pending: IOViewLog must flush it before the copy is made, as the copy's content shows.
    IOWriteLog(c, QStringLiteral("logged before viewing"));
    IOViewLog(c);
    ASSERT_FALSE(c.ierror) << b.ui().lastText().toStdString();
    // The copy is temp.out in the user data folder, not the disk log itself.
    const QString copy = b.path(QStringLiteral("My Data/temp.out"));
    EXPECT_EQ(readFile(copy), QByteArray("logged before viewing\r\n"));
    // The viewer runs on its own, so the test waits up to ten seconds for its arguments file to
    // appear.
    QElapsedTimer t;
    t.start();
    while (!QFileInfo::exists(b.path(QStringLiteral("viewer.args"))) && t.elapsed() < 10000) QThread::msleep(20);
    // Gives the shell's redirection time to finish writing the file once it exists.
    QThread::msleep(50);
    // Exactly one line: the copy's path.
    EXPECT_EQ(b.read(QStringLiteral("viewer.args")), (copy + QLatin1Char('\n')).toLocal8Bit());
    // The disk log is open again and appends.
    EXPECT_TRUE(c.log.diskLogOpen);
    IOWriteLog(c, QStringLiteral("after"));
    IODumpLog(c);
    // The first line was flushed before the copy, so it appears once; "after" follows it.
    EXPECT_EQ(b.read(QStringLiteral("run.OUT")), QByteArray("logged before viewing\r\nafter\r\n"));
}

TEST(ViewLog, BadViewerIsReportedWithItsName)
{
    TestBench b;
    Context& c = b.c();
    // The whole setting must be taken as one program name. Given to a shell, the part after ';'
    // would create the file "injected".
    c.settings.FileViewer = QStringLiteral("no-such-viewer; touch ") + b.path(QStringLiteral("injected"));
    b.ui().queue(b.path(QStringLiteral("run.OUT")));
    IOOpenOUTFile(c);
    IOViewLog(c);
    EXPECT_TRUE(c.ierror);
    const auto& p = b.ui().prompts.last();
    EXPECT_EQ(p.title, QStringLiteral("IOViewLog"));
    EXPECT_EQ(p.style, Mb::Critical);
    // The box ends by naming the viewer setting exactly as written.
    EXPECT_TRUE(p.text.endsWith(QStringLiteral("\nMake sure that the file viewer executable ") + c.settings.FileViewer +
                                QStringLiteral(", is correctly specified.")))
        << p.text.toStdString();
    // Leaves time for any stray process to run before checking for the file.
    QThread::msleep(100);
    EXPECT_FALSE(QFileInfo::exists(b.path(QStringLiteral("injected"))));  // never given to a shell
}

TEST(ViewLog, DefaultViewerFallsBackToDesktopOpener)
{
    // The fallback applies only when no NOTEPAD.EXE is found on the search path.
    if (!QStandardPaths::findExecutable(QStringLiteral("NOTEPAD.EXE")).isEmpty()) GTEST_SKIP() << "a NOTEPAD.EXE exists";
    // NOTEPAD.EXE maps to the desktop opener found on the path; case and surrounding spaces do not
    // matter.
    EXPECT_EQ(IOFindViewer(QStringLiteral("NOTEPAD.EXE")), QStandardPaths::findExecutable(QStringLiteral("xdg-open")));
    EXPECT_EQ(IOFindViewer(QStringLiteral(" notepad.exe ")), QStandardPaths::findExecutable(QStringLiteral("xdg-open")));
    // Another name that cannot be found gives an empty result, with no fallback.
    EXPECT_TRUE(IOFindViewer(QStringLiteral("WORDPAD.EXE")).isEmpty());
    // A name that can be found resolves to its own executable.
    EXPECT_EQ(IOFindViewer(QStringLiteral("sh")), QStandardPaths::findExecutable(QStringLiteral("sh")));
}

}  // namespace

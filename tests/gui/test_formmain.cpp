// The main window: menus, About, the Edit commands, typing into the log with
// a disk log open, printing to PDF, the font dialog, help, start-up and exit.
#include "TestSupport.h"
#include "realtime/PeriodicTimer.h"
#include "shell/CodeINIT.h"
#include "shell/CodeIO.h"
#include "shell/CodeRESULTS.h"
#include "shell/FormHELP.h"
#include "shell/FormMAIN.h"
#include "shell/UiWidgets.h"
#include "shell/UiWindows.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QTextBlock>
#include <QTimer>
#include <gtest/gtest.h>

namespace {
// One command of the menu bar: its menu title, its caption and whether it is enabled and
// checkable.
struct MenuCase {
    const char* menu;
    const char* caption;  // with its '&'
    bool enabled;
    bool checkable;
};

// The rows follow the menu bar's order with separators left out, so the index of each row matches
// the list built by the test.
const MenuCase kMenus[] = {
    {"&File", "&Faraday Cup Stage Position", true, false},
    {"&File", "Pre&flight Script...", true, false},
    {"&File", "&Print Log", true, false},
    {"&File", "Print &Setup", true, false},
    {"&File", "E&xit", true, false},
    {"&Edit", "Cu&t", true, false},
    {"&Edit", "&Copy", true, false},
    {"&Edit", "&Paste", true, false},
    {"&Edit", "Select &All", true, false},
    {"&Edit", "C&lear All", true, false},
    {"&Modes", "&Cycle Counters", true, true},
    {"&Modes", "Move &To Off Peaks", true, true},
    {"&Modes", "Measure &Off Peaks", true, true},
    {"&Modes", "Measure &Faraday", true, true},
    {"&Modes", "Measure &Absorbed", true, true},
    {"&Modes", "&Use Stage Traverse", true, true},
    {"&Modes", "&Use Time Stamp", true, true},
    {"&Xray", "&Xray Database", true, false},
    {"&Xray", "&Spectrometer Table", true, false},
    {"&Xray", "&Emission Table", true, false},
    {"&Xray", "E&dge Table", true, false},
    {"&Xray", "&Fluorescent Yield Table", true, false},
    {"&Xray", "&MAC Table", true, false},
    {"&Output", "Log Window &Font", true, false},
    {"&Output", "&Debug Mode", true, true},
    {"&Output", "E&xtended Format", true, true},
    {"&Output", "&Save To Disk Log", true, true},
    {"&Output", "&View Disk Log", true, false},
    {"&Output", "Save &Results To CSV File", true, true},
    {"&Output", "&Plot Count Data (Selected in Log Window)", true, false},
    {"&Output", "L&ist Spectrometer Setup", true, false},
    {"&Output", "&Open Link To Excel", true, false},
    {"&Output", "&Close Link To Excel", true, false},
    {"&Window", "&Ratemeter", true, false},
    {"&Window", "&Count Acquisition", true, false},
    {"&Help", "&About TELVORAN", true, false},
    {"&Help", "&Help on TELVORAN", true, false},
};

// Separators are dropped so that the commands line up one for one with kMenus.
QList<QAction*> commandsOf(QMenu* m)
{
    QList<QAction*> out;
    for (QAction* a : m->actions())
        if (!a->isSeparator()) out << a;
    return out;
}

// Sends a key press and its release straight to the widget. sendEvent delivers synchronously, so
// the effect is in place when press returns. The text argument is the character typed.
void press(QWidget* w, int key, const QString& text, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent down(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(w, &down);
    QKeyEvent up(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(w, &up);
}

// Page objects of a PDF file ("/Type /Page", not "/Type /Pages").
int pdfPages(const QByteArray& pdf)
{
    // fromLatin1 maps each byte to one character, so binary PDF streams always convert. The
    // lookahead skips the "/Pages" tree nodes.
    return int(QString::fromLatin1(pdf).count(QRegularExpression(QStringLiteral("/Type\\s*/Page(?!s)"))));
}

// Creates the folder on each call, so any test can write its files first; mkpath also succeeds
// when the folder is already there.
QString outDir()
{
    const QString d = QStringLiteral(TELVORAN_BINARY_DIR "/test-output");
    QDir().mkpath(d);
    return d;
}

TEST(FormMAIN, EveryMenuCommandWithItsCaption)
{
    TestBench b;
    FormMAIN w(b.c());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Telvoran (Motion and Counter Control)"));
    QStringList menus;
    QList<QAction*> all;
    // Collects the top-level titles and the commands of each menu, left to right, into one list.
    for (QAction* top : w.menuBar()->actions()) {
        menus << top->text();
        for (QAction* a : commandsOf(top->menu())) all << a;
    }
    EXPECT_EQ(menus, QStringList({"&File", "&Edit", "&Modes", "&Xray", "&Output", "&Window", "&Help"}));
    // The counts must match before the list is indexed against kMenus.
    ASSERT_EQ(all.size(), int(std::size(kMenus)));
    for (int i = 0; i < all.size(); ++i) {
        const MenuCase& k = kMenus[i];
        EXPECT_EQ(all[i]->text(), QString::fromLatin1(k.caption));
        EXPECT_EQ(all[i]->isEnabled(), k.enabled) << k.caption;
        EXPECT_EQ(all[i]->isCheckable(), k.checkable) << k.caption;
        // A command's parent is the QMenu it sits in, so its title gives the menu, checked against
        // kMenus.
        EXPECT_EQ(qobject_cast<QMenu*>(all[i]->parent())->title(), QString::fromLatin1(k.menu)) << k.caption;
    }
}

TEST(FormMAIN, AboutBox)
{
    TestBench b;
    FormMAIN w(b.c());
    w.action(QStringLiteral("About TELVORAN"))->trigger();
    ASSERT_EQ(b.ui().prompts.size(), 1);
    // Exactly one prompt is shown, whose text has two lines, and no error file is written.
    EXPECT_EQ(b.ui().prompts[0].text, QStringLiteral("Program Telvoran v. 6.09\n32 Bit for Windows NT"));
    EXPECT_TRUE(b.read(QStringLiteral("MIRANTEX.ERR")).isEmpty());
}

TEST(FormMAIN, ModesAndOutputChecksReachTheContext)
{
    TestBench b;
    Context& c = b.c();
    FormMAIN w(c);
    // Each trigger toggles a checkable command. Measure Faraday was on, so one trigger turns it
    // off, while the other three go from off to on.
    w.action(QStringLiteral("Cycle Counters"))->trigger();
    w.action(QStringLiteral("Measure Faraday"))->trigger();
    w.action(QStringLiteral("Debug Mode"))->trigger();
    w.action(QStringLiteral("Extended Format"))->trigger();
    EXPECT_TRUE(c.modes.cycleCounters);
    EXPECT_FALSE(c.modes.measureFaraday);
    EXPECT_TRUE(c.flags.debugMode);
    EXPECT_TRUE(c.flags.extendedFormat);
    // Save To Disk Log opens one (check mark on), and closes it again.
    b.ui().queue(b.path(QStringLiteral("m.OUT")));
    w.action(QStringLiteral("Save To Disk Log"))->trigger();
    EXPECT_TRUE(c.log.diskLogOpen);
    EXPECT_TRUE(w.action(QStringLiteral("Save To Disk Log"))->isChecked());
    w.action(QStringLiteral("Save To Disk Log"))->trigger();
    EXPECT_FALSE(c.log.diskLogOpen);
    EXPECT_FALSE(w.action(QStringLiteral("Save To Disk Log"))->isChecked());
    // A cancelled dialog leaves the check mark off.
    b.ui().queue(QStringLiteral("Cancel"));
    w.action(QStringLiteral("Save To Disk Log"))->trigger();
    EXPECT_FALSE(w.action(QStringLiteral("Save To Disk Log"))->isChecked());
}

// Save Results To CSV File asks for a file and starts it (check mark on);
// chosen again, it ends the file (check mark off).
TEST(FormMAIN, SaveResultsToCsvFile)
{
    TestBench b;
    Context& c = b.c();
    FormMAIN w(c);
    QAction* a = w.action(QStringLiteral("Save Results To CSV File"));
    // The queued path answers the file prompt, so one prompt with this title is shown.
    b.ui().queue(b.path(QStringLiteral("run.csv")));
    a->trigger();
    ASSERT_EQ(b.ui().prompts.size(), 1);
    EXPECT_EQ(b.ui().prompts[0].title, QStringLiteral("Open File To Output Results To"));
    EXPECT_TRUE(ResultsIsOpen(c));
    EXPECT_TRUE(a->isChecked());
    // One result row is written. The header joins the name and unit as "Beam [nA]" after Kind and
    // Time, with CRLF line ends.
    ResultsWrite(c, QStringLiteral("count"), {{QStringLiteral("Beam"), QStringLiteral("nA")}}, {20.0});
    a->trigger();
    EXPECT_FALSE(ResultsIsOpen(c));
    EXPECT_FALSE(a->isChecked());
    EXPECT_TRUE(b.read(QStringLiteral("run.csv")).startsWith("Kind,Time,Beam [nA]\r\ncount,"));
    // A cancelled dialog leaves the check mark off.
    b.ui().queue(QStringLiteral("Cancel"));
    a->trigger();
    EXPECT_FALSE(a->isChecked());
}

TEST(FormMAIN, EditCommands)
{
    TestBench b;
    Context& c = b.c();
    FormMAIN w(c);
    QPlainTextEdit* log = w.logBox();
    IOWriteLog(c, QStringLiteral("alpha"));
    IOWriteLog(c, QStringLiteral("beta"));
    IODumpLog(c);
    QClipboard* cb = QApplication::clipboard();

    w.action(QStringLiteral("Select All"))->trigger();
    EXPECT_EQ(log->textCursor().selectionStart(), 0);
    // QTextDocument counts a final paragraph separator, so the last selectable position is
    // characterCount() − 1.
    EXPECT_EQ(log->textCursor().selectionEnd(), log->document()->characterCount() - 1);
    w.action(QStringLiteral("Copy"))->trigger();
    // The copy ends in "\n" because the dumped log ends with an empty line after "beta".
    EXPECT_EQ(cb->text(), QStringLiteral("alpha\nbeta\n"));

    // Cut the first line, paste it at the end.
    QTextCursor cur(log->document());
    cur.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    log->setTextCursor(cur);
    w.action(QStringLiteral("Cut"))->trigger();
    EXPECT_EQ(cb->text(), QStringLiteral("alpha\n"));
    EXPECT_EQ(log->toPlainText(), QStringLiteral("beta\n"));
    log->moveCursor(QTextCursor::End);
    w.action(QStringLiteral("Paste"))->trigger();
    EXPECT_EQ(log->toPlainText(), QStringLiteral("beta\nalpha\n"));

    // Clear All empties the window only.
    b.ui().queue(b.path(QStringLiteral("e.OUT")));
    IOOpenOUTFile(c);
    IOWriteLog(c, QStringLiteral("kept"));
    // Clear All leaves the pending text and the disk log untouched. The dump then writes "kept" to
    // both, with CRLF in the file and "\n" in the window.
    w.action(QStringLiteral("Clear All"))->trigger();
    EXPECT_TRUE(log->toPlainText().isEmpty());
    EXPECT_EQ(c.log.pending, QStringLiteral("kept\r\n"));
    EXPECT_TRUE(c.log.diskLogOpen);
    IODumpLog(c);
    EXPECT_EQ(log->toPlainText(), QStringLiteral("kept\n"));
    EXPECT_EQ(b.read(QStringLiteral("e.OUT")), QByteArray("kept\r\n"));
}

TEST(FormMAIN, TypingIntoTheLogGoesToTheDiskLog)
{
    TestBench b;
    Context& c = b.c();
    FormMAIN w(c);
    b.ui().queue(b.path(QStringLiteral("typed.OUT")));
    // With the disk log open, keys typed into the log box are written to typed.OUT.
    IOOpenOUTFile(c);
    ASSERT_TRUE(c.log.diskLogOpen);
    press(w.logBox(), Qt::Key_O, QStringLiteral("o"));
    press(w.logBox(), Qt::Key_K, QStringLiteral("k"));
    // Return carries "\r", which becomes CRLF in the file and a new line in the window.
    press(w.logBox(), Qt::Key_Return, QStringLiteral("\r"));
    press(w.logBox(), Qt::Key_C, QStringLiteral("\x03"), Qt::ControlModifier);  // Copy, not text
    EXPECT_EQ(b.read(QStringLiteral("typed.OUT")), QByteArray("ok\r\n"));
    EXPECT_EQ(w.logBox()->toPlainText(), QStringLiteral("ok\n"));  // and into the window
}

TEST(FormMAIN, PrintLogToPdf)
{
    TestBench b;
    Context& c = b.c();
    FormMAIN w(c);
    // An empty log.
    w.action(QStringLiteral("Print Log"))->trigger();
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.ui().lastText(), QStringLiteral("No text in log window to print"));
    EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("IOPrintLog"));
    EXPECT_EQ(b.ui().prompts.last().style, Mb::Exclamation);

    // 150 lines are enough to need at least two PDF pages.
    for (int i = 1; i <= 150; ++i) IOWriteLog(c, QStringLiteral("Log line %1 of the print test").arg(i));
    const QString all = outDir() + QStringLiteral("/log-all.pdf");
    QFile::remove(all);
    b.ui().queue(all);  // the print dialog without a person names the PDF file
    IOPrintLog(c);
    ASSERT_FALSE(c.ierror) << b.ui().lastText().toStdString();
    QFile f(all);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray pdf = f.readAll();
    EXPECT_TRUE(pdf.startsWith("%PDF"));
    const int pagesAll = pdfPages(pdf);
    EXPECT_GE(pagesAll, 2);

    // With a selection the dialog offers and presets the selection only.
    QTextCursor cur(w.logBox()->document()->findBlockByNumber(3));
    cur.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    w.logBox()->setTextCursor(cur);
    const QString sel = outDir() + QStringLiteral("/log-selection.pdf");
    QFile::remove(sel);
    bool offered = false;
    // The dialog hook records whether a selection was offered and preset as the print range, then
    // sends the output to the selection PDF.
    w.windowsImpl().printDialog = [&](QPrinter& p, bool hasSelection) {
        offered = hasSelection && p.printRange() == QPrinter::Selection;
        p.setOutputFormat(QPrinter::PdfFormat);
        p.setOutputFileName(sel);
        return true;
    };
    IOPrintLog(c);
    EXPECT_FALSE(c.ierror);
    EXPECT_TRUE(offered);
    QFile g(sel);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    EXPECT_EQ(pdfPages(g.readAll()), 1);

    // Cancelling sets the error flag without a message.
    const auto before = b.ui().prompts.size();
    // A hook that returns false acts as a cancelled dialog.
    w.windowsImpl().printDialog = [](QPrinter&, bool) { return false; };
    IOPrintLog(c);
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.ui().prompts.size(), before);
}

TEST(FormMAIN, PrintSetupWithoutAPerson)
{
    TestBench b;
    FormMAIN w(b.c());
    // Without a person, the Print Setup prompt titled IOPrintSetup is shown and answered, leaving
    // no error. A queued "Cancel" then sets ierror.
    w.action(QStringLiteral("Print Setup"))->trigger();
    EXPECT_FALSE(b.c().ierror);
    EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("IOPrintSetup"));
    b.ui().queue(QStringLiteral("Cancel"));
    IOPrintSetup(b.c());
    EXPECT_TRUE(b.c().ierror);
}

TEST(FormMAIN, LogFontAppliesToSelectionAndLaterText)
{
    TestBench b;
    Context& c = b.c();
    FormMAIN w(c);
    IOWriteLog(c, QStringLiteral("first"));
    IODumpLog(c);
    w.action(QStringLiteral("Select All"))->trigger();
    QFont preset;
    // The dialog hook records the font it is handed, then replaces it with 14-point italic,
    // underlined, non-bold DejaVu Serif.
    w.windowsImpl().fontDialog = [&](QFont& f) {
        preset = f;
        f = QFont(QStringLiteral("DejaVu Serif"), 14);
        f.setBold(false);
        f.setItalic(true);
        f.setUnderline(true);
        return true;
    };
    w.action(QStringLiteral("Log Window Font"))->trigger();
    ASSERT_FALSE(c.ierror);
    // The dialog is preset from the current log font: bold 10-point Courier New.
    EXPECT_EQ(preset.family(), QStringLiteral("Courier New"));
    EXPECT_EQ(preset.pointSize(), 10);
    EXPECT_TRUE(preset.bold());
    EXPECT_EQ(c.log.font.name, QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(c.log.font.size, 14);
    EXPECT_FALSE(c.log.font.bold);
    EXPECT_TRUE(c.log.font.italic);
    EXPECT_TRUE(c.log.font.underline);
    // The first line was selected, so its text takes the new font.
    const QTextCharFormat old = w.logBox()->document()->firstBlock().begin().fragment().charFormat();
    EXPECT_TRUE(old.fontItalic());
    EXPECT_EQ(old.fontPointSize(), 14);
    IOWriteLog(c, QStringLiteral("second"));
    IODumpLog(c);
    // Text written after the change also takes the new font.
    const QTextCharFormat later = w.logBox()->document()->findBlockByNumber(1).begin().fragment().charFormat();
    EXPECT_TRUE(later.fontItalic());
    EXPECT_EQ(later.fontFamilies().toStringList().value(0), QStringLiteral("DejaVu Serif"));

    // Cancelled: the error flag, no message, no change.
    w.windowsImpl().fontDialog = [](QFont&) { return false; };
    // The font is copied before the cancelled call so it can be compared afterwards.
    const LogFont kept = c.log.font;
    IOLogFont(c);
    EXPECT_TRUE(c.ierror);
    EXPECT_TRUE(c.log.font == kept);
    EXPECT_TRUE(b.ui().prompts.isEmpty());
}

TEST(FormMAIN, HelpWindowShowsTheShippedHelp)
{
    TestBench b;
    Context& c = b.c();
    FormMAIN w(c);
    // There is no help file in the bench folder, so the command sets ierror with a message naming
    // the path.
    c.paths.helpFile = b.path(QStringLiteral("MIRANTEX.HTML"));
    w.action(QStringLiteral("Help on TELVORAN"))->trigger();
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("IOShowHelp"));
    EXPECT_EQ(b.ui().lastText(), QStringLiteral("Unable to open help file ") + c.paths.helpFile);

    // With the help file from the source tree, the command opens the help window, which shows that
    // file's text.
    c.paths.helpFile = QStringLiteral(TELVORAN_SOURCE_DIR "/data/default/MIRANTEX.HTML");
    w.action(QStringLiteral("Help on TELVORAN"))->trigger();
    ASSERT_FALSE(c.ierror);
    FormHELP* h = w.windowsImpl().helpWindow();
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->isVisible());
    const QString text = h->browser()->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("The main window")));
    EXPECT_TRUE(text.contains(QStringLiteral("Save To Disk Log")));
    h->resize(640, 480);
    h->grab().save(outDir() + QStringLiteral("/help.png"));
}

TEST(FormMAIN, StartupThenExit)
{
    TestBench b;
    Context& c = b.c();
    // The program files are copied into the bench folder, and two INI keys are set before
    // start-up.
    CopyProgramFiles(b.dir.path());
    SetIniKey(b.path(QStringLiteral("MIRANTEX.INI")), QStringLiteral("Software"), QStringLiteral("LogWindowInterval"),
              QStringLiteral("0.25"));
    SetIniKey(b.path(QStringLiteral("MIRANTEX.INI")), QStringLiteral("Faraday"), QStringLiteral("AbsorbedCurrentPresent"),
              QStringLiteral("0"));
    // runStartup may change the current directory, so the directory is restored once the window is
    // gone.
    const QString cwd = QDir::currentPath();
    {
        FormMAIN w(c);
        ASSERT_TRUE(w.runStartup(b.path(QStringLiteral("telvoran"))));
        EXPECT_TRUE(w.isVisible());
        // LogWindowInterval 0.25 gives 0.25 × 1000 = 250 ms. AbsorbedCurrentPresent 0 disables
        // Measure Absorbed and leaves it unchecked, while Measure Faraday is checked.
        EXPECT_EQ(w.logTimer()->interval(), 250);
        EXPECT_TRUE(w.logTimer()->isActive());
        EXPECT_FALSE(w.action(QStringLiteral("Measure Absorbed"))->isEnabled());
        EXPECT_FALSE(w.action(QStringLiteral("Measure Absorbed"))->isChecked());
        EXPECT_TRUE(w.action(QStringLiteral("Measure Faraday"))->isChecked());
        EXPECT_TRUE(w.runStartup(b.path(QStringLiteral("telvoran"))));  // never twice

        for (int i = 1; i <= 6; ++i) IOWriteLog(c, QStringLiteral("Spectrometer %1 at %2").arg(i).arg(20000 + i * 1234));
        IODumpLog(c);
        w.resize(800, 400);
        w.grab().save(outDir() + QStringLiteral("/formmain.png"));

        bool ended = false;
        // Exit emits ended, runs the shutdown, stops the log timer and hides the window.
        QObject::connect(&w, &FormMAIN::ended, [&] { ended = true; });
        w.action(QStringLiteral("Exit"))->trigger();
        EXPECT_TRUE(ended);
        EXPECT_TRUE(w.shutdownRan());
        EXPECT_FALSE(w.logTimer()->isActive());
        EXPECT_FALSE(w.isVisible());
    }
    QDir::setCurrent(cwd);
}

TEST(FormMAIN, HelpContextFromTheHelpFile)
{
    TestBench b;
    // The help INI path is set before the window is built, so the constructor reads FormMAIN=4
    // from the [telvoran] section.
    b.write(QStringLiteral("MIRANHLP.INI"), "[telvoran]\nFormMAIN=4\n");
    b.c().paths.helpIni = b.path(QStringLiteral("MIRANHLP.INI"));
    FormMAIN w(b.c());
    EXPECT_EQ(w.helpContextId(), 4);
}

TEST(WidgetUi, FilterForTheFileDialog)
{
    // The filter string holds label|pattern pairs. Each label is kept with its pattern dropped,
    // the labels are joined with ";;", and the trailing '|' adds no empty entry.
    EXPECT_EQ(WidgetUi::qtFilter(QStringLiteral("Rozer Output Files (*.OUT)|*.OUT|All Files (*.*)|*.*|")),
              QStringLiteral("Rozer Output Files (*.OUT);;All Files (*.*)"));
}

}  // namespace

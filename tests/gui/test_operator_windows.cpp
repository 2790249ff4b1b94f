// The program as a new operator meets it, offscreen, with the windows that
// main.cpp installs on the demonstration instrument: exit during a count or a
// move, a mistyped target, a stray Enter, plotting the log's count lines, a
// stop in the log, where the windows open, and the keys. Pictures go to
// test-output/ in the build directory.
#include "TestSupport.h"
#include "config/CodeMISC.h"
#include "counting/CodeCOUNT.h"
#include "counting/FormCOUNT.h"
#include "counting/FormCOUNTTIM.h"
#include "counting/FormDISPLAY.h"
#include "counting/FormRATE.h"
#include "counting/FormWAVE.h"
#include "counting/UiCountWindows.h"
#include "peaking/FormCALIBRATE.h"
#include "peaking/FormWAVESCAN.h"
#include "peaking/UiCalibrateWindows.h"
#include "peaking/UiPeakWindows.h"
#include "positions/FormSTAGEMAP.h"
#include "positions/UiPositionWindows.h"
#include "motion/CodeMOVE.h"
#include "motion/FormMOVE.h"
#include "motion/UiMotionWindows.h"
#include "realtime/CodeREALTIME.h"
#include "realtime/FormSTATUS.h"
#include "realtime/PositionTimer.h"
#include "shell/CodeEXCEL.h"
#include "shell/CodeIO.h"
#include "shell/FormHELP.h"
#include "shell/FormMAIN.h"
#include "shell/UiPlacement.h"
#include "shell/UiWidgets.h"
#include "shell/UiWindows.h"
#include "counting/CodeWAVE.h"
#include "shell/CodeSCRIPT.h"
#include "xray/CodeXRAY.h"
#include "xray/FormXRAY.h"

#include <QAction>
#include <QChartView>
#include <QApplication>
#include <QChart>
#include <QCheckBox>
#include <QComboBox>
#include <QTextBrowser>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScatterSeries>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTableWidget>
#include <QTest>
#include <QTextBlock>
#include <QThread>
#include <QValueAxis>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

QString outDir()
{
    const QString d = QStringLiteral(TELVORAN_BINARY_DIR "/test-output");
    QDir().mkpath(d);
    return d;
}

// Runs the event loop for a while in real time (the timers tick).
void runFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// The whole program as main.cpp builds it: the motion and count window hooks,
// the main window, and the start-up sequence on the shipped configuration.
struct Program {
    // every: all the window hooks main.cpp installs (peaking, calibration, positions too).
    explicit Program(bool timers = false, bool every = false, const std::function<void(const QString&)>& ini = {})
    {
        cwd = QDir::currentPath();
        CopyProgramFiles(b.dir.path());
        if (ini) ini(b.path(QStringLiteral("MIRANTEX.INI")));
        Context& c = b.c();
        c.setWindows(std::make_shared<MotionWindows>(c));
        count = std::make_shared<CountWindows>(c, c.windowsShared());
        c.setWindows(count);
        if (every) {
            peak = std::make_shared<PeakWindows>(c, c.windowsShared());
            c.setWindows(peak);
            c.setWindows(std::make_shared<CalibrateWindows>(c, c.windowsShared()));
            c.setWindows(std::make_shared<PositionWindows>(c, c.windowsShared()));
        }
        main = std::make_unique<FormMAIN>(c);
        started = main->runStartup(b.path(QStringLiteral("telvoran")));
        if (!timers) RealTimeStopPositionTimer(c);  // ticks by hand
        IODumpLog(c);
        b.ui().prompts.clear();
    }
    ~Program()
    {
        delete FormMOVE::current();
        delete FormXRAY::current();
        delete FormRATE::instance();
        delete FormSTAGEMAP::current();
        main.reset();
        b.c().setWindows(nullptr);
        count.reset();
        QDir::setCurrent(cwd);
    }
    Context& c() { return b.c(); }
    // The help file and help contexts shipped with the program.
    void shippedHelp()
    {
        b.c().paths.helpFile = QStringLiteral(TELVORAN_SOURCE_DIR "/data/default/MIRANTEX.HTML");
        b.c().paths.helpIni = QStringLiteral(TELVORAN_SOURCE_DIR "/data/default/MIRANHLP.INI");
    }
    FormCOUNT* countWindow() const { return count->countWindow(); }
    FormSTATUS* statusWindow() const
    {
        return qobject_cast<FormSTATUS*>(UiVisibleWindow(QStringLiteral("FormSTATUS")));
    }
    void tick(int n = 1)
    {
        for (int i = 0; i < n; ++i) RealTimeTick(c());
    }
    QString log() { return b.logText(); }

    TestBench b;
    std::shared_ptr<CountWindows> count;
    std::shared_ptr<PeakWindows> peak;
    std::unique_ptr<FormMAIN> main;
    bool started = false;
    QString cwd;
};

QRect screenArea() { return QApplication::primaryScreen()->availableGeometry(); }

// Starts a move of X by 40 mm from the move window.
void startMove(Program& p)
{
    p.c().windows().showMoveWindow();
    FormMOVE* m = FormMOVE::current();
    const int X = p.c().model.xMotor;
    m->stageTarget(0)->setText(QString::number(p.c().model.motors[X].position > 50 ? 10 : 90));
    m->goButton()->click();
}

void startCount(Program& p) { p.countWindow()->button(QStringLiteral("Start Count"))->click(); }

struct Activity {
    const char* name;
    void (*start)(Program&);
    bool Flags::*flag;
    const char* question;
    const char* logged;
};

const Activity kActivities[] = {
    {"count", startCount, &Flags::counting,
     "A count acquisition is in progress. Are you sure you want to stop it and exit Telvoran?",
     "Count acquisition stopped on request; motors at Sp1 "},
    {"move", startMove, &Flags::moving, "A move is in progress. Are you sure you want to stop it and exit Telvoran?",
     "Move stopped on request; motors at Sp1 "},
};

}  // namespace

// File > Exit while something runs: asked first; No changes nothing; Yes stops
// the activity and every timer before the shutdown, and nothing reaches the
// closed interface afterwards (no message boxes, nothing in MIRANTEX.ERR).
TEST(OperatorExit, AsksStopsTheActivityAndEveryTimerThenShutsDown)
{
    for (const Activity& a : kActivities) {
        SCOPED_TRACE(a.name);
        Program p(true);  // with the program's own timers
        ASSERT_TRUE(p.started);
        Context& c = p.c();
        a.start(p);
        ASSERT_FALSE(c.ierror) << p.b.ui().lastText().toStdString();
        ASSERT_TRUE(c.flags.*a.flag);
        runFor(150);  // the position timer ticks

        p.b.ui().queue(QStringLiteral("No"));
        p.main->action(QStringLiteral("Exit"))->trigger();
        ASSERT_EQ(p.b.ui().prompts.size(), 1);
        EXPECT_EQ(p.b.ui().prompts[0].text, QString::fromLatin1(a.question));
        EXPECT_EQ(p.b.ui().prompts[0].title, QStringLiteral("Exit Telvoran"));
        EXPECT_FALSE(p.main->shutdownRan());
        EXPECT_TRUE(c.flags.*a.flag);
        EXPECT_TRUE(c.rt.positionTimer->isActive());

        p.b.ui().queue(QStringLiteral("Yes"));
        p.main->action(QStringLiteral("Exit"))->trigger();
        EXPECT_TRUE(p.main->shutdownRan());
        EXPECT_FALSE(c.flags.anyAcquisition());
        EXPECT_FALSE(c.rt.positionTimer->isActive());
        EXPECT_FALSE(p.countWindow()->processTimer()->isActive());
        EXPECT_FALSE(p.main->logTimer()->isActive());
        EXPECT_FALSE(c.flags.beamOn);
        const auto asked = p.b.ui().prompts.size();
        runFor(1500);
        EXPECT_EQ(p.b.ui().prompts.size(), asked) << p.b.ui().lastText().toStdString();
        EXPECT_FALSE(p.b.read(QStringLiteral("MIRANTEX.ERR")).contains("not initialized"));
        EXPECT_TRUE(p.log().contains(QString::fromLatin1(a.logged))) << p.log().toStdString();
    }
}

// A termination signal takes the same way out without the question: the
// activity and every timer stop before the shutdown.
TEST(OperatorExit, TerminationStopsTheActivityWithoutAsking)
{
    for (const Activity& a : kActivities) {
        SCOPED_TRACE(a.name);
        Program p(true);
        ASSERT_TRUE(p.started);
        Context& c = p.c();
        a.start(p);
        ASSERT_TRUE(c.flags.*a.flag);
        runFor(150);
        p.main->terminate();
        WidgetUi::setUnattended(false);  // for the tests after this one
        // A stop asked for inside one of the activity's waits ends on the next try.
        for (int i = 0; i < 50 && !p.main->shutdownRan(); ++i) runFor(20);
        EXPECT_TRUE(p.main->shutdownRan());
        EXPECT_TRUE(p.b.ui().prompts.isEmpty()) << p.b.ui().lastText().toStdString();
        EXPECT_FALSE(c.flags.anyAcquisition());
        EXPECT_FALSE(c.rt.positionTimer->isActive());
        EXPECT_FALSE(c.flags.beamOn);
        EXPECT_TRUE(p.log().contains(QString::fromLatin1(a.logged))) << p.log().toStdString();
    }
}

// The exit question is about what runs when it is answered. A count that ends
// while it is open (the spectrometers then return to their peaks): the Yes
// given to the count does not stop the return move unasked, the move is asked
// about again. A count that ends with nothing after it: Yes exits. A question
// is no error: nothing of it in MIRANTEX.ERR.
TEST(OperatorExit, TheQuestionIsCheckedAgainWhenAnswered)
{
    Program p;
    ASSERT_TRUE(p.started);
    Context& c = p.c();
    ScriptedUi& ui = p.b.ui();
    ui.whileOpen = [&](const ScriptedUi::Prompt&) {
        while (c.flags.counting) p.tick();  // the count ends while the question is open
    };
    c.modes.moveToOffPeaks = true;
    startCount(p);
    p.tick(3);
    ASSERT_TRUE(c.flags.counting);
    ui.queue(QStringList{QStringLiteral("Yes"), QStringLiteral("No")});
    p.main->action(QStringLiteral("Exit"))->trigger();
    ASSERT_EQ(ui.prompts.size(), 2) << ui.lastText().toStdString();
    EXPECT_EQ(ui.prompts[0].text,
              QStringLiteral("A count acquisition is in progress. Are you sure you want to stop it and exit Telvoran?"));
    EXPECT_EQ(ui.prompts[1].text, QStringLiteral("A move is in progress. Are you sure you want to stop it and exit Telvoran?"));
    EXPECT_EQ(ui.prompts[1].title, QStringLiteral("Exit Telvoran"));
    EXPECT_EQ(ui.prompts[1].style, Mb::YesNo + Mb::Question + Mb::DefaultButton2);
    EXPECT_FALSE(p.main->shutdownRan());
    EXPECT_TRUE(c.flags.moving);
    while (c.flags.anyAcquisition()) p.tick();

    c.modes.moveToOffPeaks = false;
    startCount(p);
    p.tick(3);
    ASSERT_TRUE(c.flags.counting);
    ui.prompts.clear();
    ui.queue(QStringLiteral("Yes"));
    p.main->action(QStringLiteral("Exit"))->trigger();
    EXPECT_EQ(ui.prompts.size(), 1);
    EXPECT_TRUE(p.main->shutdownRan());
    EXPECT_FALSE(p.log().contains(QStringLiteral("stopped on request"))) << p.log().toStdString();
    EXPECT_FALSE(p.b.read(QStringLiteral("MIRANTEX.ERR")).contains("in progress"));
    ui.whileOpen = nullptr;
}

// Nothing running: Exit asks nothing.
TEST(OperatorExit, NothingRunningNoQuestion)
{
    Program p;
    ASSERT_TRUE(p.started);
    p.main->action(QStringLiteral("Exit"))->trigger();
    EXPECT_TRUE(p.main->shutdownRan());
    EXPECT_TRUE(p.b.ui().prompts.isEmpty());
}

// A target that is not wholly a number is refused in the move window with a
// message naming it; nothing moves.
TEST(OperatorNumbers, AMistypedTargetInTheMoveWindowMovesNothing)
{
    Program p;
    ASSERT_TRUE(p.started);
    Context& c = p.c();
    c.windows().showMoveWindow();
    FormMOVE* m = FormMOVE::current();
    ASSERT_TRUE(m);
    const int X = c.model.xMotor;
    const float x = c.model.motors[X].position;
    for (const char* typed : {"5l.5", "12abc", "", "1,5", "5 .5"}) {
        SCOPED_TRACE(typed);
        p.b.ui().prompts.clear();
        m->stageTarget(0)->setText(QString::fromLatin1(typed));
        m->goButton()->click();
        EXPECT_FALSE(c.flags.moving);
        ASSERT_EQ(p.b.ui().prompts.size(), 1);
        EXPECT_EQ(p.b.ui().prompts[0].title, QStringLiteral("MoveGetMotorCrystalText"));
        EXPECT_EQ(p.b.ui().prompts[0].style, Mb::Exclamation);
        EXPECT_TRUE(p.b.ui().prompts[0].text.startsWith(QStringLiteral("Target position of motor X: ")));
        p.tick(5);
        EXPECT_EQ(c.model.motors[X].position, x);
    }
    m->stageTarget(0)->setText(QStringLiteral("5l.5"));
    m->goButton()->click();
    m->grab().save(outDir() + QStringLiteral("/formmove-refused.png"));
    // The whole number moves.
    m->stageTarget(0)->setText(QStringLiteral("51.5"));
    m->goButton()->click();
    EXPECT_TRUE(c.flags.moving);
    while (c.flags.moving) p.tick();
    EXPECT_NEAR(c.model.motors[X].position, 51.5f, 0.001f);
}

// The count times window refuses a count time that is not a number and stays open.
TEST(OperatorNumbers, CountTimesMustBeNumbers)
{
    Program p;
    ASSERT_TRUE(p.started);
    FormCOUNT* w = p.countWindow();
    w->button(QStringLiteral("Count Times"))->click();
    FormCOUNTTIM* t = w->countTimesWindow();
    ASSERT_TRUE(t);
    const float before = p.c().settings.OnPeakCountTime;
    t->onPeak->setText(QStringLiteral("2O"));  // letter O
    t->ok->click();
    EXPECT_TRUE(t->isVisible());
    EXPECT_EQ(p.b.ui().lastText(), QStringLiteral("On Peak Time: \"2O\" is not a number"));
    EXPECT_EQ(p.c().settings.OnPeakCountTime, before);
    t->onPeak->setText(QStringLiteral("20"));
    t->ok->click();
    EXPECT_FALSE(t->isVisible());
    EXPECT_EQ(p.c().settings.OnPeakCountTime, 20.0f);
}

// Changing a spectrometer's crystal in the move window: the element and line's
// target follows the new crystal, or is cleared when the line is out of its reach.
TEST(OperatorMoveWindow, TheTargetFollowsTheCrystal)
{
    Program p;
    ASSERT_TRUE(p.started);
    p.c().windows().showMoveWindow();
    FormMOVE* m = FormMOVE::current();
    ASSERT_TRUE(m);
    QComboBox* crystal = m->crystalList(1);  // Sp2: LIF, PET
    crystal->setCurrentIndex(crystal->findText(QStringLiteral("LIF")));
    m->elementCombo(1)->setEditText(QStringLiteral("Ni"));
    m->xrayCombo(1)->setEditText(QStringLiteral("ka"));
    const QString onLif = m->specTarget(1)->text();
    ASSERT_FALSE(onLif.isEmpty());
    crystal->setCurrentIndex(crystal->findText(QStringLiteral("PET")));
    emit crystal->activated(crystal->currentIndex());
    EXPECT_TRUE(m->specTarget(1)->text().isEmpty()) << m->specTarget(1)->text().toStdString();  // Ni ka is out of PET's reach
    m->xrayCombo(1)->setEditText(QString());
    m->elementCombo(1)->setEditText(QStringLiteral("Ti"));
    m->xrayCombo(1)->setEditText(QStringLiteral("ka"));
    const QString tiOnPet = m->specTarget(1)->text();
    crystal->setCurrentIndex(crystal->findText(QStringLiteral("LIF")));
    emit crystal->activated(crystal->currentIndex());
    EXPECT_FALSE(m->specTarget(1)->text().isEmpty());
    EXPECT_NE(m->specTarget(1)->text(), tiOnPet);
    // An empty target is refused on "Go": the old crystal's position is never used.
    crystal->setCurrentIndex(crystal->findText(QStringLiteral("PET")));
    m->specTarget(1)->clear();
    m->goButton()->click();
    EXPECT_FALSE(p.c().flags.moving);
    EXPECT_EQ(p.b.ui().lastText(), QStringLiteral("Target position of motor Sp2: \"\" is not a number"));
}

// A stray Enter starts nothing: no button that starts a count or a move is a
// default button, and Enter on the focused Start Count button or in a target
// text does nothing.
TEST(OperatorKeys, EnterStartsNothing)
{
    Program p;
    ASSERT_TRUE(p.started);
    Context& c = p.c();
    FormCOUNT* w = p.countWindow();
    for (QPushButton* b : w->findChildren<QPushButton*>()) {
        EXPECT_FALSE(b->isDefault()) << b->text().toStdString();
        EXPECT_FALSE(b->autoDefault()) << b->text().toStdString();
    }
    QPushButton* start = w->button(QStringLiteral("Start Count"));
    start->setFocus();
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(start, Qt::Key(key));
        QTest::keyClick(w, Qt::Key(key));
    }
    EXPECT_FALSE(c.flags.counting);

    c.windows().showMoveWindow();
    FormMOVE* m = FormMOVE::current();
    ASSERT_TRUE(m);
    for (QPushButton* b : m->findChildren<QPushButton*>()) {
        EXPECT_FALSE(b->isDefault()) << b->text().toStdString();
        EXPECT_FALSE(b->autoDefault()) << b->text().toStdString();
    }
    m->stageTarget(0)->setText(QStringLiteral("51.5"));
    m->stageTarget(0)->setFocus();
    QTest::keyClick(m->stageTarget(0), Qt::Key_Return);
    QTest::keyClick(m->goButton(), Qt::Key_Return);
    EXPECT_FALSE(c.flags.moving);
    EXPECT_TRUE(m->isVisible());
}

// The keys: F5 starts a count (and a move in the move window), Ctrl+M opens
// the move window, Escape stops, F1 opens the help at the window's section.
TEST(OperatorKeys, ShortcutsAndHelp)
{
    Program p;
    ASSERT_TRUE(p.started);
    Context& c = p.c();
    p.shippedHelp();
    FormCOUNT* w = p.countWindow();
    auto key = [](QWidget* window, QKeySequence k) {
        window->activateWindow();
        QApplication::setActiveWindow(window);
        QTest::keySequence(window, k);
    };
    key(w, QKeySequence(Qt::CTRL | Qt::Key_M));
    ASSERT_TRUE(FormMOVE::current());
    EXPECT_TRUE(FormMOVE::current()->isVisible());
    FormMOVE::current()->close();
    QApplication::processEvents();

    key(w, QKeySequence(Qt::Key_F5));
    EXPECT_TRUE(c.flags.counting);
    EXPECT_TRUE(w->button(QStringLiteral("Start Count"))->toolTip().contains(QStringLiteral("F5")));
    key(w, QKeySequence(Qt::Key_Escape));
    EXPECT_TRUE(c.flags.stopRequest);
    p.tick();
    EXPECT_FALSE(c.flags.counting);

    // F1: the help at the count window's section (FormCOUNT=2).
    EXPECT_EQ(w->property("HelpContextID").toInt(), 2);
    key(w, QKeySequence(Qt::Key_F1));
    FormHELP* h = p.main->windowsImpl().helpWindow();
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->isVisible());
    EXPECT_TRUE(h->browser()->toPlainText().contains(QStringLiteral("Count Acquisition")));
    EXPECT_TRUE(screenArea().contains(h->frameGeometry())) << "help window off the screen";

    // Every window with a help key knows its own section.
    startMove(p);
    FormMOVE* m = FormMOVE::current();
    EXPECT_EQ(m->property("HelpContextID").toInt(), 3);
    EXPECT_TRUE(m->findChild<QShortcut*>(QStringLiteral("KeyHelp")));
    while (c.flags.moving) p.tick();
    m->stageTarget(0)->setText(QStringLiteral("33"));
    key(m, QKeySequence(Qt::Key_F5));
    EXPECT_TRUE(c.flags.moving);
    FormSTATUS* s = p.statusWindow();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->property("HelpContextID").toInt(), 5);
}

// F1 in a modal window (PHA Parameters): the help opens beside it and in
// front of it, and takes the operator's keys while the modal window stays open.
TEST(OperatorKeys, HelpFromAModalWindowIsUsableBesideIt)
{
    Program p;
    ASSERT_TRUE(p.started);
    p.shippedHelp();
    p.countWindow()->button(QStringLiteral("PHA"))->click();
    QWidget* pha = QApplication::activeModalWidget();
    ASSERT_TRUE(pha);
    ASSERT_EQ(pha->objectName(), QStringLiteral("FormPHA"));
    pha->activateWindow();
    QApplication::setActiveWindow(pha);
    QTest::keySequence(pha, QKeySequence(Qt::Key_F1));
    FormHELP* h = p.main->windowsImpl().helpWindow();
    ASSERT_TRUE(h);
    ASSERT_TRUE(h->isVisible());
    EXPECT_TRUE(h->browser()->toPlainText().contains(QStringLiteral("PHA Parameters")));
    EXPECT_EQ(h->windowHandle()->transientParent(), pha->windowHandle());  // in front of it
    EXPECT_TRUE(screenArea().contains(h->frameGeometry()));
    // A key typed into the help window reaches it through the window system:
    // the modal window does not block it.
    QScrollBar* bar = h->browser()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(0);
    QTest::keyClick(h->windowHandle(), Qt::Key_End);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(pha->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), pha);
    pha->grab().save(outDir() + QStringLiteral("/help-from-modal-pha.png"));
    h->grab().save(outDir() + QStringLiteral("/help-from-modal-help.png"));
    pha->close();
    h->close();
}

// Output > Plot Count Data on six lines selected without the line break after
// the last: six rows. The default graph puts the currents on their own axis,
// every series in its own colour; a click on a heading selects its column.
TEST(OperatorPlot, SixLinesSixRowsCurrentsOnTheirOwnAxis)
{
    Program p;
    ASSERT_TRUE(p.started);
    Context& c = p.c();
    p.c().modes.cycleCounters = true;
    startCount(p);
    const long first = c.count.resultLines;
    while (c.count.resultLines - first < 5) p.tick();
    c.modes.cycleCounters = false;
    while (c.flags.anyAcquisition()) p.tick();
    ASSERT_EQ(c.count.resultLines - first, 6);
    IODumpLog(c);

    // Select the six result lines, from the start of the first to the end of the last.
    QPlainTextEdit* log = p.main->logBox();
    QTextDocument* doc = log->document();
    int last = doc->blockCount() - 1;
    while (last > 0 && doc->findBlockByNumber(last).text().trimmed().isEmpty()) --last;
    QTextCursor cur(doc->findBlockByNumber(last - 5));
    cur.setPosition(doc->findBlockByNumber(last).position() + doc->findBlockByNumber(last).length() - 1,
                    QTextCursor::KeepAnchor);
    log->setTextCursor(cur);
    ASSERT_FALSE(cur.selectedText().endsWith(QChar(0x2029)));
    p.main->action(QStringLiteral("Plot Count Data (Selected in Log Window)"))->trigger();
    ASSERT_FALSE(c.ierror) << p.b.ui().lastText().toStdString();
    auto* d = qobject_cast<FormDISPLAY*>(UiVisibleWindow(QStringLiteral("FormDISPLAY")));
    ASSERT_TRUE(d);
    QTableWidget* g = d->grid();
    EXPECT_EQ(g->rowCount(), 7);  // headings and six rows
    EXPECT_EQ(g->columnCount(), 8);

    d->use3SD()->setChecked(false);
    d->graphButton()->click();
    ASSERT_FALSE(c.ierror) << p.b.ui().lastText().toStdString();
    QChart* chart = d->chart();
    const QList<QAbstractSeries*> series = chart->series();
    ASSERT_EQ(series.size(), 7);
    QList<QRgb> colours;
    for (QAbstractSeries* s : series) {
        auto* sc = qobject_cast<QScatterSeries*>(s);
        ASSERT_TRUE(sc);
        EXPECT_FALSE(colours.contains(sc->color().rgb())) << s->name().toStdString() << " repeats a colour";
        colours << sc->color().rgb();
        const bool current = s->name() == QLatin1String("Beam") || s->name() == QLatin1String("Absorbed");
        QAbstractAxis* y = nullptr;
        for (QAbstractAxis* a : s->attachedAxes())
            if (a->orientation() == Qt::Vertical) y = a;
        ASSERT_TRUE(y);
        EXPECT_EQ(y->alignment(), current ? Qt::AlignRight : Qt::AlignLeft) << s->name().toStdString();
        EXPECT_EQ(y->titleText(), current ? QStringLiteral("Current (nA)") : QStringLiteral("Counts"));
    }
    d->resize(760, 640);
    QApplication::processEvents();
    d->grab().save(outDir() + QStringLiteral("/formdisplay-axes.png"));

    // A click on the heading of spectrometer 3 selects that column's six rows.
    const QRect cell = g->visualRect(g->model()->index(0, 4));
    QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    const QList<QTableWidgetSelectionRange> r = g->selectedRanges();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r[0].leftColumn(), 4);
    EXPECT_EQ(r[0].rightColumn(), 4);
    EXPECT_EQ(r[0].topRow(), 1);
    EXPECT_EQ(r[0].bottomRow(), 6);
    d->graphButton()->click();
    EXPECT_EQ(chart->series().size(), 1);
    EXPECT_EQ(chart->axes(Qt::Vertical).first()->titleText(), QStringLiteral("Spec 3 Counts"));
    // The currents' axis of the first graph is no longer shown.
    int shown = 0;
    for (QAbstractAxis* a : chart->axes()) shown += a->isVisible() ? 1 : 0;
    EXPECT_EQ(shown, 2);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // as the event loop does
    QApplication::processEvents();
    d->grab().save(outDir() + QStringLiteral("/formdisplay-column.png"));
    d->close();
}

// Cancel in the status window and Escape in the move window stop at once, and
// the log says what stopped and where the motors stand.
TEST(OperatorStop, AStopIsLogged)
{
    for (const Activity& a : kActivities) {
        SCOPED_TRACE(a.name);
        Program p;
        ASSERT_TRUE(p.started);
        Context& c = p.c();
        a.start(p);
        p.tick(3);
        ASSERT_TRUE(c.flags.*a.flag);
        if (a.start == startMove) QTest::keyClick(FormMOVE::current(), Qt::Key_Escape);
        else p.statusWindow()->cancelButton()->click();
        p.tick();
        EXPECT_FALSE(c.flags.anyAcquisition());
        const QString log = p.log();
        const QString line = log.mid(log.indexOf(QString::fromLatin1(a.logged))).section(QStringLiteral("\n"), 0, 0);
        ASSERT_FALSE(line.isEmpty()) << log.toStdString();
        const Model& md = c.model;
        for (int mtr = 1; mtr <= md.numberOfMotors(); ++mtr)
            EXPECT_TRUE(line.contains(md.motors[mtr].label.trimmed() + QLatin1Char(' ') +
                                      MiscAutoFormat(md.motors[mtr].position).trimmed()))
                << line.toStdString();
        // A count or move that ends by itself logs no stop.
        const int stops = int(log.count(QStringLiteral("stopped on request")));
        a.start(p);
        while (c.flags.anyAcquisition()) p.tick();
        EXPECT_EQ(p.log().count(QStringLiteral("stopped on request")), stops);
    }
}

// The status window opens beside the count window, not over its rows, with
// room for its text and a progress bar with the time left; the count window
// stays in front of the log; the windows that open on request are seen whole.
TEST(OperatorPlacement, WindowsOnScreenAndBesideWhatTheyReportOn)
{
    Program p;
    ASSERT_TRUE(p.started);
    Context& c = p.c();
    const QRect area = screenArea();
    FormCOUNT* w = p.countWindow();
    ASSERT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowHandle()->transientParent(), p.main->windowHandle());
    auto show = [](const QRect& r) { return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString(); };
    EXPECT_TRUE(area.contains(w->frameGeometry())) << show(area) << " count " << show(w->frameGeometry()) << " main " << show(p.main->frameGeometry());

    // Wherever the operator has put the count window (here the middle of the
    // screen), the status window keeps clear of it.
    w->move(area.center() - QPoint(w->frameGeometry().width() / 2, w->frameGeometry().height() / 2));
    startCount(p);
    p.tick(40);
    ASSERT_TRUE(c.flags.counting);
    FormSTATUS* s = p.statusWindow();
    ASSERT_TRUE(s);
    QApplication::processEvents();
    EXPECT_TRUE(area.contains(s->frameGeometry()));
    EXPECT_FALSE(s->frameGeometry().intersects(w->frameGeometry()))
        << "status " << show(s->frameGeometry()) << " count " << show(w->frameGeometry());
    // Two lines of the scalers' states fit, and the progress shows the time left.
    QLabel* text = s->textLabel();
    EXPECT_GE(text->text().size(), 60);
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    EXPECT_TRUE(s->progressBar()->isVisible());
    EXPECT_GT(s->progressBar()->value(), 0);
    EXPECT_TRUE(s->progressLabel()->text().contains(QStringLiteral("s left"))) << s->progressLabel()->text().toStdString();
    s->grab().save(outDir() + QStringLiteral("/formstatus-progress.png"));
    while (c.flags.counting) p.tick();

    // Xray Database, Help and the spreadsheet open whole on the screen.
    XrayGetDatabase(c);
    FormXRAY* x = FormXRAY::display(c);
    ASSERT_TRUE(x);
    EXPECT_TRUE(area.contains(x->frameGeometry())) << x->frameGeometry().width() << "x" << x->frameGeometry().height();
    c.paths.helpFile = QStringLiteral(TELVORAN_SOURCE_DIR "/data/default/MIRANTEX.HTML");
    p.main->action(QStringLiteral("Help on TELVORAN"))->trigger();
    FormHELP* h = p.main->windowsImpl().helpWindow();
    ASSERT_TRUE(h);
    EXPECT_TRUE(area.contains(h->frameGeometry()));
    c.windows().showSpreadsheet(std::make_shared<SheetModel>());
    QWidget* sheet = UiVisibleWindow(QStringLiteral("FormEXCEL"));
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(area.contains(sheet->frameGeometry()));
    sheet->close();
}

TEST(OperatorPlacement, BesideTheAnchorWhereverThereIsRoom)
{
    const QRect area(0, 0, 1000, 800);
    struct Case {
        QRect anchor;
        QSize size;
        QPoint at;
    };
    const Case cases[] = {
        {QRect(100, 100, 400, 300), QSize(300, 200), QPoint(100, 404)},   // below
        {QRect(100, 500, 400, 250), QSize(300, 200), QPoint(100, 296)},   // above
        {QRect(0, 50, 400, 700), QSize(300, 200), QPoint(404, 50)},       // right
        {QRect(600, 50, 400, 700), QSize(300, 200), QPoint(296, 50)},     // left
        {QRect(800, 100, 150, 100), QSize(300, 200), QPoint(700, 204)},   // below, pushed onto the screen
    };
    for (const Case& k : cases) {
        const QRect r = UiBesideRect(k.anchor, k.size, area);
        EXPECT_EQ(r.topLeft(), k.at) << k.anchor.x() << "," << k.anchor.y();
        EXPECT_EQ(r.size(), k.size);
        EXPECT_FALSE(r.intersects(k.anchor));
        EXPECT_TRUE(area.contains(r));
    }
    // No room on any side: on the screen, covering as little of the anchor as it can.
    const QRect anchor(50, 50, 900, 700);
    const QRect r = UiBesideRect(anchor, QSize(400, 300), area);
    // The screen's lower left corner: 250 of its rows over 350 of the anchor's
    // columns (below the anchor, pushed up, would cover 400 of them).
    EXPECT_EQ(r, QRect(0, 500, 400, 300));
    // Larger than the screen: cut to it.
    EXPECT_EQ(UiBesideRect(QRect(0, 0, 10, 10), QSize(1200, 900), area).size(), area.size());
    // No room at the full size, but below the anchor at a size the window can
    // take: there, shorter (the largest such place), not over the anchor.
    const QRect chart(200, 10, 700, 500);
    EXPECT_EQ(UiBesideRect(chart, QSize(600, 400), area, {}, QSize(300, 200)), QRect(200, 514, 600, 286));
    // Smaller than the window's smallest size: covering least, as before.
    EXPECT_TRUE(UiBesideRect(chart, QSize(600, 400), area, {}, QSize(300, 300)).intersects(chart));
}

// Windows that report are kept clear too: the first side of the anchor that
// covers none of them, else beside one of them, else a corner.
TEST(OperatorPlacement, ClearOfTheWindowsThatReport)
{
    const QRect area(0, 0, 1000, 800);
    struct Case {
        QRect anchor;
        QVector<QRect> keep;
        QPoint at;
    };
    const Case cases[] = {
        // Below the anchor lies the move window: right of the anchor instead.
        {QRect(100, 100, 400, 300), {QRect(50, 450, 500, 200)}, QPoint(504, 100)},
        // Below and right taken (ratemeter, stage map): left of the anchor.
        {QRect(400, 100, 300, 300), {QRect(350, 450, 500, 300), QRect(750, 0, 250, 440)}, QPoint(96, 100)},
        // Every side of the anchor taken: beside the first window kept clear.
        {QRect(300, 250, 400, 300), {QRect(0, 554, 1000, 246), QRect(0, 0, 1000, 246), QRect(704, 246, 296, 308)},
         QPoint(0, 350)},
    };
    for (const Case& k : cases) {
        const QRect r = UiBesideRect(k.anchor, QSize(300, 200), area, k.keep);
        EXPECT_EQ(r.topLeft(), k.at) << k.anchor.x() << "," << k.anchor.y();
        EXPECT_TRUE(area.contains(r));
        EXPECT_FALSE(r.intersects(k.anchor));
        for (const QRect& w : k.keep) EXPECT_FALSE(r.intersects(w));
    }
}

// ---- on an operator's screen ----------------------------------------------------------

namespace {

// The whole screen as the operator sees it (every window in its place).
void grabScreen(const QString& name)
{
    QApplication::processEvents();
    QApplication::primaryScreen()->grabWindow(0).save(outDir() + QLatin1Char('/') + name);
}

bool onScreenSized(const QSize& size) { return QApplication::primaryScreen()->availableGeometry().size() == size; }

QString frameText(const QWidget* w)
{
    const QRect r = w->frameGeometry();
    return QStringLiteral("%1 %2,%3 %4x%5").arg(w->objectName()).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

}  // namespace

// On an operator's screen (1600 x 1000, windows with frames) every window opens
// whole on the screen; the status window opens beside what it reports on
// (the move window during a move, the charts during a wavescan) and clear of
// the other windows that report; the x-ray list opens beside the enlarged
// chart, not over it. Runs as the test gui.Screen1600x1000 (skipped on
// another screen).
TEST(ScreenPlacement, WindowsWholeAndClearOfWhatTheyReportOn)
{
    if (!onScreenSized(QSize(1600, 1000))) GTEST_SKIP() << "needs the screen of gui.Screen1600x1000";
    const QRect area = screenArea();
    Program p(false, true, [](const QString& ini) {
        SetIniKey(ini, QStringLiteral("Software"), QStringLiteral("UseMultiplePeakCalibrationOffset"), QStringLiteral("1"));
    });
    ASSERT_TRUE(p.started);
    Context& c = p.c();
    auto whole = [&](const QWidget* w) { return area.contains(w->frameGeometry()); };
    FormCOUNT* count = p.countWindow();
    EXPECT_TRUE(whole(p.main.get())) << frameText(p.main.get()).toStdString();
    EXPECT_TRUE(whole(count)) << frameText(count).toStdString();

    // The windows an operator has open: move window, ratemeter, stage map.
    c.windows().showMoveWindow();
    FormMOVE* move = FormMOVE::current();
    ASSERT_TRUE(move);
    p.main->action(QStringLiteral("Ratemeter"))->trigger();
    FormRATE* rate = FormRATE::instance();
    ASSERT_TRUE(rate);
    move->findChild<QPushButton*>(QStringLiteral("CommandStage"))->click();
    FormSTAGEMAP* map = FormSTAGEMAP::current();
    ASSERT_TRUE(map);
    QApplication::processEvents();
    const QList<QWidget*> reporting{count, move, rate, map};
    for (QWidget* w : reporting) EXPECT_TRUE(whole(w)) << frameText(w).toStdString();

    // A move from the move window: the status window beside it, clear of every
    // window that reports, and in front of the main window.
    const int X = c.model.xMotor;
    move->stageTarget(0)->setText(QString::number(c.model.motors[X].position > 50 ? 10 : 90));
    move->goButton()->click();
    ASSERT_TRUE(c.flags.moving);
    p.tick(2);
    FormSTATUS* status = p.statusWindow();
    ASSERT_TRUE(status);
    QApplication::processEvents();
    EXPECT_TRUE(whole(status)) << frameText(status).toStdString();
    for (QWidget* w : reporting)
        EXPECT_FALSE(status->frameGeometry().intersects(w->frameGeometry()))
            << frameText(status).toStdString() << " over " << frameText(w).toStdString();
    EXPECT_EQ(status->windowHandle()->transientParent(), p.main->windowHandle());
    grabScreen(QStringLiteral("screen-move-status.png"));
    while (c.flags.anyAcquisition()) p.tick();
    rate->close();
    map->close();
    move->close();

    // Help, the x-ray line database and the calibration window: whole on the screen.
    c.paths.helpFile = QStringLiteral(TELVORAN_SOURCE_DIR "/data/default/MIRANTEX.HTML");
    p.main->action(QStringLiteral("Help on TELVORAN"))->trigger();
    FormHELP* help = p.main->windowsImpl().helpWindow();
    ASSERT_TRUE(help);
    EXPECT_TRUE(whole(help)) << frameText(help).toStdString();
    help->close();
    p.main->action(QStringLiteral("Xray Database"))->trigger();
    ASSERT_TRUE(FormXRAY::current());
    QApplication::processEvents();
    EXPECT_TRUE(whole(FormXRAY::current())) << frameText(FormXRAY::current()).toStdString();
    FormXRAY::current()->close();
    count->button(QStringLiteral("Peak/Scan Options"))->click();
    FormWAVE* options = count->waveWindow();
    ASSERT_TRUE(options);
    options->calibrateParameters->click();
    auto* calibrate = options->findChild<FormCALIBRATE*>();
    ASSERT_TRUE(calibrate);
    QApplication::processEvents();
    EXPECT_TRUE(whole(calibrate)) << frameText(calibrate).toStdString();
    grabScreen(QStringLiteral("screen-calibrate.png"));
    calibrate->reject();
    options->close();

    // A wavescan: the status window clear of the charts; the enlarged chart's
    // x-ray lines listed beside the wavescan window, not over it.
    const int m = 2;
    float onPeak = 0.0f;
    ASSERT_TRUE(ScriptLinePosition(c, m, QStringLiteral("Fe"), QStringLiteral("ka"), onPeak));
    WaveSetOnPeak(c, m, onPeak);
    for (int s = 1; s <= c.model.numberOfTunableSpecs; ++s) c.count.wave.rows[s].peakFlag = s == m;
    c.count.wave.rows[m].points = 15;
    c.count.wave.rows[m].countTime = 0.5f;
    count->button(QStringLiteral("Start Wavescan"))->click();
    ASSERT_TRUE(c.flags.wavescan) << p.b.ui().lastText().toStdString();
    p.tick(3);
    FormWAVESCAN* scan = p.peak->wavescanWindow();
    ASSERT_TRUE(scan);
    status = p.statusWindow();
    ASSERT_TRUE(status);
    QApplication::processEvents();
    EXPECT_TRUE(whole(scan)) << frameText(scan).toStdString();
    EXPECT_FALSE(status->frameGeometry().intersects(scan->frameGeometry()))
        << frameText(status).toStdString() << " over " << frameText(scan).toStdString();
    grabScreen(QStringLiteral("screen-wavescan-status.png"));
    while (c.flags.anyAcquisition()) p.tick();
    scan->loadXray()->setChecked(true);
    QTest::mouseClick(scan->view(m)->viewport(), Qt::LeftButton, {}, scan->view(m)->viewport()->rect().center());
    ASSERT_EQ(scan->enlarged(), m);
    FormXRAY* list = FormXRAY::current();
    ASSERT_TRUE(list);
    QApplication::processEvents();
    EXPECT_TRUE(whole(list)) << frameText(list).toStdString();
    EXPECT_FALSE(list->frameGeometry().intersects(scan->frameGeometry()))
        << frameText(list).toStdString() << " over " << frameText(scan).toStdString();
    grabScreen(QStringLiteral("screen-wavescan-xray.png"));
    scan->close();
}

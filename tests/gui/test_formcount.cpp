// The counting windows offscreen on the demonstration instrument: the count
// window opened by the start-up, "Start Count" and the result line in the log,
// the count times and acquisition setup windows, the ratemeter and the
// log-data display. Pictures go to test-output/ in the build directory.
#include "CountBench.h"
#include "counting/FormCOUNT.h"
#include "counting/FormCOUNTTIM.h"
#include "counting/FormDISPLAY.h"
#include "counting/FormRATE.h"
#include "counting/FormWAVE.h"
#include "counting/UiCountWindows.h"
#include "realtime/PositionTimer.h"
#include "motion/FormMOVE.h"
#include "motion/UiMotionWindows.h"
#include "realtime/PeriodicTimer.h"
#include "shell/FormMAIN.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QChart>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QValueAxis>
#include <cmath>
#include <random>
#include <gtest/gtest.h>

namespace {

// Creates the folder on each call, so a test can save a picture whatever order the tests run in;
// mkpath also succeeds when the folder is already there.
QString outDir()
{
    const QString d = QStringLiteral(TELVORAN_BINARY_DIR "/test-output");
    QDir().mkpath(d);
    return d;
}


// The count window's hooks installed in front of the status window's, as the program does.
struct CountForm : ::testing::Test {
    void SetUp() override
    {
        // The bench's message callback takes each string and drops it.
        b = std::make_unique<CountBench>([](const QString&) {});
        Context& c = b->c();
        // The count hooks are built around a motion hooks object, so the one object handed to the
        // context carries both.
        hooks = std::make_shared<CountWindows>(c, std::make_shared<MotionWindows>(c));
        // The hooks are installed before the show call, because showCountWindow is reached through
        // c.windows().
        c.setWindows(hooks);
        c.windows().showCountWindow();  // start-up step 11
        // The position timer is stopped right after start-up, so in these tests position ticks
        // come from the tests' own RealTimeTick calls. A test that needs the timer starts it
        // itself.
        RealTimeStopPositionTimer(c);
        // A null window is a fatal failure in SetUp, so the test body does not run.
        form = hooks->countWindow();
        ASSERT_NE(form, nullptr);
    }
    // Undoes SetUp in reverse order. The context first stops pointing at the hooks, then the hooks
    // go. The bench goes last, since its context is the one the hooks were built with.
    void TearDown() override
    {
        b->c().setWindows(nullptr);
        hooks.reset();
        b.reset();
    }
    Context& c() { return b->c(); }
    std::unique_ptr<CountBench> b;
    std::shared_ptr<CountWindows> hooks;
    // This pointer is taken from hooks in SetUp, and the fixture never deletes it.
    FormCOUNT* form = nullptr;
};

TEST_F(CountForm, OpenForTheRunWithTimersAndFixedColumns)
{
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Count Acquisition"));
    EXPECT_EQ(form->processTimer()->interval(), 1000);
    EXPECT_TRUE(form->processTimer()->isActive());
    // The position timer is started only to read its interval, then stopped again, so the checks
    // below keep ticking by hand.
    RealTimeStartPositionTimer(c());
    EXPECT_EQ(c().rt.positionTimer->interval(), 200);
    RealTimeStopPositionTimer(c());
    // Fixed-pitch fonts of the configured sizes.
    for (int i = 0; i < 5; ++i) {
        const QFontInfo fi(form->row(i)->font());
        EXPECT_TRUE(fi.fixedPitch()) << fi.family().toStdString();
        EXPECT_EQ(fi.pointSize(), 12);
    }
    // refreshRows fills the rows from the position/count record, so row 0 must match that record's
    // motor labels.
    form->refreshRows();
    EXPECT_EQ(form->row(0)->text(), RealTimeLoadPositionCount(c()).motorLabels);
    // Columns line up: every cell of a row is the same width on the screen.
    const QFontMetrics fm(form->row(2)->font());
    // Both strings are 9 characters long (1 + 7 + 1 and 5 + 3 + 1), so with a fixed-pitch font
    // their advances must be equal.
    EXPECT_EQ(fm.horizontalAdvance(QStringLiteral(" Faraday ")), fm.horizontalAdvance(QStringLiteral("     Sp1 ")));
    // With no count running, each of these nine command buttons is enabled.
    for (const char* on : {"Start Count", "Start Wavescan", "Start Peak Center", "Peak/Scan Options", "Count Times",
                           "Analytical Conditions", "PHA", "Traverse", "Move"})
        EXPECT_TRUE(form->button(QString::fromLatin1(on))->isEnabled()) << on;
    EXPECT_FALSE(form->button(QStringLiteral("Start Count"))->isDefault());  // Enter never starts a count
    // Closing only hides it; the hook shows it again.
    form->close();
    EXPECT_FALSE(form->isVisible());
    // The same window object comes back, so the form pointer taken in SetUp stays usable after
    // close.
    c().windows().showCountWindow();
    EXPECT_TRUE(form->isVisible());
    // stopTimers through the context also stops the count window's 1000 ms process timer.
    c().windows().stopTimers();
    EXPECT_FALSE(form->processTimer()->isActive());
}

TEST_F(CountForm, StartCountWritesTheResultLine)
{
    // With both off-peak modes on, the logged value for each spectrometer is one expected count
    // minus another, as checked below.
    c().modes.moveToOffPeaks = true;
    c().modes.measureOffPeaks = true;
    QPushButton* start = form->button(QStringLiteral("Start Count"));
    start->click();
    // A start error leaves ierror set, and then none of the counting checks below would hold.
    ASSERT_FALSE(c().ierror);
    EXPECT_TRUE(c().flags.counting);
    EXPECT_FALSE(start->isEnabled());
    EXPECT_FALSE(form->button(QStringLiteral("Count Times"))->isEnabled());
    // Sixty ticks take the count partway, so the first picture shows a run in progress and row 3
    // holds space-separated cells.
    for (int i = 0; i < 60; ++i) RealTimeTick(c());
    QApplication::processEvents();
    form->grab().save(outDir() + QStringLiteral("/formcount-counting.png"));
    EXPECT_TRUE(form->row(3)->text().contains(QStringLiteral("    ")));
    // tickUntilIdle runs the count to its end, after which the start button is enabled again.
    b->tickUntilIdle();
    QApplication::processEvents();
    EXPECT_TRUE(start->isEnabled());
    const QStringList log = b->newLog();
    ASSERT_EQ(log.size(), 1);
    // The single result line is split on runs of spaces into 7 cells. Cells 1 to 5 hold
    // spectrometers 1 to 5, each within 1 count of the bench's expected difference.
    const QStringList cells = log[0].split(QLatin1Char(' '), Qt::SkipEmptyParts);
    ASSERT_EQ(cells.size(), 7);
    for (int s = 1; s <= 5; ++s)
        EXPECT_NEAR(cells[s].toDouble(), b->expectedCounts(s, 10010, 10) - b->expectedCounts(s, 10, 5), 1.0);
    // After the run, row 4 shows the counts from the position/count record.
    EXPECT_EQ(form->row(4)->text(), RealTimeLoadPositionCount(c()).counts);
    form->grab().save(outDir() + QStringLiteral("/formcount.png"));
}

// While a count runs the move window's commands wait, from the moment the
// count starts (not from the process timer's next tick): "Go" pressed right
// after "Start Count" moves nothing.
TEST_F(CountForm, MoveWindowWaitsForTheCountFromItsStart)
{
    // The Move button opens the move window, which FormMOVE::current() then returns.
    form->button(QStringLiteral("Move"))->click();
    FormMOVE* m = FormMOVE::current();
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->goButton()->isEnabled());
    const float from = c().model.motors[1].position;
    // The target is 5000 above the present position, so any move that did run would change motor
    // 1's position.
    m->specTarget(0)->setText(QString::number(double(from) + 5000));
    form->button(QStringLiteral("Start Count"))->click();
    ASSERT_TRUE(c().flags.counting);
    EXPECT_FALSE(m->goButton()->isEnabled());
    EXPECT_FALSE(m->jogSpecButton()->isEnabled());
    EXPECT_FALSE(m->xUp()->isEnabled());
    // Clicking a disabled QPushButton emits nothing, so the click must leave the moving flag
    // unset.
    m->goButton()->click();
    EXPECT_FALSE(c().flags.moving);
    b->tickUntilIdle();
    EXPECT_TRUE(m->goButton()->isEnabled());
    EXPECT_FLOAT_EQ(c().model.motors[1].position, from);  // the count's on-peak position, nothing else
    // Only the count's result line is new in the log.
    EXPECT_EQ(b->newLog().size(), 1);
    // The test deletes the move window itself, since the fixture tears down only the hooks and the
    // bench.
    delete m;
}

// Every periodic timer stops before the interface closes, the ratemeter's too.
TEST_F(CountForm, ShutdownStopsEveryTimer)
{
    // The ratemeter's timer is checked as active after the position timer starts. InitShutdown
    // must then stop all three timers: ratemeter, process and position.
    FormRATE* r = FormRATE::display(c());
    ASSERT_NE(r, nullptr);
    RealTimeStartPositionTimer(c());
    ASSERT_TRUE(r->timer()->isActive());
    ASSERT_TRUE(form->processTimer()->isActive());
    InitShutdown(c());
    EXPECT_FALSE(r->timer()->isActive());
    EXPECT_FALSE(form->processTimer()->isActive());
    EXPECT_FALSE(c().rt.positionTimer->isActive());
    delete r;
}

TEST_F(CountForm, CountTimesWindowStaysOpenOnARefusal)
{
    form->button(QStringLiteral("Count Times"))->click();
    FormCOUNTTIM* t = form->countTimesWindow();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->isVisible());
    EXPECT_EQ(t->windowTitle(), QStringLiteral("Count Times"));
    EXPECT_EQ(t->onPeak->text(), QStringLiteral("10.00"));
    EXPECT_EQ(t->maxCount->text(), QStringLiteral("100000000"));
    EXPECT_EQ(t->nominalBeamLabel->text(), QStringLiteral("Nominal beam (nA)"));
    EXPECT_EQ(t->beamCountLabel->text(), QStringLiteral("Beam Averages"));
    t->grab().save(outDir() + QStringLiteral("/formcounttim.png"));
    // An on-peak time of 4 with a maximum count of 0 is refused. The window stays open with the
    // message, yet the settings already hold the time of 4 after the refusal.
    t->onPeak->setText(QStringLiteral("4"));
    t->maxCount->setText(QStringLiteral("0"));
    t->ok->click();
    EXPECT_TRUE(t->isVisible());
    EXPECT_EQ(b->bench.ui().lastText(), QStringLiteral("Invalid maximum count"));
    EXPECT_EQ(c().settings.OnPeakCountTime, 4.0f);
    // A maximum count of 5000 is accepted, which closes the window and stores the value in the
    // count settings.
    t->maxCount->setText(QStringLiteral("5000"));
    t->ok->click();
    EXPECT_FALSE(t->isVisible());
    EXPECT_EQ(c().count.settings.maxCount, 5000);
}

TEST_F(CountForm, PeakScanOptionsWindow)
{
    form->button(QStringLiteral("Peak/Scan Options"))->click();
    FormWAVE* w = form->waveWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Peak/Scan Options"));
    // Row 5's on-peak field is enabled and row 6's is not, and row 2 is filled from the setup with
    // one decimal.
    EXPECT_TRUE(w->rows[5].onPeak->isEnabled());
    EXPECT_FALSE(w->rows[6].onPeak->isEnabled());
    EXPECT_EQ(w->rows[2].onPeak->text(), QStringLiteral("45000.0"));
    EXPECT_TRUE(w->methods[1]->isChecked());
    EXPECT_FALSE(w->methods[2]->isEnabled());
    EXPECT_TRUE(w->align->isEnabled());  // the stage has a Z axis
    EXPECT_FALSE(w->calibrate->isEnabled());
    EXPECT_FALSE(w->calibrateParameters->isEnabled());
    // A motor number plots that spectrometer's last peak centering: none yet.
    EXPECT_TRUE(w->rows[1].motor->isEnabled());
    EXPECT_FALSE(w->rows[6].motor->isEnabled());
    w->rows[1].motor->click();
    EXPECT_EQ(b->bench.ui().lastText(), QStringLiteral("Insufficient number of points in peak center array"));
    // Eleven points from 39000 to 41000 give (41000 − 39000) / (11 − 1) = 200, shown as " 200.000"
    // with a leading space.
    w->rows[1].points->setText(QStringLiteral("11"));
    w->rows[1].start->setText(QStringLiteral("39000"));
    w->rows[1].stop->setText(QStringLiteral("41000"));
    EXPECT_EQ(w->rows[1].step->text(), QStringLiteral(" 200.000"));
    w->grab().save(outDir() + QStringLiteral("/formwave.png"));
    // One point is refused. The window stays open, and the message names the motor as " 1" after a
    // double space.
    w->rows[1].points->setText(QStringLiteral("1"));
    w->ok->click();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(b->bench.ui().lastText(), QStringLiteral("Insufficient number of points on motor  1"));
    // Update refills the window from the setup: motor 2's new position of 52000 appears, and the
    // typed point count reverts to 100.
    b->place(2, 52000);
    w->update->click();  // the window is filled again from the setup
    EXPECT_EQ(w->rows[2].onPeak->text(), QStringLiteral("52000.0"));
    EXPECT_EQ(w->rows[1].points->text(), QStringLiteral("100"));
    // Once the count is 11 again, OK closes the window and stores both the points and the refilled
    // on-peak position.
    w->rows[1].points->setText(QStringLiteral("11"));
    w->ok->click();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(c().count.wave.rows[1].points, 11);
    EXPECT_EQ(c().count.wave.rows[2].onPeak, 52000.0f);
}

TEST_F(CountForm, Ratemeter)
{
    FormRATE* r = FormRATE::display(c());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->windowTitle(), QStringLiteral("Rate Meter Display"));
    // The ratemeter runs its own 200 ms timer. Check 5 is shown and check 6 is hidden within the
    // window.
    EXPECT_EQ(r->timer()->interval(), 200);
    EXPECT_TRUE(r->timer()->isActive());
    EXPECT_TRUE(r->check(5)->isVisibleTo(r));
    EXPECT_FALSE(r->check(6)->isVisibleTo(r));
    // Ten direct ticks, without the timer, put a nonzero value on gauge 1 that equals the
    // context's rate row.
    for (int i = 0; i < 10; ++i) r->tick();
    EXPECT_GT(r->gauge(1)->value(), 0);
    EXPECT_EQ(r->gauge(1)->value(), c().count.rate.rows[1].gauge);
    EXPECT_EQ(r->range(1)->text(), c().count.rate.rows[1].rangeLabel);
    // Unchecking spectrometer 3 zeroes its gauge and sets its range text to "      .0".
    r->check(3)->setChecked(false);
    EXPECT_EQ(r->gauge(3)->value(), 0);
    EXPECT_EQ(r->range(3)->text(), QStringLiteral("      .0"));
    r->resize(560, r->height());
    r->grab().save(outDir() + QStringLiteral("/formrate.png"));
    // Closing stops the timer and leaves the beamOn flag clear, before the test deletes the
    // window.
    r->close();
    EXPECT_FALSE(r->timer()->isActive());
    EXPECT_FALSE(c().flags.beamOn);
    delete r;
}

TEST_F(CountForm, PlotCountDataFromTheLog)
{
    // Counts with noise, as the instrument gives them.
    std::mt19937 engine(7);
    b->demo->setRandom([&engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(engine); });
    // With counter cycling on, counts keep following one another. The loop stops at 11 log lines,
    // or at 100000 ticks so it cannot spin forever.
    c().modes.cycleCounters = true;
    form->button(QStringLiteral("Start Count"))->click();
    int ticks = 0;
    while (b->newLog().size() < 11 && ticks++ < 100000) RealTimeTick(c());
    // Turning cycling off lets the running count finish, which makes 12 lines in all.
    c().modes.cycleCounters = false;
    b->tickUntilIdle();
    const QStringList lines = b->newLog();
    ASSERT_EQ(lines.size(), 12);
    // The lines are joined back into log text with a trailing newline, as if selected in the log.
    FormDISPLAY* d = FormDISPLAY::display(c(), lines.join(QStringLiteral("\n")) + QStringLiteral("\n"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Display Data"));
    QTableWidget* g = d->grid();
    // The grid has 13 rows (a header plus the 12 lines) and 8 columns. Header row 0 names column 2
    // "1" and column 7 "Absorbed".
    EXPECT_EQ(g->rowCount(), 13);
    EXPECT_EQ(g->columnCount(), 8);
    EXPECT_EQ(g->item(0, 2)->text(), QStringLiteral("1"));
    EXPECT_EQ(g->item(0, 7)->text(), QStringLiteral("Absorbed"));
    // At open, the 12 data rows are selected.
    EXPECT_EQ(g->selectedRanges().value(0).rowCount(), 12);
    g->clearSelection();
    // Rows 1 to 12 of column 2 select spectrometer 1's counts for the plot, with 3 S.D. lines.
    g->setRangeSelected(QTableWidgetSelectionRange(1, 2, 12, 2), true);
    d->use3SD()->setChecked(true);
    d->graphButton()->click();
    ASSERT_FALSE(c().ierror) << b->bench.ui().lastText().toStdString();
    QChart* chart = d->chart();
    const auto axes = chart->axes(Qt::Horizontal);
    ASSERT_FALSE(axes.isEmpty());
    EXPECT_EQ(axes.first()->titleText(), QStringLiteral("Measurement Number"));
    EXPECT_EQ(chart->axes(Qt::Vertical).first()->titleText(), QStringLiteral("Spec 1 Counts"));
    EXPECT_EQ(chart->series().size(), 3);  // the data and the two 3 S.D. lines
    EXPECT_TRUE(std::isfinite(d->upperLine()));
    EXPECT_GE(d->upperLine(), d->lowerLine());
    d->resize(760, 640);
    QApplication::processEvents();
    d->grab().save(outDir() + QStringLiteral("/formdisplay.png"));
    g->clearSelection();
    // A single cell is refused with the message asking for more rows or columns.
    g->setRangeSelected(QTableWidgetSelectionRange(2, 2, 2, 2), true);
    d->graphButton()->click();
    EXPECT_EQ(b->bench.ui().lastText(),
              QStringLiteral("No grid data selected, please select additional rows and/or columns and try again"));
    d->close();
}

TEST(FormMAINCounting, MenusReachTheCountingWindows)
{
    CountBench b;
    Context& c = b.c();
    FormMAIN w(c);
    // Listing the setup goes to the pending log, and IODumpLog moves it into the log box.
    w.action(QStringLiteral("List Spectrometer Setup"))->trigger();
    EXPECT_FALSE(c.ierror);
    IODumpLog(c);
    EXPECT_TRUE(w.logBox()->toPlainText().contains(QStringLiteral("Wavescan Count Time")));
    // Nothing selected in the log: the message.
    w.logBox()->moveCursor(QTextCursor::End);
    w.action(QStringLiteral("Plot Count Data (Selected in Log Window)"))->trigger();
    EXPECT_TRUE(b.bench.ui().lastText().startsWith(QStringLiteral("No data selected.")));
    w.action(QStringLiteral("Ratemeter"))->trigger();
    ASSERT_NE(FormRATE::instance(), nullptr);
    EXPECT_TRUE(FormRATE::instance()->isVisible());
    FormRATE::instance()->close();
    // The test deletes the ratemeter after closing it, before the next trigger.
    delete FormRATE::instance();
    // With zero tunable spectrometers, the Ratemeter command shows the message instead of a
    // window.
    c.model.numberOfTunableSpecs = 0;
    w.action(QStringLiteral("Ratemeter"))->trigger();
    EXPECT_EQ(b.bench.ui().lastText(), QStringLiteral("No spectrometers defined. Ratemeter is unavailable."));
}

}  // namespace

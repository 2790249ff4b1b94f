// The impatient operator: the whole program with its windows on the
// demonstration instrument and the virtual clock; for each activity, at seeded
// random moments inside its waits and between its steps, a random operator
// action from everything the windows and menus offer (buttons of every open
// window, menu commands, Escape, closing the main window, a termination
// signal). After every action and every run the invariants hold: never two
// activities at once, nothing started while the gate was busy, a stop or an
// exit ends with the beam blanked and the flags clear, found peaks and
// measured calibration positions kept, spectrometer labels restored, no
// message about a closed interface.
//
// A failure prints its seed; TELVORAN_GATE_SEED=N replays it (the seeds of its
// activity up to N, in order, as the whole run has them); TELVORAN_GATE_RUNS=N
// runs N seeds per activity.
#include "TestSupport.h"
#include "config/CodeMISC.h"
#include "counting/CodeCOUNT.h"
#include "counting/CodeWAVE.h"
#include "counting/FormCOUNT.h"
#include "counting/UiCountWindows.h"
#include "motion/CodeFARADAYSTAGE.h"
#include "motion/CodeMOVE.h"
#include "motion/FormMOVE.h"
#include "motion/UiMotionWindows.h"
#include "peaking/CodeCALIBRATE.h"
#include "peaking/CodePEAK.h"
#include "peaking/CodePHA.h"
#include "peaking/CodeWAVESCAN.h"
#include "peaking/UiCalibrateWindows.h"
#include "peaking/FormPHA.h"
#include "peaking/FormWAVESCAN.h"
#include "peaking/UiPeakWindows.h"
#include "positions/UiPositionWindows.h"
#include "realtime/CodeDEMO.h"
#include "realtime/CodeREALTIME.h"
#include "realtime/Gate.h"
#include "realtime/PositionTimer.h"
#include "shell/CodeIO.h"
#include "motion/CodeCOND.h"
#include "shell/FormMAIN.h"
#include "shell/UiPlacement.h"
#include "xray/FormXRAY.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace {

enum Kind {
    CountCycle,
    MoveFlip,
    PeakInterval,
    PeakParabolicKind,
    PeakROM,
    Align,
    Wavescan,
    PHAScanKind,
    Calibration,
    FaradayMeasure,
    Traverse,
    Kinds
};
const char* const kKindNames[Kinds] = {"count with Cycle Counters", "move with a crystal flip", "peak centering (interval)",
                                       "peak centering (parabolic)", "peak centering (ROM)", "alignment",
                                       "wavescan", "PHA scan", "calibration run", "Faraday-stage measurement",
                                       "traverse count"};

// Actions that would leave the program for another one or a system dialog.
bool excluded(const QString& text)
{
    static const QStringList names = {"Print", "Print Log", "Print Setup", "Log Window Font", "View Disk Log",
                                      "Open Link To Excel", "Close Link To Excel", "Exit", "Help on TELVORAN"};
    QString t = text;
    t.remove(QLatin1Char('&'));
    return names.contains(t);
}

struct Program {
    Program()
    {
        CopyProgramFiles(b.dir.path());
        const QString ini = b.path(QStringLiteral("MIRANTEX.INI"));
        SetIniKey(ini, QStringLiteral("Counting"), QStringLiteral("OnPeakCountTime"), QStringLiteral("0.4"));
        SetIniKey(ini, QStringLiteral("Counting"), QStringLiteral("OffPeakCountTime"), QStringLiteral("0.2"));
        SetIniKey(ini, QStringLiteral("Counting"), QStringLiteral("WavescanCountTime"), QStringLiteral("0.2"));
        SetIniKey(ini, QStringLiteral("Faraday"), QStringLiteral("FaradayCountTime"), QStringLiteral("0.2"));
        SetIniKey(ini, QStringLiteral("Faraday"), QStringLiteral("DefaultBlankBeamFlag"), QStringLiteral("1"));
        SetIniKey(ini, QStringLiteral("Hardware"), QStringLiteral("ROMPeakingPresent"), QStringLiteral("1"));
        SetIniKey(ini, QStringLiteral("Software"), QStringLiteral("UseMultiplePeakCalibrationOffset"), QStringLiteral("1"));
        Context& x = c();
        auto demo = std::make_unique<DemoInterface>();
        demo->setRandom([] { return 0.5; });
        x.rt.backend = std::move(demo);
        x.setWindows(std::make_shared<MotionWindows>(x));
        x.setWindows(std::make_shared<CountWindows>(x, x.windowsShared()));
        x.setWindows(std::make_shared<PeakWindows>(x, x.windowsShared()));
        x.setWindows(std::make_shared<CalibrateWindows>(x, x.windowsShared()));
        x.setWindows(std::make_shared<PositionWindows>(x, x.windowsShared()));
        main = std::make_unique<FormMAIN>(x);
        started = main->runStartup(b.path(QStringLiteral("telvoran")));
        RealTimeStopPositionTimer(x);  // ticks by hand
        for (int s = 1; s <= x.model.numberOfScalers(); ++s) labels << x.model.scalers[s].label;
    }
    ~Program()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != main.get() && w->isVisible()) w->close();
        delete FormMOVE::current();
        delete FormXRAY::current();
        main.reset();
        b.c().setWindows(nullptr);
    }
    Context& c() { return b.c(); }

    TestBench b;
    std::unique_ptr<FormMAIN> main;
    bool started = false;
    QStringList labels;
};

int running(const Flags& f)
{
    return int(f.moving) + int(f.peaking) + int(f.counting) + int(f.wavescan) + int(f.calibrating) + int(f.phaScanning);
}

struct Snapshot {
    bool moving, peaking, counting, wavescan, calibrating, pha;
    explicit Snapshot(const Flags& f)
        : moving(f.moving), peaking(f.peaking), counting(f.counting), wavescan(f.wavescan), calibrating(f.calibrating),
          pha(f.phaScanning)
    {
    }
    // An activity of after that this one did not have.
    bool startedIn(const Snapshot& after) const
    {
        return (!moving && after.moving) || (!peaking && after.peaking) || (!counting && after.counting) ||
               (!wavescan && after.wavescan) || (!calibrating && after.calibrating) || (!pha && after.pha);
    }
};

class Operator {
public:
    Operator(std::unique_ptr<Program>& p, unsigned seed) : p_(p), rng_(seed) {}

    std::unique_ptr<Program>& p_;
    std::mt19937 rng_;
    std::vector<std::string> faults;
    bool acting = false;
    bool exited = false;     // the program was closed (shutdown ran or is held)
    bool exitAsked = false;
    int actions = 0;
    QStringList trace;  // what the operator did, for a failing seed

    double uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    void fault(const std::string& what)
    {
        faults.push_back(what + " (actions: " + trace.mid(std::max<qsizetype>(0, trace.size() - 12)).join(QStringLiteral("; ")).toStdString() + ")");
    }
    static QString nameOf(QObject* o)
    {
        auto* w = qobject_cast<QWidget*>(o);
        QString n = o->objectName();
        if (auto* b = qobject_cast<QAbstractButton*>(o); b && !b->text().isEmpty()) n = b->text();
        return (w && w->window() ? w->window()->objectName() + QLatin1Char('/') : QString()) + n;
    }

    void checkActivities()
    {
        const Flags& f = p_->c().flags;
        const int n = running(f);
        // A calibration run drives its own move or peak centering.
        if (n > 1 && !(f.calibrating && n == 2 && (f.moving || f.peaking)))
            fault("two activities at once: " + std::to_string(n));
    }

    // One action from everything the windows and menus offer now.
    void act(bool inWait)
    {
        if (acting || exited || !p_->main) return;
        acting = true;
        Context& c = p_->c();
        const bool busy = GateBusy(c);
        const Snapshot before(c.flags);
        const double r = uniform();
        ++actions;
        if (r < 0.05) {
            p_->b.ui().queue(QStringLiteral("Yes"));  // the exit question
            exitAsked = true;
            trace << QStringLiteral("close main") + (inWait ? QStringLiteral(" (wait)") : QString());
            p_->main->close();
        } else if (r < 0.08) {
            exitAsked = true;
            trace << QStringLiteral("SIGTERM") + (inWait ? QStringLiteral(" (wait)") : QString());
            p_->main->terminate();
        } else if (r < 0.2) {
            QList<QWidget*> windows;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible()) windows << w;
            if (!windows.isEmpty()) {
                QWidget* w = windows[pick(int(windows.size()))];
                trace << QStringLiteral("Escape in ") + w->objectName() + (inWait ? QStringLiteral(" (wait)") : QString());
                QTest::keyClick(w, Qt::Key_Escape);
            }
        } else if (r < 0.45 && !inWait) {
            QList<QAction*> menu;
            for (QAction* a : p_->main->menuActions())
                if (a->isEnabled() && !excluded(a->text())) menu << a;
            if (!menu.isEmpty()) {
                QAction* a = menu[pick(int(menu.size()))];
                trace << QStringLiteral("menu ") + a->objectName();
                a->trigger();
            }
        } else if (r < 0.45) {
            // A menu cannot even be opened inside a wait.
            trace << QStringLiteral("menu bar (wait)");
            QTest::mouseClick(p_->main->menuBar(), Qt::LeftButton, {}, QPoint(10, 5));
        } else {
            QList<QAbstractButton*> buttons;
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (!w->isVisible()) continue;
                for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
                    if (b->isVisible() && (inWait || b->isEnabled()) && !excluded(b->text())) buttons << b;
            }
            if (!buttons.isEmpty()) {
                QAbstractButton* b = buttons[pick(int(buttons.size()))];
                trace << QStringLiteral("click ") + nameOf(b) + (inWait ? QStringLiteral(" (wait)") : QString());
                QTest::mouseClick(b, Qt::LeftButton);
            }
        }
        if (p_->main && p_->main->shutdownRan()) exited = true;
        if (!exited) {
            const Snapshot after(c.flags);
            if (busy && before.startedIn(after)) fault("an action started an activity while the gate was busy");
            checkActivities();
        }
        acting = false;
    }
};

void startActivity(Program& p, Kind k)
{
    Context& c = p.c();
    const Model& md = c.model;
    c.flags.stopRequest = false;
    c.modes.cycleCounters = false;
    c.modes.useStageTraverse = false;
    c.settings.FaradayStagePresent = false;
    c.count.wave.alignPeakCenter = false;
    c.count.wave.calibratePeakCenter = false;
    WaveLoad(c);
    for (int m = 1; m <= MAXSPEC; ++m) c.count.wave.rows[m].peakFlag = m == 2;
    switch (k) {
    case CountCycle:
        c.modes.cycleCounters = true;
        CountStartButton(c);
        break;
    case MoveFlip: {
        MoveLoadCurrent(c);
        const ScalerRow& s = md.scalers[md.scalerOfMotor(1)];
        const QString other = MiscStringsAreSame(md.motors[1].crystal, s.crystals[1]) ? s.crystals[2] : s.crystals[1];
        c.motion.request[1].requested = true;
        c.motion.request[1].target = md.motors[1].position + 2000.0f;
        c.motion.request[1].targetCrystal = other;
        MoveLoadMotor(c, md.xMotor, md.motors[md.xMotor].position + 1.0f);
        MoveStartMove(c, false);
        break;
    }
    case PeakInterval:
    case PeakParabolicKind:
    case PeakROM:
        c.count.wave.peakCenterMethod = k == PeakInterval ? 0 : k == PeakParabolicKind ? 1 : 2;
        WaveStartPeakButton(c);
        break;
    case Align: {
        AlignState& a = c.peak.align;
        const MotorRow& z = md.motors[md.zMotor];
        a.zStart = z.position - 5.0f;
        a.zStop = z.position + 5.0f;
        a.intervals = 3;
        c.count.wave.peakCenterMethod = 1;
        c.count.wave.alignPeakCenter = true;
        WaveStartPeakButton(c);
        break;
    }
    case Wavescan: {
        WaveRow& r = c.count.wave.rows[2];
        r.start = r.onPeak - 300.0f;
        r.stop = r.onPeak + 300.0f;
        r.points = 6;
        r.countTime = 0.2f;
        WaveStartWavescanButton(c);
        break;
    }
    case PHAScanKind:
        for (int s = 1; s <= md.numberOfScalers(); ++s) {
            c.model.scalers[size_t(s)].phaBaseline = 1.0f;
            c.model.scalers[size_t(s)].phaWindow = 4.0f;
        }
        c.settings.PHAIntervals = 5;
        c.settings.PHACountTime = 0.2f;
        StartPHAButton(c);
        StartPHAGetPHADistribution(c);
        break;
    case Calibration: {
        c.model.motors[1].crystal = QStringLiteral("TAP");
        WaveLoad(c);
        WaveCalibrateLoad(c);
        CalibrateView v = c.cal.view;
        v.rows[1].entries[1].element = QStringLiteral("Mg");
        WaveCalibrateElementUpdate(c, v, 1, 1);
        WaveCalibrateCheckPosition(c, v, 1, 1);
        v.rows[1].entries[1].standard = 113;
        v.rows[1].calibrate = true;
        WaveCalibrateSave(c, v);
        p.b.ui().queue(QStringLiteral("OK"));
        if (!c.ierror) WaveCalibrateSave2(c, v);
        c.count.wave.calibratePeakCenter = true;
        p.b.ui().queue({QStringLiteral("No"), QStringLiteral("No")});  // no save at the end
        WaveStartPeakButton(c);
        break;
    }
    case FaradayMeasure:
        c.settings.FaradayStagePresent = true;
        FaradayStageMeasure(c);
        break;
    case Traverse: {
        TraverseDefinition& t = c.positions.traverse;
        for (int i = 0; i < 2; ++i) {
            const MotorRow& m = md.motors[md.xMotor + i];
            t.start[size_t(i)] = m.position;
            t.stop[size_t(i)] = m.position + 0.2f;
            t.increment[size_t(i)] = 0.1f;
        }
        t.start[2] = t.stop[2] = md.motors[md.zMotor].position;
        t.increment[2] = 0.0f;
        t.points = 3;
        t.counter = 0;
        c.modes.useStageTraverse = true;
        CountStartButton(c);
        break;
    }
    default: break;
    }
}

// Checks after a run (or an exit); faults go to the operator.
void checkEnd(Program& p, Operator& op, Kind k)
{
    Context& c = p.c();
    if (running(c.flags) != 0) op.fault("an activity is still flagged after the run");
    // The ratemeter, opened once the run has ended, turns the beam on by design.
    if (c.flags.beamOn && !c.count.rate.loaded) op.fault("the beam is on after the run");
    for (int s = 1; s <= c.model.numberOfScalers(); ++s)
        if (c.model.scalers[s].label != p.labels.value(s - 1)) op.fault("spectrometer label not restored");
    const QString log = p.b.logText();
    for (const ScriptedUi::Prompt& q : p.b.ui().prompts) {
        if (q.text.contains(QStringLiteral("not initialized"))) op.fault("message about a closed interface: " + q.text.toStdString());
    }
    if (log.contains(QStringLiteral("not initialized"))) op.fault("log line about a closed interface");
    if (op.exited) return;
    if ((k == PeakInterval || k == PeakParabolicKind || k == PeakROM) && c.peak.completed) {
        for (const PeakResult& r : c.peak.results)
            if (r.peaked && r.motor >= 1 && c.count.wave.rows[r.motor].onPeak != r.onPeak)
                op.fault("a found peak was lost: motor " + std::to_string(r.motor));
    }
    if (k == Calibration && c.cal.completed) {
        const CalRecord& rec = c.cal.set.records[1][size_t(c.cal.specs[1].crystalPosition)];
        if (rec.count >= 1 && rec.entries[1].measured == 0.0f) op.fault("the measured calibration position was lost");
    }
}

// One seeded run of one activity; returns the faults, each with the seed.
std::vector<std::string> runOne(std::unique_ptr<Program>& p, Kind k, unsigned seed)
{
    Operator op(p, seed);
    Context& c = p->c();
    p->b.ui().prompts.clear();
    const double inWait = 0.002 + 0.02 * op.uniform();
    const double between = 0.1 + 0.3 * op.uniform();
    long yields = 0;
    p->b.clock().onYield = [&] {
        ++yields;
        if (!p->main) return;
        op.checkActivities();
        if (yields % 64 == 0) QCoreApplication::processEvents();  // timers inside waits
        if (op.uniform() < inWait) op.act(true);
    };
    startActivity(*p, k);
    if (running(c.flags) == 0 && k != FaradayMeasure && op.actions == 0 && !op.exited)
        op.fault("the activity did not start: " + p->b.ui().lastText().toStdString());
    long ticks = 0;
    const long budget = k == CountCycle ? 400 : 20000;
    while (!op.exited && p->main && (running(c.flags) != 0 || ticks == 0) && ticks < budget + 2000) {
        if (ticks == budget) c.flags.stopRequest = true;  // a count cycle runs until stopped
        RealTimeTick(c);
        ++ticks;
        op.checkActivities();
        if (op.uniform() < between) op.act(false);
        if (c.flags.paused && op.uniform() < 0.5) c.flags.paused = false;  // Continue
        if (p->main && p->main->shutdownRan()) op.exited = true;
    }
    // A close held during a wait is carried out now, outside every wait.
    if (!op.exited && op.exitAsked && p->main && !p->main->shutdownRan()) {
        p->b.ui().queue(QStringLiteral("Yes"));
        p->main->close();
        for (int i = 0; i < 200 && !p->main->shutdownRan() && running(c.flags) != 0; ++i) RealTimeTick(c);
        if (!p->main->shutdownRan()) p->main->close();
        op.exited = p->main->shutdownRan();
    }
    c.flags.paused = false;
    if (running(c.flags) != 0 && !op.exited) op.fault("the run did not end within its budget");
    // The next ticks of the idle program carry out a stop asked for during an
    // ending and clear it.
    p->b.clock().onYield = nullptr;
    if (!op.exited) {
        RealTimeTick(c);
        RealTimeTick(c);
        if (c.flags.stopRequest) op.fault("a stop request is left after the idle ticks");
    }
    p->b.clock().onYield = nullptr;
    checkEnd(*p, op, k);
    std::vector<std::string> out;
    for (const std::string& f : op.faults)
        out.push_back(std::string(kKindNames[k]) + ", seed " + std::to_string(seed) + ": " + f);
    if (op.exited) {
        p.reset();
        p = std::make_unique<Program>();
    } else {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w != p->main.get() && w->objectName() != QLatin1String("FormCOUNT")) w->close();
        c.flags.stopRequest = false;
    }
    return out;
}

}  // namespace

TEST(GateOperator, AnImpatientOperatorCannotBreakAnyActivity)
{
    const QString cwd = QDir::currentPath();
    auto p = std::make_unique<Program>();
    ASSERT_TRUE(p->started);
    const int runs = qEnvironmentVariableIsSet("TELVORAN_GATE_RUNS") ? qEnvironmentVariableIntValue("TELVORAN_GATE_RUNS") : 24;
    const bool one = qEnvironmentVariableIsSet("TELVORAN_GATE_SEED");
    const unsigned only = unsigned(qEnvironmentVariableIntValue("TELVORAN_GATE_SEED"));
    std::vector<std::string> faults;
    int total = 0;
    for (int k = 0; k < Kinds; ++k) {
        // Each activity's seeds run in order on a program of their own, so a
        // seed is replayed by running its activity's seeds up to it.
        if (one && only / 1000 != unsigned(k + 1)) continue;
        p.reset();
        QElapsedTimer timer;
        timer.start();
        p = std::make_unique<Program>();
        const qint64 made = timer.elapsed();
        for (int i = 0; i < runs; ++i) {
            const unsigned seed = unsigned(1000 * (k + 1) + i);
            if (one && seed > only) break;
            ++total;
            for (const std::string& f : runOne(p, Kind(k), seed)) faults.push_back(f);
        }
        if (qEnvironmentVariableIsSet("TELVORAN_GATE_TIMES"))
            fprintf(stderr, "%s: program %lld ms, runs %lld ms\n", kKindNames[k], made, timer.elapsed() - made);
    }
    p.reset();
    QDir::setCurrent(cwd);
    std::ostringstream all;
    for (const std::string& f : faults) all << f << "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults in " << total << " runs:\n" << all.str();
    EXPECT_GT(total, 0);
}

// ---- direct cases ----------------------------------------------------------------------------

namespace {

// Every click of the operator's hand is a real mouse click on the widget.
void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }

}  // namespace

// The PHA window's Cancel while the scan starts (conditions, Faraday wait, the
// beam going on) stops the scan: it does not run to its end behind a closed
// window. "Graph PHA" during the scan's ending starts nothing and keeps the
// finished table.
TEST(GateWindows, PHACancelDuringTheStartStopsTheScan)
{
    Program p;
    ASSERT_TRUE(p.started);
    Context& c = p.c();
    for (int s = 1; s <= c.model.numberOfScalers(); ++s) {
        c.model.scalers[size_t(s)].phaBaseline = 1.0f;
        c.model.scalers[size_t(s)].phaWindow = 4.0f;
    }
    c.settings.PHAIntervals = 5;
    c.settings.PHACountTime = 0.2f;
    FormCOUNT* count = p.main->findChild<FormCOUNT*>();
    if (!count) count = qobject_cast<FormCOUNT*>(UiVisibleWindow(QStringLiteral("FormCOUNT")));
    ASSERT_NE(count, nullptr);
    click(count->button(QStringLiteral("PHA")));
    FormPHA* pha = count->phaWindow();
    ASSERT_NE(pha, nullptr);
    bool cancelled = false;
    p.b.clock().onYield = [&] {
        if (!cancelled && GateRunning(c) == GateActivity::PHAScan && !c.flags.phaScanning) {
            cancelled = true;
            click(pha->cancel);
        }
    };
    click(pha->graphPHA);
    EXPECT_TRUE(p.b.ui().prompts.isEmpty()) << p.b.ui().lastText().toStdString();
    for (int i = 0; i < 2000 && running(c.flags); ++i) RealTimeTick(c);
    p.b.clock().onYield = nullptr;
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(c.pha.scan.completed);
    EXPECT_EQ(running(c.flags), 0);
    EXPECT_FALSE(c.flags.beamOn);

    // A whole scan; Graph PHA pressed (and clicked) inside its ending's waits.
    click(count->button(QStringLiteral("PHA")));
    int pressed = 0;
    p.b.clock().onYield = [&] {
        if (c.flags.phaScanning || !GateBusy(c) || pressed >= 2) return;
        ++pressed;
        click(pha->graphPHA);
        pha->graphPHA->click();  // even a press that reached the button
    };
    click(pha->graphPHA);
    ASSERT_TRUE(c.flags.phaScanning);
    for (int i = 0; i < 5000 && running(c.flags); ++i) RealTimeTick(c);
    p.b.clock().onYield = nullptr;
    EXPECT_EQ(pressed, 2);
    EXPECT_TRUE(c.pha.scan.completed);
    EXPECT_EQ(running(c.flags), 0);
    EXPECT_EQ(c.pha.scan.table.rows, 5);
}

// Clicks in the wavescan window inside the scan's waits (Export Data, then
// Cancel in the file dialog) do not reach the running step: the scan ends as
// it would have.
TEST(GateWindows, ClicksInsideAScansWaitsDoNotFailIt)
{
    Program p;
    ASSERT_TRUE(p.started);
    Context& c = p.c();
    startActivity(p, Wavescan);
    ASSERT_TRUE(c.flags.wavescan) << p.b.ui().lastText().toStdString();
    int clicks = 0;
    p.b.clock().onYield = [&] {
        if (!c.peak.scan.stepping || clicks >= 3) return;
        // The click may close and delete other top-level windows: find the
        // scan window first, then click.
        auto* scan = qobject_cast<FormWAVESCAN*>(UiVisibleWindow(QStringLiteral("FormWAVESCAN")));
        if (!scan) return;
        ++clicks;
        click(scan->exportButton());
    };
    for (int i = 0; i < 20000 && running(c.flags); ++i) RealTimeTick(c);
    p.b.clock().onYield = nullptr;
    EXPECT_EQ(clicks, 3);
    EXPECT_TRUE(c.peak.scan.completed);
    EXPECT_FALSE(c.peak.scan.failed);
}

// While Analytical Conditions → OK sets the column (a wait of its own), the
// count window's buttons are off and a click on Start Count starts nothing.
TEST(GateWindows, NothingStartsWhileTheConditionsAreSet)
{
    Program p;
    ASSERT_TRUE(p.started);
    Context& c = p.c();
    FormCOUNT* count = qobject_cast<FormCOUNT*>(UiVisibleWindow(QStringLiteral("FormCOUNT")));
    ASSERT_NE(count, nullptr);
    QPushButton* start = count->button(QStringLiteral("Start Count"));
    int seen = 0, enabled = 0;
    p.b.clock().onYield = [&] {
        if (GateRunning(c) != GateActivity::Conditions) return;
        ++seen;
        if (start->isEnabled()) ++enabled;
        click(start);
    };
    CondApply(c);
    p.b.clock().onYield = nullptr;
    EXPECT_GT(seen, 0);
    EXPECT_EQ(enabled, 0);
    EXPECT_FALSE(c.flags.counting);
    EXPECT_TRUE(start->isEnabled());
    RealTimeTick(c);
    EXPECT_FALSE(c.flags.counting);
}

#include "shell/FormMAIN.h"

#include "counting/CodeWAVE.h"
#include "counting/FormDISPLAY.h"
#include "counting/FormRATE.h"
#include "motion/FormFARADAYSTAGE.h"
#include "realtime/PeriodicTimer.h"
#include "shell/CodeEXCEL.h"
#include "shell/CodeCONTROL.h"
#include "shell/CodeINIT.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeIO.h"
#include "shell/CodeRESULTS.h"
#include "shell/Context.h"
#include "shell/FormPREFLIGHT.h"
#include "shell/UiGate.h"
#include "shell/UiLogView.h"
#include "xray/CodeXRAY.h"
#include "xray/FormXRAY.h"
#include "shell/UiWidgets.h"
#include "shell/UiWindows.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QClipboard>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QShortcut>
#include <QTimer>

FormMAIN::FormMAIN(Context& c, QWidget* parent) : QMainWindow(parent), c_(c)
{
    setObjectName(QStringLiteral("FormMAIN"));
    setWindowTitle(QStringLiteral("Telvoran (Motion and Counter Control)"));
    log_ = new QPlainTextEdit(this);
    log_->setObjectName(QStringLiteral("TextLog"));
    log_->setLineWrapMode(QPlainTextEdit::NoWrap);
    log_->installEventFilter(this);
    setCentralWidget(log_);  // stretched to the client area on every resize
    auto view = std::make_shared<TextEditLogView>(log_, &c_.log.font);
    view_ = view;
    // Text already written before the window existed is kept.
    const QString earlier = c_.log.view ? c_.log.view->text() : QString();
    c_.log.view = view;
    if (!earlier.isEmpty()) view->append(earlier);
    view->applyFont();

    windows_ = std::make_shared<WidgetWindows>(c_, this, c_.windowsShared());
    c_.setWindows(windows_);

    // The log timer keeps to the guard of every periodic timer (not to the
    // automation pause: the log is shown while automation waits).
    logTimer_ = new PeriodicTimer(c_, [this] { IODumpLog(c_); }, TimerPause::Ignores, this);
    logTimer_->setObjectName(QStringLiteral("TimerLog"));
    logTimer_->start(500);

    // While a wait turns the event loop, no operator input reaches a window but a stop.
    UiInstallGate(c_);

    buildMenus();
    connect(&c_, &Context::modesChanged, this, &FormMAIN::syncChecks);
    connect(&c_, &Context::gateChanged, this, &FormMAIN::syncEnables);
    connect(&c_, &Context::displayRefresh, this, &FormMAIN::syncEnables);
    connect(&c_, &Context::debugModeChanged, this, &FormMAIN::syncChecks);
    connect(&c_, &Context::diskLogChanged, this, &FormMAIN::syncChecks);
    syncChecks();
    syncEnables();

    // Window load: centred, help context, top edge at 1/32 of the screen height.
    resize(900, 600);
    MiscCenterForm(this);
    helpContextId_ = IOGetHelpContextID(c_, QStringLiteral("FormMAIN"));
    setProperty("HelpContextID", helpContextId_);
    if (QScreen* s = screen() ? screen() : QApplication::primaryScreen()) {
        const QRect g = s->availableGeometry();
        move(x(), g.y() + g.height() / 32);
    }
    auto* f1 = new QShortcut(QKeySequence::HelpContents, this);
    connect(f1, &QShortcut::activated, this, &FormMAIN::helpContext);
}

FormMAIN::~FormMAIN()
{
    // The core keeps its own text and shows no windows once the window is gone.
    auto keep = std::make_shared<TextLogView>();
    keep->append(logBox()->toPlainText());
    c_.log.view = keep;
    c_.setWindows(windows_->next());
}

QAction* FormMAIN::add(QMenu* menu, const QString& caption, void (FormMAIN::*slot)(), bool checkable)
{
    QAction* a = menu->addAction(caption);
    a->setCheckable(checkable);
    QString key = caption;
    key.remove(QLatin1Char('&'));
    a->setObjectName(key);
    actions_.insert(key, a);
    if (slot) connect(a, &QAction::triggered, this, slot);
    else a->setEnabled(false);  // its operation is not part of this build yet
    return a;
}

QAction* FormMAIN::action(const QString& caption) const { return actions_.value(caption, nullptr); }

void FormMAIN::buildMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    add(file, QStringLiteral("&Faraday Cup Stage Position"), &FormMAIN::fileFaradayStage);
    file->addSeparator();
    add(file, QStringLiteral("Pre&flight Script..."), &FormMAIN::filePreflight);
    file->addSeparator();
    add(file, QStringLiteral("&Print Log"), &FormMAIN::filePrintLog);
    add(file, QStringLiteral("Print &Setup"), &FormMAIN::filePrintSetup);
    file->addSeparator();
    add(file, QStringLiteral("E&xit"), &FormMAIN::fileExit);

    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    add(edit, QStringLiteral("Cu&t"), &FormMAIN::editCut)->setShortcut(QKeySequence::Cut);
    add(edit, QStringLiteral("&Copy"), &FormMAIN::editCopy)->setShortcut(QKeySequence::Copy);
    add(edit, QStringLiteral("&Paste"), &FormMAIN::editPaste)->setShortcut(QKeySequence::Paste);
    add(edit, QStringLiteral("Select &All"), &FormMAIN::editSelectAll);
    add(edit, QStringLiteral("C&lear All"), &FormMAIN::editClearAll);

    QMenu* modes = menuBar()->addMenu(QStringLiteral("&Modes"));
    add(modes, QStringLiteral("&Cycle Counters"), &FormMAIN::modesCycle, true);
    add(modes, QStringLiteral("Move &To Off Peaks"), &FormMAIN::modesMoveOff, true);
    add(modes, QStringLiteral("Measure &Off Peaks"), &FormMAIN::modesMeasureOff, true);
    add(modes, QStringLiteral("Measure &Faraday"), &FormMAIN::modesFaraday, true);
    add(modes, QStringLiteral("Measure &Absorbed"), &FormMAIN::modesAbsorbed, true);
    add(modes, QStringLiteral("&Use Stage Traverse"), &FormMAIN::modesTraverse, true);
    add(modes, QStringLiteral("&Use Time Stamp"), &FormMAIN::modesTimeStamp, true);

    QMenu* xray = menuBar()->addMenu(QStringLiteral("&Xray"));
    auto xrayCommand = [this, xray](const QString& caption, std::function<void()> run) {
        QAction* a = add(xray, caption, nullptr);
        a->setEnabled(true);
        connect(a, &QAction::triggered, this, std::move(run));
    };
    xrayCommand(QStringLiteral("&Xray Database"), [this] {
        XrayGetDatabase(c_);
        if (!c_.ierror) FormXRAY::display(c_);
    });
    xray->addSeparator();
    xrayCommand(QStringLiteral("&Spectrometer Table"), [this] { XrayGetTable(c_, 5); });
    xrayCommand(QStringLiteral("&Emission Table"), [this] { XrayGetTable(c_, 1); });
    xrayCommand(QStringLiteral("E&dge Table"), [this] { XrayGetTable(c_, 2); });
    xrayCommand(QStringLiteral("&Fluorescent Yield Table"), [this] { XrayGetTable(c_, 3); });
    xrayCommand(QStringLiteral("&MAC Table"), [this] { XrayGetTable(c_, 4); });

    QMenu* out = menuBar()->addMenu(QStringLiteral("&Output"));
    add(out, QStringLiteral("Log Window &Font"), &FormMAIN::outputFont);
    out->addSeparator();
    add(out, QStringLiteral("&Debug Mode"), &FormMAIN::outputDebug, true);
    add(out, QStringLiteral("E&xtended Format"), &FormMAIN::outputExtended, true);
    out->addSeparator();
    add(out, QStringLiteral("&Save To Disk Log"), &FormMAIN::outputDiskLog, true);
    add(out, QStringLiteral("&View Disk Log"), &FormMAIN::outputViewLog);
    add(out, QStringLiteral("Save &Results To CSV File"), &FormMAIN::outputResults, true);
    out->addSeparator();
    add(out, QStringLiteral("&Plot Count Data (Selected in Log Window)"), &FormMAIN::outputPlotCountData);
    add(out, QStringLiteral("L&ist Spectrometer Setup"), &FormMAIN::outputListSetup);
    out->addSeparator();
    add(out, QStringLiteral("&Open Link To Excel"), &FormMAIN::outputOpenExcel);
    add(out, QStringLiteral("&Close Link To Excel"), &FormMAIN::outputCloseExcel);

    QMenu* win = menuBar()->addMenu(QStringLiteral("&Window"));
    add(win, QStringLiteral("&Ratemeter"), &FormMAIN::windowRatemeter);
    add(win, QStringLiteral("&Count Acquisition"), &FormMAIN::windowCountAcquisition);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    add(help, QStringLiteral("&About TELVORAN"), &FormMAIN::helpAbout);
    add(help, QStringLiteral("&Help on TELVORAN"), &FormMAIN::helpContents);
}

void FormMAIN::syncEnables()
{
    // Commands that change the instrument or what a running activity works
    // with follow the gate; reading, the log, printing and help stay available.
    const bool may = !GateBusy(c_);
    for (const char* caption : {"Move To Off Peaks", "Measure Off Peaks", "Measure Faraday", "Measure Absorbed",
                                "Use Stage Traverse", "Use Time Stamp", "Ratemeter", "Open Link To Excel",
                                "Close Link To Excel"}) {
        if (QAction* a = action(QString::fromLatin1(caption))) a->setEnabled(may);
    }
    if (QAction* a = action(QStringLiteral("Measure Absorbed")))
        a->setEnabled(may && c_.modes.measureAbsorbedEnabled);
}

void FormMAIN::syncChecks()
{
    const Modes& m = c_.modes;
    action(QStringLiteral("Cycle Counters"))->setChecked(m.cycleCounters);
    action(QStringLiteral("Move To Off Peaks"))->setChecked(m.moveToOffPeaks);
    action(QStringLiteral("Measure Off Peaks"))->setChecked(m.measureOffPeaks);
    action(QStringLiteral("Measure Faraday"))->setChecked(m.measureFaraday);
    action(QStringLiteral("Measure Absorbed"))->setChecked(m.measureAbsorbed);
    action(QStringLiteral("Use Stage Traverse"))->setChecked(m.useStageTraverse);
    action(QStringLiteral("Use Time Stamp"))->setChecked(m.useTimeStamp);
    action(QStringLiteral("Debug Mode"))->setChecked(c_.flags.debugMode);
    action(QStringLiteral("Extended Format"))->setChecked(c_.flags.extendedFormat);
    action(QStringLiteral("Save To Disk Log"))->setChecked(c_.log.diskLogOpen);
    action(QStringLiteral("Save Results To CSV File"))->setChecked(ResultsIsOpen(c_));
    syncEnables();
}

bool FormMAIN::runStartup(const QString& exePath)
{
    if (startupRan_) return true;
    startupRan_ = true;
    // Step 1: the window is shown and painted before the long initialisation.
    show();
    QApplication::processEvents();
    startupRunning_ = true;
    const bool ok = InitStartup(c_, exePath);
    startupRunning_ = false;
    if (!ok) return false;
    // A close asked for while the start-up ran (window closed, SIGTERM) is done now.
    if (closePending_) close();
    return true;
}

void FormMAIN::closeEvent(QCloseEvent* e)
{
    if (startupRunning_) {
        closePending_ = true;
        e->ignore();
        return;
    }
    if (!shutdownRan_ && startupRan_ && c_.flags.startupComplete) {
        // Asked for inside a wait (a step, an operation): the close is held and
        // carried out once the wait has ended, outside every step.
        if (GateInWait(c_)) {
            e->ignore();
            QTimer::singleShot(100, this, &QWidget::close);
            return;
        }
        // A running activity: ask first, then stop it before anything closes.
        // (A termination signal during the question confirms it.)
        if (!exitConfirmed_ && !InitQueryExit(c_) && !exitConfirmed_) {
            e->ignore();
            return;
        }
        exitConfirmed_ = true;
        // From here on no other program's request starts anything.
        ControlStop(c_);
        if (!InitStopActivities(c_)) {
            // Asked for during one of the activity's waits: that step ends first.
            e->ignore();
            QTimer::singleShot(100, this, &QWidget::close);
            return;
        }
        // Every other window and every timer ends before the interface closes,
        // so that nothing reaches a closed interface.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != this && w->isVisible() && w->isWindow()) w->close();
        RealTimeStopTimers(c_);
        shutdownRan_ = true;
        InitShutdown(c_);
        logTimer_->stop();
        e->accept();
        emit ended();
        return;
    }
    e->accept();
}

bool FormMAIN::eventFilter(QObject* o, QEvent* e)
{
    if (o == log_ && e->type() == QEvent::KeyPress) {
        logBox();  // typed text goes after every line already flushed
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) IOSendLog(c_, 13);
        else if (!k->text().isEmpty() && !(k->modifiers() & Qt::ControlModifier)) IOSendLog(c_, k->text().at(0).unicode());
    }
    return QMainWindow::eventFilter(o, e);
}

QPlainTextEdit* FormMAIN::logBox() const
{
    if (auto v = view_.lock()) v->commitAll();
    return log_;
}

void FormMAIN::fileExit() { close(); }

void FormMAIN::terminate()
{
    // No question about a running activity: it is stopped as on a confirmed exit.
    exitConfirmed_ = true;
    // A stop may be asked for at any moment, inside a wait too: whatever runs
    // ends at its next check.
    if (GateBusy(c_)) c_.flags.stopRequest = true;
    WidgetUi::setUnattended(true);
    auto* dismiss = new QTimer(this);
    connect(dismiss, &QTimer::timeout, this, [] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
            else w->close();
        }
    });
    dismiss->start(50);
    close();
}

void FormMAIN::editCut()
{
    QApplication::clipboard()->clear();
    logBox()->cut();
}
void FormMAIN::editCopy()
{
    QApplication::clipboard()->clear();
    logBox()->copy();
}
void FormMAIN::editPaste() { logBox()->paste(); }
void FormMAIN::editSelectAll()
{
    log_->setFocus();
    logBox()->selectAll();
}
void FormMAIN::editClearAll()
{
    if (auto v = view_.lock()) v->clear();
    else log_->clear();
}

void FormMAIN::toggleMode(bool Modes::*member, const QString& caption)
{
    // Cycle Counters may change during a count (the count ends after its
    // cycle); the other modes change what a running activity measures.
    if (member != &Modes::cycleCounters && !GateAllow(c_, QStringLiteral("Modes"))) {
        syncChecks();
        return;
    }
    c_.modes.*member = action(caption)->isChecked();
    emit c_.modesChanged();
}
void FormMAIN::modesCycle() { toggleMode(&Modes::cycleCounters, QStringLiteral("Cycle Counters")); }
void FormMAIN::modesMoveOff() { toggleMode(&Modes::moveToOffPeaks, QStringLiteral("Move To Off Peaks")); }
void FormMAIN::modesMeasureOff() { toggleMode(&Modes::measureOffPeaks, QStringLiteral("Measure Off Peaks")); }
void FormMAIN::modesFaraday() { toggleMode(&Modes::measureFaraday, QStringLiteral("Measure Faraday")); }
void FormMAIN::modesAbsorbed() { toggleMode(&Modes::measureAbsorbed, QStringLiteral("Measure Absorbed")); }
void FormMAIN::modesTraverse() { toggleMode(&Modes::useStageTraverse, QStringLiteral("Use Stage Traverse")); }
void FormMAIN::modesTimeStamp() { toggleMode(&Modes::useTimeStamp, QStringLiteral("Use Time Stamp")); }

void FormMAIN::outputDebug()
{
    c_.flags.debugMode = action(QStringLiteral("Debug Mode"))->isChecked();
    emit c_.debugModeChanged(c_.flags.debugMode);
}
void FormMAIN::outputExtended() { c_.flags.extendedFormat = action(QStringLiteral("Extended Format"))->isChecked(); }
void FormMAIN::outputDiskLog()
{
    if (c_.log.diskLogOpen) IOCloseOUTFile(c_);
    else IOOpenOUTFile(c_);
    syncChecks();
}
void FormMAIN::outputViewLog() { IOViewLog(c_); }
void FormMAIN::outputResults()
{
    ResultsSaveToFile(c_);
    syncChecks();
}
void FormMAIN::outputOpenExcel()
{
    if (GateAllow(c_, QStringLiteral("ExcelCreateSpreadsheet"))) ExcelCreateSpreadsheet(c_);
}
void FormMAIN::outputCloseExcel()
{
    if (GateAllow(c_, QStringLiteral("ExcelCloseSpreadsheet"))) ExcelCloseSpreadsheet(c_);
}
void FormMAIN::outputFont() { IOLogFont(c_); }
void FormMAIN::outputPlotCountData()
{
    QString selected = logBox()->textCursor().selectedText();
    selected.replace(QChar(0x2029), QLatin1Char('\n'));
    FormDISPLAY::display(c_, selected, this);
}
void FormMAIN::outputListSetup() { WaveListSpectrometerSetupMenu(c_); }
void FormMAIN::windowRatemeter() { FormRATE::display(c_); }
void FormMAIN::windowCountAcquisition() { c_.windows().showCountWindow(); }
void FormMAIN::fileFaradayStage() { FormFARADAYSTAGE::display(c_, this); }
// The script runs on the simulated twin in a process of its own: nothing here
// waits for it, and the instrument is not touched.
void FormMAIN::filePreflight()
{
    QString script;
    if (!PreflightPickScript(c_, script)) return;
    auto* w = new FormPREFLIGHT(c_, QCoreApplication::applicationFilePath(), script, this);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
}
void FormMAIN::filePrintLog() { IOPrintLog(c_); }
void FormMAIN::filePrintSetup() { IOPrintSetup(c_); }

void FormMAIN::helpAbout()
{
    // The about box: not a report, so it does not go to the error file.
    c_.ui().msgBox(QStringLiteral("Program ") + c_.paths.displayName + QStringLiteral(" v. ") + c_.version +
                       QLatin1Char('\n') + QStringLiteral("32 Bit for Windows NT"),
                   Mb::Information, QStringLiteral("About TELVORAN"));
}
void FormMAIN::helpContents() { IOShowHelp(c_, 0); }
void FormMAIN::helpContext() { IOShowHelp(c_, helpContextId_); }

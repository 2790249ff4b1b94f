#pragma once
// The process-wide state of one run of the program: instrument model, settings,
// flags, the shared message string, the log, the message interface and the
// clock. The program makes one; every test makes a fresh one.
#include "config/Model.h"
#include "config/Settings.h"
#include "counting/CountState.h"
#include "motion/Motion.h"
#include "peaking/CalibrateState.h"
#include "peaking/PeakState.h"
#include "peaking/PHAState.h"
#include "positions/PositionState.h"
#include "realtime/Gate.h"
#include "realtime/RealTime.h"
#include "shell/Clock.h"
#include "shell/CodeEXCEL.h"
#include "shell/Control.h"
#include "shell/Log.h"
#include "shell/Mail.h"
#include "shell/Results.h"
#include "shell/Script.h"
#include "shell/CodeUI.h"
#include "shell/Windows.h"
#include "xray/XrayState.h"

#include <QObject>
#include <QString>
#include <memory>

struct Paths {
    QString programDir;      // with a trailing separator
    QString exeName;         // executable name without extension
    QString displayName;     // first letter upper case, rest lower case
    QString helpFile;
    QString xline, xedge, xflur, absorb, xrayDb, empmac, empapf, empfac, emppha;
    QString ini, elements, crystals, motors, scalers, charges, detectors;
    QString userDb, positionDb, setupDb, processFile, errorFile, untitledAfa;
    QString calibration[6];  // MIRANTEX-KA.CAL .. MIRANTEX-MB.CAL
    QString userData;        // UserDataDirectory
    QString helpIni;         // MIRANHLP.INI
};

// Modes menu check marks, read by counting and scanning.
struct Modes {
    bool cycleCounters = false;
    bool moveToOffPeaks = false;
    bool measureOffPeaks = false;
    bool measureFaraday = true;
    bool measureAbsorbed = false;
    bool measureAbsorbedEnabled = true;
    bool useStageTraverse = false;
    bool useTimeStamp = false;
};

struct Flags {
    bool ierror = false;            // the error flag: cleared on entry, set on failure
    bool debugMode = false;
    bool extendedFormat = false;
    bool interfaceEnabled = false;
    bool interfaceBusy = false;
    bool stopRequest = false;       // operator's stop (Escape, Stop, Cancel)
    bool paused = false;            // automation paused
    bool startupComplete = false;
    bool beamOn = false;            // false after the cup went in or the beam was blanked
    bool externalCounting = false;
    bool automationRunning = false;
    bool scriptRunning = false;     // a console script runs (automation for the notices)
    bool windowCancelled = false;   // the last modal window was left with "Cancel"
    // acquisition flags: at most one set at a time
    bool moving = false;
    bool peaking = false;
    bool counting = false;
    bool wavescan = false;
    bool calibrating = false;
    bool phaScanning = false;
    bool anyAcquisition() const { return moving || peaking || counting || wavescan || calibrating || phaScanning; }
};

class Context : public QObject {
    Q_OBJECT
public:
    // Takes ownership of the message interface; uses the given clock (owned
    // when ownClock is true).
    Context(std::unique_ptr<IUi> ui, IClock* clock, bool ownClock);
    ~Context() override;

    // Fresh context with a scripted message interface and a virtual clock.
    static std::unique_ptr<Context> forTest();

    IUi& ui() { return uiOverride_ ? *uiOverride_ : *ui_; }
    // While set, every message and question goes to this interface instead
    // (a control request's command: answered with defaults, said in its reply).
    void setUiOverride(IUi* ui) { uiOverride_ = ui; }
    IWindows& windows() { return *windows_; }
    void setWindows(std::shared_ptr<IWindows> w) { windows_ = w ? std::move(w) : std::make_shared<IWindows>(); }
    std::shared_ptr<IWindows> windowsShared() const { return windows_; }
    // The clock of delay waits and yields: every yield counts as a wait for the gate.
    IClock& clock() { return gateClock_; }
    IClock& rawClock() { return *clock_; }
    ScriptedUi* scriptedUi() { return dynamic_cast<ScriptedUi*>(&ui()); }
    VirtualClock* virtualClock() { return dynamic_cast<VirtualClock*>(clock_); }
    void setClock(IClock* clock, bool own);

    Model model;
    Settings settings;
    Flags flags;
    Modes modes;
    Paths paths;
    LogState log;
    RealTimeState rt;               // the real-time layer and its back end
    GateState gate;                 // what runs now, and whether a step waits
    XrayState xray;                 // x-ray line settings, line list, calibration coefficients
    ExcelState excel;               // spreadsheet link
    MailState mail;                 // e-mail notices on their way
    ResultsState results;           // the results file (CSV)
    ScriptState script;             // console commands run for a control request
    ControlState control;           // the control socket (shell/CodeCONTROL)
    CountingState count;            // acquisition setup, counting, ratemeter
    MotionState motion;             // move request and engine, element set-up file
    PeakingState peak;              // peak centering, alignment, stage increment
    PositionsState positions;       // position window, database transaction, traverse, stage map
    PHAState pha;                   // the "PHA Parameters" window and the PHA scan
    CalibrateState cal;             // multiple-peak calibration: files, window, run
    QString msg;                    // the shared message string
    QString version = QStringLiteral(TELVORAN_VERSION);
    bool welcomeWritten = false;

    // Shorthands for the error flag.
    bool& ierror = flags.ierror;

signals:
    // The window layer listens to keep menus and displays in step with the core.
    void modesChanged();
    void debugModeChanged(bool on);
    void diskLogChanged(bool open);
    void displayRefresh();          // motor positions or counts changed
    void gateChanged();             // an operation or an activity's ending began or ended
    void gateNotified();            // every GateNotify (end of a tick, an operation, an ending)

private:
    // Forwards to the clock in use; a yield is a wait for the gate.
    class GateClock : public IClock {
    public:
        explicit GateClock(Context& c) : c_(c) {}
        double now() override { return c_.clock_->now(); }
        void yield() override;
        bool isVirtual() const override { return c_.clock_->isVirtual(); }

    private:
        Context& c_;
    };
    GateClock gateClock_{*this};
    std::unique_ptr<IUi> ui_;
    IUi* uiOverride_ = nullptr;
    std::shared_ptr<IWindows> windows_ = std::make_shared<IWindows>();
    IClock* clock_ = nullptr;
    bool ownClock_ = false;
};

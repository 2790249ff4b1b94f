#pragma once
// The gate: the one place that knows what runs now and whether a step is
// inside a wait, and that every operator action asks before it changes the
// instrument or shared state.
//
// - What runs: the activities the position timer drives (their acquisition
//   flags), an activity that is ending (its stop routine runs), an operation
//   that an operator action runs to its end at once (GateOperation: setting the
//   column conditions, a Faraday-stage measurement, the start of an activity
//   before its flag is set), and automation run by another program.
// - Who asks: an operator action (a window, a menu, a console line, a control
//   request) asks with no owner; work that a running activity does itself (a
//   step of the position timer, the body of an operation) runs with an owner,
//   and what it starts belongs to it.
// - Waits: every yield to the event loop inside the program's own code (the
//   delay helpers, the back ends' reply waits) counts as a wait. While one
//   lasts the window layer lets no operator input through but a stop; work run
//   from the event loop inside it has no owner, and a periodic tick inside it
//   keeps the error flag of the work around it.
#include <QString>

class Context;

enum class GateActivity {
    None = 0,
    Move,
    Count,
    TraverseCount,
    PeakCenter,
    Alignment,
    Wavescan,
    PHAScan,
    Calibration,
    FaradayMeasure,
    Conditions,
    Beam,
    PHASettings,
    Automation,
};

struct GateState {
    int waitDepth = 0;            // yields to the event loop in progress (nested)
    long waitGeneration = 0;      // counts the outermost waits begun
    int owned = 0;                // work of a running activity or operation is on the stack
    GateActivity operation = GateActivity::None;  // the outermost operation running, if any
    int operations = 0;           // operations on the stack
    GateActivity ending = GateActivity::None;     // the activity whose stop routine runs
    bool notifiedBusy = false;    // GateBusy as the windows were last told
    long refusals = 0;            // operator actions refused (for tests and the log)
    QString lastRefusal;          // the message of the last refusal
    long stops = 0;               // activities ended by a stop request or a failure
    QString lastStopReason;       // why the last of them ended
};

// The activity that runs now (None when idle), as the gate ranks them: a
// calibration run or an alignment before the peak centering or move they
// drive, then the scans, counts, moves, operations, an ending.
GateActivity GateRunning(Context& c);
// The activity the position timer drives now, ranked as GateRunning ranks them
// (None when none runs; operations and endings are not counted).
GateActivity GateActivityRunning(const Context& c);
// "a count", "a peak centering" ... for messages.
QString GateActivityName(GateActivity a);
// True while anything runs, ends or waits, or automation (of this or another
// program of the suite) is announced: every window's commands that change the
// instrument or shared state are disabled then.
bool GateBusy(Context& c);
// True while a step of an activity runs (it may be inside a wait). The one list
// of the activities' own step flags.
bool GateStepping(const Context& c);
// True while a wait inside the program turns the event loop.
bool GateInWait(const Context& c);
// Automation for the move engine and the status window: a calibration run, or
// automation run by another program of the suite.
bool GateAutomation(const Context& c);

// The refusal text for an operator action while something runs; empty when it may act now.
QString GateRefusalText(Context& c);
// An operator action asks before it acts: true when it may act now. Work that a
// running activity or operation does itself (an owner is on the stack) may
// always act. Otherwise the action may act only when nothing runs; when it may
// not, it is refused with one message (a warning titled with the routine, the
// error flag set).
bool GateAllow(Context& c, const QString& routine);
// The same without a message: true when an operator action may act now.
bool GateMayAct(Context& c);
// A start routine's first call: GateAllow, and an operator's start (no owner)
// clears a stop request left over from before (nothing ran that it could stop).
bool GateStart(Context& c, const QString& routine);

// An operation that an operator action runs to its end (it may wait inside):
// the gate is busy while it lasts, and what it starts belongs to it.
class GateOperation {
public:
    GateOperation(Context& c, GateActivity kind);
    ~GateOperation();
    GateOperation(const GateOperation&) = delete;
    GateOperation& operator=(const GateOperation&) = delete;

private:
    Context& c_;
};

// Work of a running activity (a step or the stop routine the position timer
// calls): what it starts belongs to it.
class GateOwner {
public:
    explicit GateOwner(Context& c);
    ~GateOwner();
    GateOwner(const GateOwner&) = delete;
    GateOwner& operator=(const GateOwner&) = delete;

private:
    Context& c_;
};

// An activity's stop routine runs: the gate stays busy until it has returned,
// so no window's commands come back before the ending has run completely.
class GateEnding {
public:
    GateEnding(Context& c, GateActivity kind);
    ~GateEnding();
    GateEnding(const GateEnding&) = delete;
    GateEnding& operator=(const GateEnding&) = delete;

private:
    Context& c_;
    GateActivity previous_;
};

// A yield to the event loop: what runs inside it has no owner.
class GateWait {
public:
    explicit GateWait(Context& c);
    ~GateWait();
    GateWait(const GateWait&) = delete;
    GateWait& operator=(const GateWait&) = delete;

private:
    Context& c_;
    int owned_;
};

// Tells the windows when the gate has become busy or idle (their commands'
// enables follow it): the count window's and the move and position windows'
// enables, and the gateChanged signal. Called at the end of every tick, of
// every operation and of every ending; each call emits gateNotified (the
// control socket compares what runs with what it saw last).
void GateNotify(Context& c);

// The running activities' stop routines, through the gate's list (exit, end of
// a script): sets the stop request; false while a step is inside a wait (it
// sees the request when its wait ends, and the caller asks again later).
bool GateStopAll(Context& c);
// Notes that a running activity is being ended by a stop request or a failure
// (before its stop routine runs): `stops` and `lastStopReason`.
void GateNoteStop(Context& c, const QString& reason);

/*
 * Decides what runs now and whether an operator action may act, from the activity flags and the
 * counters in c.gate. Activity flags rank before the outermost GateOperation, which ranks before a
 * GateEnding. GateAllow refuses with the resulting text unless an owner is on the stack. The scope
 * guards keep those counters nested, and GateNotify tells the windows when the gate turns busy or
 * idle.
 */
#include "realtime/Gate.h"

#include "realtime/CodeREALTIME.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"

GateActivity GateActivityRunning(const Context& c)
{
    const Flags& f = c.flags;
    // The first flag set wins: during a calibration run that also has peaking or moving set,
    // Calibration is reported.
    if (f.calibrating) return GateActivity::Calibration;
    if (c.peak.align.running) return GateActivity::Alignment;
    if (f.phaScanning) return GateActivity::PHAScan;
    if (f.wavescan) return GateActivity::Wavescan;
    if (f.peaking) return GateActivity::PeakCenter;
    if (f.counting) return c.modes.useStageTraverse ? GateActivity::TraverseCount : GateActivity::Count;
    if (f.moving) return GateActivity::Move;
    return GateActivity::None;
}

GateActivity GateRunning(Context& c)
{
    if (const GateActivity a = GateActivityRunning(c); a != GateActivity::None) return a;
    if (c.gate.operations > 0) return c.gate.operation;
    if (c.gate.ending != GateActivity::None) return c.gate.ending;
    return GateActivity::None;
}

QString GateActivityName(GateActivity a)
{
    switch (a) {
    case GateActivity::Move: return QStringLiteral("a move");
    case GateActivity::Count: return QStringLiteral("a count acquisition");
    case GateActivity::TraverseCount: return QStringLiteral("a traverse count");
    case GateActivity::PeakCenter: return QStringLiteral("a peak centering");
    case GateActivity::Alignment: return QStringLiteral("an alignment run");
    case GateActivity::Wavescan: return QStringLiteral("a wavescan");
    case GateActivity::PHAScan: return QStringLiteral("a PHA scan");
    case GateActivity::Calibration: return QStringLiteral("a calibration run");
    case GateActivity::FaradayMeasure: return QStringLiteral("a Faraday cup measurement");
    case GateActivity::Conditions: return QStringLiteral("setting the column conditions");
    case GateActivity::Beam: return QStringLiteral("a beam change");
    case GateActivity::PHASettings: return QStringLiteral("sending the PHA settings");
    case GateActivity::Automation: return QStringLiteral("an automation run");
    case GateActivity::None: break;
    }
    return QString();
}

bool GateStepping(const Context& c)
{
    return c.motion.inStep || c.count.stepping || c.peak.stepping || c.peak.scan.stepping || c.pha.scan.stepping ||
           c.cal.stepping;
}

bool GateInWait(const Context& c) { return c.gate.waitDepth > 0; }

bool GateAutomation(const Context& c) { return c.flags.automationRunning || c.flags.calibrating; }

bool GateBusy(Context& c)
{
    return GateRunning(c) != GateActivity::None || GateStepping(c) || GateInWait(c) || c.flags.automationRunning ||
           c.flags.externalCounting;
}

QString GateRefusalText(Context& c)
{
    const GateActivity a = GateRunning(c);
    // Empty only when nothing runs, no step is active and no wait turns the loop. A step or wait
    // with nothing running still refuses, named as an operation.
    if (a == GateActivity::None && !GateStepping(c) && !GateInWait(c)) return QString();
    QString what = GateActivityName(a);
    if (what.isEmpty()) what = QStringLiteral("an operation");
    // The name is never empty here, so its first letter can be raised: Count gives "A count
    // acquisition is in progress...".
    what[0] = what[0].toUpper();
    return what + QStringLiteral(" is in progress. Wait until it has finished, or stop it first (Escape, or Cancel in "
                                 "the Automation Status window).");
}

bool GateMayAct(Context& c) { return c.gate.owned > 0 || GateRefusalText(c).isEmpty(); }

bool GateAllow(Context& c, const QString& routine)
{
    if (c.gate.owned > 0) return true;
    const QString why = GateRefusalText(c);
    if (why.isEmpty()) return true;
    ++c.gate.refusals;
    c.gate.lastRefusal = why;
    IOWarning(c, routine, why);
    c.ierror = true;
    return false;
}

bool GateStart(Context& c, const QString& routine)
{
    // Read before GateAllow. Only an operator start clears the stop request, so work started by a
    // running activity leaves a pending stop in force.
    const bool owned = c.gate.owned > 0;
    if (!GateAllow(c, routine)) return false;
    // Nothing ran that an earlier stop request could have been meant for.
    if (!owned) c.flags.stopRequest = false;
    return true;
}

GateOperation::GateOperation(Context& c, GateActivity kind) : c_(c)
{
    ++c_.gate.owned;
    // Only the outermost operation sets the kind and notifies. A nested one adds to owned, but its
    // kind is not recorded.
    if (c_.gate.operations++ > 0) return;
    c_.gate.operation = kind;
    GateNotify(c_);
}

GateOperation::~GateOperation()
{
    --c_.gate.owned;
    // Only when the last operation leaves does the kind reset to None, so the windows learn the
    // gate may be idle.
    if (--c_.gate.operations > 0) return;
    c_.gate.operation = GateActivity::None;
    GateNotify(c_);
}

GateOwner::GateOwner(Context& c) : c_(c) { ++c_.gate.owned; }
GateOwner::~GateOwner() { --c_.gate.owned; }

GateEnding::GateEnding(Context& c, GateActivity kind) : c_(c), previous_(c.gate.ending)
{
    // A nested ending keeps the outer kind. The destructor restores the saved kind and notifies
    // only when the outermost ending finishes.
    if (previous_ == GateActivity::None) c_.gate.ending = kind;
}

GateEnding::~GateEnding()
{
    c_.gate.ending = previous_;
    if (previous_ == GateActivity::None) GateNotify(c_);
}

void GateNotify(Context& c)
{
    const bool busy = GateBusy(c);
    // Windows are refreshed only when the gate changes between busy and idle, while gateNotified
    // is emitted on every call.
    if (busy != c.gate.notifiedBusy) {
        c.gate.notifiedBusy = busy;
        c.windows().countUpdateForm();
        c.windows().moveSetEnables();
        emit c.gateChanged();
    }
    emit c.gateNotified();
}

void GateNoteStop(Context& c, const QString& reason)
{
    ++c.gate.stops;
    c.gate.lastStopReason = reason;
}

GateWait::GateWait(Context& c) : c_(c), owned_(c.gate.owned)
{
    // waitGeneration grows only when the outermost wait begins. owned is zeroed so event-loop work
    // inside counts as an operator action, and the destructor restores the saved count.
    if (c_.gate.waitDepth++ == 0) ++c_.gate.waitGeneration;
    c_.gate.owned = 0;
}

GateWait::~GateWait()
{
    c_.gate.owned = owned_;
    --c_.gate.waitDepth;
}

bool GateStopAll(Context& c)
{
    c.ierror = false;
    Flags& f = c.flags;
    if (!f.anyAcquisition() && c.gate.operations == 0 && c.gate.ending == GateActivity::None && !GateStepping(c))
        return true;
    f.stopRequest = true;
    f.paused = false;
    // A step (or an operation) waiting inside sees the stop request when its
    // wait ends; it cannot be stopped from above it.
    if (GateStepping(c) || c.gate.operations > 0 || c.gate.ending != GateActivity::None || GateInWait(c)) return false;
    // The i-th flag is paired with the i-th entry of c.rt.activities.
    bool* const running[AcqKinds] = {&f.moving, &f.peaking, &f.counting, &f.wavescan, &f.calibrating, &f.phaScanning};
    if (f.anyAcquisition()) GateNoteStop(c, QStringLiteral("stop requested"));
    for (int i = 0; i < AcqKinds; ++i) {
        if (!*running[i]) continue;  // already ended by the stop of an activity that drove it
        const ActivityRoutines& a = c.rt.activities[size_t(i)];
        if (!a.stop) continue;
        // The stop routine runs as owned work under an ending named by whatever ranks highest now,
        // which may not be activity i.
        GateOwner owner(c);
        GateEnding ending(c, GateRunning(c));
        a.stop(c);
    }
    // Anything a stop routine left set (a routine without a stop of its own) is cleared.
    f.moving = f.peaking = f.counting = f.wavescan = f.calibrating = f.phaScanning = false;
    // Cleared again so failures inside the stop routines do not reach the caller, which gets true.
    c.ierror = false;
    return true;
}

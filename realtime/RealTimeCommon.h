#pragma once
// Helpers shared by the real-time layer's source files: the common shape of an
// operation (pacing, refusals that blank the beam first, the interface-busy
// flag around a back-end call, unexpected failures reported with the
// operation's name). Not for use outside realtime/.
#include "config/CodeMISC.h"
#include "shell/Guarded.h"
#include "realtime/Backend.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"

#include <exception>
#include <stdexcept>

namespace rtcommon {

inline const QString kBadMotor = QStringLiteral("Bad motor number");

inline void debugLog(Context& c, const QString& text)
{
    if (c.flags.debugMode) IOWriteLog(c, text);
}

// Common step 1 and 2: clear the error flag, then the pacing yields.
inline bool pace(Context& c)
{
    c.ierror = false;
    if (c.settings.CommandPacingInterval > 0) MiscDoEvents(c, c.settings.CommandPacingInterval);
    return !c.ierror;
}

inline bool validMotor(Context& c, int motor) { return motor >= 1 && motor <= c.model.numberOfMotors(); }

// A refused request: blank the beam, then report it (warning) and set the error flag.
inline void refuse(Context& c, const QString& op, const QString& text)
{
    RealTimeBlankBeam(c);
    IOWarning(c, op, text);
}

inline QString limitsText(const MotorRow& m)
{
    return QStringLiteral(" (must be between ") + MiscStr(m.lowLimit) + QStringLiteral(" and ") +
           MiscStr(m.highLimit) + QStringLiteral(")");
}

inline Backend& backendOf(Context& c)
{
    if (!c.rt.backend) throw std::runtime_error("The instrument interface is not initialized");
    return *c.rt.backend;
}

// The interface-busy flag around one back-end call. A call made while another
// one waits (an operator's button during a yield) leaves the flag as it found
// it, so the outer call stays guarded until it returns.
class BusyFlag {
public:
    BusyFlag(Context& c, bool on) : c_(c), on_(on), was_(c.flags.interfaceBusy)
    {
        if (on_) c_.flags.interfaceBusy = true;
    }
    ~BusyFlag()
    {
        if (on_) c_.flags.interfaceBusy = was_;
    }
    BusyFlag(const BusyFlag&) = delete;
    BusyFlag& operator=(const BusyFlag&) = delete;

private:
    Context& c_;
    bool on_;
    bool was_;
};

// Calls the back end. The busy flag is raised for back ends that talk to an
// instrument, and for every back end when forceBusy is set (mode and velocity reads).
template <class F>
auto dispatch(Context& c, F&& call, bool forceBusy = false)
{
    Backend& b = backendOf(c);
    BusyFlag busy(c, forceBusy || !b.directlyAttached());
    return call(b);
}

// Runs an operation's body; an unexpected failure blanks the beam (unless the
// operation is one that must not), is reported with its own text as an error
// titled with the operation's name, and sets the error flag.
template <class F>
inline void guarded(Context& c, const QString& op, bool blank, F&& body)
{
    QString failure;
    if (IORunCatching(body, failure)) return;
    if (blank) RealTimeBlankBeam(c);
    IOErrorBox(c, op, failure);
}

// Start-up routines report unexpected failures in a plain message box.
template <class F>
inline void guardedPlain(Context& c, const QString& op, F&& body)
{
    QString failure;
    if (IORunCatching(body, failure)) return;
    c.ui().setBusy(false);
    c.ui().msgBox(failure, Mb::Critical, op);
    c.ierror = true;
}

}  // namespace rtcommon

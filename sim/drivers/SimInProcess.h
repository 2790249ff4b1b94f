#pragma once
// What the simulated driver libraries share: the simulated instrument of one
// program context (so that a spectrometer library and a stage library drive
// the same instrument), and the failures a test or an operator injects into
// their calls.
#include "sim/SimInstrument.h"

#include <QString>
#include <QStringList>
#include <memory>

class Context;

// The instrument of the program context c, made on first use from the
// program's model and settings (SimDescribe), the standard 114 of the program
// directory's STANDARD.MDB (else iron oxide) and c's clock; later callers get
// the same one while any holder keeps it.
std::shared_ptr<SimInstrument> SimInProcessInstrument(Context& c, const SimOptions& options);
// The sample of an in-process instrument: standard 114 of the program
// directory's STANDARD.MDB, else iron oxide.
SimSample SimProgramSample(const QString& programDir);

// Failures of simulated library calls. A fault is "KIND:FUNCTION@N[*K][=CODE]"
// (several separated by commas): from the (N+1)th call of FUNCTION on (for K
// calls, else for good), the call fails (KIND "fail": its failing status, or
// CODE: the error number or status the library reports), answers garbage
// ("garbage": a corrupted reading, a busy state that never ends, a text line
// that is no answer) or answers nothing ("silence": text channels). The environment
// variable TELVORAN_SIM_DRIVER_FAULT sets them when a simulated driver is made.
// Every call made to a simulated library since the last clear, one line each:
// the function's name and its arguments ("SX_WriteSEM HV STAT", "Wssp 250000"),
// and for a text channel read " -> " and the reply.
QStringList& SimDriverCalls();

class SimDriverFaults {
public:
    enum Kind { None, Fail, Garbage, Silence };
    struct Hit {
        Kind kind = None;
        int code = 0;
        bool hasCode = false;  // CODE was given
    };
    static bool set(const QString& text, QString& error);
    static void clear();
    // Counts one call of function; the fault it meets (kind None: none).
    static Hit hit(const char* function);
    // Reads TELVORAN_SIM_DRIVER_FAULT (once per process; a bad value is
    // reported on standard error and ignored).
    static void fromEnvironment();
};

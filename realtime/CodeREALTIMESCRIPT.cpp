// The console commands of the real-time layer: faraday, beam.
#include "config/CodeMISC.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeIO.h"
#include "shell/CodeSCRIPT.h"
#include "shell/Context.h"

namespace {

// The check run before the command: exactly one argument, which must be in or out in any case, and
// an empty result lets the command run. For example IN passes, while open returns the message
// quoting open as typed.
QString checkFaraday(Context&, const ScriptCommand& cmd)
{
    QString e = ScriptArgCount(cmd, 1, 1);
    if (!e.isEmpty()) return e;
    const QString v = cmd.args[0].toLower();
    return v == QLatin1String("in") || v == QLatin1String("out") ? QString()
                                                                 : QStringLiteral("faraday takes in or out, not \"%1\"").arg(cmd.args[0]);
}

// Starts a Faraday reading with the configured count time and beam current, then polls it until it
// is done, sleeping RealTimeInterval between reads. A set error flag at any point ends it with
// false.
bool beam(Context& c, const ScriptCommand&, bool)
{
    RealTimeStartFaraday(c, c.settings.FaradayCountTime, c.model.column.beamCurrent);
    if (c.ierror) return false;
    // The reading is polled as the count window polls it; a beam count
    // time limits the wait (with a margin for slow instruments).
    const double limit = c.clock().now() + double(c.settings.FaradayCountTime) * 2.0 + 30.0;
    while (!c.rt.faraday.done) {
        RealTimeGetFaraday(c);
        if (c.ierror) return false;
        // Tested again right after the read, so a finished reading is logged without one more
        // delay.
        if (c.rt.faraday.done) break;
        if (c.clock().now() > limit) {
            IOWarning(c, QStringLiteral("ScriptBeam"), QStringLiteral("The beam current reading did not finish"));
            return false;
        }
        MiscDelay(c, c.settings.RealTimeInterval);
        if (c.ierror) return false;
    }
    IOWriteLog(c, QStringLiteral("Beam current:") + MiscStr(c.rt.faraday.reading) + QLatin1Char(' ') + c.model.limits.beamUnit);
    IODumpLog(c);
    return true;
}

}  // namespace

ScriptEntries RealTimeScriptEntries()
{
    ScriptEntries t;
    t << ScriptEntry{QStringLiteral("faraday"), QStringLiteral("in|out"),
                     QStringLiteral("inserts the Faraday cup / blanks the beam, or removes it"), checkFaraday,
                     [](Context& c, const ScriptCommand& cmd, bool) {
                         // Code 1 means in and 2 means out; the check has already let only those
                         // two words through.
                         RealTimeFaraday(c, cmd.args[0].compare(QLatin1String("in"), Qt::CaseInsensitive) == 0 ? 1 : 2);
                         IODumpLog(c);
                         return !c.ierror;
                     }};
    t << ScriptEntry{QStringLiteral("beam"), QString(), QStringLiteral("measures the beam current"),
                     [](Context&, const ScriptCommand& cmd) { return ScriptArgCount(cmd, 0, 0); }, beam};
    return t;
}

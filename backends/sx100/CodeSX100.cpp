/*
 * Keeps the column bookkeeping of the SX100 back end without exchanging anything with an
 * instrument. SX100GetConditions reads the present values from the model's column record.
 * SX100SetConditions compares each request with the cached column_ state and with those readings,
 * then waits the configured change delay for each quantity it counts as changed. Changing one
 * quantity marks the next one in the chain kilovolts, current, size as unknown (-1), so that one
 * is set again as well. Start-up resets the cache, and no routine sends a command anywhere.
 */
#include "backends/sx100/CodeSX100.h"

#include "config/CodeMISC.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"

// ============================================================================
// Start-up and shut-down

void SX100Interface::SX100InitInterface(Context& c)
{
    // Cleared first: every later return leaves it set only when a step failed.
    c.ierror = false;
    if (c.model.numberOfFixedSpecs > 0)
        return IOWarning(c, QStringLiteral("SX100InitInterface"),
                         QStringLiteral("The SX100 interface does not support FIXED spectrometers"));
    IOWriteLog(c, QStringLiteral("Initializing SX100 Serial Interface"));
    // A fresh start forgets everything set before, so the first SX100SetConditions call compares
    // against zeros.
    column_ = ColumnState{};
    IOWriteLog(c, QStringLiteral("SX100 Interface Initialized"));
    IOWriteLog(c, QStringLiteral("The SX100 interface exchanges nothing with the instrument: motors stay where they "
                                 "are, operations finish at once, counts and beam currents read zero"));
}

void SX100Interface::SX100CloseInterface(Context& c)
{
    c.ierror = false;
    IOWriteLog(c, QStringLiteral("Closing SX100 interface"));
}

// ============================================================================
// Column

void SX100Interface::SX100GetConditions(Context& c, float& takeoff, float& kilovolts, float& current, float& size)
{
    c.ierror = false;
    // A quantity the column does not set leaves its argument untouched, so the caller's value
    // comes back unchanged.
    const ColumnConditions& now = c.model.column;
    takeoff = now.takeoff;
    if (c.settings.OperatingVoltagePresent) kilovolts = now.kilovolts;
    if (c.settings.BeamCurrentPresent) current = now.beamCurrent;
    if (c.settings.BeamSizePresent) size = now.beamSize;
}

void SX100Interface::SX100SetConditions(Context& c, float, float kilovolts, float current, float size)
{
    c.ierror = false;
    const Settings& s = c.settings;
    const ColumnChoices choices = columnChoices(c);
    // Seeding each reading with the requested value matters when a quantity is absent: it then
    // compares equal to the request and never counts as drift.
    float takeoffNow = 0.0f, kvNow = kilovolts, currentNow = current, sizeNow = size;
    SX100GetConditions(c, takeoffNow, kvNow, currentNow, sizeNow);
    if (c.ierror) return;
    // True when the reading lies outside the tolerance of the wanted value, as judged by
    // MiscDifferenceIsSmall.
    auto off = [](float now, float wanted, float tolerance) {
        return !MiscDifferenceIsSmall(double(now), double(wanted), double(tolerance));
    };
    // The kilovolts count as changed on a new value, on a change of column method, or on a reading
    // that has drifted out of tolerance.
    if (s.OperatingVoltagePresent && (column_.kilovolts != kilovolts || choices.methodChanged ||
                                      off(kvNow, kilovolts, s.OperatingVoltageTolerance))) {
        column_.kilovolts = kilovolts;
        column_.current = -1.0f;  // the current is set again below
        if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("Set kilovolts = ") + MiscStr(kilovolts));
        MiscDelay(c, s.KilovoltChangeDelay);
        if (c.ierror) return;
    }
    // With column_.current set to -1 above, a kilovolt change always falls through to this step.
    if (s.BeamCurrentPresent && (column_.current != current || off(currentNow, current, s.BeamCurrentTolerance))) {
        column_.current = current;
        column_.size = -1.0f;
        if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("Set beam current = ") + MiscStr(current));
        MiscDelay(c, s.BeamCurrentChangeDelay);
        if (c.ierror) return;
    }
    // The size is compared only with the cache, because no measured size exists; forceSize sets it
    // even when unchanged.
    if (s.BeamSizePresent && (column_.size != size || choices.forceSize)) {
        column_.size = size;
        if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("Set beam size = ") + MiscStr(size));
        MiscDelay(c, s.BeamSizeChangeDelay);
    }
}

void SX100Interface::SX100SetColumnCondition(Context& c, float, float, float, float, const QString&)
{
    c.ierror = false;
    if (!c.settings.ColumnConditionPresent) return;
    float takeoff = 0.0f, kilovolts = 0.0f, current = 0.0f, size = 0.0f;
    // Only the readings happen here; the condition name and values are not used.
    SX100GetConditions(c, takeoff, kilovolts, current, size);
}

/*
 * A test back end derived from ScriptedBackend, with a helper that installs it on a RealTimeBench
 * and a bench that runs the demonstration instrument instead. Every override calls the base method
 * first and fills its outputs only if that call succeeds; otherwise the outputs stay as passed in.
 * Counting polls, beam readings, crystal and ROM waits are driven by public fields that a test
 * sets before the acquisition starts. The queues are consumed one entry per call.
 */
#pragma once
// A scripted instrument for the counting, beam, PHA, column, crystal and
// detector operations: motors arrive where they were sent, counts come from a
// function of the motor position, beam readings from a queue, and every call
// is written to the bench's journal.
#include "RealTimeBench.h"
#include "realtime/CodeDEMO.h"

#include <QList>
#include <functional>

class InstrumentScript : public ScriptedBackend {
public:
    using ScriptedBackend::ScriptedBackend;

    // Counts: each poll returns what `counts` gives for the scaler's motor
    // position, with `countTime` seconds and done (unless `polls` says how
    // many polls a count takes).
    std::function<float(float position)> counts = [](float) { return 100.0f; };
    // Example: counts returning 100, countTime 1 and pollsPerCount 4 make the polls report 25, 50,
    // 75 and 100 counts at 0.25, 0.5, 0.75 and 1 s, and done only on the fourth.
    float countTime = 1.0f;
    int pollsPerCount = 1;
    int pollsSoFar = 0;

    QList<float> faradayReadings;   // one per GetFaraday/GetAbsorbed call (0 when empty)
    bool integrates = false;         // like the HX counter
    QList<bool> integratedDone;     // done answers of an integrating instrument
    bool crystalDone = true;
    bool romDone = true;
    QVector<float> romPositions, romCounts;
    // Returned in order as baseline, window, gain, bias, mode (the fifth value truncated to int,
    // so -1 stays -1) and deadtime.
    float phaRead[6] = {2, 3, 4, 1650, -1, 0.000002f};

    bool integratesBeamCurrent() const override { return integrates; }

    void MoveMotor(Context& c, int motor, float target) override
    {
        ScriptedBackend::MoveMotor(c, motor, target);
        // A move that sets ierror leaves the old reading, so later counts come from the position
        // before the move.
        if (!c.ierror) readings[motor] = target;
    }
    void StartCounts(Context& c, int scaler, float time, qint32 max, int row, const Sample& s) override
    {
        ScriptedBackend::StartCounts(c, scaler, time, max, row, s);
        // Each new count starts its poll sequence again at one.
        pollsSoFar = 0;
    }
    bool GetCounts(Context& c, int scaler, int row, float& n, float& t) override
    {
        if (!ScriptedBackend::GetCounts(c, scaler, row, n, t)) return false;
        ++pollsSoFar;
        const int motor = c.model.motorOfScaler(scaler);
        // A scaler with no motor (motorOfScaler below 1) is counted at position 0.
        n = counts(motor >= 1 ? readings[motor] : 0.0f) * float(pollsSoFar) / float(pollsPerCount);
        t = countTime * float(pollsSoFar) / float(pollsPerCount);
        return pollsSoFar >= pollsPerCount;
    }
    void StopAllCounters(Context& c) override { journal(c, QStringLiteral("StopAllCounters")); }
    bool GetFaraday(Context& c, float& current, float& time) override
    {
        if (!ScriptedBackend::GetFaraday(c, current, time)) return false;
        return beamReading(current, time);
    }
    bool GetAbsorbed(Context& c, float& current, float& time) override
    {
        if (!ScriptedBackend::GetAbsorbed(c, current, time)) return false;
        return beamReading(current, time);
    }
    void SetPHAParameters(Context& c, int scaler, float b, float w, float g, float bias, int mode, float dt) override
    {
        journal(c, QStringLiteral("SetPHAParameters %1 %2 %3 %4 %5 %6 %7")
                       .arg(scaler).arg(double(b)).arg(double(w)).arg(double(g)).arg(double(bias)).arg(mode)
                       .arg(double(dt)));
    }
    void GetPHAParameters(Context& c, int scaler, float& b, float& w, float& g, float& bias, int& mode,
                          float& dt) override
    {
        // When the journal call fails, the caller's outputs are left unchanged.
        if (!journal(c, QStringLiteral("GetPHAParameters %1").arg(scaler))) return;
        b = phaRead[0];
        w = phaRead[1];
        g = phaRead[2];
        bias = phaRead[3];
        mode = int(phaRead[4]);
        dt = phaRead[5];
    }
    void SetConditions(Context& c, float t, float kv, float i, float size) override
    {
        journal(c, QStringLiteral("SetConditions %1 %2 %3 %4").arg(double(t)).arg(double(kv)).arg(double(i))
                       .arg(double(size)));
    }
    void SetColumnCondition(Context& c, float, float, float, float, const QString& condition) override
    {
        journal(c, QStringLiteral("SetColumnCondition ") + condition);
    }
    bool GetCrystalStatus(Context& c, int motor) override
    {
        // Reports done only when both the base call and crystalDone agree, so a test holds a
        // crystal change open by clearing crystalDone.
        return ScriptedBackend::GetCrystalStatus(c, motor) && crystalDone;
    }
    void SetDetector(Context& c, int kind, int scaler, int size, int position, int mode) override
    {
        journal(c, QStringLiteral("SetDetector %1 %2 %3 %4 %5").arg(kind).arg(scaler).arg(size).arg(position).arg(mode));
    }
    void MoveRowland(Context& c, int motor, float position) override
    {
        journal(c, QStringLiteral("MoveRowland %1 %2").arg(motor).arg(double(position)));
    }
    void FilamentStandby(Context& c, int mode) override { journal(c, QStringLiteral("FilamentStandby %1").arg(mode)); }
    void ROMStartPeak(Context& c, int motor, float size) override
    {
        journal(c, QStringLiteral("ROMStartPeak %1 %2").arg(motor).arg(double(size)));
    }
    bool ROMWaitPeak(Context& c, int motor) override
    {
        // As with crystals, clearing romDone keeps the ROM peak wait pending after the call is
        // journalled.
        return journal(c, QStringLiteral("ROMWaitPeak %1").arg(motor)) && romDone;
    }
    void ROMGetData(Context& c, int motor, QVector<float>& positions, QVector<float>& counts) override
    {
        if (!journal(c, QStringLiteral("ROMGetData %1").arg(motor))) return;
        positions = romPositions;
        counts = romCounts;
    }
    void StringClear(Context& c) override { journal(c, QStringLiteral("StringClear")); }
    void UpdateRemoteDisplay(Context& c, int scaler, const QString& el, const QString& x, const QString& cr) override
    {
        journal(c, QStringLiteral("UpdateRemoteDisplay %1 %2 %3 %4").arg(scaler).arg(el, x, cr));
    }
    void AutoFocus(Context& c) override { journal(c, QStringLiteral("AutoFocus")); }

private:
    bool journal(Context& c, const QString& what) { return call(c, what); }
    bool beamReading(float& current, float& time)
    {
        // An empty queue reads as zero current rather than failing.
        current = faradayReadings.isEmpty() ? 0.0f : faradayReadings.takeFirst();
        // A non-integrating instrument answers done at once; an integrating one adds a second per
        // call and takes its done answer from integratedDone, treating an empty queue as done.
        if (!integrates) return true;
        time += 1.0f;
        return integratedDone.isEmpty() ? true : integratedDone.takeFirst();
    }
};

// Installs an InstrumentScript as the bench's back end.
inline InstrumentScript& InstallInstrumentScript(RealTimeBench& b, bool direct = false)
{
    // The readings start at the model's motor positions, so counts taken before any move come from
    // where the motors already are.
    auto s = std::make_unique<InstrumentScript>(b.journal, direct);
    s->ctx = b.ctx.get();
    for (int m = 1; m <= MAXMOTOR; ++m) s->readings[m] = b.ctx->model.motors[m].position;
    // The reference stays valid only while the context keeps this back end.
    InstrumentScript& ref = *s;
    b.ctx->rt.backend = std::move(s);
    return ref;
}

// A bench with the demonstration instrument installed and initialised; its
// noise source returns 0.5 (no noise).
struct DemoRealTimeBench : RealTimeBench {
    // The demonstration back end is installed before RealTimeInitInterface, so the initialisation
    // runs on it with the 0.5 s interval already set.
    explicit DemoRealTimeBench(int fixed = 0, int tunable = 2, int stage = 4) : RealTimeBench(fixed, tunable, stage)
    {
        auto d = std::make_unique<DemoInterface>();
        demo = d.get();
        demo->setRandom([] { return 0.5; });
        ctx->rt.backend = std::move(d);
        ctx->settings.RealTimeInterval = 0.5f;
        RealTimeInitInterface(*ctx);
    }
    DemoInterface* demo = nullptr;
};

/*
 * Runs the ratemeter. Each enabled scaler is counted for one slice of RealTimeInterval seconds at
 * a time, and the rate is smoothed and scaled to a gauge and decade with a peak-hold mark.
 * RateOpen checks the gate and the scalers, loads the wavescan setup, builds the sample record on
 * the demonstration instrument and then calls RateLoad. RateLoad stores the interval, weight and
 * sample, clears every row and sets loaded. RateUpdate does nothing until loaded is set, and it
 * skips a call while a previous one runs or the gate is busy. All state lives in c.count.rate;
 * RateClose clears loaded, so updates stop.
 */
#include "counting/CodeRATE.h"
#include "shell/Guarded.h"

#include "config/CodeMISC.h"
#include "counting/CodeCOUNT.h"
#include "counting/CodeWAVE.h"
#include "realtime/CodeREALTIME.h"
#include "realtime/PeriodicTimer.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"

#include <cmath>
#include <exception>

namespace {

// Where the peak-hold mark sits along the gauge (0..100) for the decade shown.
int markPercent(float peak, int decade)
{
    // A peak above the decade's full scale of 10^(decade+1) pins the mark at 100. Otherwise the
    // peak is divided by 10 until it is at most 100: peak 800 in decade 2 gives 80, and a negative
    // peak gives 0.
    if (double(peak) > std::pow(10.0, decade + 1)) return 100;
    double p = peak;
    while (p > 100.0) p /= 10.0;
    return int(std::lround(std::max(p, 0.0)));
}

}  // namespace

int RateWeight(float interval)
{
    // Interval 0.1 s gives 5; 0.2 s gives 2.5, rounded to 2; 1 s gives 0.5, rounded to 0 and
    // raised to 1. Zero, negative and NaN intervals give 1, and the cap keeps tiny intervals
    // within 32767.
    if (!(interval > 0.0f)) return 1;
    const double w = std::nearbyint(0.5 / double(interval));  // the default rounding mode: halves to even
    return std::max(1, int(std::min(w, 32767.0)));
}

void RateDecade(float rate, int& gauge, int& decade)
{
    double g = rate;
    int d = 0;
    // d ends as one more than the number of divisions by 10: a rate of 50 gives gauge 50 in decade
    // 1, 500 gives 50 in decade 2, and 0 gives 0 in decade 1. Negative rates clamp to gauge 0.
    for (;;) {
        ++d;
        if (g <= 100.0) break;
        g /= 10.0;
    }
    gauge = int(std::lround(std::clamp(g, 0.0, 100.0)));
    decade = d;
}

bool RateOpen(Context& c)
{
    c.ierror = false;
    // Opening it rebuilds the sample record, takes the beam on the sample and
    // counts: never beside an activity.
    if (!GateAllow(c, QStringLiteral("RateLoad"))) return false;
    if (c.model.numberOfScalers() < 1) {
        IOMsgBox(c, QStringLiteral("No spectrometers defined. Ratemeter is unavailable."), Mb::Exclamation,
                 QStringLiteral("Telvoran"));
        c.ierror = true;
        return false;
    }
    WaveLoad(c);
    if (c.ierror) return false;
    // The demonstration instrument simulates its counts from the sample record.
    if (c.model.interfaceType == 0) {
        WaveMakeSample(c, c.count.sample);
        if (c.ierror) return false;
    }
    RateLoad(c, c.count.sample);
    return !c.ierror;
}

void RateLoad(Context& c, const Sample& sample)
{
    const QString routine = QStringLiteral("RateLoad");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        RealTimeFaraday(c, 2);
        if (c.ierror) return;
        CountUpdateBeamButtons(c);
        RateState& r = c.count.rate;
        // Milliseconds from the seconds setting: 0.25 s gives 250.
        r.intervalMs = int(std::lround(double(c.settings.RealTimeInterval) * 1000.0));
        r.weight = RateWeight(c.settings.RealTimeInterval);
        r.sample = sample;
        for (int k = 1; k <= MAXSPEC; ++k) {
            RateRow& row = r.rows[k];
            // Each row restarts with zero rates, no started slice and its check box on, whatever
            // it held before.
            row = RateRow{};
            row.enabled = true;
            row.rangeLabel = MiscRight(MiscFormat(0.0, QStringLiteral("######.0")));
        }
        r.loaded = true;
    });
}

void RateSetEnabled(Context& c, int scaler, bool on)
{
    if (scaler < 1 || scaler > MAXSPEC) return;
    RateRow& row = c.count.rate.rows[scaler];
    row.enabled = on;
    if (on) return;
    // An unchecked row shows no rate and holds no peak.
    row.smoothed = 0.0f;
    row.peak = 0.0f;
    row.started = false;
    RateDecade(0.0f, row.gauge, row.decade);
    row.markPercent = 0;
    row.rangeLabel = MiscRight(MiscFormat(0.0, QStringLiteral("######.0")));
}

void RateUpdate(Context& c)
{
    const QString routine = QStringLiteral("RateUpdate");
    RateState& r = c.count.rate;
    // updating keeps a call that arrives while another one runs from counting twice.
    if (!r.loaded || r.updating) return;
    // It counts through the real-time layer: never inside a back-end call that
    // waits for a reply, and never while an acquisition runs.
    if (!RealTimeTimerMayTick(c) || GateBusy(c)) return;
    c.ierror = false;
    r.updating = true;
    IOGuarded(c, routine, [&] {
        const int scalers = std::min(c.model.numberOfScalers(), MAXSPEC);
        const float w = float(r.weight);
        for (int k = 1; k <= scalers; ++k) {
            RateRow& row = r.rows[k];
            float counts = 0.0f;
            // A disabled row counts nothing: done stays true and time 1 avoids a division by zero,
            // so its rate is 0 and its smoothed value decays toward 0.
            float time = 1.0f;
            bool done = true;
            if (row.enabled) {
                // A slice is started once and is then polled on later calls until
                // RealTimeGetCounts reports it done.
                if (!row.started) {
                    RealTimeStartCounts(c, k, c.settings.RealTimeInterval, c.count.settings.maxCount, k, r.sample);
                    if (c.ierror) return;
                    row.started = true;
                }
                RealTimeGetCounts(c, k, k, done);
                if (c.ierror) return;
                counts = c.rt.counting[k].lastCounts;
                time = c.rt.counting[k].lastCountTime;
            }
            // An unfinished slice leaves the row's shown values unchanged until a later call.
            if (!done) continue;
            const float rate = time != 0.0f ? counts / time : 0.0f;
            // Exponential smoothing: with weight 5, the new value is rate/6 plus 5/6 of the old
            // one.
            row.smoothed = rate / (w + 1.0f) + row.smoothed * w / (w + 1.0f);
            row.rangeLabel = MiscRight(MiscFormat(row.smoothed, QStringLiteral("######.0")));
            RateDecade(row.smoothed, row.gauge, row.decade);
            // An enabled row holds its highest smoothed value, while a disabled one follows the
            // smoothed value.
            row.peak = row.enabled ? std::max(row.peak, row.smoothed) : row.smoothed;
            row.markPercent = markPercent(row.peak, row.decade);
            // Clearing started makes the next call begin a fresh slice.
            row.started = false;
        }
    });
    // This runs after the guarded block, including after its early returns on error, so a failed
    // update doesn't block later ones.
    r.updating = false;
}

void RateClose(Context& c)
{
    c.ierror = false;
    c.count.rate.loaded = false;
    RealTimeFaraday(c, 1);
    CountUpdateBeamButtons(c);
}

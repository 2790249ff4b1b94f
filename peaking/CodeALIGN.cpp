/*
 * Runs a peak-center alignment as a sequence of calls from the peaking activity. WaveAlignStart
 * clears the tables in c.peak.align and sets the Z step. WaveAlignNext advances the point counter
 * and sets zMove to 1. WaveAlignMoveStep then moves the Z stage over several calls (zMove 1, then
 * 2, then 0) and starts that point's peak centering, and WaveAlignResults files each centering's
 * results under the current counter. The stepping functions clear c.ierror on entry and report
 * through IOGuarded under their own routine name.
 */
#include "peaking/CodeALIGN.h"

#include "config/CodeMISC.h"
#include "counting/CodeCOUNT.h"
#include "counting/CodeWAVE.h"
#include "peaking/CodePEAK.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/Guarded.h"

#include <cmath>

namespace {

// The stage Z motor number sits three past the last tunable spectrometer: with 4 tunable
// spectrometers it is motor 7.
int zMotorOf(Context& c) { return c.model.numberOfTunableSpecs + 3; }

QString limitsText(const MotorRow& m)
{
    return QStringLiteral("(must be between ") + MiscStr(m.lowLimit) + QStringLiteral(" and ") + MiscStr(m.highLimit) +
           QStringLiteral(")");
}

}  // namespace

void WaveAlignLoad(Context& c)
{
    const QString routine = QStringLiteral("WaveAlignLoad");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        AlignState& a = c.peak.align;
        const int z = zMotorOf(c);
        // A Z start or stop of 0 counts as unset and takes the present Z, which is read only when
        // there are at least three stage motors. Two unset values therefore become equal, and both
        // the save and the start refuse equal values.
        if ((a.zStart == 0.0f || a.zStop == 0.0f) && c.model.numberOfStageMotors >= 3) {
            RealTimeGetMotorPosition(c, z);
            if (c.ierror) return;
            if (a.zStart == 0.0f) a.zStart = c.model.motors[z].position;
            if (a.zStop == 0.0f) a.zStop = c.model.motors[z].position;
        }
        // Intervals count points, not gaps: the step divides by intervals - 1, so 10 gives 10 Z
        // positions.
        if (a.intervals == 0) a.intervals = 10;
        c.peak.alignView.zStart = MiscAutoFormat(a.zStart).trimmed();
        c.peak.alignView.zStop = MiscAutoFormat(a.zStop).trimmed();
        c.peak.alignView.intervals = QString::number(a.intervals);
    });
}

void WaveAlignSave(Context& c, const AlignView& v)
{
    const QString routine = QStringLiteral("WaveAlignSave");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        AlignState& a = c.peak.align;
        const int z = zMotorOf(c);
        const MotorRow& motor = c.model.motors[z];
        double value = 0.0;
        if (!MiscReadNumber(c, routine, QStringLiteral("Z start position"), v.zStart, value)) return;
        const float start = float(value);
        // MiscMotorInBounds can set c.ierror itself, which ends the save before its range result
        // is used.
        const bool startInside = MiscMotorInBounds(c, z, start);
        if (c.ierror) return;
        if (!startInside)
            return IOWarning(c, routine, QStringLiteral("Z start position is out of range ") + limitsText(motor));
        a.zStart = start;
        if (!MiscReadNumber(c, routine, QStringLiteral("Z stop position"), v.zStop, value)) return;
        const float stop = float(value);
        const bool stopInside = MiscMotorInBounds(c, z, stop);
        if (c.ierror) return;
        if (!stopInside)
            return IOWarning(c, routine, QStringLiteral("Z stop position is out of range ") + limitsText(motor));
        a.zStop = stop;
        // Equal positions would give a zero step. This check comes after both values are stored,
        // so both stay stored when it refuses.
        if (a.zStart == a.zStop) return IOWarning(c, routine, QStringLiteral("Z start equals Z stop position"));
        double n = 0.0;
        if (!MiscReadNumber(c, routine, QStringLiteral("Z intervals"), v.intervals, n)) return;
        // The count is checked as read and only then rounded: 2.4 passes and becomes 2, while 1.6
        // is refused even though it would round to 2.
        if (n < 2.0 || n > double(ALIGN_MAX_POINTS))
            return IOWarning(c, routine, QStringLiteral("Z intervals is out of range (must be between 2 and ") +
                                             MiscStr(ALIGN_MAX_POINTS) + QStringLiteral(")"));
        a.intervals = int(std::lround(n));
    });
}

QString WaveAlignReadZ(Context& c)
{
    const int z = zMotorOf(c);
    // The position is read into the model first, so the text shows the fresh value rather than the
    // last one stored.
    RealTimeGetMotorPosition(c, z);
    return MiscAutoFormat(c.model.motors[z].position).trimmed();
}

void WaveAlignStart(Context& c)
{
    const QString routine = QStringLiteral("WaveAlignStart");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        AlignState& a = c.peak.align;
        // The tables are cleared before the parameter check, so a refused start leaves no results
        // from an earlier run for the chart.
        a.z.fill(0.0f);
        for (auto* table : {&a.onPeak, &a.intensity, &a.pb})
            for (auto& row : *table) row.fill(0.0f);
        a.running = false;
        a.completed = false;
        a.zMove = 0;
        if (a.intervals < 2 || a.intervals > ALIGN_MAX_POINTS || a.zStart == a.zStop) {
            IOWarning(c, routine,
                      QStringLiteral("Alignment peak center parameters are not initialized, click the Peak/Scan "
                                     "Options | Alignment Parameters buttons and specify a Z range and intervals"));
            return;
        }
        a.counter = 0;
        // Example: start 10, stop 19 and 10 intervals give a step of 1. zCurrent begins one step
        // below the start, but WaveAlignNext recomputes it from the counter, so point 1 is at 10
        // and point 10 at 19.
        a.zStep = (a.zStop - a.zStart) / float(a.intervals - 1);
        a.zCurrent = a.zStart - a.zStep;
        // The spectrometers and method of the peak centering just started.
        a.method = c.peak.method;
        a.selection.fill(false);
        // Later points start their peak centering with this copy, and the table and chart list
        // only the spectrometers selected here.
        for (int m = 1; m <= MAXSPEC; ++m) a.selection[size_t(m)] = c.peak.specs[size_t(m)].active;
        a.running = true;
    });
}

void WaveAlignNext(Context& c, Sample& /*sample*/)
{
    const QString routine = QStringLiteral("WaveAlignNext");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        AlignState& a = c.peak.align;
        // counter holds the number of points already started; while it is below intervals there is
        // another Z to visit.
        if (a.counter < a.intervals) {
            ++a.counter;
            // The last point lands on Z stop exactly, whatever the rounding of the steps.
            a.zCurrent = a.counter == a.intervals ? a.zStop : a.zStart + a.zStep * float(a.counter - 1);
            a.zMove = 1;
            // This chart holds only the points whose centering has finished, counter - 1 of them,
            // because the new point has not been measured yet.
            c.windows().showAlignmentPlot(WaveAlignPlotData(c));
            return;
        }
        WaveStopScanPeak(c);
        // The stop can set the error flag. Its value is kept aside so the table, chart and message
        // still appear, and it is then restored so the caller sees the stop's failure.
        const bool stopFailed = c.ierror;
        a.completed = true;
        WaveAlignType(c);
        if (c.ierror) return;
        c.windows().showAlignmentPlot(WaveAlignPlotData(c));
        c.ui().msgBox(QStringLiteral("Alignment peak center completed"), Mb::OKOnly, routine);  // a notice, not filed
        c.ierror = stopFailed;
    });
}

void WaveAlignMoveStep(Context& c, Sample& sample)
{
    const QString routine = QStringLiteral("WaveAlignMoveStep");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        AlignState& a = c.peak.align;
        const int z = zMotorOf(c);
        // With zMove 1 this call starts the move and returns. Each later call with zMove 2 polls
        // the motor until it reports stopped.
        if (a.zMove == 1) {
            // A stage move goes with the beam off the sample.
            if (c.flags.beamOn) {
                RealTimeFaraday(c, 1);
                if (c.ierror) return;
                CountUpdateBeamButtons(c);
                if (c.ierror) return;
            }
            RealTimeStatusText(c, QStringLiteral("Alignment point") + MiscStr(a.counter) + QStringLiteral(" of") +
                              MiscStr(a.intervals) + QStringLiteral(": moving stage Z to") + MiscStr(a.zCurrent));
            RealTimeMoveMotor(c, z, a.zCurrent);
            if (c.ierror) return;
            a.zMove = 2;
            return;
        }
        bool stopped = false;
        RealTimeGetMotorStatus(c, z, stopped);
        // A motor that is still moving returns with nothing changed, so the next call polls again.
        if (c.ierror || !stopped) return;
        if (c.settings.StageBacklashFlag) {
            RealTimeBacklash(c, z, a.zCurrent);
            if (c.ierror) return;
        }
        RealTimeGetMotorPosition(c, z);  // the Z logged for this point is where the stage stands
        if (c.ierror) return;
        // zMove is cleared before the centering starts, so later calls do not move the stage again
        // for this point.
        a.zMove = 0;
        // The first point's peak centering was started with the run.
        if (a.counter >= 2) {
            PeakSelection selection = a.selection;
            WaveStartPeakFor(c, sample, a.method, selection);
        }
    });
}

void WaveAlignResults(Context& c, const QVector<PeakResult>& results, const Sample& /*sample*/)
{
    AlignState& a = c.peak.align;
    // Results are filed at the current counter. A counter of 0 before the first point, or one past
    // the table, drops them, as do motors outside 1..MAXSPEC.
    if (a.counter < 1 || a.counter > ALIGN_MAX_POINTS) return;
    const size_t i = size_t(a.counter);
    // Z comes from the model's stored position, which WaveAlignMoveStep refreshed after the
    // backlash pass.
    a.z[i] = c.model.motors[zMotorOf(c)].position;
    for (const PeakResult& r : results) {
        if (r.motor < 1 || r.motor > MAXSPEC) continue;
        a.onPeak[size_t(r.motor)][i] = r.onPeak;
        a.intensity[size_t(r.motor)][i] = r.stopIntensity;
        a.pb[size_t(r.motor)][i] = r.stopPB;
    }
}

void WaveAlignType(Context& c)
{
    c.ierror = false;
    const AlignState& a = c.peak.align;
    // The counter is capped so the loop stays within the table's rows.
    const int points = std::min(a.counter, ALIGN_MAX_POINTS);
    for (int j = 1; j <= std::min(c.model.numberOfTunableSpecs, MAXSPEC); ++j) {
        if (!a.selection[size_t(j)]) continue;
        IOWriteLog(c, QString());
        IOWriteLog(c, QStringLiteral("Alignment Peaking Results for motor ") + MiscStr(j));
        IOWriteLog(c, MiscRight(QStringLiteral("Z-Pos")) + MiscRight(QStringLiteral("Counts")) +
                          MiscRight(QStringLiteral("On-Peak")) + MiscRight(QStringLiteral("P/B")));
        for (int i = 1; i <= points; ++i)
            IOWriteLog(c, MiscAutoFormat(a.z[size_t(i)]) +
                              MiscRight(MiscFormat(a.intensity[size_t(j)][size_t(i)], QStringLiteral("######.0"))) +
                              MiscAutoFormat(a.onPeak[size_t(j)][size_t(i)]) +
                              MiscRight(MiscFormat(a.pb[size_t(j)][size_t(i)], QStringLiteral("#####.00"))));
    }
    IODumpLog(c);
}

AlignPlot WaveAlignPlotData(Context& c)
{
    const AlignState& a = c.peak.align;
    AlignPlot plot;
    plot.points = a.intervals;
    plot.complete = a.completed;
    // Points whose peak centering has finished.
    const int recorded = std::min(a.completed ? a.counter : a.counter - 1, ALIGN_MAX_POINTS);
    for (int j = 1; j <= std::min(c.model.numberOfTunableSpecs, MAXSPEC); ++j) {
        if (!a.selection[size_t(j)]) continue;
        AlignPlot::Spectrometer s;
        s.motor = j;
        // The crystal shown is the one the motor has now, not one stored with the run.
        s.crystal = c.model.motors[j].crystal.trimmed();
        for (int i = 1; i <= recorded; ++i) {
            s.z << a.z[size_t(i)];
            s.onPeak << a.onPeak[size_t(j)][size_t(i)];
            s.intensity << a.intensity[size_t(j)][size_t(i)];
        }
        plot.spectrometers << s;
    }
    return plot;
}

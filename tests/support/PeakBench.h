#pragma once
// Peak centering on the demonstration instrument as the program starts it
// (the shipped default configuration), ticks driven by hand. Its back end is
// the demonstration instrument with three test extras per spectrometer motor:
// a peak that stays put (the demonstration itself centres its peak on the
// on-peak position of the sample being peaked), counts from a function of the
// position, and an instrument peak search that drives the spectrometer onto
// that fixed peak. A fixed seed drives the instrument's noise.
#include "CountBench.h"
#include "TestSupport.h"
#include "config/CodeMISC.h"
#include "counting/CodeCOUNT.h"
#include "counting/CodeWAVE.h"
#include "peaking/CodePEAK.h"
#include "realtime/CodeDEMO.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeINIT.h"
#include "shell/CodeIO.h"
#include "xray/CodeXRAY.h"

#include <QDir>
#include <cmath>
#include <functional>
#include <random>

class PeakDemo : public DemoInterface {
public:
    // Per motor: where its peak stays (0: the demonstration's own peak, on the
    // sample's on-peak position).
    std::array<float, MAXSPEC + 1> center{};
    // Per motor: counts per second at a position, instead of the demonstration's peak.
    std::function<double(int motor, float position)> rate;
    // The count start of this number (1-based, over all scalers) fails as a
    // counter board would; 0: none fails.
    int failCountStart = 0;
    int countStarts = 0;
    // The instrument peak searches asked for (motor numbers).
    QList<int> searches;
    // False: the back end does not say when a move ends (as most cannot).
    bool saysMoveEnds = true;

    double moveSeconds(const Context& c, int motor, float from, float to) const override
    {
        return saysMoveEnds ? DemoInterface::moveSeconds(c, motor, from, to) : -1.0;
    }

    void StartCounts(Context& c, int scaler, float countTime, qint32 maxCounts, int row, const Sample& sample) override
    {
        ++countStarts;
        if (failCountStart > 0 && countStarts == failCountStart) {
            c.ierror = false;
            IOWarning(c, QStringLiteral("DemoStartCounts"), QStringLiteral("Counter board does not answer"));
            return;
        }
        const int m = sample.motorNumbers[row];
        if (m >= 1 && rate) {
            DemoStartCounts(c, scaler, countTime, maxCounts, row, sample);  // presets, and the error flag
            if (c.ierror) return;
            double n = rate(m, c.model.motors[m].position) * countTime;
            n += (random() - 0.5) * std::sqrt(std::max(n, 0.0)) * 3.0;
            totalCounts[row] = float(n < 0.0 || !c.flags.beamOn ? 0.0 : n);
            return;
        }
        if (m >= 1 && center[m] != 0.0f) {
            Sample moved = sample;
            moved.onPeaks[row] = center[m];
            DemoStartCounts(c, scaler, countTime, maxCounts, row, moved);
            return;
        }
        DemoStartCounts(c, scaler, countTime, maxCounts, row, sample);
    }
    // The instrument's own search: the spectrometer drives onto the fixed peak.
    void ROMStartPeak(Context& c, int motor, float) override
    {
        searches << motor;
        DemoMoveMotor(c, motor, center[motor] != 0.0f ? center[motor] : c.model.motors[motor].position);
    }
    bool ROMWaitPeak(Context& c, int motor) override
    {
        bool stopped = false;
        DemoGetMotorStatus(c, motor, stopped);
        return stopped;
    }
};

// The count bench with a PeakDemo whose noise comes from a fixed seed (from
// the end of the start-up on), every spectrometer selected for peaking and on
// peak where it stands.
struct PeakBench : CountBench {
    // configure edits MIRANTEX.INI before the start-up.
    explicit PeakBench(const std::function<void(const QString& ini)>& configure = {}, unsigned seed = 1,
                       std::shared_ptr<IWindows> windows = {})
        : CountBench(configure, std::move(windows), std::make_unique<PeakDemo>())
    {
        peak = static_cast<PeakDemo*>(CountBench::demo);
        auto engine = std::make_shared<std::mt19937>(seed);
        peak->setRandom([engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); });
        WaveLoad(c());
        IODumpLog(c());
        logStart = c().log.view->text().size();
        bench.ui().prompts.clear();
    }
    // Only these spectrometers take part.
    void select(std::initializer_list<int> motors)
    {
        for (int m = 1; m <= MAXSPEC; ++m) c().count.wave.rows[m].peakFlag = false;
        for (int m : motors) c().count.wave.rows[m].peakFlag = true;
    }
    // The demonstration peak's standard deviation (motor units) for a
    // spectrometer's crystal at a position.
    double sigma(int motor, float position)
    {
        const MotorRow& m = c().model.motors[motor];
        bool negative = false;
        const CrystalParameters p = MiscGetCrystalParameters(c(), m.crystal);
        const double s = XraySizeScaleOf(m.lowLimit, m.highLimit, p.twoD, c().model.crystals[3].twoD, position, negative);
        return s * std::fabs(double(m.highLimit)) / 1000.0;
    }
    // Log lines written since the bench started, empty ones kept.
    QStringList logLines()
    {
        IODumpLog(c());
        return c().log.view->text().mid(logStart).split(QStringLiteral("\r\n"));
    }
    QString processFlag2() { return QString::fromLatin1(bench.read(QStringLiteral("PROCESS.DAT"))).simplified().section(' ', 1, 1); }

    PeakDemo* peak = nullptr;
};

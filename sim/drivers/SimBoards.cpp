// The simulated counter-timer and PHA board libraries. Counter channels follow
// the program's numbering (one board: counter n − 1 is channel n; several
// boards: five counters each); with CounterTimerbeamChannel 1, channel 1
// integrates the column's beam current and channel s + 1 counts scaler s.
#include "backends/boards/BoardApis.h"
#include "backends/boards/CodeBOARDS.h"
#include "backends/common/DriverLibrary.h"
#include "shell/Context.h"
#include "sim/SimInstrument.h"
#include "sim/drivers/SimDrivers.h"

#include <cmath>
#include <map>

namespace {

// Open hands out 101, 102, … in order, and scaler() takes the board number as handle − 100.
constexpr qint32 kFirstCounterHandle = 100;

class SimCounterTimer : public CounterTimerApi {
public:
    explicit SimCounterTimer(Context& c) : c_(c), sim_(SimDriverInstrument(c)) {}

    qint32 Open(const QByteArray&, qint16) override
    {
        // A handle set in the driver options overrides the numbering.
        if (const auto h = SimDriverOptionsOf().counterOpenHandle) return *h;
        return kFirstCounterHandle + ++opened_;
    }
    qint32 MasterReset(qint32) override { return 0; }
    qint32 LoadStart(qint32 h, qint16 k, float seconds) override
    {
        // The beam channel (0) records its start on the context clock and its preset. A scaler
        // starts the instrument's count. Only a channel with no scaler returns 1.
        const int s = scaler(h, k);
        if (s == 0) {
            beamStart_ = c_.clock().now();
            beamPreset_ = seconds;
        } else if (s > 0) {
            sim_->startCount(s, seconds);
        }
        return s >= 0 ? 0 : 1;
    }
    qint32 Status(qint32 h, qint16 k) override
    {
        const int s = scaler(h, k);
        // The beam is done once its elapsed time reaches the preset, and a scaler once it stops
        // counting. An unmapped channel never reports done.
        if (s == 0) return beamElapsed() >= beamPreset_ ? 1 : 0;
        return s > 0 && !sim_->counting(s) ? 1 : 0;
    }
    double ReadElapsedTime(qint32 h, qint16 k) override
    {
        if (SimDriverOptionsOf().negativeElapsed) return -1.0;
        const int s = scaler(h, k);
        if (s == 0) return beamElapsed();
        return s > 0 ? sim_->countElapsed(s) : 0.0;
    }
    qint32 ReadCount(qint32 h, qint16 k) override
    {
        const int s = scaler(h, k);
        if (s == 0)
            return qint32(std::floor(sim_->beamCurrent() * c_.settings.FaradayCountsToCurrentFactor * beamElapsed()));
        // Capped at 2e9 so the floor fits in qint32.
        return s > 0 ? qint32(std::min(2.0e9, std::floor(sim_->counts(s)))) : 0;
    }
    qint32 StopCounter(qint32 h, qint16 k) override
    {
        const int s = scaler(h, k);
        if (s > 0 && sim_->counting(s)) sim_->stopCounters();
        // Lowering the preset to the elapsed time freezes beamElapsed, so Status then reports
        // done.
        if (s == 0) beamPreset_ = std::min(beamPreset_, beamElapsed());
        return 0;
    }
    qint32 Close(qint32) override { return 1; }

private:
    // Scaler counted by a board's counter: 0 the beam, -1 none.
    int scaler(qint32 h, qint16 k) const
    {
        const int board = h - kFirstCounterHandle;
        const int boards = TCBoardCount(c_.settings.CounterTimerDeviceNames);
        // With one board, counter 0 is channel 1. With several, handle 102 (board 2) counter 3 is
        // channel 5 + 3 + 1 = 9, which is scaler 8 when the beam takes channel 1.
        const int channel = boards <= 1 ? k + 1 : (board - 1) * 5 + k + 1;
        const int beam = c_.settings.CounterTimerbeamChannel == 1 ? 1 : 0;
        if (beam && channel == 1) return 0;
        const int s = channel - beam;
        return s >= 1 && s <= sim_->spectrometerCount() ? s : -1;
    }
    // Never beyond the preset; before any LoadStart the preset is 0, so it reads 0.
    double beamElapsed() const { return std::min(c_.clock().now() - beamStart_, beamPreset_); }

    Context& c_;
    std::shared_ptr<SimInstrument> sim_;
    int opened_ = 0;
    double beamStart_ = 0.0, beamPreset_ = 0.0;
};

class SimPhaBoards : public PhaBoardApi {
public:
    explicit SimPhaBoards(Context& c) : c_(c), sim_(SimDriverInstrument(c)) {}

    qint32 Open(const QByteArray& device, qint16, qint16) override
    {
        if (const auto h = SimDriverOptionsOf().phaOpenHandle) return *h;
        // The device named by PHAGainBiasDeviceName gets the gain/bias handle; any other device
        // gets the hardware handle.
        const bool gainBias = QString::fromLatin1(device) == c_.settings.PHAGainBiasDeviceName;
        return gainBias ? kGainBias : kHardware;
    }
    qint32 Output(qint32 h, qint16 s, float f1, float v1, float f2, float v2) override
    {
        // Returns 2 for a spectrometer out of range and 3 for an unknown handle.
        if (s < 1 || s > sim_->spectrometerCount()) return 2;
        SimPha& p = sim_->pha(s);
        if (h == kHardware) {
            // Each setting is a factor times a value: f1 0.5 and v1 2 give a baseline of 1.0 V.
            p.baseline = double(f1) * v1;
            p.window = double(f2) * v2;
        } else if (h == kGainBias) {
            p.gain = double(f1) * v1;
            p.bias = double(f2) * v2;
        } else {
            return 3;
        }
        return 0;
    }
    qint32 Close(qint32) override { return 1; }

private:
    static constexpr qint32 kHardware = 200, kGainBias = 201;
    Context& c_;
    std::shared_ptr<SimInstrument> sim_;
};

// Constructed at static initialisation, it installs the factories so that simulated driver lookups
// create these classes.
struct Register {
    Register()
    {
        SimulatedDriverFactory<CounterTimerApi>() = [](Context& c) -> std::unique_ptr<CounterTimerApi> {
            return std::make_unique<SimCounterTimer>(c);
        };
        SimulatedDriverFactory<PhaBoardApi>() = [](Context& c) -> std::unique_ptr<PhaBoardApi> {
            return std::make_unique<SimPhaBoards>(c);
        };
    }
} const kRegister;

}  // namespace

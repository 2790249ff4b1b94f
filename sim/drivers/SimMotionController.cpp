// The simulated DCX motion-controller library: board 0 drives motors 1 to 8
// of the simulated instrument, board 1 motors 9 and up; positions in steps
// (the motor's steps per unit); board 0's digital lines insert the cup or
// blank the beam, strobe crystal changes and report crystal flips.
#include "backends/common/DriverLibrary.h"
#include "backends/hx/McApi.h"
#include "shell/Context.h"
#include "sim/SimInstrument.h"
#include "sim/drivers/SimDrivers.h"

#include <cmath>
#include <cstdio>
#include <map>

namespace {

class SimMotionController : public MotionControllerApi {
public:
    // The controllers count steps from where they were switched on: the motor
    // table's position less its offset (the program adds the offset back).
    explicit SimMotionController(Context& c) : c_(c), sim_(SimDriverInstrument(c)), o_(SimDriverOptionsOf())
    {
        for (int m = 1; m <= sim_->motorCount(); ++m) {
            const MotorRow& r = c.model.motors[size_t(m)];
            sim_->setMotorPosition(m, sim_->motorPosition(m) - double(r.offset));
        }
    }

    qint16 MCOpen(qint16 board, qint16, const QByteArray&) override
    {
        if (o_.openHandle) return qint16(*o_.openHandle);
        if (board < 0 || board > 1 || axes(board) <= 0) return -1;
        return qint16(board + 1);
    }
    // Closing board 0 tells whoever ran the program what the instrument was left in.
    void MCClose(qint16 h) override
    {
        if (h != 1) return;
        const QByteArray b = (QStringLiteral("telvoran: simulated drivers: final state: ") + sim_->stateText() +
                              QLatin1Char('\n')).toLocal8Bit();
        fwrite(b.constData(), 1, size_t(b.size()), stderr);
    }
    quint32 MCGetVersion(qint16) override { return o_.versionWord; }
    void MCGetConfiguration(qint16 h, McConfiguration& cfg) override
    {
        cfg = McConfiguration{};
        cfg.controllerType = qint16(o_.controllerType);
        cfg.numberOfAxes = qint16(axes(h - 1));
        for (int a = 1; a <= cfg.numberOfAxes && a <= 8; ++a) {
            const int m = motor(h, qint16(a));
            cfg.moduleType[size_t(a)] = qint16(o_.moduleType ? o_.moduleType : (spectrometer(m) ? 4 : 5));
        }
    }
    qint16 MCGetError(qint16) override
    {
        const int e = o_.pendingError;
        o_.pendingError = 0;
        return qint16(e);
    }
    qint16 MCGetFilterConfig(qint16 h, qint16 a, McRecord& r) override { return get(filter_, h, a, r); }
    qint16 MCSetFilterConfig(qint16 h, qint16 a, const McRecord& r) override { return set(filter_, h, a, r); }
    qint16 MCGetMotionConfig(qint16 h, qint16 a, McRecord& r) override { return get(motion_, h, a, r); }
    qint16 MCSetMotionConfig(qint16 h, qint16 a, const McRecord& r) override { return set(motion_, h, a, r); }
    void MCEnableAxis(qint16 h, qint16 a, bool on) override
    {
        const int m = motor(h, a);
        if (!m) return;
        Axis& x = axis(m);
        if (!on && sim_->motorMoving(m)) {
            // The motor stops; a trajectory it lagged stays where it had got to.
            const double lag = x.lag;
            stopAt(m);
            x.held = lag;
        }
        // Switching the axis on clears the motor-error bit (an amplifier fault stays).
        if (on && !x.on) x.error = false;
        x.on = on;
    }
    quint32 MCGetStatus(qint16 h, qint16 a) override
    {
        const int m = motor(h, a);
        if (!m) return 0;
        quint32 s = 0;
        if (axis(m).on) s |= McStatus::AxisOn;
        if (!sim_->motorMoving(m)) s |= McStatus::TrajectoryComplete;
        if (axis(m).error || m == o_.motorErrorMotor) s |= McStatus::MotorError;
        if (sim_->motorError(m) == SimInstrument::LimitSwitch)
            s |= axis(m).target >= steps(m) ? McStatus::LimitForward : McStatus::LimitReverse;
        return s;
    }
    void MCMoveRelative(qint16 h, qint16 a, double d) override
    {
        const int m = motor(h, a);
        if (!m || !axis(m).on || axis(m).mode != 2) return;
        Axis& x = axis(m);
        x.target = steps(m) + d;
        const double to = m == o_.stallMotor ? x.target - (d >= 0 ? 1.0 : -1.0) : x.target;
        sim_->moveMotor(m, to / spu(m));
        sample_.erase(m);
        // A motor that runs behind: its trajectory runs a following-error limit
        // (and a step) ahead of it in the direction of travel, and the
        // controller raises the motor-error bit.
        x.lag = x.held = 0.0;
        if (m == o_.followingErrorMotor && d != 0.0) {
            x.lag = (d > 0.0 ? 1.0 : -1.0) * (filter_[m].real(McField::FollowingErrorLimit) + 1.0);
            x.error = true;
        }
    }
    void MCSetPosition(qint16 h, qint16 a, double p) override
    {
        const int m = motor(h, a);
        if (!m) return;
        sim_->setMotorPosition(m, p / spu(m));
        sample_.erase(m);
        axis(m).target = p;
        axis(m).lag = axis(m).held = 0.0;
    }
    double MCGetPositionEx(qint16 h, qint16 a) override
    {
        const int m = motor(h, a);
        return m ? steps(m) : 0.0;
    }
    double MCGetTargetEx(qint16 h, qint16 a) override
    {
        const int m = motor(h, a);
        return m ? axis(m).target : 0.0;
    }
    double MCGetOptimalEx(qint16 h, qint16 a) override
    {
        const int m = motor(h, a);
        if (!m) return 0.0;
        const Axis& x = axis(m);
        return steps(m) + (sim_->motorMoving(m) ? x.lag : x.held);
    }
    double MCGetVelocityEx(qint16 h, qint16 a) override
    {
        const int m = motor(h, a);
        return m && sim_->motorMoving(m) ? axis(m).velocity : 0.0;
    }
    void MCSetVelocity(qint16 h, qint16 a, double v) override
    {
        if (const int m = motor(h, a)) axis(m).velocity = v;
    }
    void MCDirection(qint16 h, qint16 a, qint16 d) override
    {
        if (const int m = motor(h, a)) axis(m).direction = d;
    }
    void MCGo(qint16 h, qint16 a) override
    {
        const int m = motor(h, a);
        if (!m || axis(m).mode != 4 || !axis(m).on) return;
        // Velocity mode: run towards the end of travel, or stop at velocity 0.
        if (axis(m).velocity == 0.0) return stopAt(m);
        const SimDescription::Motor& mo = sim_->description().motors[size_t(m)];
        const double low = std::min(mo.low, mo.high), high = std::max(mo.low, mo.high);
        sim_->moveMotor(m, axis(m).direction == 2 ? low : high);
    }
    void MCStop(qint16 h, qint16 a) override
    {
        if (const int m = motor(h, a)) stopAt(m);
    }
    qint16 MCGetOperatingMode(qint16 h, qint16 a) override
    {
        const int m = motor(h, a);
        return m ? qint16(axis(m).mode) : 0;
    }
    void MCSetOperatingMode(qint16 h, qint16 a, qint16, qint16 mode) override
    {
        if (const int m = motor(h, a)) {
            if (axis(m).mode != mode) stopAt(m);
            axis(m).mode = mode;
        }
    }
    void MCWait(qint16, double seconds) override
    {
        const double end = c_.clock().now() + std::min(seconds, 10.0);
        while (c_.clock().now() < end) c_.clock().yield();
    }
    qint16 MCConfigureDigitalIO(qint16 h, qint16 ch, qint16) override { return h == 1 && ch >= 1 && ch <= 16 ? 1 : 0; }
    void MCEnableDigitalIO(qint16 h, qint16 ch, bool on) override
    {
        if (h != 1) return;
        const bool was = out_[ch];
        out_[ch] = on;
        const Settings& s = c_.settings;
        if (ch == (o_.controllerType == 1 ? (s.FaradayCupPresent ? 3 : 1) : 9)) {
            if (s.FaradayCupPresent) sim_->setFaradayIn(on);
            else sim_->setBlanked(on);
        }
        if (ch == 11 && on && !was) strobe();
    }
    qint16 MCGetDigitalIO(qint16 h, qint16 ch) override
    {
        if (h != 1) return 0;
        // Crystal flip in progress of spectrometer k: channel k + 4 (and k on the PCI-100).
        int k = ch - 4;
        if (o_.controllerType == 8 && ch <= 4) k = ch;
        const SimDescription& d = sim_->description();
        if (k < 1 || k > d.tunableSpecs) return 0;
        return sim_->crystalChanging(d.fixedSpecs + k) ? 1 : 0;
    }

private:
    struct Axis {
        bool on = false;
        bool error = false;  // the motor-error bit
        double lag = 0.0;    // steps the trajectory runs ahead of the moving motor
        double held = 0.0;   // the lag where the axis was switched off during the move
        int mode = 2;
        double target = 0.0;
        double velocity = 0.0;
        int direction = 1;
    };
    int axes(int board) const
    {
        const int n = sim_->motorCount();
        return board == 0 ? std::min(n, 8) : std::max(0, n - 8);
    }
    int motor(qint16 h, qint16 a) const
    {
        const int board = h - 1;
        if (board < 0 || board > 1 || a < 1 || a > axes(board)) return 0;
        return board * 8 + a;
    }
    bool spectrometer(int m) const { return m >= 1 && sim_->description().motors[size_t(m)].spectrometer; }
    double spu(int m) const
    {
        const double s = sim_->description().motors[size_t(m)].stepsPerUnit;
        return s > 0.0 ? s : 1.0;
    }
    // The controller samples its positions once a millisecond: readings within
    // one sample agree (the trajectory and the encoder are read together).
    double steps(int m)
    {
        Sample& x = sample_[m];
        const double t = c_.clock().now();
        if (!x.valid || t < x.time || t - x.time >= 0.001) x = {true, t, std::round(sim_->motorPosition(m) * spu(m))};
        return x.steps;
    }
    Axis& axis(int m)
    {
        auto it = axes_.find(m);
        if (it == axes_.end()) {
            it = axes_.emplace(m, Axis{}).first;
            it->second.target = steps(m);
        }
        return it->second;
    }
    void stopAt(int m)
    {
        sim_->moveMotor(m, sim_->motorPosition(m));
        sample_.erase(m);
        axis(m).target = steps(m);
        axis(m).lag = axis(m).held = 0.0;
    }
    qint16 get(std::map<int, McRecord>& records, qint16 h, qint16 a, McRecord& r)
    {
        const int m = motor(h, a);
        if (!m) return 0;
        r = records[m];
        return 1;
    }
    qint16 set(std::map<int, McRecord>& records, qint16 h, qint16 a, const McRecord& r)
    {
        const int m = motor(h, a);
        if (!m) return 0;
        records[m] = r;
        return 1;
    }
    // Crystal change: code 4k + p − 5 on channels 12 to 16 selects crystal p of spectrometer k.
    void strobe()
    {
        int code = 0;
        for (int bit = 0; bit < 5; ++bit)
            if (out_[12 + bit]) code |= 1 << bit;
        const int k = (code + 4) / 4, p = code + 5 - 4 * k;
        const SimDescription& d = sim_->description();
        if (k < 1 || k > d.tunableSpecs) return;
        const QStringList& crystals = d.spectrometers[size_t(d.fixedSpecs + k)].crystals;
        if (p >= 1 && p <= crystals.size()) sim_->changeCrystal(d.fixedSpecs + k, crystals[p - 1]);
    }

    Context& c_;
    std::shared_ptr<SimInstrument> sim_;
    SimDriverOptions& o_;
    std::map<int, Axis> axes_;
    std::map<int, McRecord> filter_, motion_;
    struct Sample {
        bool valid = false;
        double time = 0.0, steps = 0.0;
    };
    std::map<int, Sample> sample_;
    std::map<int, bool> out_;
};

struct Register {
    Register()
    {
        SimulatedDriverFactory<MotionControllerApi>() = [](Context& c) -> std::unique_ptr<MotionControllerApi> {
            SimDriverOptionsOf().readEnvironment();
            return std::make_unique<SimMotionController>(c);
        };
    }
} const kRegister;

}  // namespace

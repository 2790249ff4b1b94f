// The simulated EDAX stage library: the instrument's stage motors X, Y, Z
// (and W as the rotation), with tilt and rotation of its own that move at
// once. Positions are in the program's stage units.
#include "backends/common/DriverLibrary.h"
#include "backends/elionix/ElionixDriver.h"
#include "shell/Context.h"
#include "sim/drivers/SimInProcess.h"

namespace {

constexpr int32_t kModel = 2200;     // the model number the stage reports
constexpr int32_t kNotOpen = 3;      // error: the stage was not opened
constexpr int32_t kBadStage = 4;     // error: no such stage
constexpr int32_t kOutOfRange = 5;   // error: a position outside the travel

// Every call is recorded and checked for injected faults before it acts; calls other than
// OpenStage also need the stage opened and stage number 0.
class SimEdaxDriver : public EdaxStageDriver {
public:
    explicit SimEdaxDriver(Context& c)
    {
        // Reads TELVORAN_SIM_DRIVER_FAULT only for the first driver made in the process.
        SimDriverFaults::fromEnvironment();
        sim_ = SimInProcessInstrument(c, SimOptions{});
        // Stage motors follow the tunable spectrometers' motors: with tunableSpecs 2, X is motor
        // 3, and axes_ counts the motors from there on.
        first_ = sim_->description().tunableSpecs + 1;
        axes_ = sim_->motorCount() - sim_->description().tunableSpecs;
    }

    int32_t OpenStage() override
    {
        // Uses call, not checked, since the stage is not open yet.
        if (const int32_t n = call("OpenStage", QString())) return n;
        open_ = true;
        return 0;
    }
    int32_t GetStgDef(EdaxStageDefinition* d) override
    {
        if (const int32_t n = checked("GetStgDef", 0, QString())) return n;
        d->model = kModel;
        d->axes = axes_;
        return 0;
    }
    int32_t MoveStageLoca(int32_t stage, const EdaxLocation* l) override
    {
        if (const int32_t n = checked("MoveStageLoca", stage,
                                      QStringLiteral("%1 %2 %3 %4 %5 %6").arg(l->x).arg(l->y).arg(l->z).arg(l->tilt).arg(l->rotation).arg(l->axes)))
            return n;
        const double values[] = {l->x, l->y, l->z, l->rotation};
        const int32_t bits[] = {EdaxX, EdaxY, EdaxZ, EdaxRotation};
        // Every requested axis is range-checked before any moves, so one value outside the travel
        // rejects the whole move and leaves every motor where it was.
        for (int a = 0; a < 4 && a < axes_; ++a) {
            if (!(l->axes & bits[a])) continue;
            const SimDescription::Motor& m = sim_->description().motors[size_t(first_ + a)];
            if (values[a] < std::min(m.low, m.high) || values[a] > std::max(m.low, m.high)) return kOutOfRange;
        }
        for (int a = 0; a < 4 && a < axes_; ++a)
            if (l->axes & bits[a]) sim_->moveMotor(first_ + a, values[a]);
        if (l->axes & EdaxTilt) tilt_ = l->tilt;
        // With fewer than four motors the rotation is only stored here and given back by
        // ReadStageLoca.
        if ((l->axes & EdaxRotation) && axes_ < 4) rotation_ = l->rotation;
        return 0;
    }
    int32_t ReadStageLoca(int32_t stage, EdaxLocation* l) override
    {
        if (const int32_t n = checked("ReadStageLoca", stage, QString())) return n;
        double* fields[] = {&l->x, &l->y, &l->z, &l->rotation};
        // Set before the loop so that a fourth motor's position overwrites it.
        l->rotation = rotation_;
        for (int a = 0; a < 4 && a < axes_; ++a) *fields[a] = sim_->motorPosition(first_ + a);
        l->tilt = tilt_;
        l->axes = 0;
        return 0;
    }
    int32_t ReadStageError(int32_t stage, EdaxStageStatus* s) override
    {
        if (const int32_t n = checked("ReadStageError", stage, QString())) return n;
        const int32_t bits[] = {EdaxX, EdaxY, EdaxZ, EdaxRotation};
        s->moving = 0;
        // No axis error is reported; moving gets one bit per moving motor.
        s->error = 0;
        for (int a = 0; a < 4 && a < axes_; ++a)
            if (sim_->motorMoving(first_ + a)) s->moving |= bits[a];
        return 0;
    }
    int32_t StopStage(int32_t stage) override
    {
        if (const int32_t n = checked("StopStage", stage, QString())) return n;
        // Stops each motor by sending it to its present position.
        for (int a = 0; a < axes_; ++a) sim_->moveMotor(first_ + a, sim_->motorPosition(first_ + a));
        return 0;
    }
    int32_t ResetStage(int32_t stage) override { return checked("ResetStage", stage, QString()); }
    int32_t CloseStage() override
    {
        if (const int32_t n = checked("CloseStage", 0, QString())) return n;
        open_ = false;
        return 0;
    }

private:
    int32_t call(const char* function, const QString& args)
    {
        SimDriverCalls() << (QString::fromLatin1(function) + (args.isEmpty() ? QString() : QLatin1Char(' ') + args));
        const SimDriverFaults::Hit f = SimDriverFaults::hit(function);
        // A failing fault returns its code, else 99; garbage and silence faults let the call
        // succeed.
        if (f.kind == SimDriverFaults::Fail) return f.hasCode ? f.code : 99;
        return 0;
    }
    int32_t checked(const char* function, int32_t stage, const QString& args)
    {
        if (const int32_t n = call(function, args)) return n;
        // Order matters: an injected fault wins over not-open, which wins over a bad stage; only
        // stage 0 exists.
        if (!open_) return kNotOpen;
        return stage == 0 ? 0 : kBadStage;
    }

    std::shared_ptr<SimInstrument> sim_;
    int first_ = 1, axes_ = 0;
    bool open_ = false;
    // Tilt is never a motor; it is only stored here.
    double tilt_ = 0.0, rotation_ = 0.0;
};

// Its constructor runs at static initialisation and installs the factory that makes this driver.
const struct Registration {
    Registration()
    {
        SimulatedDriverFactory<EdaxStageDriver>() = [](Context& c) -> std::unique_ptr<EdaxStageDriver> {
            return std::make_unique<SimEdaxDriver>(c);
        };
    }
} kRegistration;

}  // namespace

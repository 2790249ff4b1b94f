// The simulated Elionix spectrometer library: one spectrometer (the
// instrument's spectrometer 1) whose moves and crystal changes have finished
// when the call returns, as the laboratory's library blocks until they have.
// Positions arrive in thousandths of the program's millimetres on the Rowland
// circle of the radius last set (Wrowl); the instrument's motor keeps the
// conversion it was described with, so a position is carried over to it at
// the ratio of the two radii.
#include "backends/common/DriverLibrary.h"
#include "backends/elionix/ElionixDriver.h"
#include "backends/elionix/CodeELIONIX.h"
#include "config/CodeMISC.h"
#include "config/IniFile.h"
#include "shell/Context.h"
#include "sim/SimProgramDir.h"
#include "sim/SimFrontEnd.h"
#include "sim/drivers/SimInProcess.h"

#include <cmath>

namespace {

class SimElionixDriver : public ElionixDriver {
public:
    explicit SimElionixDriver(Context& c)
    {
        SimDriverFaults::fromEnvironment();
        SimOptions o;
        o.spectrometerTravelSeconds = 1e-6;  // a move has finished when Wssp returns
        o.crystalChangeSeconds = 0.0;
        sim_ = SimInProcessInstrument(c, o);
        sim_->setFaradayIn(false);  // the library has no beam control: the beam stays on the sample
        const SimDescription& d = sim_->description();
        present_ = d.tunableSpecs >= 1;
        const double unit = present_ ? d.motors[1].unitFactor : 0.0;
        describedRadius_ = unit > 0.0 ? d.reference2d / 2.0 / unit : 200.0;
        radius_ = describedRadius_;
    }

    int32_t Winip() override { return call("Winip", QString()); }
    int32_t Winix() override { return call("Winix", QString()); }
    int32_t Winic() override { return call("Winic", QString()); }
    int32_t Wislit() override { return call("Wislit", QString()); }
    int32_t Wvacuum() override { return call("Wvacuum", QString()); }
    int32_t Wssp(int32_t p) override
    {
        if (const int32_t n = call("Wssp", QString::number(p)); n < 0) return n;
        const SimDescription::Motor& m = sim_->description().motors[1];
        const double target = p / 1000.0 * describedRadius_ / radius_;
        if (target < std::min(m.low, m.high) || target > std::max(m.low, m.high)) return -4;  // out of range
        sim_->moveMotor(1, target);
        return 0;
    }
    int32_t Wrowl(int32_t r) override
    {
        if (const int32_t n = call("Wrowl", QString::number(r)); n < 0) return n;
        if (r <= 0) return -4;
        radius_ = r / 1000.0;
        return 0;
    }
    int32_t Wccr(int32_t position) override
    {
        if (const int32_t n = call("Wccr", QString::number(position)); n < 0) return n;
        const QStringList& crystals = sim_->description().spectrometers[1].crystals;
        if (position < 1 || position > crystals.size()) return -4;
        return sim_->changeCrystal(1, crystals[position - 1]) ? 0 : -4;
    }
    int32_t Wccrs() override
    {
        if (const int32_t n = call("Wccrs", QString()); n < 0) return n;
        return sim_->crystalChanging(1) ? 1 : 0;
    }
    int32_t Wslit(int32_t size, int32_t position) override
    {
        return call("Wslit", QStringLiteral("%1 %2").arg(size).arg(position));
    }
    int32_t Whvof(int32_t mode) override { return call("Whvof", QString::number(mode)); }
    int32_t Wslits() override { return call("Wslits", QString()); }
    int32_t Wsph(int32_t baseline, int32_t window) override
    {
        if (const int32_t n = call("Wsph", QStringLiteral("%1 %2").arg(baseline).arg(window)); n < 0) return n;
        sim_->pha(1).baseline = baseline / 102.3;
        sim_->pha(1).window = window / 102.3;
        return 0;
    }
    int32_t Wshv(int32_t bias) override
    {
        if (const int32_t n = call("Wshv", QString::number(bias)); n < 0) return n;
        sim_->pha(1).bias = bias;
        return 0;
    }
    int32_t Wsag(double gain) override
    {
        if (const int32_t n = call("Wsag", QString::number(gain)); n < 0) return n;
        sim_->pha(1).gain = gain;
        return 0;
    }
    int32_t Wmsr_Start(double seconds) override
    {
        if (const int32_t n = call("Wmsr_Start", QString::number(seconds)); n < 0) return n;
        if (!(seconds > 0.0)) return -4;
        sim_->startCount(1, seconds);
        return 0;
    }
    int32_t Wmsr_Read(double* counts, double* seconds, int32_t* done) override
    {
        if (const int32_t n = call("Wmsr_Read", QString()); n < 0) return n;
        *counts = std::floor(sim_->counts(1) + 0.5);
        *seconds = sim_->countElapsed(1);
        *done = sim_->counting(1) ? 0 : 1;
        return 0;
    }
    int32_t Wmma(double* nanoamps) override
    {
        if (const int32_t n = call("Wmma", QString()); n < 0) return n;
        *nanoamps = sim_->beamCurrent();
        return 0;
    }

private:
    // Records the call; the fault's status (default -1) when it fails, else 0.
    int32_t call(const char* function, const QString& args)
    {
        SimDriverCalls() << (QString::fromLatin1(function) + (args.isEmpty() ? QString() : QLatin1Char(' ') + args));
        const SimDriverFaults::Hit f = SimDriverFaults::hit(function);
        if (f.kind == SimDriverFaults::Fail) return f.hasCode ? f.code : -1;
        return present_ ? 0 : -4;
    }

    std::shared_ptr<SimInstrument> sim_;
    bool present_ = false;
    double describedRadius_ = 200.0, radius_ = 200.0;
};

const struct Registration {
    Registration()
    {
        SimulatedDriverFactory<ElionixDriver>() = [](Context& c) -> std::unique_ptr<ElionixDriver> {
            return std::make_unique<SimElionixDriver>(c);
        };
    }
} kRegistration;

}  // namespace

namespace {

// A fresh program directory keeps one spectrometer, the first whose crystals
// all have a Rowland circle, with limits in millimetres on that circle.
bool fitElionix(const QString& dir, QString& error)
{
    Model model;
    Settings settings;
    if (!SimLoadProgramDir(dir, model, settings, error)) return false;
    const int tunable = model.numberOfTunableSpecs, stage = model.numberOfStageMotors;
    if (model.numberOfFixedSpecs > 0 || tunable < 1) {
        error = QStringLiteral("The Elionix interface drives one tunable spectrometer and no fixed ones");
        return false;
    }
    int keep = 0;
    for (int m = 1; m <= tunable && keep == 0; ++m) {
        const ScalerRow& r = model.scalers[size_t(model.scalerOfMotor(m))];
        bool valid = true;
        for (int i = 1; i <= r.numberOfCrystals; ++i)
            valid = valid && ElionixInterface::ElionixRowlandRadius(r.crystals[size_t(i)]) > 0.0f;
        if (valid) keep = m;
    }
    if (keep == 0) {
        error = QStringLiteral("No spectrometer of %1 has only LIF, PET, TAP or LSM crystals").arg(dir);
        return false;
    }
    QList<int> motors{keep - 1};
    for (int i = 0; i < stage; ++i) motors << tunable + i;
    const auto limits = [](int line, QStringList& v) {
        if (line == 2) v[0] = QStringLiteral("100");  // mm on the Rowland circle
        if (line == 3) v[0] = QStringLiteral("360");
        if (line == 4) v[0] = QStringLiteral("1000");  // steps per mm
        if (line == 6) v[0] = QStringLiteral("2");
    };
    const QString ini = MiscFindFile(dir, QStringLiteral("MIRANTEX.INI"));
    return SimEditColumns(MiscFindFile(dir, QStringLiteral("MOTORS.DAT")), 19, tunable + stage, motors, limits, error) &&
           SimEditColumns(MiscFindFile(dir, QStringLiteral("SCALERS.DAT")), 35, tunable, {keep - 1},
                          [](int line, QStringList& v) {
                              if (line == 19) v[0] = QStringLiteral("1.5");  // peaking start and stop sizes, mm
                              if (line == 20) v[0] = QStringLiteral("0.15");
                          },
                          error) &&
           SimEditColumns(MiscFindFile(dir, QStringLiteral("DETECTORS.DAT")), 69, tunable, {keep - 1}, {}, error) &&
           IniSetKey(ini, QStringLiteral("Hardware"), QStringLiteral("NumberOfTunableSpecs"), QStringLiteral("1"), error);
}

// telvoran-sim --type 8 --configure: the program drives the simulated libraries itself.
const SimFrontEndRegistration kElionixType({
    8,
    QStringLiteral("Elionix"),
    SimLink::InProcess,
    nullptr,
    [](SimProgramSettings& s, const QString& library) {
        s.set(QStringLiteral("Hardware"), QStringLiteral("InterfaceType"), QStringLiteral("8"));
        s.set(QStringLiteral("Hardware"), QStringLiteral("ElionixDriverLibrary"), library);
        s.set(QStringLiteral("Hardware"), QStringLiteral("EdaxStagePresent"), QStringLiteral("1"));
        s.set(QStringLiteral("Hardware"), QStringLiteral("EdaxStageDriverLibrary"), library);
    },
    1,     // one spectrometer
    4,     // X, Y, Z and the rotation
    false, // no fixed spectrometers
    fitElionix,
    true,  // peaking sizes in millimetres on the Rowland circle
});

}  // namespace

// The simulated instrument in-process: where its lines lie, how its counts
// scale, its analyser, motors, crystal changes and beam.
#include "TestSupport.h"
#include "config/CodeMISC.h"
#include "sim/SimInstrument.h"
#include "sim/SimPhysics.h"
#include "sim/SimProgramDir.h"
#include "xray/CodeXRAY.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <xraylib.h>

namespace {

// The shipped demonstration configuration, read as the peer reads it, and a
// clock the test moves by hand.
struct SimFixture : ::testing::Test {
    QTemporaryDir dir;
    Model model;
    Settings settings;
    double t = 1000.0;

    void SetUp() override
    {
        CopyProgramFiles(dir.path());
        QString error;
        ASSERT_TRUE(SimLoadProgramDir(dir.path(), model, settings, error)) << error.toStdString();
    }
    SimSample sample(const char* composition)
    {
        SimSample s;
        QString error;
        EXPECT_TRUE(SimParseComposition(QString::fromLatin1(composition), s, error)) << error.toStdString();
        return s;
    }
    std::unique_ptr<SimInstrument> make(const SimSample& s, SimOptions o = {})
    {
        auto sim = std::make_unique<SimInstrument>(SimDescribe(model, settings), s, o, [this] { return t; });
        sim->setFaradayIn(false);
        return sim;
    }
    // The spectrometer position the program gives a line of the energy on the crystal.
    float programPosition(int motor, const QString& crystal, double keV)
    {
        TestBench b;
        b.c().model = model;
        const CrystalParameters p = MiscGetCrystalParameters(b.c(), crystal);
        return XrayCalculatePositions(b.c(), 0, motor, 1, p.twoD, p.k, float(12398.54 / (keV * 1000.0)));
    }
    SimOptics optics(int motor, const QString& crystal)
    {
        const SimDescription d = SimDescribe(model, settings);
        const SimDescription::Crystal* c = d.crystal(crystal);
        return {d.motors[size_t(motor)].unitFactor, d.reference2d, c->twoD, c->k};
    }
};

// The position of the largest value of f near a guess (grid, then a parabola).
template <class F>
double maximum(F f, double guess, double halfWidth)
{
    const int n = 4000;
    double best = guess - halfWidth, bestValue = -1.0;
    const double step = 2.0 * halfWidth / n;
    for (int i = 0; i <= n; ++i) {
        const double x = guess - halfWidth + i * step;
        const double v = f(x);
        if (v > bestValue) best = x, bestValue = v;
    }
    const double a = f(best - step), b = f(best), c = f(best + step);
    const double den = a - 2.0 * b + c;
    return den < 0.0 ? best + 0.5 * (a - c) / den * step : best;
}

TEST_F(SimFixture, ALinePeaksWhereTheProgramPutsItsEnergyOnTheCrystal)
{
    struct Case {
        int z;
        const char* crystal;
        int motor;
    };
    // Light to heavy, on every kind of crystal of the demonstration instrument.
    const Case cases[] = {{14, "TAP", 1}, {8, "LDE1", 1}, {5, "LDEB", 1}, {20, "PET", 3}, {26, "LIF", 2}, {29, "LIF", 5}};
    SimPha open;
    open.baseline = 0.0;
    open.window = open.maxVolts;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.crystal + std::string(" Z=") + std::to_string(k.z));
        const double keV = SimLineEnergy(k.z, KL3_LINE);
        const float expected = programPosition(k.motor, QString::fromLatin1(k.crystal), keV);
        ASSERT_GT(expected, 0.0f);
        const SimOptics o = optics(k.motor, QString::fromLatin1(k.crystal));
        const std::vector<SimEmission> line = {{k.z, KL3_LINE, keV, 100.0}};
        const double found = maximum([&](double p) { return SimRatePerNa(line, SimSample{}, 15.0, o, open, p); },
                                     expected, 2.0 * SimWidthAt(o, expected));
        EXPECT_NEAR(found, expected, 1e-5 * expected);
        // The second order of the same line lies at twice the position, less the refraction.
        const double lambda = 12398.54 / (keV * 1000.0);
        EXPECT_NEAR(SimPositionOf(o, lambda, 2) / SimPositionOf(o, lambda, 1), 2.0 * (1.0 - o.k) / (1.0 - o.k / 4.0), 1e-12);
    }
}

TEST_F(SimFixture, TheInstrumentSeesThePeakOfASampleAtTheLinePosition)
{
    // Pure silicon on TAP and iron on LIF: every line of the element, the
    // continuum and the analyser; the measured peak lies at the Kα1 position
    // within a tenth of the line width (Kα2 pulls it slightly).
    struct Case {
        const char* composition;
        int z, motor;
        const char* crystal;
    };
    for (const Case& k : {Case{"Si:100", 14, 1, "TAP"}, Case{"Fe:100", 26, 2, "LIF"}}) {
        SCOPED_TRACE(k.composition);
        auto sim = make(sample(k.composition));
        const int s = k.motor;  // no fixed spectrometers: scaler = motor
        ASSERT_TRUE(sim->crystal(s).compare(QString::fromLatin1(k.crystal), Qt::CaseInsensitive) == 0 ||
                    sim->changeCrystal(s, QString::fromLatin1(k.crystal)));
        t += 10.0;
        const float expected = programPosition(k.motor, QString::fromLatin1(k.crystal), SimLineEnergy(k.z, KL3_LINE));
        const double width = SimWidthAt(optics(k.motor, QString::fromLatin1(k.crystal)), expected);
        const double found = maximum([&](double p) { return sim->ratePerNa(s, p); }, expected, 3.0 * width);
        EXPECT_NEAR(found, expected, 0.1 * width);
        // Peak well above the background three widths away.
        EXPECT_GT(sim->ratePerNa(s, found), 50.0 * sim->ratePerNa(s, expected + 3.0 * width));
    }
}

TEST_F(SimFixture, CountsScaleWithCountTimeAndBeamCurrentWithinPoissonBounds)
{
    SimOptions o;
    o.driftAmplitude = 0.0;
    o.seed = 7;
    auto sim = make(sample("Fe:100"), o);
    const int s = 2;
    const float peak = programPosition(2, QStringLiteral("LIF"), SimLineEnergy(26, KL3_LINE));
    sim->moveMotor(2, peak);
    t += 60.0;
    ASSERT_FALSE(sim->motorMoving(2));
    const double tau = model.scalers[2].deadtime;
    ASSERT_GT(tau, 0.0);

    auto count = [&](double nA, double seconds, int polls) {
        sim->setColumn(15.0, nA, 1.0);
        t += 60.0;  // the current settles
        sim->startCount(s, seconds);
        for (int i = 1; i <= polls; ++i) {
            t += seconds / polls;
            (void)sim->counts(s);  // a poll advances the count
        }
        t += 0.001;
        EXPECT_FALSE(sim->counting(s));
        return sim->counts(s);
    };
    // The true rate per nA, from a long reference count at a low current
    // (dead time taken out with the non-paralysable formula).
    const double ref = count(1.0, 200.0, 1) / 200.0;
    const double perNa = ref / (1.0 - ref * tau);
    ASSERT_GT(perNa, 100.0);

    struct Case {
        double nA, seconds;
        int polls;
    };
    for (const Case& k : {Case{10, 1, 1}, Case{10, 4, 1}, Case{10, 4, 40}, Case{40, 1, 1}, Case{200, 2, 7}}) {
        SCOPED_TRACE(std::to_string(k.nA) + " nA, " + std::to_string(k.seconds) + " s, " + std::to_string(k.polls) + " polls");
        const double truth = perNa * k.nA;
        const double expected = truth / (1.0 + truth * tau) * k.seconds;
        const double n = count(k.nA, k.seconds, k.polls);
        // Five standard deviations of the count and of the reference's share.
        EXPECT_NEAR(n, expected, 5.0 * std::sqrt(expected) + expected * 5.0 / std::sqrt(ref * 200.0));
    }
}

TEST_F(SimFixture, TheSameSeedGivesTheSameCountsAnotherSeedOthers)
{
    auto run = [&](quint64 seed) {
        SimOptions o;
        o.seed = seed;
        t = 1000.0;
        auto sim = make(sample("Fe:100"), o);
        sim->moveMotor(2, programPosition(2, QStringLiteral("LIF"), SimLineEnergy(26, KL3_LINE)));
        t += 60.0;
        sim->startCount(2, 5.0);
        t += 5.0;
        return sim->counts(2);
    };
    EXPECT_EQ(run(3), run(3));
    EXPECT_NE(run(3), run(4));
}

TEST_F(SimFixture, ThePulseHeightAnalyserFollowsGainAndBias)
{
    auto sim = make(sample("Fe:100"));
    const int s = 2;
    sim->moveMotor(2, programPosition(2, QStringLiteral("LIF"), SimLineEnergy(26, KL3_LINE)));
    t += 60.0;
    const double p = sim->physicalPosition(2);
    SimPha& pha = sim->pha(s);
    // The defaults let the line through: the detector is calibrated so.
    const double all = sim->ratePerNa(s, p);
    const double volts = SimPulseHeight(pha, 6.404);
    EXPECT_NEAR(volts, 4.0, 0.2);
    // A narrow window on the pulse keeps most of it; moved away, almost nothing.
    pha.baseline = volts - 1.0;
    pha.window = 2.0;
    EXPECT_GT(sim->ratePerNa(s, p), 0.6 * all);
    pha.baseline = volts + 2.0;
    EXPECT_LT(sim->ratePerNa(s, p), 0.05 * all);
    // 50 V more bias doubles the pulse: the window at twice the height takes it again.
    pha.bias += SIM_BIAS_DOUBLING;
    pha.baseline = 2.0 * volts - 1.0;
    EXPECT_GT(sim->ratePerNa(s, p), 0.6 * all);
    // So does twice the gain at the old bias.
    pha.bias -= SIM_BIAS_DOUBLING;
    pha.gain *= 2.0;
    EXPECT_GT(sim->ratePerNa(s, p), 0.6 * all);
}

TEST_F(SimFixture, MotorsTravelAtTheirSpeedAndStopAtTheLimitSwitch)
{
    SimOptions o;
    auto sim = make(sample("Fe:100"), o);
    const SimDescription& d = sim->description();
    const int m = 2;  // Sp2, 20000..88000, parked at the high limit
    const double start = sim->motorPosition(m);
    ASSERT_DOUBLE_EQ(start, d.motors[m].high);
    const double range = d.motors[m].high - d.motors[m].low;
    sim->moveMotor(m, start - range / 2.0);
    t += o.spectrometerTravelSeconds / 4.0;
    EXPECT_TRUE(sim->motorMoving(m));
    EXPECT_NEAR(sim->motorPosition(m), start - range / 4.0, 1.0);
    t += o.spectrometerTravelSeconds / 4.0 + 0.001;
    EXPECT_FALSE(sim->motorMoving(m));
    EXPECT_DOUBLE_EQ(sim->motorPosition(m), start - range / 2.0);
    EXPECT_EQ(sim->motorError(m), SimInstrument::NoError);

    // Beyond the limit: stopped by the switch, which the status reports.
    sim->moveMotor(m, d.motors[m].low - range);
    t += 2.0 * o.spectrometerTravelSeconds;
    EXPECT_NEAR(sim->motorPosition(m), d.motors[m].low - o.limitSwitchMargin * range, 1.0);
    EXPECT_EQ(sim->motorError(m), SimInstrument::LimitSwitch);
    EXPECT_EQ(sim->spectrometerError(2), SimInstrument::LimitSwitch);
    sim->moveMotor(m, 50000);
    EXPECT_EQ(sim->motorError(m), SimInstrument::NoError);

    // A declared position shifts what is reported, not where the optics are.
    t += o.spectrometerTravelSeconds;
    sim->setMotorPosition(m, 50100);
    EXPECT_DOUBLE_EQ(sim->motorPosition(m), 50100);
    EXPECT_DOUBLE_EQ(sim->physicalPosition(m), 50000);
}

TEST_F(SimFixture, CrystalChangesAndColumnChangesTakeTheirTime)
{
    SimOptions o;
    auto sim = make(sample("Fe:100"), o);
    EXPECT_EQ(sim->crystal(2), QStringLiteral("LIF"));
    EXPECT_FALSE(sim->changeCrystal(2, QStringLiteral("TAP")));  // not mounted on Sp2
    EXPECT_EQ(sim->spectrometerError(2), SimInstrument::NotMounted);
    ASSERT_TRUE(sim->changeCrystal(2, QStringLiteral("pet")));
    t += o.crystalChangeSeconds - 0.1;
    EXPECT_TRUE(sim->crystalChanging(2));
    EXPECT_TRUE(sim->spectrometerBusy(2));
    EXPECT_EQ(sim->ratePerNa(2, 60000), 0.0);  // no crystal in the beam path meanwhile
    t += 0.2;
    EXPECT_FALSE(sim->crystalChanging(2));
    EXPECT_EQ(sim->crystal(2), QStringLiteral("PET"));

    // The beam current approaches a new setting with its time constant.
    const double before = sim->beamCurrent();
    sim->setColumn(15.0, 2.0 * before, 1.0);
    t += o.currentSettleSeconds;
    EXPECT_NEAR(sim->beamCurrent(), before * (2.0 - std::exp(-1.0)), 0.02 * before);
    t += 10.0 * o.currentSettleSeconds;
    EXPECT_NEAR(sim->beamCurrent(), 2.0 * before, 0.02 * before);
}

TEST_F(SimFixture, TheBeamReachesTheSampleOnlyWithTheCupOutAndDriftsSlowly)
{
    SimOptions o;
    o.readingNoise = 0.0;
    auto sim = make(sample("Fe:100"), o);
    sim->moveMotor(2, programPosition(2, QStringLiteral("LIF"), SimLineEnergy(26, KL3_LINE)));
    t += 60.0;
    EXPECT_GT(sim->measuredRate(2), 0.0);
    EXPECT_GT(sim->absorbedReading(), 0.5 * sim->beamCurrent());
    EXPECT_LT(sim->faradayReading(), 0.01);
    sim->setFaradayIn(true);
    EXPECT_EQ(sim->measuredRate(2), 0.0);
    EXPECT_NEAR(sim->faradayReading(), sim->beamCurrent(), 1e-9);
    EXPECT_LT(sim->absorbedReading(), 0.01);
    // Auto-blank: on the sample only while a count runs.
    sim->setFaradayIn(false);
    sim->setAutoBlank(true);
    EXPECT_FALSE(sim->beamOnSample());
    sim->startCount(2, 1.0);
    EXPECT_TRUE(sim->beamOnSample());
    t += 2.0;
    EXPECT_FALSE(sim->beamOnSample());

    // The drift: small, slow and bounded.
    double lo = 1e9, hi = 0.0;
    for (int i = 0; i < 200; ++i, t += o.driftPeriodSeconds / 100.0) {
        const double i0 = sim->beamCurrent();
        lo = std::min(lo, i0);
        hi = std::max(hi, i0);
    }
    const double nominal = sim->description().beamCurrent;
    EXPECT_GT(hi - lo, nominal * o.driftAmplitude);
    EXPECT_LE(hi, nominal * (1.0 + o.driftAmplitude) + 1e-9);
    EXPECT_GE(lo, nominal * (1.0 - o.driftAmplitude) - 1e-9);
}

TEST(SimSamples, CompositionsAndStandards)
{
    SimSample s;
    QString error;
    ASSERT_TRUE(SimParseComposition(QStringLiteral("fe:70, O=30"), s, error));
    ASSERT_EQ(s.elements.size(), 2u);
    EXPECT_EQ(s.elements[0].z, 26);
    EXPECT_NEAR(s.elements[0].fraction, 0.7, 1e-12);
    for (const char* bad : {"", "Xx:10", "Fe", "Fe:-3", "Fe:abc"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(SimParseComposition(QString::fromLatin1(bad), s, error));
        EXPECT_FALSE(error.isEmpty());
    }
    const QString mdb = QStringLiteral(TELVORAN_BINARY_DIR "/data/STANDARD.MDB");
    ASSERT_TRUE(SimStandardFromDatabase(mdb, 114, s, error)) << error.toStdString();  // fayalite, Fe2SiO4
    double fe = 0.0, total = 0.0;
    for (const SimElement& e : s.elements) {
        total += e.fraction;
        if (e.z == 26) fe = e.fraction;
    }
    EXPECT_NEAR(total, 1.0, 1e-9);
    EXPECT_NEAR(fe, 2 * 55.845 / (2 * 55.845 + 28.086 + 4 * 15.999), 0.002);
    EXPECT_FALSE(SimStandardFromDatabase(mdb, 99999, s, error));
    EXPECT_TRUE(error.contains(QStringLiteral("99999")));
}

}  // namespace

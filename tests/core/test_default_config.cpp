// The shipped demonstration configuration: it starts without a message, and
// every element's default line can be reached on a spectrometer that carries
// the element's default crystal (line energies from xraylib).
#include "ConfigFixture.h"
#include "config/CodeMISC.h"

#include <xraylib.h>

#include <gtest/gtest.h>

using cfgtest::ProgramDir;

namespace {

TEST(DefaultConfig, StartsWithoutAMessage)
{
    ProgramDir p;
    const auto before = p.snapshot();
    ASSERT_TRUE(p.startup()) << p.ui().lastText().toStdString();
    EXPECT_TRUE(p.ui().prompts.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(p.path(QStringLiteral("MIRANTEX.ERR"))));
    // Start-up writes only the charges file, which the default set does not ship,
    // and the process flags shared with the suite (the beam state of flag 1).
    EXPECT_EQ(cfgtest::changedFiles(before, p.snapshot()), "PROCESS.DAT");
    EXPECT_EQ(p.read(QStringLiteral("PROCESS.DAT")), QByteArray("1\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n"));
    EXPECT_TRUE(QFileInfo::exists(p.path(QStringLiteral("CHARGES.DAT"))));
    const Model& m = p.c().model;
    EXPECT_EQ(m.interfaceType, 0);
    EXPECT_EQ(m.numberOfFixedSpecs, 0);
    EXPECT_EQ(m.numberOfTunableSpecs, 5);
    EXPECT_EQ(m.numberOfStageMotors, 4);
    EXPECT_EQ(m.motors[m.xMotor].label, QStringLiteral("X"));
    EXPECT_EQ(m.motors[m.wMotor].label, QStringLiteral("W"));
    EXPECT_EQ(m.crystals[3].name, QStringLiteral("LIF"));
    EXPECT_FLOAT_EQ(m.crystals[3].twoD, 4.0267f);
    EXPECT_FALSE(p.c().flags.debugMode);
}

int xraylibLine(const QString& symbol)
{
    const QString s = symbol.trimmed().toLower();
    if (s == QLatin1String("ka")) return KA_LINE;
    if (s == QLatin1String("kb")) return KB_LINE;
    if (s == QLatin1String("la")) return LA_LINE;
    if (s == QLatin1String("lb")) return LB_LINE;
    if (s == QLatin1String("ma")) return M5N7_LINE;
    return M4N6_LINE;  // mb
}

double lineEnergyKeV(int z, int line)
{
    xrl_error* error = nullptr;
    const double e = LineEnergy(z, line, &error);
    if (error) {
        xrl_error_free(error);
        return 0.0;
    }
    return e;
}

TEST(DefaultConfig, EveryDefaultLineIsReachable)
{
    ProgramDir p;
    ASSERT_TRUE(p.startup()) << p.ui().lastText().toStdString();
    const Model& m = p.c().model;
    const float ref2d = m.crystals[3].twoD;
    QStringList noLine;
    for (int z = 1; z <= MAXELM; ++z) {
        const ElementRow& e = m.elements[z];
        const double keV = lineEnergyKeV(z, xraylibLine(e.xray));
        if (keV <= 0.0) {
            noLine << e.display;
            continue;
        }
        const double lambda = 12.39854 / keV;
        const CrystalParameters cp = MiscGetCrystalParameters(p.c(), e.crystal);
        ASSERT_FALSE(p.c().ierror) << e.display.toStdString();
        QStringList reachedOn;
        QStringList tried;
        for (int s = m.numberOfFixedSpecs + 1; s <= m.numberOfScalers(); ++s) {
            if (MiscGetCrystalIndex(p.c(), s, e.crystal) == 0) continue;
            const MotorRow& mr = m.motors[m.motorOfScaler(s)];
            // Mode 0 of the position conversion: lambda / F * ref2d / (2d (1 - K)).
            const double pos = lambda / mr.unitConversion * ref2d / (cp.twoD * (1.0 - cp.k));
            tried << QStringLiteral("%1:%2").arg(m.scalers[s].label).arg(pos, 0, 'f', 0);
            if (pos >= mr.lowLimit && pos <= mr.highLimit) reachedOn << m.scalers[s].label;
        }
        EXPECT_FALSE(reachedOn.isEmpty()) << e.display.toStdString() << " " << e.xray.toStdString() << " on "
                                          << e.crystal.toStdString() << " at " << tried.join(' ').toStdString();
    }
    // Only the lightest elements have no emission line that a spectrometer can use.
    EXPECT_EQ(noLine, QStringList({"H", "He", "Li", "Be"}));
}

TEST(DefaultConfig, EveryCrystalIsMountedSomewhere)
{
    ProgramDir p;
    ASSERT_TRUE(p.startup());
    const Model& m = p.c().model;
    for (int i = 1; i <= m.numberOfCrystalTypes; ++i) {
        bool mounted = false;
        for (int s = 1; s <= m.numberOfScalers(); ++s) mounted = mounted || MiscGetCrystalIndex(p.c(), s, m.crystals[i].name) > 0;
        EXPECT_TRUE(mounted) << m.crystals[i].name.toStdString();
    }
}

}  // namespace

// The Elionix back end and the EDAX stage against their simulated libraries,
// in-process on the test's virtual clock.
#include "SimLibraryTest.h"
#include "TestSupport.h"
#include "backends/elionix/CodeELIONIX.h"
#include "config/CodeMISC.h"
#include "realtime/CodeREALTIME.h"
#include "sim/SimFrontEnd.h"
#include "sim/SimProgramDir.h"
#include "sim/drivers/SimInProcess.h"
#include "xray/Sample.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Both the spectrometer and the EDAX stage use simulated libraries. Motor 1 starts at 180, which
// startup sends as "Wssp 180000".
struct Elionix : SimLibraryTest {
    void SetUp() override
    {
        prepare(8);
        c().settings.ElionixDriverLibrary = QStringLiteral("simulated");
        c().settings.EdaxStagePresent = true;
        c().settings.EdaxStageDriverLibrary = QStringLiteral("simulated");
        c().settings.PHAHardwarePresent = true;
        c().model.motors[1].position = 180.0f;
    }
    // Starts the interface and then empties the call record, so a test sees only the calls it
    // makes.
    void init()
    {
        RealTimeInitInterface(c());
        ASSERT_FALSE(c().ierror) << lastBox().toStdString();
        calls().clear();
    }
    // Polls the motor's status up to 1000 times, 0.2 s apart on the virtual clock. It returns
    // false on an error or if the motor has not stopped in that time.
    bool motorStops(int motor)
    {
        for (int i = 0; i < 1000; ++i) {
            bool stopped = false;
            RealTimeGetMotorStatus(c(), motor, stopped);
            if (c().ierror) return false;
            if (stopped) return true;
            MiscDelay(c(), 0.2);
        }
        return false;
    }
    // The crystal's 2d spacing from crystals[3], halved and divided by the Rowland radius; for
    // radius 200, twoD / 400.
    float conversionFor(float radius) const { return bench.ctx->model.crystals[3].twoD / 2.0f / radius; }
    QString lastBox() const { return bench.ctx->scriptedUi()->lastText(); }
};

TEST(ElionixRules, RowlandRadiiThousandthsAndStatusTexts)
{
    struct Radius {
        const char* crystal;
        float radius;
    };
    // LIF, PET and TAP give 200 whatever the case and spacing; LSM60 gives 185; LDE1 and an empty
    // name give 0.
    for (const Radius& r : {Radius{"LIF", 200}, Radius{"pet", 200}, Radius{" TAP ", 200}, Radius{"LSM60", 185},
                            Radius{"LDE1", 0}, Radius{"", 0}})
        EXPECT_EQ(ElionixInterface::ElionixRowlandRadius(QString::fromLatin1(r.crystal)), r.radius) << r.crystal;
    EXPECT_EQ(ElionixInterface::ElionixThousandths(250.0), 250000);
    // Thousandths are truncated, not rounded: 123.4567 becomes 123456.
    EXPECT_EQ(ElionixInterface::ElionixThousandths(123.4567), 123456);
    const QString move = QStringLiteral("Unknown error moving the spectrometer, ");
    EXPECT_EQ(ElionixInterface::ElionixStatusText(-2, move), QStringLiteral("Limit error"));
    EXPECT_EQ(ElionixInterface::ElionixStatusText(-4, move), QStringLiteral("Out of range error"));
    // An unknown status appends its number to the given prefix.
    EXPECT_EQ(ElionixInterface::ElionixStatusText(-9, move), move + QStringLiteral("-9"));
    // The flag selects the slit's texts, so -1 reads "Gate valve error (slit)".
    EXPECT_EQ(ElionixInterface::ElionixStatusText(-1, QString(), true), QStringLiteral("Gate valve error (slit)"));
}

TEST_F(Elionix, StartsUpTheSpectrometerAndTheStageInOrder)
{
    RealTimeInitInterface(c());
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    // The expected order: spectrometer, amplifier and crystal start-ups, then the slit. The circle
    // is set from 200 × 1000, then the vacuum is checked, motor 1 goes to 180 × 1000, and the
    // stage is opened and queried.
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("Winip"), QStringLiteral("Winix"), QStringLiteral("Winic"),
                                    QStringLiteral("Wislit"), QStringLiteral("Wrowl 200000"), QStringLiteral("Wvacuum"),
                                    QStringLiteral("Wssp 180000"), QStringLiteral("OpenStage"), QStringLiteral("GetStgDef")}));
    EXPECT_FLOAT_EQ(c().model.motors[1].unitConversion, conversionFor(200.0f));
    EXPECT_EQ(c().model.motors[1].rowland, 200.0f);
    const QString log = bench.logText();
    for (const char* line : {"Initializing Elionix DLL Interface", "Vacuum status Ok", "Edax Stage interface model number: 2200",
                             "Edax Stage initialized", "Elionix DLL Spectrometer Interface Initialized"})
        EXPECT_TRUE(log.contains(QLatin1String(line))) << line;
}

TEST_F(Elionix, MovesTheSpectrometerThroughTheLibraryAndTheStageThroughTheEdaxStage)
{
    init();
    // 200.5 is sent in thousandths, as "Wssp 200500".
    RealTimeMoveMotor(c(), 1, 200.5f);
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    EXPECT_EQ(calls(), QStringList{QStringLiteral("Wssp 200500")});
    ASSERT_TRUE(motorStops(1));
    RealTimeGetMotorPosition(c(), 1);
    EXPECT_EQ(c().model.motors[1].position, 200.5f);

    const int x = c().model.xMotor;
    calls().clear();
    RealTimeMoveMotor(c(), x, 30.0f);
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    // Only the start of the stage command is compared.
    EXPECT_TRUE(calls().value(0).startsWith(QStringLiteral("MoveStageLoca 30 0 0 0 0 1"))) << calls().join('\n').toStdString();
    ASSERT_TRUE(motorStops(x));
    RealTimeGetMotorPosition(c(), x);
    // Read back from the stage, so the position is compared within a tolerance.
    EXPECT_NEAR(c().model.motors[x].position, 30.0f, 1e-3f);

    // Without the EDAX stage nothing is sent for a stage motor.
    c().settings.EdaxStagePresent = false;
    calls().clear();
    RealTimeMoveMotor(c(), x, 40.0f);
    EXPECT_FALSE(c().ierror);
    EXPECT_TRUE(calls().isEmpty());
}

TEST_F(Elionix, CrystalChangeSetsTheRowlandCircleAndTheConversion)
{
    // An LSM crystal on the spectrometer: its circle is smaller.
    const int t = ++c().model.numberOfCrystalTypes;
    c().model.crystals[t] = CrystalRow{QStringLiteral("LSM60"), 60.0f, 0.0f, QStringLiteral("c"), QStringLiteral("ka")};
    ScalerRow& r = c().model.scalers[1];
    r.crystals[size_t(++r.numberOfCrystals)] = QStringLiteral("LSM60");
    init();
    RealTimeChangeCrystal(c(), 1, QStringLiteral("LSM60"));
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    // Wccr gets the crystal's index in the scaler's list, then the circle changes to 185 × 1000.
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("Wccr %1").arg(r.numberOfCrystals), QStringLiteral("Wrowl 185000")}));
    EXPECT_FLOAT_EQ(c().model.motors[1].unitConversion, conversionFor(185.0f));
    bool done = false;
    RealTimeGetCrystalStatus(c(), 1, done);
    EXPECT_TRUE(done);

    // Picking a crystal in a list updates the conversion before any change.
    RealTimeUpdateConversion(c(), 1, r.crystals[1]);
    EXPECT_FLOAT_EQ(c().model.motors[1].unitConversion, conversionFor(200.0f));

    // ierror is set, and the box starts with "Crystal TAP is not".
    RealTimeChangeCrystal(c(), 1, QStringLiteral("TAP"));
    EXPECT_TRUE(c().ierror);
    EXPECT_TRUE(lastBox().startsWith(QStringLiteral("Crystal TAP is not"))) << lastBox().toStdString();
}

TEST_F(Elionix, ACrystalWithoutARowlandCircleStopsTheStartUp)
{
    // LDE1 has radius 0, so startup refuses it before any library call.
    c().model.scalers[1].crystals[2] = QStringLiteral("LDE1");
    RealTimeInitInterface(c());
    EXPECT_TRUE(c().ierror);
    EXPECT_EQ(lastBox(), QStringLiteral("Crystal LDE1 has no valid Rowland circle value (must be LIF, PET, TAP or LSM)"));
    EXPECT_TRUE(calls().isEmpty());
}

TEST_F(Elionix, CountsReadsTheBeamAndSetsThePha)
{
    init();
    const Sample sample;
    // The count time of 1.5 s is passed on to Wmsr_Start.
    RealTimeStartCounts(c(), 1, 1.5f, 100000000, 1, sample);
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    EXPECT_EQ(calls(), QStringList{QStringLiteral("Wmsr_Start 1.5")});
    bool done = false;
    // Up to 100 polls, 0.2 s apart on the virtual clock.
    for (int i = 0; i < 100 && !done; ++i) {
        RealTimeGetCounts(c(), 1, 1, done);
        ASSERT_FALSE(c().ierror) << lastBox().toStdString();
        MiscDelay(c(), 0.2);
    }
    ASSERT_TRUE(done);
    EXPECT_NEAR(c().rt.counting[1].lastCountTime, 1.5f, 0.01f);
    EXPECT_GT(c().rt.counting[1].lastCounts, 0.0f);

    RealTimeGetFaraday(c());
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    EXPECT_GT(c().rt.faraday.reading, 1.0f);

    calls().clear();
    // Three calls in order: the window pair, the bias (1650) and the gain (64).
    RealTimeSetPHAParameters(c(), 1, 2.0f, 5.0f, 64.0f, 1650.0f, 0, 0.0f);
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("Wsph 204 511"), QStringLiteral("Wshv 1650"), QStringLiteral("Wsag 64")}));
}

// A fault string names a library call, the call index and the status to return. In these rows a
// fault without "=value" is reported as -1. Each box is titled with the routine that met the
// failure.
TEST_F(Elionix, AFailingCallOfEachKindSaysWhyUnderItsRoutine)
{
    struct Case {
        const char* fault;
        std::function<void(Context&)> run;
        const char* title;
        const char* text;
    };
    const Sample sample;
    const std::vector<Case> cases = {
        {"fail:Wssp@0=-2", [](Context& c) { RealTimeMoveMotor(c, 1, 200.0f); }, "ElionixMoveMotor", "Limit error"},
        {"fail:Wssp@0=-9", [](Context& c) { RealTimeMoveMotor(c, 1, 200.0f); }, "ElionixMoveMotor",
         "Unknown error moving the spectrometer, -9"},
        {"fail:Wccr@0=-1", [](Context& c) { RealTimeChangeCrystal(c, 1, c.model.scalers[1].crystals[2]); },
         "ElionixChangeCrystal", "Crystal change error returned from Elionix interface, -1"},
        {"fail:Wccrs@0=-3",
         [](Context& c) {
             bool d = false;
             RealTimeGetCrystalStatus(c, 1, d);
         },
         "ElionixGetCrystalStatus", "Status error returned from Elionix interface, -3"},
        {"fail:Wmsr_Start@0", [&](Context& c) { RealTimeStartCounts(c, 1, 1.0f, 100000000, 1, sample); }, "ElionixStartCounts",
         "Count start error returned from Elionix interface, -1"},
        {"fail:Wmma@0", [](Context& c) { RealTimeGetFaraday(c); }, "ElionixGetFaraday",
         "Beam current error returned from Elionix interface, -1"},
        {"fail:Wshv@0", [](Context& c) { RealTimeSetPHAParameters(c, 1, 2, 5, 32, 1700, 0, 0); }, "ElionixSetPHAParameters",
         "Bias (hv) error returned from Elionix interface, -1"},
        {"fail:MoveStageLoca@0=7", [](Context& c) { RealTimeMoveMotor(c, c.model.xMotor, 20.0f); }, "EdaxStageMoveMotor",
         "Error returned from Edax stage interface, 7"},
        {"fail:ReadStageLoca@0=-1", [](Context& c) { RealTimeGetMotorPosition(c, c.model.yMotor); },
         "EdaxStageGetMotorPosition", "This function is not available from Edax stage interface"},
        {"fail:ReadStageError@0=11",
         [](Context& c) {
             bool s = false;
             RealTimeGetMotorStatus(c, c.model.xMotor, s);
         },
         "EdaxStageGetMotorStatus", "Error returned from Edax stage interface, 11"},
    };
    init();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fault);
        // The index of the first new box is taken before the run, so only the boxes this case adds
        // are checked.
        fault(QString::fromLatin1(k.fault));
        const int boxes = int(bench.ui().prompts.size());
        k.run(c());
        EXPECT_TRUE(c().ierror);
        ASSERT_GT(bench.ui().prompts.size(), boxes);
        EXPECT_EQ(bench.ui().prompts[boxes].title, QString::fromLatin1(k.title));
        EXPECT_EQ(bench.ui().prompts[boxes].text, QString::fromLatin1(k.text));
        // Faults and ierror are cleared so the next case starts from a working interface.
        SimDriverFaults::clear();
        c().ierror = false;
    }
}

// Each case starts up a fresh bench with the fixture's model and settings, so no failure builds on
// an interface already started.
TEST_F(Elionix, OpeningFailuresEndStartUp)
{
    struct Case {
        const char* fault;
        QString library;
        QString title, text;
    };
    const QString lib = QStringLiteral(TELVORAN_TEST_DRIVER_LIB);
    // The first case loads the test library, which lacks the Elionix functions, so the first
    // lookup fails.
    const std::vector<Case> cases = {
        {"", lib, QStringLiteral("ElionixInitInterface"),
         QStringLiteral("The Elionix driver library \"%1\" has no function \"Winip\"").arg(lib)},
        {"fail:Winip@0=-7", QStringLiteral("simulated"), QStringLiteral("ElionixInitInterface"),
         QStringLiteral("Unknown error initializing the spectrometer, -7")},
        // Statuses -1 to -4 of the spectrometer, the amplifier and the crystal have their texts.
        {"fail:Winip@0=-1", QStringLiteral("simulated"), QStringLiteral("ElionixInitInterface"), QStringLiteral("Gate valve error")},
        {"fail:Winip@0=-2", QStringLiteral("simulated"), QStringLiteral("ElionixInitInterface"), QStringLiteral("Limit error")},
        {"fail:Winip@0=-3", QStringLiteral("simulated"), QStringLiteral("ElionixInitInterface"), QStringLiteral("Users stop")},
        {"fail:Winip@0=-4", QStringLiteral("simulated"), QStringLiteral("ElionixInitInterface"), QStringLiteral("Out of range error")},
        {"fail:Winix@0=-2", QStringLiteral("simulated"), QStringLiteral("ElionixInitInterface"), QStringLiteral("Limit error")},
        {"fail:Winic@0=-4", QStringLiteral("simulated"), QStringLiteral("ElionixInitInterface"), QStringLiteral("Out of range error")},
        {"fail:Winic@0=-9", QStringLiteral("simulated"), QStringLiteral("ElionixInitInterface"),
         QStringLiteral("Unknown error initializing the crystal, -9")},
        {"fail:Wislit@0=-3", QStringLiteral("simulated"), QStringLiteral("ElionixInitInterface"), QStringLiteral("Users stop (slit)")},
        {"fail:OpenStage@0=5", QStringLiteral("simulated"), QStringLiteral("EdaxStageOpen"),
         QStringLiteral("Error returned from Edax stage interface, 5")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text.toStdString());
        TestBench b;
        b.c().model = c().model;
        b.c().settings = c().settings;
        b.c().settings.ElionixDriverLibrary = k.library;
        SimDriverFaults::clear();
        // An empty fault string means only the library choice fails.
        if (*k.fault) fault(QString::fromLatin1(k.fault));
        RealTimeInitInterface(b.c());
        EXPECT_TRUE(b.c().ierror);
        ASSERT_FALSE(b.ui().prompts.isEmpty());
        EXPECT_EQ(b.ui().prompts.last().title, k.title);
        EXPECT_EQ(b.ui().prompts.last().text, k.text);
    }
}

TEST_F(Elionix, ShutDownParksTheSpectrometerAndClosesTheStage)
{
    init();
    RealTimeCloseInterface(c());
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    // Shutdown turns the high voltage off, parks the spectrometer at 250 × 1000 and closes the
    // stage.
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("Whvof 0"), QStringLiteral("Wssp 250000"), QStringLiteral("CloseStage")}));
    calls().clear();
    // After shutdown both interfaces refuse moves, each with its own box, and nothing is sent to
    // either library.
    RealTimeMoveMotor(c(), 1, 200.0f);
    EXPECT_TRUE(c().ierror);
    EXPECT_EQ(lastBox(), QStringLiteral("Elionix interface is not initialized"));
    RealTimeMoveMotor(c(), c().model.xMotor, 20.0f);
    EXPECT_EQ(lastBox(), QStringLiteral("Edax stage interface is not initialized"));
    EXPECT_TRUE(calls().isEmpty());
}

}  // namespace

// Column conditions, crystals, detector options and exchange moves, the
// Rowland circle, tilt and rotation, the peaking hardware and the default
// instrument state, against the demonstration instrument and a scripted one.
#include "InstrumentScript.h"
#include "config/CodeMISC.h"

#include <gtest/gtest.h>

namespace {

// Records what the status window was asked to show.
class StatusRecorder : public IWindows {
public:
    // Each text sent to the window is kept in order for the test to read.
    void statusShow(const QString& text) override { shown << text; }
    QStringList shown;
};

// ---- column conditions ---------------------------------------------------------------------------

struct ConditionCase {
    // Takeoff, kilovolts, beam current and beam size, sent as the four TKCS values when method is
    // 0.
    float takeoff, kv, current, size;
    // 0 sends the four values with SetConditions, 1 sends the string with SetColumnCondition.
    int method;
    const char* condition;
    const char* message;  // nullptr: accepted
};

class ConditionChecks : public ::testing::TestWithParam<ConditionCase> {};

// An accepted call sends exactly one of the two commands; a refused one sends neither and puts the
// blanking entry right before the message box.
TEST_P(ConditionChecks, RefusedAfterBlankingOrSent)
{
    RealTimeBench b;
    InstrumentScript& s = InstallInstrumentScript(b);
    const ConditionCase& k = GetParam();
    RealTimeSetConditions(b.c(), k.takeoff, k.kv, k.current, k.size, k.method, QString::fromLatin1(k.condition));
    // Both command kinds are counted, so either method registers as sent.
    const int sent = s.count(QStringLiteral("SetConditions")) + s.count(QStringLiteral("SetColumnCondition"));
    if (!k.message) {
        EXPECT_FALSE(b.c().ierror);
        EXPECT_EQ(sent, 1);
        return;
    }
    EXPECT_TRUE(b.c().ierror);
    EXPECT_EQ(sent, 0);
    const int box = b.indexOf(QStringLiteral("box RealTimeSetConditions: ") + QString::fromLatin1(k.message));
    ASSERT_GE(box, 0) << k.message;
    // Blanking must be the journal entry directly before the box.
    EXPECT_EQ(b.indexOf(QStringLiteral("Faraday 1")), box - 1);
}

// One message covers every out-of-range numeric value.
const char* const kInvalid = "Takeoff, kilovolts, beam current or beam size is invalid";
// The pairs mark bounds: current 0.1 and 1000 pass while 0.09 and 1000.5 fail, kilovolts 100
// passes and 101 fails, takeoff 0.5 and size 500.5 fail; a blank string is refused only with
// method 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConditionChecks,
    ::testing::Values(ConditionCase{40, 15, 0.1f, 2, 0, "", nullptr},
                      ConditionCase{40, 15, 0.09f, 2, 0, "", kInvalid},
                      ConditionCase{40, 15, 1000, 0, 0, "", nullptr},
                      ConditionCase{40, 15, 1000.5f, 0, 0, "", kInvalid},
                      ConditionCase{40, 15, 30, 500.5f, 0, "", kInvalid},
                      ConditionCase{0.5f, 15, 30, 2, 0, "", kInvalid},
                      ConditionCase{90, 100, 30, 2, 0, "", nullptr},
                      ConditionCase{40, 101, 30, 2, 0, "", kInvalid},
                      ConditionCase{40, 15, 30, 2, 1, "   ", "Specified column condition string is blank"},
                      ConditionCase{40, 15, 30, 2, 0, "   ", nullptr},
                      ConditionCase{40, 15, 30, 2, 1, "WDS-15", nullptr}));

// conditionMethodChanged compares the method with lastConditionMethod, and lastConditionMethod is
// updated only after a successful setting.
TEST(ColumnConditions, MethodChoosesTheRoutineAndIsRemembered)
{
    RealTimeBench b;
    InstrumentScript& s = InstallInstrumentScript(b);
    Context& c = b.c();
    c.flags.debugMode = true;
    RealTimeSetConditions(c, 40, 15, 30, 2, 0, QStringLiteral("X"));
    EXPECT_EQ(s.count(QStringLiteral("SetConditions 40 15 30 2")), 1);
    // The first call's method 0 matches the starting method, so no change is flagged.
    EXPECT_FALSE(c.rt.conditionMethodChanged);
    RealTimeSetConditions(c, 40, 15, 30, 2, 1, QStringLiteral("WDS-15"));
    EXPECT_EQ(s.count(QStringLiteral("SetColumnCondition WDS-15")), 1);
    // Method 1 after 0 is a change and becomes the last method.
    EXPECT_TRUE(c.rt.conditionMethodChanged);
    EXPECT_EQ(c.rt.lastConditionMethod, 1);
    RealTimeSetConditions(c, 40, 15, 30, 2, 1, QStringLiteral("WDS-20"));
    // Method 1 again flags no change, even with a different string.
    EXPECT_FALSE(c.rt.conditionMethodChanged);

    // A failed setting leaves the last method as it was.
    s.failing << QStringLiteral("SetConditions");
    RealTimeSetConditions(c, 40, 15, 30, 2, 0, QString());
    EXPECT_TRUE(c.ierror);
    // The failed method-0 call still flags a change from 1, but the last method stays 1 because
    // the setting did not go through.
    EXPECT_TRUE(c.rt.conditionMethodChanged);
    EXPECT_EQ(c.rt.lastConditionMethod, 1);

    const QString log = b.logText();
    // Each setting logs a start line and a completion line, joined by CR LF.
    EXPECT_TRUE(log.contains(QStringLiteral("Setting operating conditions (TKCS):  40 15 30 2\r\n"
                                            "Operating conditions set (TKCS)")));
    EXPECT_TRUE(log.contains(QStringLiteral("Setting column condition (string): WDS-15\r\n"
                                            "Column conditions set (WDS-15)")));
}

// A setting's text goes to the status window only after RealTimeStatusShow has opened it and is
// kept in rt.statusText; this needs no debug mode and writes nothing to the log.
TEST(ColumnConditions, TextShownInTheVisibleStatusWindow)
{
    RealTimeBench b;
    InstallInstrumentScript(b);
    Context& c = b.c();
    auto rec = std::make_shared<StatusRecorder>();
    c.setWindows(rec);
    RealTimeSetConditions(c, 40, 15, 30, 2, 0, QString());
    EXPECT_TRUE(rec->shown.isEmpty());  // the window is not open
    RealTimeStatusShow(c, QStringLiteral("Automation"));
    // The flag is cleared so the next setting starts without a pending stop.
    c.flags.stopRequest = false;
    RealTimeSetConditions(c, 40, 20, 10.5f, 1, 0, QString());
    // The first recorded entry comes from RealTimeStatusShow, the second from the setting.
    ASSERT_EQ(rec->shown.size(), 2);
    EXPECT_EQ(rec->shown[1], QStringLiteral("Setting operating conditions (TKCS):  40 20 10.5 1"));
    EXPECT_EQ(c.rt.statusText, rec->shown[1]);
    EXPECT_FALSE(c.flags.debugMode);
    EXPECT_FALSE(b.logText().contains(QStringLiteral("Setting operating")));
}

// The demo instrument remembers the last column state and spends a change delay only on values
// that differ beyond tolerance.
TEST(ColumnConditions, DemoCachesAndWaitsOnlyForChanges)
{
    DemoRealTimeBench b;
    Context& c = b.c();
    Settings& s = c.settings;
    s.OperatingVoltagePresent = s.BeamCurrentPresent = s.BeamSizePresent = s.ColumnConditionPresent = true;
    // 5 + 3 + 2 = 10 s is the cost of the first call, where voltage, current and size all change.
    s.KilovoltChangeDelay = 5;
    s.BeamCurrentChangeDelay = 3;
    s.BeamSizeChangeDelay = 2;
    // 2 % of 15 kV is 0.3 kV, so 15.2 still matches and 16 does not.
    s.OperatingVoltageTolerance = 0.02f;
    s.BeamCurrentTolerance = 0.02f;
    // Returns the clock seconds spent by one call and checks that it raised no error.
    auto cost = [&](float kv, float current, float size, int method, const char* condition) {
        const double t0 = b.clock().now();
        RealTimeSetConditions(c, 40, kv, current, size, method, QString::fromLatin1(condition));
        EXPECT_FALSE(c.ierror);
        return b.clock().now() - t0;
    };
    EXPECT_NEAR(cost(15, 30, 2, 0, ""), 10, 0.05);        // everything
    EXPECT_NEAR(cost(15, 30, 2, 0, ""), 0, 0.05);         // cached
    EXPECT_NEAR(cost(15, 30, 1, 0, ""), 2, 0.05);         // size only
    // Switching to a named condition costs 5 s, the same as the kilovolt delay.
    EXPECT_NEAR(cost(15, 30, 1, 1, "WDS"), 5, 0.05);      // a named condition: the column is switched
    EXPECT_NEAR(cost(15, 30, 1, 1, "WDS"), 0, 0.05);      // the same name
    c.model.column.kilovolts = 15.2f;                     // within 2 %: still the same condition
    EXPECT_NEAR(cost(15, 30, 1, 1, "WDS"), 0, 0.05);
    c.model.column.kilovolts = 16;                        // outside: switched again
    EXPECT_NEAR(cost(15, 30, 1, 1, "WDS"), 5, 0.05);
    c.model.column.kilovolts = 15;
    EXPECT_NEAR(cost(15, 30, 1, 1, " wds "), 5, 0.05);    // names are compared exactly: another one
    // After a named condition the four values are not served from the cache.
    EXPECT_NEAR(cost(15, 30, 1, 0, ""), 10, 0.05);        // back to the four values: all sent again
}

// A stop request during the 30 s kilovolt delay ends it early with ierror, and the last method
// stays 0.
TEST(ColumnConditions, StopRequestCutsTheDelayShort)
{
    DemoRealTimeBench b;
    Context& c = b.c();
    c.settings.OperatingVoltagePresent = true;
    c.settings.KilovoltChangeDelay = 30;
    int yields = 0;
    b.clock().onYield = [&] {
        // The 1000th yield raises the stop, long before 30 s have passed.
        if (++yields == 1000) c.flags.stopRequest = true;
    };
    const double t0 = b.clock().now();
    RealTimeSetConditions(c, 40, 20, 30, 2, 0, QString());
    EXPECT_TRUE(c.ierror);
    EXPECT_LT(b.clock().now() - t0, 2);
    EXPECT_EQ(c.rt.lastConditionMethod, 0);
}

// ---- crystals --------------------------------------------------------------------------------------

struct FlipCase {
    // Flip flag on scaler 1: per the cases, 0 and 1 allow any position, 2 needs the position
    // within tolerance of flipPosition, 3 at or above it less tolerance, 4 at or below it plus
    // tolerance.
    int flag;
    // Stored spectrometer position at the time of the change.
    float position;
    // Whether the change must be accepted.
    bool allowed;
};

class CrystalFlip : public ::testing::TestWithParam<FlipCase> {};

// The tolerance is flipPosition x relativeTolerance = 10000 x 0.002 = 20, so the edges are 9980
// and 10020.
TEST_P(CrystalFlip, OnlyAtAValidFlipPosition)
{
    RealTimeBench b;
    InstrumentScript& s = InstallInstrumentScript(b);
    Context& c = b.c();
    c.model.scalers[1].flipFlag = GetParam().flag;
    c.model.scalers[1].flipPosition = 10000;
    c.model.motors[1].relativeTolerance = 0.002f;
    c.model.motors[1].position = GetParam().position;
    RealTimeChangeCrystal(c, 1, QStringLiteral("PET"));
    if (GetParam().allowed) {
        EXPECT_FALSE(c.ierror);
        // Flag 0 is accepted without sending ChangeCrystal but still records the target.
        EXPECT_EQ(s.count(QStringLiteral("ChangeCrystal 1")), GetParam().flag > 0 ? 1 : 0);
        EXPECT_EQ(c.rt.targetCrystal[1], QStringLiteral("PET"));
        return;
    }
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(s.count(QStringLiteral("ChangeCrystal")), 0);
    const int box =
        b.indexOf(QStringLiteral("box RealTimeChangeCrystal: Spectrometer  1 is not in a valid crystal flip position"));
    ASSERT_GE(box, 0);
    EXPECT_EQ(b.indexOf(QStringLiteral("Faraday 1")), box - 1);
    // A refused change leaves no target behind.
    EXPECT_TRUE(c.rt.targetCrystal[1].isEmpty());
}

// 9980 and 10020 sit exactly on the edges and pass; 9979 and 10021 are one unit outside; flag 2
// refuses 9900 and 10100 on both sides.
INSTANTIATE_TEST_SUITE_P(Cases, CrystalFlip,
                         ::testing::Values(FlipCase{3, 9980, true}, FlipCase{3, 9979, false},
                                           FlipCase{3, 90000, true}, FlipCase{4, 10020, true},
                                           FlipCase{4, 10021, false}, FlipCase{2, 10019, true},
                                           FlipCase{2, 9900, false}, FlipCase{2, 10100, false},
                                           FlipCase{1, 50000, true}, FlipCase{0, 50000, true}));

// Refused in turn: motor 3, which is not a spectrometer; a blank name; a crystal not listed for
// spectrometer 2; none of them sends ChangeCrystal.
TEST(Crystals, NameChecks)
{
    RealTimeBench b;
    InstrumentScript& s = InstallInstrumentScript(b);
    Context& c = b.c();
    RealTimeChangeCrystal(c, 3, QStringLiteral("PET"));
    EXPECT_TRUE(b.ui->asked(QStringLiteral("Invalid motor number")));
    RealTimeChangeCrystal(c, 2, QStringLiteral("  "));
    EXPECT_EQ(b.ui->lastText(), QStringLiteral("Crystal name on spectrometer  2 is blank"));
    RealTimeChangeCrystal(c, 2, QStringLiteral("TAP"));
    EXPECT_EQ(b.ui->lastText(), QStringLiteral("Crystal TAP is not a valid crystal for spectrometer  2"));
    EXPECT_EQ(s.count(QStringLiteral("ChangeCrystal")), 0);
    RealTimeChangeCrystal(c, 2, QStringLiteral(" pet "));  // case and blanks do not matter
    EXPECT_FALSE(c.ierror);
    EXPECT_EQ(s.count(QStringLiteral("ChangeCrystal 2")), 1);
}

// The status call copies the target crystal into the motor only once the instrument reports the
// change done; with no target it reports done and keeps the current crystal.
TEST(Crystals, StatusMakesTheTargetCurrent)
{
    RealTimeBench b;
    InstrumentScript& s = InstallInstrumentScript(b);
    Context& c = b.c();
    c.model.motors[1].crystal = QStringLiteral("LIF");
    bool status = true;
    RealTimeGetCrystalStatus(c, 1, status);  // never asked to change: crystal kept
    EXPECT_TRUE(status);
    EXPECT_EQ(c.model.motors[1].crystal, QStringLiteral("LIF"));

    RealTimeChangeCrystal(c, 1, QStringLiteral("PET"));
    s.crystalDone = false;
    RealTimeGetCrystalStatus(c, 1, status);
    EXPECT_FALSE(status);
    EXPECT_EQ(c.model.motors[1].crystal, QStringLiteral("LIF"));
    s.crystalDone = true;
    RealTimeGetCrystalStatus(c, 1, status);
    EXPECT_TRUE(status);
    EXPECT_EQ(c.model.motors[1].crystal, QStringLiteral("PET"));

    QString crystal = c.model.motors[1].crystal;
    RealtimeGetCrystalPosition(c, 1, crystal);
    EXPECT_EQ(crystal, QStringLiteral("PET"));  // the script's crystal in place
    // Motor 5 is refused with a message box.
    RealtimeGetCrystalPosition(c, 5, crystal);
    EXPECT_GE(b.indexOf(QStringLiteral("box RealTimeGetCrystalPosition: Bad motor number")), 0);
}

// On the demo instrument the status call waits one 0.5 s interval, then reports the change done
// with the new crystal stored.
TEST(Crystals, DemoChangeTakesOneInterval)
{
    DemoRealTimeBench b;
    Context& c = b.c();
    c.flags.debugMode = true;
    c.model.motors[2].crystal = QStringLiteral("LIF");
    RealTimeChangeCrystal(c, 2, QStringLiteral("PET"));
    ASSERT_FALSE(c.ierror);
    const double t0 = b.clock().now();
    bool status = false;
    RealTimeGetCrystalStatus(c, 2, status);
    EXPECT_TRUE(status);
    EXPECT_NEAR(b.clock().now() - t0, 0.5, 0.01);
    EXPECT_EQ(c.model.motors[2].crystal, QStringLiteral("PET"));
    EXPECT_TRUE(b.logText().contains(QStringLiteral("Changing crystal on spectrometer  2 to PET")));
}

// ---- detectors ------------------------------------------------------------------------------------

// Scalers 1 (fixed) and 2, 3 (tunable, motors 1, 2), each with slit sizes
// "100", "300" and modes "Integral", "Differential"; slit size changes need
// the spectrometer at position 20000, Rowland 150.
struct DetectorBench : RealTimeBench {
    DetectorBench() : RealTimeBench(1, 2, 4)
    {
        Settings& s = ctx->settings;
        s.DetectorSlitSizePresent = true;
        s.DetectorModePresent = true;
        // A 0.25 s interval makes each moving poll of an exchange wait cost 0.25 s.
        s.RealTimeInterval = 0.25f;
        for (int sc = 1; sc <= 3; ++sc) {
            ScalerRow& r = ctx->model.scalers[sc];
            // Rowland position the spectrometer returns to after a slit exchange.
            r.defaultRowland = 120;
            DetectorKind& size = r.detector[DetSlitSize];
            size.count = 2;
            size.options[1] = QStringLiteral("100");
            size.options[2] = QStringLiteral("300");
            // Option indexes start at 1; default 2 is "300".
            size.defaultIndex = 2;
            size.exchangeFlag = 2;
            size.exchangePosition = 20000;
            size.exchangeRowland = 150;
            DetectorKind& mode = r.detector[DetMode];
            mode.count = 2;
            mode.options[1] = QStringLiteral("Integral");
            mode.options[2] = QStringLiteral("Differential");
            // Default mode 1 is "Integral".
            mode.defaultIndex = 1;
        }
    }
};

// A slit change on tunable scaler 2 (motor 1) moves the spectrometer to 20000 and Rowland 150,
// sets the detector, then returns to the read position 42000 and Rowland 120 before the second
// SetDetector.
TEST(Detectors, ExchangeMovesAroundTheSlitChange)
{
    DetectorBench b;
    InstrumentScript& s = InstallInstrumentScript(b);
    Context& c = b.c();
    c.flags.debugMode = true;
    // The reading is where the spectrometer must come back to.
    s.readings[1] = 42000;
    // "300" is option 2, and "differential" matches "Differential" regardless of case.
    RealTimeSetDetector(c, 2, QStringLiteral("300"), QString(), QStringLiteral("differential"));
    ASSERT_FALSE(c.ierror);
    QStringList sent;
    for (const QString& e : b.journal)
        if (e.startsWith(QStringLiteral("MoveMotor")) || e.startsWith(QStringLiteral("MoveRowland")) ||
            e.startsWith(QStringLiteral("SetDetector")))
            sent << e;
    EXPECT_EQ(sent, (QStringList{QStringLiteral("MoveMotor 1 20000"), QStringLiteral("MoveRowland 1 150"),
                                 QStringLiteral("SetDetector 1 2 2 0 2"), QStringLiteral("MoveMotor 1 42000"),
                                 QStringLiteral("MoveRowland 1 120"), QStringLiteral("SetDetector 3 2 2 0 2")}));
    // The chosen options are stored as 1-based indexes for scaler 2.
    EXPECT_EQ(c.rt.slitSize[2], 2);
    EXPECT_EQ(c.rt.detectorMode[2], 2);
    EXPECT_FLOAT_EQ(c.model.motors[1].rowland, 120);
    EXPECT_TRUE(b.logText().contains(QStringLiteral("Detector set (SPM): 300, , differential")));
}

// Scaler 1 is fixed, so its detector is set with no spectrometer move: two SetDetector commands
// only.
TEST(Detectors, FixedSpectrometerHasNoExchangeMoves)
{
    DetectorBench b;
    InstrumentScript& s = InstallInstrumentScript(b);
    RealTimeSetDetector(b.c(), 1, QStringLiteral("100"), QString(), QStringLiteral("Integral"));
    ASSERT_FALSE(b.c().ierror);
    EXPECT_EQ(s.count(QStringLiteral("MoveMotor")), 0);
    EXPECT_EQ(s.count(QStringLiteral("SetDetector")), 2);
    EXPECT_EQ(b.c().rt.slitSize[1], 1);
}

// Every option is checked before anything is sent: a bad mode with a valid size still sends
// nothing and leaves slitSize at 0.
TEST(Detectors, BadOptionChangesNothing)
{
    DetectorBench b;
    InstrumentScript& s = InstallInstrumentScript(b);
    Context& c = b.c();
    RealTimeSetDetector(c, 3, QStringLiteral("100"), QString(), QStringLiteral("Pulse"));
    EXPECT_TRUE(c.ierror);
    const int box = b.indexOf(QStringLiteral("box RealTimeSetDetector: Bad detector mode on scaler  3, Pulse"));
    ASSERT_GE(box, 0);
    EXPECT_EQ(b.indexOf(QStringLiteral("Faraday 1")), box - 1);
    EXPECT_EQ(s.count(QStringLiteral("MoveMotor")) + s.count(QStringLiteral("SetDetector")), 0);
    EXPECT_EQ(c.rt.slitSize[3], 0);
    // 200 is not among the listed slit sizes.
    RealTimeSetDetector(c, 3, QStringLiteral("200"), QString(), QStringLiteral("Integral"));
    EXPECT_EQ(b.ui->lastText(), QStringLiteral("Bad slit size on scaler  3, 200"));
    // Scaler 4 is beyond the three configured scalers.
    RealTimeSetDetector(c, 4, QStringLiteral("100"), QString(), QStringLiteral("Integral"));
    EXPECT_EQ(b.ui->lastText(), QStringLiteral("Bad scaler number"));
}

// The exchange move waits one RealTimeInterval after each moving poll, then stores the target
// position and Rowland.
TEST(Detectors, ExchangeMoveWaitsAnIntervalBetweenPolls)
{
    DetectorBench b;
    InstrumentScript& s = InstallInstrumentScript(b);
    Context& c = b.c();
    int polls = 0;
    s.status = [&](int) { return ++polls >= 4; };  // three polls read moving
    const double t0 = b.clock().now();
    DetectorExchangeMove(c, 2, 30000, 140);
    ASSERT_FALSE(c.ierror);
    EXPECT_EQ(polls, 4);
    // Three moving polls x 0.25 s = 0.75 s.
    EXPECT_NEAR(b.clock().now() - t0, 3 * 0.25, 0.01);
    EXPECT_FLOAT_EQ(c.model.motors[2].position, 30000);
    EXPECT_FLOAT_EQ(c.model.motors[2].rowland, 140);

    // A stop request ends the wait with the error flag.
    polls = -1000000;
    // Every yield raises a stop; with polls far below 4 the status never reads stopped, so only
    // the stop can end the wait.
    b.clock().onYield = [&] { c.flags.stopRequest = true; };
    DetectorExchangeMove(c, 2, 31000, 140);
    EXPECT_TRUE(c.ierror);
}

// On the demo interface an exchange round trip brings the spectrometer back to where it started.
TEST(Detectors, DemoExchangeRoundTrip)
{
    DetectorBench b;
    auto d = std::make_unique<DemoInterface>();
    // A fixed random value makes the demo's motion repeatable.
    d->setRandom([] { return 0.5; });
    b.ctx->rt.backend = std::move(d);
    Context& c = b.c();
    RealTimeInitInterface(c);
    ASSERT_FALSE(c.ierror);
    const float before = c.model.motors[2].position;
    const long yields0 = b.clock().yields;
    RealTimeSetDetector(c, 3, QStringLiteral("100"), QString(), QStringLiteral("Integral"));
    ASSERT_FALSE(c.ierror);
    EXPECT_FLOAT_EQ(c.model.motors[2].position, before);
    EXPECT_EQ(c.rt.slitSize[3], 1);
    // The demonstration motor advances with the polls: yields, not seconds, between them.
    EXPECT_GE(b.clock().yields - yields0, 2000);
}

// ---- Rowland circle ---------------------------------------------------------------------------------

TEST(Rowland, DefaultPositionRememberedAndMoves)
{
    // The Rowland position falls back to scaler 2's default 160 and is stored on the motor; a move
    // updates rowland only once the status call reports it done.
    RealTimeBench b;
    InstrumentScript& s = InstallInstrumentScript(b);
    Context& c = b.c();
    c.model.scalers[2].defaultRowland = 160;
    c.flags.debugMode = true;
    EXPECT_FLOAT_EQ(RealTimeGetRowlandPosition(c, 2), 160);
    EXPECT_FLOAT_EQ(c.model.motors[2].rowland, 160);
    RealTimeMoveRowland(c, 2, 170);
    EXPECT_EQ(s.count(QStringLiteral("MoveRowland 2 170")), 1);
    // rowlandStatus false marks the move as in progress.
    EXPECT_FALSE(c.rt.rowlandStatus[2]);
    EXPECT_FLOAT_EQ(c.model.motors[2].rowland, 160);
    bool status = false;
    RealTimeGetRowlandStatus(c, 2, status);
    EXPECT_TRUE(status);
    EXPECT_FLOAT_EQ(RealTimeGetRowlandPosition(c, 2), 170);
    EXPECT_TRUE(b.logText().contains(QStringLiteral("Moving Rowland  2 from  160 to  170")));
    // Motor 3 has no Rowland circle here and is refused.
    RealTimeGetRowlandPosition(c, 3);
    EXPECT_GE(b.indexOf(QStringLiteral("box RealTimeGetRowlandPosition: Bad motor number")), 0);
    RealTimeMoveRowland(c, 7, 1);
    EXPECT_GE(b.indexOf(QStringLiteral("box RealTimeMoveRowland: Bad motor number")), 0);
}

// ---- tilt and rotation ---------------------------------------------------------------------------------

TEST(TiltRotation, LimitsAndDemoRoundTrip)
{
    // Tilt must lie within 0..90 and rotation within 0..360, ends included; a refused request
    // leaves targetTilt at the last accepted 90.
    DemoRealTimeBench b;
    Context& c = b.c();
    RealTimeSetTiltRotation(c, 90, 360);
    EXPECT_FALSE(c.ierror);
    RealTimeSetTiltRotation(c, -0.1f, 10);
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.ui->lastText(), QStringLiteral("Tilt position -0.1 is out of range (must be between 0 and 90)"));
    RealTimeSetTiltRotation(c, 10, 360.5f);
    EXPECT_EQ(b.ui->lastText(), QStringLiteral("Rotation position  360.5 is out of range (must be between 0 and 360)"));
    EXPECT_FLOAT_EQ(c.rt.targetTilt, 90);

    RealTimeSetTiltRotation(c, 12.5f, 45);
    // The demo instrument reads back the targets it was given.
    RealTimeGetTiltRotation(c);
    EXPECT_FLOAT_EQ(c.rt.tilt, 12.5f);
    EXPECT_FLOAT_EQ(c.rt.rotation, 45);
    // Tilt is reset so the status call is seen to read it again.
    c.rt.tilt = 0;
    bool status = false;
    RealTimeGetTiltRotationStatus(c, status);
    EXPECT_TRUE(status);
    EXPECT_FLOAT_EQ(c.rt.tilt, 12.5f);
}

// An interface without tilt hardware overwrites both values with zero.
TEST(TiltRotation, InterfacesWithoutTiltReadZero)
{
    RealTimeBench b;
    InstallInstrumentScript(b);
    b.c().rt.tilt = 7;
    RealTimeGetTiltRotation(b.c());
    EXPECT_FLOAT_EQ(b.c().rt.tilt, 0);
    EXPECT_FLOAT_EQ(b.c().rt.rotation, 0);
}

// ---- peaking hardware and the rest ----------------------------------------------------------------------

TEST(PeakingHardware, ROMSearchAndItsData)
{
    // A ROM peak search is started, then polled for completion, and its data are read into slot 4
    // of ROMPeakData.
    RealTimeBench b;
    InstrumentScript& s = InstallInstrumentScript(b);
    Context& c = b.c();
    c.flags.debugMode = true;
    RealTimeROMStartPeak(c, 2, 150);
    EXPECT_EQ(s.count(QStringLiteral("ROMStartPeak 2 150")), 1);
    bool done = true;
    s.romDone = false;
    RealTimeROMWaitPeak(c, 2, done);
    EXPECT_FALSE(done);
    s.romDone = true;
    RealTimeROMWaitPeak(c, 2, done);
    EXPECT_TRUE(done);
    const QString log = b.logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Starting ROM peak center on spectrometer  2, peak size =  150")));
    EXPECT_TRUE(log.contains(QStringLiteral("Spectrometer  2 ROM peak center not completed")));
    EXPECT_TRUE(log.contains(QStringLiteral("Spectrometer  2 ROM peak center completed")));

    ROMPeakData data;
    // With no points from the instrument, the slot's point count is 0.
    RealTimeROMGetData(c, 2, 4, data);  // no data from this instrument
    EXPECT_EQ(data.numberOfPoints[4], 0);
    s.romPositions = {10, 20, 30, 40, 50};
    s.romCounts = {1, 2, 3, 4, 5};
    RealTimeROMGetData(c, 2, 4, data);
    // Five supplied points give four stored, indexed from 1: positions[4][1] is the first position
    // 10, counts[4][4] the fourth count 4.
    EXPECT_EQ(data.numberOfPoints[4], 4);
    EXPECT_FLOAT_EQ(data.positions[4][1], 10);
    EXPECT_FLOAT_EQ(data.counts[4][4], 4);
    s.romPositions = QVector<float>(80, 1.0f);
    s.romCounts = QVector<float>(80, 2.0f);
    RealTimeROMGetData(c, 2, 4, data);
    // 80 supplied points are cut to 50.
    EXPECT_EQ(data.numberOfPoints[4], 50);

    RealTimeROMStartPeak(c, 3, 150);
    // Motor 3 is not a spectrometer and is refused.
    EXPECT_EQ(b.ui->lastText(), QStringLiteral("Invalid motor number"));
}

// Only 1 (on) and 2 (off) are accepted; 0 and 3 are refused with the error flag and a box titled
// with the routine.
TEST(PeakingHardware, FilamentStandbyModes)
{
    RealTimeBench b;
    InstrumentScript& s = InstallInstrumentScript(b);
    for (int mode : {0, 3}) {
        RealTimeFilamentStandby(b.c(), mode);
        EXPECT_TRUE(b.c().ierror);
        EXPECT_EQ(b.ui->lastText(), QStringLiteral("Bad mode parameter, must be 1 for on or 2 for off"));
        EXPECT_EQ(b.ui->prompts.last().title, QStringLiteral("RealTimeFilamentStandby"));
    }
    RealTimeFilamentStandby(b.c(), 1);
    RealTimeFilamentStandby(b.c(), 2);
    EXPECT_FALSE(b.c().ierror);
    EXPECT_EQ(s.count(QStringLiteral("FilamentStandby")), 2);
}

TEST(PeakingHardware, LinkClearingFocusAndRemoteDisplay)
{
    RealTimeBench b;
    InstrumentScript& s = InstallInstrumentScript(b);
    Context& c = b.c();
    c.flags.debugMode = true;
    // Clearing the link, auto focus and the remote display each log their lines in debug mode.
    RealTimeStringClear(c);
    RealTimeAutoFocus(c);
    RealTimeUpdateRemoteDisplay(c, 2, QStringLiteral("Fe"), QStringLiteral("ka"), QStringLiteral("LIF"));
    EXPECT_FALSE(c.ierror);
    EXPECT_EQ(s.count(QStringLiteral("StringClear")), 1);
    EXPECT_EQ(s.count(QStringLiteral("UpdateRemoteDisplay 2 Fe ka LIF")), 1);
    const QString log = b.logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Serial buffers clear")));
    EXPECT_TRUE(log.contains(QStringLiteral("Performing auto focus...\r\nAuto focus completed")));
    // Scaler 3 is refused on this bench.
    RealTimeUpdateRemoteDisplay(c, 3, QStringLiteral("Fe"), QStringLiteral("ka"), QStringLiteral("LIF"));
    EXPECT_GE(b.indexOf(QStringLiteral("box RealTimeUpdateRemoteDisplay: Bad scaler number")), 0);
}

// ---- default instrument state ------------------------------------------------------------------------------

TEST(DefaultState, PHADetectorsFilamentThenBeam)
{
    // The default state sends PHA settings for scalers 1 to 3, then each scaler's default detector
    // options, then filament standby 2, and finally blanks the beam.
    DetectorBench b;
    InstrumentScript& s = InstallInstrumentScript(b, true);
    Context& c = b.c();
    c.rt.phaEnabled = true;
    c.model.limits.phaVoltageLimit = 20;
    c.settings.FilamentStandbyPresent = true;
    c.settings.DefaultBlankBeamFlag = true;
    for (int sc = 1; sc <= 3; ++sc) {
        c.model.scalers[sc].phaBaseline = 1.5f;
        c.model.scalers[sc].phaWindow = 4;
        c.model.scalers[sc].phaGain = 20;
        c.model.scalers[sc].phaBias = 1650 + sc;
        c.model.scalers[sc].deadtime = 0.000003f;
    }
    RealTimeSetDefaultState(c);
    ASSERT_FALSE(c.ierror) << b.ui->lastText().toStdString();
    QStringList order;
    for (const QString& e : b.journal)
        if (e.startsWith(QStringLiteral("SetPHA")) || e.startsWith(QStringLiteral("SetDetector")) ||
            e.startsWith(QStringLiteral("Filament")) || e.startsWith(QStringLiteral("Faraday")))
            order << e.section(QLatin1Char(' '), 0, 1);
    // section(' ', 0, 1) keeps the first two words, so this order check ignores parameter values.
    EXPECT_EQ(order, (QStringList{QStringLiteral("SetPHAParameters 1"), QStringLiteral("SetPHAParameters 2"),
                                  QStringLiteral("SetPHAParameters 3"), QStringLiteral("SetDetector 1"),
                                  QStringLiteral("SetDetector 3"), QStringLiteral("SetDetector 1"),
                                  QStringLiteral("SetDetector 3"), QStringLiteral("SetDetector 1"),
                                  QStringLiteral("SetDetector 3"), QStringLiteral("FilamentStandby 2"),
                                  QStringLiteral("Faraday 1")}));
    // Scaler 2's command carries baseline 1.5, window 4, gain 20, bias 1650 + 2 = 1652, 0, and
    // deadtime 0.000003 printed as 3e-06.
    EXPECT_EQ(s.count(QStringLiteral("SetPHAParameters 2 1.5 4 20 1652 0 3e-06")), 1);
    // Each scaler's default options are now its current ones.
    EXPECT_EQ(c.rt.slitSize[3], 2);
    EXPECT_EQ(c.rt.detectorMode[3], 1);
    // With DefaultBlankBeamFlag set, the state ends with the beam blanked.
    EXPECT_FALSE(c.flags.beamOn);
}

}  // namespace

// The SX50 back end against the simulated SX50 library, in-process on the
// test's virtual clock: what reaches the library (SimDriverCalls), what comes
// back, and how every kind of failing call ends.
#include "SimLibraryTest.h"
#include "TestSupport.h"
#include "backends/sx50/CodeSX50.h"
#include "config/CodeMISC.h"
#include "realtime/CodeREALTIME.h"
#include "sim/SimFrontEnd.h"
#include "sim/SimProgramDir.h"
#include "sim/drivers/SimInProcess.h"
#include "xray/Sample.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

namespace {

// Passed as the maximum counts to every count start; it appears as the last argument of
// SX_LoadCounter.
constexpr qint32 kMaxCounts = 100000000;

// Setting the driver library to "simulated" makes RealTimeInitInterface open the in-process
// simulated SX50 library, whose recorded calls the tests read through calls().
struct Sx50 : SimLibraryTest {
    void SetUp() override
    {
        prepare(6);
        c().settings.SX50DriverLibrary = QStringLiteral("simulated");
        c().settings.SX50InterfaceBoardType = 1;
    }
    void init()
    {
        // A start-up error ends the test with the last prompt's text. The recorded calls are then
        // cleared, so later expectations see only calls made after start-up.
        RealTimeInitInterface(c());
        ASSERT_FALSE(c().ierror) << c().scriptedUi()->lastText().toStdString();
        calls().clear();
    }
    // The dynamic_cast result is dereferenced directly, so call it only after the back end exists.
    Sx50Interface& sx50() { return *dynamic_cast<Sx50Interface*>(RealTimeBackend(c())); }
    // Polls the status every 0.2 s of virtual time, for at most 200 s.
    bool motorStops(int motor)
    {
        // Returns false at once when the status call sets ierror, and also after 1000 polls
        // without a stop (1000 × 0.2 = 200 s). MiscDelay advances the virtual clock, so no real
        // time passes.
        for (int i = 0; i < 1000; ++i) {
            bool stopped = false;
            RealTimeGetMotorStatus(c(), motor, stopped);
            if (c().ierror) return false;
            if (stopped) return true;
            MiscDelay(c(), 0.2);
        }
        return false;
    }
    bool countEnds(int scaler)
    {
        // Same pattern as motorStops, for the end of a count on the given scaler.
        for (int i = 0; i < 1000; ++i) {
            bool done = false;
            RealTimeGetCounts(c(), scaler, 1, done);
            if (c().ierror) return false;
            if (done) return true;
            MiscDelay(c(), 0.2);
        }
        return false;
    }
    // Gives the position of an exact call line in the record, or -1 when it is absent, so
    // EXPECT_GE(index(...), 0) asserts the call was made.
    int index(const QString& line) const { return SimDriverCalls().indexOf(line); }
    QString lastBox() const { return bench.ctx->scriptedUi()->lastText(); }
};

TEST(Sx50Rules, SpeedAndPeakSizeCodesAndNumericReplies)
{
    // Speed codes as percentages give these results: 50 gives 63, both 0.5 and 0 give 3, and 200
    // gives 127. The codes therefore have a floor of 3 and a cap of 127.
    EXPECT_EQ(Sx50Interface::SX50SpeedCode(50.0f), 63);
    EXPECT_EQ(Sx50Interface::SX50SpeedCode(0.5f), 3);
    EXPECT_EQ(Sx50Interface::SX50SpeedCode(0.0f), 3);
    EXPECT_EQ(Sx50Interface::SX50SpeedCode(200.0f), 127);
    // With the same two range bounds, a peak size of -10 gives code 0, 100 gives 2 and 1000 gives
    // 4.
    EXPECT_EQ(Sx50Interface::SX50PeakSizeCode(20000.0f, 88000.0f, -10.0f), 0);
    EXPECT_EQ(Sx50Interface::SX50PeakSizeCode(20000.0f, 88000.0f, 100.0f), 2);
    EXPECT_EQ(Sx50Interface::SX50PeakSizeCode(20000.0f, 88000.0f, 1000.0f), 4);
    EXPECT_EQ(Sx50Interface::SX50GetErrorText(4), QStringLiteral("Device driver timeout (CharacterTimeOut)"));
    // An error number without its own text gets a generic message that carries the number.
    EXPECT_EQ(Sx50Interface::SX50GetErrorText(14), QStringLiteral("Unknown error number  14 returned from SX50_32.DLL"));
    // For arguments 2 and 7, the ten-value configuration record has 2 second and 7 last.
    const auto record = Sx50Interface::SX50ConfigRecord(2, 7);
    EXPECT_EQ(std::vector<int32_t>(record.begin(), record.end()),
              (std::vector<int32_t>{40, 2, 0, 0, 20000, 30000, 60000, 100000, 5, 7}));
    struct Reply {
        const char* text;
        bool ok;
        double value;
    };
    // A reply parses when surrounding quotes and blanks are stripped, and exponent form is
    // accepted. Empty quotes and non-numeric text fail, and the value is only checked on success.
    for (const Reply& r : {Reply{"\"15.000\"", true, 15.0}, Reply{" -2.5e1 ", true, -25.0}, Reply{"\"\"", false, 0},
                           Reply{"#~?x", false, 0}, Reply{"x", false, 0}}) {
        double v = 0.0;
        EXPECT_EQ(Sx50Interface::SX50ReplyNumber(QString::fromLatin1(r.text), v), r.ok) << r.text;
        if (r.ok) EXPECT_DOUBLE_EQ(v, r.value);
    }
}

TEST_F(Sx50, StartsUpMovesSpectrometersAndStageAndReadsThemBack)
{
    // With scan rotation present, start-up writes ROTA with the configured angle to the SEM.
    c().settings.ScanRotationPresent = true;
    c().settings.ScanRotation = 12.5f;
    RealTimeInitInterface(c());
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    EXPECT_EQ(calls().value(0), QStringLiteral("SX_Initialize 1 2 IOMapper5 IOMapper6"));
    EXPECT_GE(index(QStringLiteral("SX_WriteSEM ROTA 12.5")), 0) << calls().join('\n').toStdString();
    calls().clear();

    // The fractional target goes out rounded to whole steps: 41000.4 loads as 41000, and below
    // 50000.5 loads as 50001.
    RealTimeMoveMotor(c(), 1, 41000.4f);
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    EXPECT_EQ(calls().mid(0, 2), (QStringList{QStringLiteral("SX_LoadSpectroAbs 1 41000"), QStringLiteral("SX_StartSpectro 1")}));
    ASSERT_TRUE(motorStops(1)) << lastBox().toStdString();
    RealTimeGetMotorPosition(c(), 1);
    // Read back within half a step of the loaded value.
    EXPECT_NEAR(c().model.motors[1].position, 41000.0f, 0.5f);

    // Stage X in the instrument's steps (micrometres), loaded as they are.
    const int x = c().model.xMotor;
    calls().clear();
    RealTimeMoveMotor(c(), x, 42250.4f);
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    // Stage motors use the stage calls, SX_LoadStageAbs and SX_StartStage, instead of the
    // spectrometer ones, with the same rounding: 42250.4 loads as 42250.
    EXPECT_EQ(calls().mid(0, 2), (QStringList{QStringLiteral("SX_LoadStageAbs 1 42250"), QStringLiteral("SX_StartStage 1")}));
    ASSERT_TRUE(motorStops(x));
    RealTimeGetMotorPosition(c(), x);
    EXPECT_EQ(c().model.motors[x].position, 42250.0f);

    // Reduced speed: the extended start with the speed code; 100 % the normal start again.
    sx50().SX50ChangeSpeed(c(), 2, 50.0f);
    calls().clear();
    RealTimeMoveMotor(c(), 2, 50000.5f);
    EXPECT_EQ(calls().mid(0, 2), (QStringList{QStringLiteral("SX_LoadSpectroAbs 2 50001"), QStringLiteral("SX_StartSpectroExt 2 63")}));
    ASSERT_TRUE(motorStops(2));
    sx50().SX50ChangeSpeed(c(), 2, 100.0f);
    calls().clear();
    RealTimeMoveMotor(c(), 2, 45000.0f);
    EXPECT_EQ(calls().value(1), QStringLiteral("SX_StartSpectro 2"));
}

TEST_F(Sx50, AMoveThatNeverEndsTimesOutUnlessTheSpectrometerRunsSlowly)
{
    init();
    // Every status read from the first one on gets garbage, so the motor never reports stopped.
    fault(QStringLiteral("garbage:SX_ReadSpectroStatus@0"));  // busy for ever
    RealTimeMoveMotor(c(), 1, 40000.0f);
    EXPECT_FALSE(motorStops(1));
    ASSERT_TRUE(c().ierror);
    EXPECT_EQ(lastBox(), QStringLiteral("Motor move on motor  1 timed out"));
    // At least 100 s of virtual time passed before the time-out was raised.
    EXPECT_GE(c().clock().now() - 1.7e9, 100.0);
    // The beam was blanked (cup in) before the message.
    EXPECT_EQ(calls().filter(QStringLiteral("SX_SetFaraday")).value(0), QStringLiteral("SX_SetFaraday -1"));

    // The status fault is still in place, so this move never ends either. At 10 % speed, 150 s of
    // polling every 5 s raises no error, which shows the allowance at reduced speed is longer than
    // the time-out seen above.
    sx50().SX50ChangeSpeed(c(), 1, 10.0f);
    RealTimeMoveMotor(c(), 1, 41000.0f);
    const double start = c().clock().now();
    while (c().clock().now() - start < 150.0) {
        bool stopped = false;
        RealTimeGetMotorStatus(c(), 1, stopped);
        ASSERT_FALSE(c().ierror) << lastBox().toStdString();
        MiscDelay(c(), 5.0);
    }
}

TEST_F(Sx50, CrystalChangeIsFollowedAndTheCrystalReadBackByName)
{
    init();
    // The crystal name goes to SX_SetXtal in upper case, "lde1" becoming LDE1.
    RealTimeChangeCrystal(c(), 1, QStringLiteral("lde1"));
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    EXPECT_EQ(calls().value(0), QStringLiteral("SX_SetXtal 1 LDE1"));
    bool done = false;
    // Polls up to 100 times, every 0.5 s, until the change is reported done.
    for (int i = 0; i < 100 && !done; ++i) {
        RealTimeGetCrystalStatus(c(), 1, done);
        ASSERT_FALSE(c().ierror) << lastBox().toStdString();
        MiscDelay(c(), 0.5);
    }
    ASSERT_TRUE(done);
    // The preset "TAP" must be overwritten by the name read back through PRIN 1 XNAM$[1].
    QString crystal = QStringLiteral("TAP");
    sx50().SX50GetCrystalPosition(c(), 1, crystal);
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    EXPECT_EQ(crystal, QStringLiteral("LDE1"));
    EXPECT_GE(index(QStringLiteral("SX_WriteWDS PRIN 1 XNAM$[1]")), 0);
}

TEST_F(Sx50, CountsWithAndWithoutVoting)
{
    init();
    RealTimeFaraday(c(), 2);  // the beam on the sample
    const Sample sample;
    calls().clear();
    // SX_LoadCounter gets the scaler, the 2 s time and kMaxCounts, and SX_StartTimer follows.
    RealTimeStartCounts(c(), 1, 2.0f, kMaxCounts, 1, sample);
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    EXPECT_EQ(calls().mid(0, 2), (QStringList{QStringLiteral("SX_LoadCounter 1 2 100000000"), QStringLiteral("SX_StartTimer 1")}));
    ASSERT_TRUE(countEnds(1));
    EXPECT_NEAR(c().rt.counting[1].lastCountTime, 2.0f, 0.01f);
    const float honest = c().rt.counting[1].lastCounts;
    EXPECT_GT(honest, 0.0f);

    // One corrupted counter read of the finished count: without voting it is taken as it is...
    float counts = 0.0f, time = 0.0f;
    // Only the first SX_ReadCounter reply is corrupted. The simulator gives 1.5 × the true counts
    // + 12345, and without voting that value is returned unchanged.
    fault(QStringLiteral("garbage:SX_ReadCounter@0*1"));
    EXPECT_TRUE(sx50().SX50GetCounts(c(), 1, counts, time));
    EXPECT_NEAR(counts, honest * 1.5f + 12345.0f, 1.0f);

    // ...with voting the two later reads outvote it.
    c().settings.SX50UseTripleRedundancyCounter = true;
    fault(QStringLiteral("garbage:SX_ReadCounter@0*1"));
    calls().clear();
    // With voting, three counter reads are taken, and the two matching later reads win over the
    // corrupted first one.
    EXPECT_TRUE(sx50().SX50GetCounts(c(), 1, counts, time));
    ASSERT_FALSE(c().ierror);
    EXPECT_EQ(counts, honest);
    EXPECT_NEAR(time, 2.0f, 0.01f);
    EXPECT_EQ(calls().filter(QStringLiteral("SX_ReadCounter")).size(), 3);
    // Two idle status reads of spectrometer 1 confirm the count had finished.
    EXPECT_EQ(calls().filter(QStringLiteral("SX_ReadSpectroStatus 1 0")).size(), 2);  // idle confirmed
}

TEST_F(Sx50, PositionVotingRidesOverOneBadReadAndFilesIt)
{
    init();
    // With motor voting on, the first read gives the true position. Then the second of three reads
    // is corrupted; the other two still agree, so the position stays the same, and the event is
    // appended to the error file.
    c().settings.SX50UseTripleRedundancyMotor = true;
    RealTimeGetMotorPosition(c(), 1);
    const float honest = c().model.motors[1].position;
    fault(QStringLiteral("garbage:SX_ReadSpectroPos@1*1"));  // the second read is corrupted
    RealTimeGetMotorPosition(c(), 1);
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    EXPECT_EQ(c().model.motors[1].position, honest);
    QFile errors(c().paths.errorFile);
    ASSERT_TRUE(errors.open(QIODevice::ReadOnly)) << c().paths.errorFile.toStdString();
    EXPECT_TRUE(QString::fromLatin1(errors.readAll()).contains(QStringLiteral("Triple redundancy call for spectrometer  1")));
}

TEST_F(Sx50, BeamCurrentAndPhaSetAndReadBack)
{
    c().settings.PHAHardwarePresent = true;
    c().settings.PHAGainBiasPresent = true;
    c().settings.PHAInteDiffPresent = true;
    c().settings.PHADeadtimePresent = true;
    // The model starts with dead time 3, which goes out as the last SX_SetPHA.
    c().model.scalers[1].integerDeadtime = 3;
    init();
    RealTimeGetFaraday(c());
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    // The simulated current read through SX_ReadCurrent gives a reading above 1.
    EXPECT_GT(c().rt.faraday.reading, 1.0f);
    EXPECT_GE(index(QStringLiteral("SX_ReadCurrent")), 0);

    calls().clear();
    // The first four characters of the crystal name are an argument of every SX_SetPHA.
    const QString code = c().model.motors[1].crystal.left(4);
    // The order sent is baseline (3) 2000, window (4) 5000, gain (1) 64, bias (0) 1650, mode (5) 1
    // for the -1 given, and dead time (2) 3 from the model.
    RealTimeSetPHAParameters(c(), 1, 2.0f, 5.0f, 64.0f, 1650.0f, -1, 0.0f);
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    // Baseline and window in millivolts (the fitted factors of 1000).
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("SX_SetPHA 1 %1 3 2000").arg(code), QStringLiteral("SX_SetPHA 1 %1 4 5000").arg(code),
                                    QStringLiteral("SX_SetPHA 1 %1 1 64").arg(code), QStringLiteral("SX_SetPHA 1 %1 0 1650").arg(code),
                                    QStringLiteral("SX_SetPHA 1 %1 5 1").arg(code), QStringLiteral("SX_SetPHA 1 %1 2 3").arg(code)}));
    // Changing the model's dead time to 9 shows the read-back overwrites it with the 3 the
    // hardware holds.
    c().model.scalers[1].integerDeadtime = 9;
    float baseline = 0, window = 0, gain = 0, bias = 0, deadtime = 0;
    int mode = 0;
    RealTimeGetPHA(c(), 1, baseline, window, gain, bias, mode, deadtime);
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    EXPECT_EQ(baseline, 2.0f);
    EXPECT_EQ(window, 5.0f);
    EXPECT_EQ(gain, 64.0f);
    EXPECT_EQ(bias, 1650.0f);
    EXPECT_EQ(mode, -1);
    EXPECT_EQ(c().model.scalers[1].integerDeadtime, 3);  // the dead time read is stored
}

TEST_F(Sx50, PhaValuesOutsideTheLibrarysRangeAreRefusedBeforeAnythingIsSent)
{
    c().settings.PHAHardwarePresent = true;
    c().settings.PHAGainBiasPresent = true;
    // A 5 V window × 10000 = 50000, which exceeds 32767. The whole request is refused before any
    // SX_SetPHA, the beam is blanked, and the file is named in the message.
    c().model.scalers[1].phaWindowFactor = 10000.0f;  // 5 V would be 50000
    init();
    RealTimeSetPHAParameters(c(), 1, 2.0f, 5.0f, 64.0f, 1650.0f, 0, 0.0f);
    EXPECT_TRUE(c().ierror);
    EXPECT_EQ(lastBox(), QStringLiteral("The PHA window of 5 on spectrometer 1 is 50000 with its factor of 10000, outside "
                                        "the SX50's range of -32768 to 32767 (SCALERS.DAT)"));
    EXPECT_TRUE(calls().filter(QStringLiteral("SX_SetPHA")).isEmpty()) << calls().join('\n').toStdString();
    EXPECT_EQ(calls().filter(QStringLiteral("SX_SetFaraday")).value(0), QStringLiteral("SX_SetFaraday -1"));
}

TEST_F(Sx50, StepsPerUnitOtherThanOneAreRefusedAtStartUp)
{
    // With 2 steps per unit a move to 41000 would load 82000: the SX50 takes its own steps.
    c().model.motors[1].stepsPerUnit = 2.0f;
    RealTimeInitInterface(c());
    EXPECT_TRUE(c().ierror);
    EXPECT_EQ(lastBox(), QStringLiteral("The SX50 interface takes positions in the instrument's own steps: the steps per "
                                        "unit of motor Sp1 are 2 in MOTORS.DAT and must be 1"));
    // The check runs before SX_Initialize is called.
    EXPECT_TRUE(calls().filter(QStringLiteral("SX_Initialize")).isEmpty());
}

TEST_F(Sx50, AColumnValueWhoseCallFailedIsSentAgain)
{
    // The size alone: no voltage or current change sends it again on their account.
    c().settings.OperatingVoltagePresent = false;
    c().settings.BeamCurrentPresent = false;
    c().settings.BeamSizePresent = true;
    init();
    // Only the first SX_SetSize fails. A plain fail with no number gives "Internal driver error".
    fault(QStringLiteral("fail:SX_SetSize@0*1"));
    RealTimeSetConditions(c(), 40.0f, 20.0f, 30.0f, 2.0f, 0, QString());
    EXPECT_TRUE(c().ierror);
    EXPECT_EQ(lastBox(), QStringLiteral("Internal driver error"));
    calls().clear();
    // The identical request sends the size again, showing a failed call does not leave the size
    // recorded as set.
    RealTimeSetConditions(c(), 40.0f, 20.0f, 30.0f, 2.0f, 0, QString());
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    EXPECT_EQ(calls().filter(QStringLiteral("SX_SetSize")), QStringList{QStringLiteral("SX_SetSize 2")});
}

TEST_F(Sx50, ColumnConditionsWithAndWithoutForceSize)
{
    c().settings.OperatingVoltagePresent = true;
    c().settings.BeamCurrentPresent = true;
    c().settings.BeamSizePresent = true;
    c().settings.KilovoltChangeDelay = 1.0f;
    c().settings.BeamCurrentChangeDelay = 1.0f;
    c().settings.BeamSizeChangeDelay = 1.0f;
    init();
    // Keeps only the calls that set voltage, current or size, in the order they were made.
    auto sets = [&] { return calls().filter(QRegularExpression(QStringLiteral("^SX_Set(AccVol|Current|Size)"))); };
    RealTimeSetConditions(c(), 40.0f, 20.0f, 30.0f, 2.0f, 0, QString());
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    EXPECT_EQ(sets(), (QStringList{QStringLiteral("SX_SetAccVol 20"), QStringLiteral("SX_SetCurrent 30"), QStringLiteral("SX_SetSize 2")}));
    // After the settings, the high voltage is read back with PRIN 1 HV%.
    EXPECT_GE(index(QStringLiteral("SX_WriteSEM PRIN 1 HV%")), 0);

    // The column has settled: nothing is sent again...
    MiscDelay(c(), 30.0);
    calls().clear();
    RealTimeSetConditions(c(), 40.0f, 20.0f, 30.0f, 2.0f, 0, QString());
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    EXPECT_TRUE(sets().isEmpty()) << calls().join('\n').toStdString();
    // ...but the size is, with Force Size.
    c().rt.forceBeamSize = true;
    calls().clear();
    RealTimeSetConditions(c(), 40.0f, 20.0f, 30.0f, 2.0f, 0, QString());
    EXPECT_EQ(sets(), QStringList{QStringLiteral("SX_SetSize 2")});
}

TEST_F(Sx50, ColumnConditionByNameWaitsForTheSetUpAndChecksTheName)
{
    c().settings.ColumnConditionPresent = true;
    c().settings.ColumnConditionChangeDelay = 1.0f;
    init();
    RealTimeSetConditions(c(), 40.0f, 15.0f, 20.0f, 2.0f, 1, QStringLiteral("hv15"));
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    // The set-up name is sent as given, then SETU WAIT is polled, at least three times in about 3
    // s with a 1 s delay.
    EXPECT_GE(index(QStringLiteral("SX_WriteSEM SETU hv15")), 0);
    EXPECT_GE(calls().filter(QStringLiteral("SX_WriteSEM SETU WAIT")).size(), 3);  // about 3 s of set-up
    calls().clear();
    // The same name again sends no SETU; the upper-case name differs, so it is sent.
    RealTimeSetConditions(c(), 40.0f, 15.0f, 20.0f, 2.0f, 1, QStringLiteral("hv15"));
    EXPECT_TRUE(calls().filter(QStringLiteral("SETU")).isEmpty()) << calls().join('\n').toStdString();
    RealTimeSetConditions(c(), 40.0f, 15.0f, 20.0f, 2.0f, 1, QStringLiteral("HV15"));  // letter case matters
    EXPECT_FALSE(calls().filter(QStringLiteral("SETU HV15")).isEmpty());

    calls().clear();
    // A five-character name is refused before anything is written to the SEM.
    RealTimeSetConditions(c(), 40.0f, 15.0f, 20.0f, 2.0f, 1, QStringLiteral("hv15a"));
    EXPECT_TRUE(c().ierror);
    EXPECT_EQ(lastBox(), QStringLiteral("The specified column condition string hv15a is less than 1 or greater than 4 characters"));
    EXPECT_TRUE(calls().filter(QStringLiteral("SX_Write")).isEmpty());
}

// Every kind of call that fails: the error number's text (or a clear one)
// under the routine's name, the beam blanked first, the error flag set.
TEST_F(Sx50, AFailingCallOfEachKindBlanksTheBeamAndSaysWhy)
{
    // The fault spec shapes the failure. "fail" with "=N" returns error number N; without it the
    // message is "Internal driver error". An unknown number such as 99 gets the generic text,
    // "silence" gets the character time-out, and "garbage" on the second ReadSEM gives a reply
    // holding no number.
    struct Case {
        const char* fault;
        std::function<void(Context&)> run;
        const char* title;
        const char* text;
    };
    const Sample sample;
    const std::vector<Case> cases = {
        {"fail:SX_StartSpectro@0", [](Context& c) { RealTimeMoveMotor(c, 1, 40000.0f); }, "SX50MoveMotor", "Internal driver error"},
        {"fail:SX_ReadStagePos@0=12", [](Context& c) { RealTimeGetMotorPosition(c, c.model.xMotor); }, "SX50GetMotorPosition",
         "Stage number out of range"},
        {"fail:SX_ReadSpectroStatus@0=5",
         [](Context& c) {
             bool s = false;
             RealTimeGetMotorStatus(c, 1, s);
         },
         "SX50GetMotorStatus", "Function level time out"},
        {"fail:SX_LoadCounter@0", [&](Context& c) { RealTimeStartCounts(c, 1, 1.0f, kMaxCounts, 1, sample); }, "SX50StartCounts",
         "Internal driver error"},
        {"fail:SX_ReadCounter@0=99",
         [&](Context& c) {
             RealTimeStartCounts(c, 1, 1.0f, kMaxCounts, 1, sample);
             bool d = false;
             RealTimeGetCounts(c, 1, 1, d);
         },
         "SX50GetCounts", "Unknown error number  99 returned from SX50_32.DLL"},
        {"fail:SX_ReadCurrent@0", [](Context& c) { RealTimeGetFaraday(c); }, "SX50GetFaraday", "Internal driver error"},
        {"fail:SX_SetPHA@0", [](Context& c) { RealTimeSetPHAParameters(c, 1, 2, 5, 32, 1700, 0, 0); }, "SX50SetPHAParameters",
         "Internal driver error"},
        {"fail:SX_SetXtal@0=9", [](Context& c) { RealTimeChangeCrystal(c, 1, QStringLiteral("LDE1")); }, "SX50ChangeCrystal",
         "Constant value was out of range"},
        {"fail:SX_WriteSEM@0=6", [](Context& c) { RealTimeSetConditions(c, 40, 15, 30, 2, 1, QStringLiteral("hv15")); },
         "SX50StringOutput", "Function returned non-zero status"},
        {"silence:SX_ReadSEM@0", [](Context& c) { RealTimeSetConditions(c, 40, 15, 30, 2, 1, QStringLiteral("hv15")); },
         "SX50StringInput", "Device driver timeout (CharacterTimeOut)"},
        {"garbage:SX_ReadSEM@1", [](Context& c) { RealTimeSetConditions(c, 40, 15, 30, 2, 1, QStringLiteral("hv15")); },
         "SX50GetConditions", "The SX50 answered \"#~?x\" to \"PRIN 1 HV%\", which holds no number"},
    };
    c().settings.ColumnConditionPresent = true;
    c().settings.OperatingVoltagePresent = true;
    c().settings.PHAHardwarePresent = true;
    init();
    // Each case counts the prompts first so exactly the new one is checked. It then clears the
    // faults and ierror so the next case starts without them.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fault);
        fault(QString::fromLatin1(k.fault));
        calls().clear();
        const int boxes = int(bench.ui().prompts.size());
        k.run(c());
        EXPECT_TRUE(c().ierror);
        ASSERT_GT(bench.ui().prompts.size(), boxes);
        EXPECT_EQ(bench.ui().prompts[boxes].title, QString::fromLatin1(k.title));
        EXPECT_EQ(bench.ui().prompts[boxes].text, QString::fromLatin1(k.text));
        // The beam is blanked, with SX_SetFaraday -1 as the first Faraday call, before the message
        // appears.
        EXPECT_EQ(calls().filter(QStringLiteral("SX_SetFaraday")).value(0), QStringLiteral("SX_SetFaraday -1"));
        SimDriverFaults::clear();
        c().ierror = false;
    }
}

TEST_F(Sx50, AFailingStatusWithoutAnErrorNumberDoesNotStopTheOperation)
{
    init();
    // A failing SX_StartSpectro that returns error number 0 is taken as success: no error and no
    // prompt.
    fault(QStringLiteral("fail:SX_StartSpectro@0=0"));
    RealTimeMoveMotor(c(), 1, 40000.0f);
    EXPECT_FALSE(c().ierror) << lastBox().toStdString();
    EXPECT_TRUE(bench.ui().prompts.isEmpty());
}

TEST_F(Sx50, OpeningFailuresEndStartUpWithTheirMessage)
{
    struct Case {
        QString library;
        const char* fault;
        int board;
        QString text;
    };
    // This library exists but lacks SX_Initialize, giving the first message. An empty name gives
    // the second, and handles 0, -1 and -7 from the simulated library give the last three.
    const QString lib = QStringLiteral(TELVORAN_TEST_DRIVER_LIB);
    const std::vector<Case> cases = {
        {lib, "", 1, QStringLiteral("The SX50 driver library \"%1\" has no function \"SX_Initialize\"").arg(lib)},
        {QString(), "", 1, QStringLiteral("No SX50 driver library is named in the settings")},
        {QStringLiteral("simulated"), "fail:SX_Initialize@0=0", 1, QStringLiteral("No handle (zero) returned from SX50 driver")},
        {QStringLiteral("simulated"), "fail:SX_Initialize@0=-1", 1, QStringLiteral("Bad handle returned from SX50 driver")},
        {QStringLiteral("simulated"), "fail:SX_Initialize@0=-7", 1, QStringLiteral("Bad return from SX50 driver, error number -7")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text.toStdString());
        // Each case runs on its own bench with copies of the fixture's model and settings, so a
        // failed start-up leaves the fixture untouched.
        TestBench b;
        b.c().model = c().model;
        b.c().settings = c().settings;
        b.c().settings.SX50DriverLibrary = k.library;
        b.c().settings.SX50InterfaceBoardType = k.board;
        SimDriverFaults::clear();
        // An empty fault string means the case needs no fault.
        if (*k.fault) fault(QString::fromLatin1(k.fault));
        RealTimeInitInterface(b.c());
        EXPECT_TRUE(b.c().ierror);
        ASSERT_FALSE(b.ui().prompts.isEmpty());
        EXPECT_EQ(b.ui().prompts.last().text, k.text);
        EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("SX50InitInterface"));
    }
    // The Null DLL's zero handle is accepted.
    SimDriverFaults::clear();
    // With board type 0, a zero handle no longer ends start-up, and a move then works.
    c().settings.SX50InterfaceBoardType = 0;
    init();
    RealTimeMoveMotor(c(), 1, 40000.0f);
    EXPECT_FALSE(c().ierror) << lastBox().toStdString();
}

TEST_F(Sx50, ShutDownClosesTheLibraryAndNothingIsSentAfterwards)
{
    init();
    RealTimeCloseInterface(c());
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    // Closing sends only SX_Close and marks the library as not opened.
    EXPECT_EQ(calls(), QStringList{QStringLiteral("SX_Close")});
    EXPECT_FALSE(sx50().opened());
    calls().clear();
    // After closing, a move is refused with an error before any call reaches the library.
    RealTimeMoveMotor(c(), 1, 40000.0f);
    EXPECT_TRUE(c().ierror);
    EXPECT_EQ(lastBox(), QStringLiteral("SX50 interface handle is not initialized"));
    EXPECT_TRUE(calls().isEmpty());
}

TEST_F(Sx50, ShutdownCommandsRemoteDisplayAndAutofocus)
{
    init();
    sx50().SX50Shutdown(c());
    // The remote display text is trimmed and upper-cased, so " fe ka lif " on channel 2 becomes
    // SYMB 2 FE KA LIF.
    sx50().SX50UpdateRemoteDisplay(c(), 2, QStringLiteral(" fe ka lif "));
    RealTimeAutoFocus(c());
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    const QStringList written = calls().filter(QRegularExpression(QStringLiteral("^SX_Write|^SX_StartAutoFocus")));
    // Shutdown writes HEAT OFF then BYE. Autofocus first writes LIGH SAMP FOCU, then calls
    // SX_StartAutoFocus.
    EXPECT_EQ(written, (QStringList{QStringLiteral("SX_WriteSEM HEAT OFF"), QStringLiteral("SX_WriteSEM BYE"),
                                    QStringLiteral("SX_WriteWDS SYMB 2 FE KA LIF"), QStringLiteral("SX_WriteSEM LIGH SAMP FOCU"),
                                    QStringLiteral("SX_StartAutoFocus")}));
    // An autofocus that never ends is given up.
    fault(QStringLiteral("garbage:SX_ReadAutoFocusStatus@0"));
    RealTimeAutoFocus(c());
    EXPECT_TRUE(c().ierror);
    EXPECT_EQ(lastBox(), QStringLiteral("The autofocus did not finish within 300 seconds"));
}

}  // namespace

namespace {

TEST_F(Sx50, PeakSearchEndsWithTheMarkAndClearingStopsOnlyMovingMotors)
{
    init();
    RealTimeROMStartPeak(c(), 1, 100.0f);
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    // A peak size of 100 goes out as code 2 for spectrometer 1.
    EXPECT_EQ(calls().value(0), QStringLiteral("SX_StartPeak 1 2"));
    bool done = false;
    // Polls up to 200 times, 0.5 s apart. The end of the search writes the single DISP CAME MARK.
    for (int i = 0; i < 200 && !done; ++i) {
        RealTimeROMWaitPeak(c(), 1, done);
        ASSERT_FALSE(c().ierror) << lastBox().toStdString();
        if (!done) MiscDelay(c(), 0.5);
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(calls().filter(QStringLiteral("SX_WriteWDS")), QStringList{QStringLiteral("SX_WriteWDS DISP CAME MARK")});

    // Only motor 2 is moving, so clearing stops it alone with SX_StopSpectro 2. No stop call is
    // made for any idle motor.
    RealTimeMoveMotor(c(), 2, 80000.0f);
    calls().clear();
    RealTimeStringClear(c());
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    EXPECT_EQ(calls().filter(QStringLiteral("SX_Stop")), QStringList{QStringLiteral("SX_StopSpectro 2")});
}

}  // namespace

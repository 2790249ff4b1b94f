// The settings file reader on real MIRANTEX.INI files: values that fall back to
// their default, values that end the program (through the real start-up
// sequence), interface-dependent defaults and the values derived while reading.
#include "ConfigFixture.h"
#include "config/CodeINITINI.h"

#include <gtest/gtest.h>
#include <functional>

using cfgtest::ProgramDir;

namespace {

// ---------------------------------------------------------------------------
// Keys whose bad value shows a message and takes the default.

struct DefaultCase {
    // INI section the bad value is written under, passed to ProgramDir::setIni together with the
    // key and value.
    const char* section;
    // Key whose value is replaced. The same key may appear in several rows, each trying a
    // different kind of bad value.
    const char* key;
    // Raw text written for the key. It covers above-range, below-range, non-numeric, empty and
    // float-overflowing forms; "1e39" exceeds the largest 32-bit float and must be rejected rather
    // than stored as infinity.
    const char* value;
    const char* message;  // the text before the settings file path
    // Reads the field under test out of the Settings and widens it to double, so one table can
    // hold integer, float, boolean and string fields alike.
    std::function<double(const Settings&)> get;
    // Default the field must hold after the message. It is compared as a float, so 0.2 and 0.002
    // are checked against the float those numbers round to.
    double expected;
};

// Pastes the field expression into a lambda, so G(KiloVolts) reads s.KiloVolts. Because the text
// is pasted, G(Parity == QStringLiteral("N")) turns a string check into a bool that converts to
// 1.0 when the parity fell back to "N".
#define G(field) [](const Settings& s) { return double(s.field); }

// Lets GoogleTest print a failing parameter as key=value, e.g. "KiloVolts=101", so a failing row
// in the long table can be told apart.
std::ostream& operator<<(std::ostream& o, const DefaultCase& d) { return o << d.key << "=" << d.value; }

// Value-parameterised fixture; each DefaultCase row becomes its own test instance.
class DefaultUsed : public ::testing::TestWithParam<DefaultCase> {};

// A bad value is a recoverable problem: InitINI must warn once and carry on with the default,
// without setting the error flag that ends start-up.
TEST_P(DefaultUsed, MessageThenDefault)
{
    const DefaultCase& d = GetParam();
    // A fresh ProgramDir per row, so every row starts from the same settings file and writes only
    // its own key.
    ProgramDir p;
    // Only this one key is changed; every other key keeps the fixture's value, so any message can
    // come only from this key.
    p.setIni(QString::fromLatin1(d.section), QString::fromLatin1(d.key), QString::fromLatin1(d.value));
    // InitINI is called on its own rather than through the start-up sequence, so only the settings
    // reader runs and only its prompts are counted.
    InitINI(p.c());
    // ierror staying false is what separates a default-taking key from the ProgramEnds cases,
    // where the same kind of bad value sets it.
    EXPECT_FALSE(p.c().ierror);
    // ASSERT rather than EXPECT: when the count is wrong the test stops here, so prompts[0] is
    // never indexed on an empty list.
    ASSERT_EQ(p.ui().prompts.size(), 1);
    // The message is joined straight to the full settings file path with no separator, which is
    // why every message text in the table ends in "in ".
    EXPECT_EQ(p.ui().prompts[0].text, QString::fromLatin1(d.message) + p.path(QStringLiteral("MIRANTEX.INI")));
    EXPECT_EQ(p.ui().prompts[0].title, QStringLiteral("InitINI"));
    // Exclamation style marks a warning. The 16-bit overflow test below expects Critical for a
    // failure the reader does not expect.
    EXPECT_EQ(p.ui().prompts[0].style, Mb::Exclamation);
    // Both sides go through float: a field stored as float holds 0.2 as 0.200000003, which would
    // not equal the double 0.2, while float(0.2) matches it exactly.
    EXPECT_FLOAT_EQ(float(d.get(p.c().settings)), float(d.expected));
}

// Rows cover both ends of ranges (LogWindowBufferSize 999 and 10000001), text that does not parse
// ("abc", empty, "1d400"), overflow ("1e39", "-4E+100") and enumerations one past their last
// value. PeakCenterMethod=2 is in range but gets its own message because ROM peaking is not
// available with the fixture's settings. Serial Parity "n" is rejected in lower case and falls
// back to "N".
INSTANTIATE_TEST_SUITE_P(
    Keys, DefaultUsed,
    ::testing::Values(
        DefaultCase{"General", "KiloVolts", "101", "Default kilovolts out of range in ", G(KiloVolts), 15},
        DefaultCase{"General", "KiloVolts", "abc", "Default kilovolts out of range in ", G(KiloVolts), 15},
        DefaultCase{"General", "KiloVolts", "", "Default kilovolts out of range in ", G(KiloVolts), 15},
        // Too large for a 32-bit float: out of range like any other value.
        DefaultCase{"General", "KiloVolts", "1e39", "Default kilovolts out of range in ", G(KiloVolts), 15},
        DefaultCase{"General", "BeamCurrent", "-4E+100", "Default Beam Current out of range in ", G(BeamCurrent), 30},
        DefaultCase{"Software", "RealTimeInterval", "1d400", "Real Time Timer Interval out of range in ",
                    G(RealTimeInterval), 0.2},
        DefaultCase{"Faraday", "FaradayStagePositionsY", "3.5e38", "Faraday Cup X Stage Position out of range in ",
                    G(FaradayStagePositionsY), 0},
        DefaultCase{"General", "Takeoff", "0.5", "Default TakeOff out of range in ", G(Takeoff), 40},
        DefaultCase{"General", "BeamCurrent", "0.05", "Default Beam Current out of range in ", G(BeamCurrent), 30},
        DefaultCase{"General", "BeamSize", "501", "Default Beam Size out of range in ", G(BeamSize), 2},
        DefaultCase{"General", "Magnification", "9", "Default Magnification out of range in ", G(Magnification), 400},
        DefaultCase{"General", "OxideOrElemental", "3", "Default OxideOrElemental Mode out of range in ",
                    G(OxideOrElemental), 2},
        DefaultCase{"General", "PeakCenterMethod", "3", "Default Peak Center Method out of range in ",
                    G(PeakCenterMethod), 1},
        DefaultCase{"General", "PeakCenterMethod", "2",
                    "ROM Peaking was specified as the default peak center method, however ROM Peaking is not "
                    "available in ",
                    G(PeakCenterMethod), 1},
        DefaultCase{"Software", "LogWindowFontSize", "5", "Default LogWindowFontSize out of range in ",
                    G(LogWindowFontSize), 10},
        DefaultCase{"Software", "AcquirePositionFontSize", "33", "AcquirePositionFontSize out of range in ",
                    G(AcquirePositionFontSize), 12},
        DefaultCase{"Software", "AcquireCountFontSize", "0", "AcquireCountFontSize out of range in ",
                    G(AcquireCountFontSize), 12},
        DefaultCase{"Software", "RealTimeInterval", "20", "Real Time Timer Interval out of range in ",
                    G(RealTimeInterval), 0.2},
        DefaultCase{"Software", "AutomateConfirmDelay", "101", "Automate Confirm Delay out of range in ",
                    G(AutomateConfirmDelay), 10},
        DefaultCase{"Software", "MaxMenuFileArray", "13", "MaxMenuFileArray out of range in ", G(MaxMenuFileArray), 4},
        DefaultCase{"Software", "MACTypeFlag", "6", "MAC Type Flag out of range in ", G(MACTypeFlag), 1},
        DefaultCase{"Software", "PositionImportExportFileType", "3", "Position Import Export File Type out of range in ",
                    G(PositionImportExportFileType), 1},
        DefaultCase{"Software", "DeadtimeCorrectionType", "0", "Deadtime Correction Type out of range in ",
                    G(DeadtimeCorrectionType), 1},
        DefaultCase{"Software", "AutoFocusStyle", "5", "Auto Focus Style out of range in ", G(AutoFocusStyle), 1},
        DefaultCase{"Software", "AutoFocusInterval", "1001", "Auto Focus Interval out of range in ",
                    G(AutoFocusInterval), 5},
        DefaultCase{"Software", "BiasChangeDelay", "-1", "Bias Change Delay out of range in ", G(BiasChangeDelay), 2},
        DefaultCase{"Software", "KilovoltChangeDelay", "101", "Kilovolt Change Delay out of range in ",
                    G(KilovoltChangeDelay), 5},
        DefaultCase{"Software", "BeamCurrentChangeDelay", "101", "Beam Current Change Delay out of range in ",
                    G(BeamCurrentChangeDelay), 5},
        DefaultCase{"Software", "BeamSizeChangeDelay", "101", "Beam Size Change Delay out of range in ",
                    G(BeamSizeChangeDelay), 5},
        DefaultCase{"Software", "LogWindowBufferSize", "999", "Log Window Buffer Size out of range in ",
                    G(LogWindowBufferSize), 512000},
        DefaultCase{"Software", "LogWindowBufferSize", "10000001", "Log Window Buffer Size out of range in ",
                    G(LogWindowBufferSize), 512000},
        DefaultCase{"Software", "CommandPacingInterval", "101", "Command Pacing Interval out of range in ",
                    G(CommandPacingInterval), 0},
        DefaultCase{"Software", "ColumnConditionChangeDelay", "101", "Column Condition Change Delay out of range in ",
                    G(ColumnConditionChangeDelay), 10},
        DefaultCase{"Software", "SurferOutputVersionNumber", "5", "Surfer Output Version Number out of range in ",
                    G(SurferOutputVersionNumber), 6},
        DefaultCase{"Hardware", "JoyStickType", "2", "Joystick Type out of range in ", G(JoyStickType), 0},
        DefaultCase{"Hardware", "JoyStickXDeadBand", "0", "Joystick X Axis Dead Band out of range in ",
                    G(JoyStickXDeadBand), 2000},
        DefaultCase{"Hardware", "JoyStickYDeadBand", "32001", "Joystick Y Axis Dead Band out of range in ",
                    G(JoyStickYDeadBand), 2000},
        DefaultCase{"Hardware", "JoyStickZDeadBand", "-1", "Joystick Z Axis Dead Band out of range in ",
                    G(JoyStickZDeadBand), 2000},
        DefaultCase{"Hardware", "JoyStickXBufferSize", "0", "Joystick X Axis Buffer Size out of range in ",
                    G(JoyStickXBufferSize), 1000},
        DefaultCase{"Hardware", "JoyStickYBufferSize", "32001", "Joystick Y Axis Buffer Size out of range in ",
                    G(JoyStickYBufferSize), 1000},
        DefaultCase{"Hardware", "JoyStickZBufferSize", "0", "Joystick Z Axis Buffer Size out of range in ",
                    G(JoyStickZBufferSize), 100},
        DefaultCase{"Hardware", "RotationMotorDirectionType", "2", "Rotation Motor Direction Type out of range in ",
                    G(RotationMotorDirectionType), 0},
        DefaultCase{"Hardware", "SpecBacklashType", "3", "Spectrometer Backlash Type out of range in ",
                    G(SpecBacklashType), 1},
        DefaultCase{"Hardware", "StageBacklashType", "0", "Stage Backlash Type out of range in ",
                    G(StageBacklashType), 1},
        DefaultCase{"Hardware", "FilamentStandbyType", "2", "Filament Standby Type is out of range in ",
                    G(FilamentStandbyType), 0},
        DefaultCase{"Hardware", "EDSInterfaceType", "5", "EDS Interface Type is out of range in ", G(EDSInterfaceType), 0},
        DefaultCase{"Hardware", "OperatingVoltageType", "2", "Operating Voltage Type is out of range in ",
                    G(OperatingVoltageType), 0},
        DefaultCase{"Hardware", "OperatingVoltageTolerance", "0.5", "Operating Voltage Tolerance out of range in ",
                    G(OperatingVoltageTolerance), 0.002},
        DefaultCase{"Hardware", "BeamCurrentType", "2", "Beam Current Type is out of range in ", G(BeamCurrentType), 0},
        DefaultCase{"Hardware", "BeamCurrentTolerance", "0", "Beam Current Tolerance out of range in ",
                    G(BeamCurrentTolerance), 0.02},
        DefaultCase{"Hardware", "BeamSizeType", "2", "Beam Size Type is out of range in ", G(BeamSizeType), 0},
        DefaultCase{"Hardware", "MagnificationType", "2", "Magnification Type is out of range in ",
                    G(MagnificationType), 0},
        DefaultCase{"Hardware", "AutoFocusType", "2", "AutoFocus Type is out of range in ", G(AutoFocusType), 0},
        DefaultCase{"Hardware", "ROMPeakingType", "2", "ROM Peaking Type is out of range in ", G(ROMPeakingType), 0},
        DefaultCase{"Hardware", "ScanRotation", "361", "Scan Rotation out of range in ", G(ScanRotation), 0},
        DefaultCase{"Image", "ImageInterfaceType", "4", "Image Interface Type is out of range in ",
                    G(ImageInterfaceType), 0},
        DefaultCase{"Image", "ImageInterfaceImageIxIy", "0.4", "Image Interface Image Ix/Iy out of range in ",
                    G(ImageInterfaceImageIxIy), 1},
        DefaultCase{"Image", "ImageInterfaceCalKeV", "4", "Image Interface Cal KeV out of range in ",
                    G(ImageInterfaceCalKeV), 15},
        DefaultCase{"Image", "ImageInterfaceCalMag", "9", "Image Interface Cal Mag out of range in ",
                    G(ImageInterfaceCalMag), 400},
        DefaultCase{"Image", "ImageInterfaceCalXMicrons", "9", "Image Interface Cal X Microns out of range in ",
                    G(ImageInterfaceCalXMicrons), 300},
        DefaultCase{"Image", "ImageInterfaceCalYMicrons", "10001", "Image Interface Cal Y Microns out of range in ",
                    G(ImageInterfaceCalYMicrons), 200},
        DefaultCase{"Image", "ImageInterfaceBaseAddress", "511", "Image Interface Base Address is out of range in ",
                    G(ImageInterfaceBaseAddress), 576},
        DefaultCase{"Image", "ImageInterfaceProgrammableGain1", "3",
                    "Image Interface Programmable Gain1 is out of range in ", G(ImageInterfaceProgrammableGain1), 1},
        DefaultCase{"Image", "ImageInterfaceProgrammableGain2", "16",
                    "Image Interface Programmable Gain2 is out of range in ", G(ImageInterfaceProgrammableGain2), 1},
        DefaultCase{"Faraday", "FaradayCupType", "2", "Faraday Cup Type is out of range in ", G(FaradayCupType), 0},
        DefaultCase{"Faraday", "FaradayCountTime", "0.05", "Faraday Count Time out of range in ", G(FaradayCountTime), 1},
        DefaultCase{"Faraday", "FaradayWaitInTime", "101", "Faraday Wait In Time out of range in ",
                    G(FaradayWaitInTime), 0.5},
        DefaultCase{"Faraday", "FaradayWaitOutTime", "-0.1", "Faraday Wait Out Time out of range in ",
                    G(FaradayWaitOutTime), 0.5},
        DefaultCase{"Faraday", "AbsorbedCurrentType", "2", "Absorbed Current Type is out of range in ",
                    G(AbsorbedCurrentType), 0},
        DefaultCase{"Faraday", "MinimumFaradayCounts", "0", "Minimum Faraday Counts out of range in ",
                    G(MinimumFaradayCounts), 0.1},
        DefaultCase{"Faraday", "FaradayCountsToCurrentFactor", "0.5", "Faraday Counts To Current Factor out of range in ",
                    G(FaradayCountsToCurrentFactor), 1},
        DefaultCase{"Faraday", "FaradayBeamCurrentSafeThreshold", "10001",
                    "Faraday Beam Current Safe Threshold out of range in ", G(FaradayBeamCurrentSafeThreshold), 500},
        DefaultCase{"Counting", "OnPeakCountTime", "0", "Default On Peak Count Time out of range in ",
                    G(OnPeakCountTime), 10},
        DefaultCase{"Counting", "OffPeakCountTime", "1001", "Default Off Peak Count Time out of range in ",
                    G(OffPeakCountTime), 5},
        DefaultCase{"Counting", "PeakingCountTime", "0.001", "Default Peaking Count Time out of range in ",
                    G(PeakingCountTime), 8},
        DefaultCase{"Counting", "WavescanCountTime", "0", "Default Wavescan Count Time out of range in ",
                    G(WavescanCountTime), 6},
        DefaultCase{"Counting", "QuickscanCountTime", "2000", "Default Quickscan Count Time out of range in ",
                    G(QuickscanCountTime), 0.5},
        DefaultCase{"PHA", "PHAHardwareType", "2", "PHA Hardware Type is out of range in ", G(PHAHardwareType), 0},
        DefaultCase{"PHA", "PHAGainBiasType", "2", "PHA Gain/Bias Type is out of range in ", G(PHAGainBiasType), 0},
        DefaultCase{"PHA", "PHAInteDiffType", "2", "PHA InteDiff Type is out of range in ", G(PHAInteDiffType), 0},
        DefaultCase{"PHA", "PHADeadtimeType", "2", "PHA Deadtime Type is out of range in ", G(PHADeadtimeType), 0},
        DefaultCase{"PHA", "PHACountTime", "0.05", "Default PHA Count Time out of range in ", G(PHACountTime), 0.5},
        DefaultCase{"PHA", "PHAIntervals", "4", "PHA Intervals is out of range (must be between 5 and 500) in ",
                    G(PHAIntervals), 20},
        DefaultCase{"Plot", "MinimumKLMDisplay", "11", "Default Minimum KLM Display is out of range in ",
                    G(MinimumKLMDisplay), 0.5},
        DefaultCase{"Plot", "GraphType", "4", "Default Graph Type is out of range in ", G(GraphType), 1},
        DefaultCase{"Standards", "IncrementXForAdditionalPoints", "101",
                    "Increment X For Additional Points is out of range in ", G(IncrementXForAdditionalPoints), 0},
        DefaultCase{"Standards", "IncrementYForReStandardizations", "-1",
                    "Increment Y For Re-Standardizations is out of range in ", G(IncrementYForReStandardizations), 0},
        DefaultCase{"Standards", "StandardPointsToAcquire", "51", "Standard Points To Acquire is out of range in ",
                    G(StandardPointsToAcquire), 5},
        DefaultCase{"Standards", "StageBitMapCount", "13", "Stage Bit Map Count is out of range in ",
                    G(StageBitMapCount), 0},
        DefaultCase{"Serial", "Port", "5", "Serial Port is out of range in ", G(Port), 1},
        DefaultCase{"Serial", "HandShaking", "4", "Serial HandShaking is out of range in ", G(HandShaking), 1},
        DefaultCase{"Serial", "Baud", "100", "Serial Baud is out of range in ", G(Baud), 9600},
        DefaultCase{"Serial", "Parity", "n", "Serial Parity out of range in ", G(Parity == QStringLiteral("N")), 1},
        DefaultCase{"Serial", "DataBits", "3", "Serial DataBits is out of range in ", G(DataBits), 8},
        DefaultCase{"Serial", "StopBits", "3", "Serial StopBits is out of range in ", G(StopBits), 1}));

// ---------------------------------------------------------------------------
// Values that end the program, through the real start-up sequence.

struct EndCase {
    // Case name, used only by operator<< so GoogleTest prints a readable parameter.
    const char* name;
    // Entries are applied in list order; earlier ones switch on a feature or interface (for
    // example InterfaceType=1 or a Present flag) so that the key under test is actually read and
    // checked.
    QList<std::array<const char*, 3>> ini;  // section, key, value
    const char* message;                     // %1 = settings file path, %2 = program directory
};

// Prints just the case name for failing-parameter output, since the INI list would be too long to
// read.
std::ostream& operator<<(std::ostream& o, const EndCase& e) { return o << e.name; }

class ProgramEnds : public ::testing::TestWithParam<EndCase> {};

// Fatal values must stop the real start-up sequence: startup returns false, ierror is set, startup
// is never marked complete, one exclamation prompt is shown and the message is written to
// MIRANTEX.ERR.
TEST_P(ProgramEnds, MessageAndEnd)
{
    const EndCase& e = GetParam();
    ProgramDir p;
    // A real ok.wmf picture lets the stage-map cases that name it get past the file-exists check.
    // StageMapMissing can then fail only on its second file, and StageMapFullPath can fail only on
    // the full path.
    p.write(QStringLiteral("ok.wmf"), "picture");
    for (const auto& kv : e.ini)
        p.setIni(QString::fromLatin1(kv[0]), QString::fromLatin1(kv[1]), QString::fromLatin1(kv[2]));
    // Directory state is recorded before start-up so that changedFiles can later list every file
    // the failed start-up created or modified.
    const auto before = p.snapshot();
    // Here the whole start-up runs, not InitINI alone, so the check also shows that start-up stops
    // after the reader fails.
    EXPECT_FALSE(p.startup());
    EXPECT_TRUE(p.c().ierror);
    // startupComplete must stay false, so nothing after the failed reader marks the program as
    // started.
    EXPECT_FALSE(p.c().flags.startupComplete);
    ASSERT_EQ(p.ui().prompts.size(), 1);
    const QString ini = p.path(QStringLiteral("MIRANTEX.INI"));
    // The message may hold %1 for the settings file path and %2 for the program directory; only
    // StageMapFullPath uses %2, to tell the user where to move the picture.
    const QString expected = QString::fromLatin1(e.message).arg(ini, p.c().paths.programDir);
    EXPECT_EQ(p.ui().prompts[0].text, expected);
    EXPECT_EQ(p.ui().prompts[0].title, QStringLiteral("InitINI"));
    EXPECT_EQ(p.ui().prompts[0].style, Mb::Exclamation);
    // Nothing but the error file is written, and it holds the message.
    EXPECT_EQ(cfgtest::changedFiles(before, p.snapshot()), "MIRANTEX.ERR");
    // The error file's text must contain the same message the prompt showed, not just exist.
    EXPECT_TRUE(QString::fromLatin1(p.read(QStringLiteral("MIRANTEX.ERR"))).contains(expected));
}

// 129 characters, a length the device-name cases below expect to be rejected as too long.
const QByteArray k129(129, 'd');
// 65 characters, a length the command and channel-name string cases below expect to be rejected as
// too long.
const QByteArray k65(65, 's');

// Several checks are chained. Giving the address moves the failure to the port or login. Interface
// 1 brings in the PHA devices, and turning each earlier device off with Present=0 moves the check
// to the next one. TooManySpectrometers uses 4 fixed and 6 tunable, each accepted alone, so only
// their total of 10 can be what fails. Stage motors fail at both 1 and 5. LogWindowInterval ends
// the program, unlike RealTimeInterval, which only falls back to its default.
INSTANTIATE_TEST_SUITE_P(
    Keys, ProgramEnds,
    ::testing::Values(
        EndCase{"LogWindowIntervalHigh", {{"Software", "LogWindowInterval", "20"}},
                "Log Window Timer Interval out of range in %1"},
        EndCase{"LogWindowIntervalLow", {{"Software", "LogWindowInterval", "0.05"}},
                "Log Window Timer Interval out of range in %1"},
        EndCase{"LogWindowIntervalOverflow", {{"Software", "LogWindowInterval", "1e39"}},
                "Log Window Timer Interval out of range in %1"},
        EndCase{"UserDataDirectory", {{"Software", "UserDataDirectory", "/nonexistent/folder"}},
                "User Data Directory /nonexistent/folder is invalid in %1"},
        EndCase{"InterfaceType", {{"Hardware", "InterfaceType", "9"}}, "Interface Type out of range in %1"},
        EndCase{"NumberOfFixedSpecs", {{"Hardware", "NumberOfFixedSpecs", "10"}},
                "Number Of Fixed Spectrometers out of range in %1"},
        EndCase{"NumberOfTunableSpecs", {{"Hardware", "NumberOfTunableSpecs", "7"}},
                "Number Of Tunable Spectrometers out of range in %1"},
        EndCase{"NumberOfStageMotorsOne", {{"Hardware", "NumberOfStageMotors", "1"}},
                "Number Of Stage Motors out of range in %1"},
        EndCase{"NumberOfStageMotorsFive", {{"Hardware", "NumberOfStageMotors", "5"}},
                "Number Of Stage Motors out of range in %1"},
        EndCase{"TooManySpectrometers", {{"Hardware", "NumberOfFixedSpecs", "4"}, {"Hardware", "NumberOfTunableSpecs", "6"}},
                "Too many total spectrometers defined in %1"},
        EndCase{"EDSAddress", {{"Hardware", "EDSInterfaceType", "2"}}, "EDS IP address (TCP/IP interface) is blank in %1"},
        EndCase{"EDSPort", {{"Hardware", "EDSInterfaceType", "2"}, {"Hardware", "EDS_IPAddress", "10.0.0.5"}},
                "EDS IP service port (TCP/IP interface) is blank in %1"},
        EndCase{"WDSAddress", {{"Hardware", "InterfaceType", "2"}}, "WDS IP address (TCP/IP interface) is blank in %1"},
        EndCase{"WDSPort", {{"Hardware", "InterfaceType", "2"}, {"Hardware", "WDS_IPAddress", "127.0.0.1"}},
                "WDS IP service port (TCP/IP interface) is blank in %1"},
        EndCase{"RloginAddress", {{"Hardware", "InterfaceType", "7"}}, "Rlogin IP address (Rlogin interface) is blank in %1"},
        EndCase{"RloginLogin", {{"Hardware", "InterfaceType", "7"}, {"Hardware", "Rlogin_IPAddress", "127.0.0.1"}},
                "Rlogin IP Login (Rlogin interface) is blank in %1"},
        EndCase{"CounterTimerType", {{"Hardware", "CounterTimerType", "2"}}, "Counter-Timer Type is out of range in %1"},
        EndCase{"CounterTimerNameEmpty", {{"Hardware", "CounterTimerDeviceName", ""}},
                "Counter-Timer device name is empty or too long in %1"},
        EndCase{"CounterTimerNameLong", {{"Hardware", "CounterTimerDeviceName", k129.constData()}},
                "Counter-Timer device name is empty or too long in %1"},
        EndCase{"CounterTimerBeamChannel", {{"Hardware", "CounterTimerbeamChannel", "2"}},
                "Counter-Timer Beam Channel is out of range in %1"},
        EndCase{"SX50Board", {{"Hardware", "InterfaceType", "6"}, {"Hardware", "SX50InterfaceBoardType", "3"}},
                "SX50 Interface Board Type is out of range in %1"},
        EndCase{"SX50SEM", {{"Hardware", "SX50SEMDeviceName", k129.constData()}}, "SX50 SEM device name is too long in %1"},
        EndCase{"SX50WDS", {{"Hardware", "SX50WDSDeviceName", k129.constData()}}, "SX50 WDS device name is too long in %1"},
        EndCase{"SX50nPacing", {{"Hardware", "InterfaceType", "6"}, {"Hardware", "SX50nPacing", "51"}},
                "SX50 nPacing is out of range in %1"},
        EndCase{"ColumnConditionType", {{"Hardware", "ColumnConditionPresent", "1"}, {"Hardware", "ColumnConditionType", "2"}},
                "Column Condition Type out of range in %1"},
        EndCase{"ColumnConditionMethod",
                {{"Hardware", "ColumnConditionPresent", "1"}, {"Hardware", "ColumnConditionMethod", "-1"}},
                "Column Condition Method out of range in %1"},
        EndCase{"ColumnConditionString",
                {{"Hardware", "ColumnConditionPresent", "1"}, {"Hardware", "ColumnConditionString", k65.constData()}},
                "Column Condition String is too long in %1"},
        EndCase{"DetectorSlitSizeType", {{"Hardware", "DetectorSlitSizeType", "1"}},
                "Detector Slit Size Type out of range in %1"},
        EndCase{"DetectorSlitPositionType",
                {{"Hardware", "DetectorSlitPositionPresent", "1"}, {"Hardware", "DetectorSlitPositionType", "1"}},
                "Detector Slit Position Type out of range in %1"},
        EndCase{"DetectorModeType", {{"Hardware", "DetectorModeType", "1"}}, "Detector Mode Type out of range in %1"},
        EndCase{"EdaxStageType", {{"Hardware", "EdaxStagePresent", "1"}, {"Hardware", "EdaxStageType", "1"}},
                "Edax Stage Type out of range in %1"},
        EndCase{"TiltRotationType", {{"Hardware", "TiltRotationPresent", "1"}, {"Hardware", "TiltRotationType", "1"}},
                "Tilt Rotation Type out of range in %1"},
        EndCase{"Jeol8900Pre", {{"Hardware", "Jeol8900PreAcquireString", k65.constData()}},
                "Jeol 8900 Pre Acquire String is too long in %1"},
        EndCase{"Jeol8900Post", {{"Hardware", "Jeol8900PostAcquireString", k65.constData()}},
                "Jeol 8900 Post Acquire String is too long in %1"},
        EndCase{"ImageChan1", {{"Image", "ImageInterfaceNameChan1", k65.constData()}},
                "Image Interface Name Chan1 string is too long in %1"},
        EndCase{"ImageChan2", {{"Image", "ImageInterfaceNameChan2", k65.constData()}},
                "Image Interface Name Chan2 string is too long in %1"},
        EndCase{"ImageADRange", {{"Image", "ImageInterfaceADRange", "bipolar10"}},
                "Image Interface A/D Range String is not unipolar5 or bipolar5 in %1"},
        EndCase{"FaradayTilt", {{"Faraday", "FaradayStagePositionsT", "91"}},
                "Faraday Cup T (tilt) Stage Position out of range in %1"},
        EndCase{"FaradayRotation", {{"Faraday", "FaradayStagePositionsR", "-1"}},
                "Faraday Cup R (rotation) Stage Position out of range in %1"},
        EndCase{"FaradayStageX", {{"Faraday", "FaradayStagePresent", "1"}, {"Faraday", "FaradayStagePositionsX", "200"}},
                "Faraday Cup X Stage Position out of range in %1"},
        EndCase{"FaradayStageW", {{"Faraday", "FaradayStagePresent", "1"}, {"Faraday", "FaradayStagePositionsW", "400"}},
                "Faraday Cup X Stage Position out of range in %1"},
        EndCase{"PHAHardwareName", {{"Hardware", "InterfaceType", "1"}, {"PHA", "PHAHardwareDeviceName", k129.constData()}},
                "PHA Hardware device name is too long in %1"},
        EndCase{"PHAHardwareBoards", {{"Hardware", "InterfaceType", "1"}, {"PHA", "PHAHardwareNumberofBoards", "9"}},
                "PHA Hardware Number of Boards is out of range in %1"},
        EndCase{"PHAHardwareChannels",
                {{"Hardware", "InterfaceType", "1"}, {"PHA", "PHAHardwareNumberofBoards", "1"},
                 {"PHA", "PHAHardwareNumberofChannels", "12"}},
                "PHA Hardware Number of Channels is out of range (must be 8 or 16) in %1"},
        EndCase{"PHAGainBiasName",
                {{"Hardware", "InterfaceType", "1"}, {"PHA", "PHAHardwareNumberofBoards", "1"},
                 {"PHA", "PHAHardwareNumberofChannels", "8"}, {"PHA", "PHAGainBiasDeviceName", k129.constData()}},
                "PHA Gain/Bias device name is too long in %1"},
        EndCase{"PHAGainBiasBoards",
                {{"Hardware", "InterfaceType", "1"}, {"PHA", "PHAHardwareNumberofBoards", "1"},
                 {"PHA", "PHAHardwareNumberofChannels", "8"}},
                "PHA Gain/Bias Number of Boards is out of range in %1"},
        EndCase{"PHAGainBiasChannels",
                {{"Hardware", "InterfaceType", "1"}, {"PHA", "PHAHardwareNumberofBoards", "1"},
                 {"PHA", "PHAHardwareNumberofChannels", "8"}, {"PHA", "PHAGainBiasNumberofBoards", "2"}},
                "PHA Gain/Bias Number of Channels is out of range (must be 8 or 16) in %1"},
        EndCase{"PHAInteDiffName",
                {{"Hardware", "InterfaceType", "1"}, {"PHA", "PHAHardwarePresent", "0"}, {"PHA", "PHAGainBiasPresent", "0"},
                 {"PHA", "PHAInteDiffDeviceName", k129.constData()}},
                "PHA InteDiff device name is too long in %1"},
        EndCase{"PHAInteDiffBoards",
                {{"Hardware", "InterfaceType", "1"}, {"PHA", "PHAHardwarePresent", "0"}, {"PHA", "PHAGainBiasPresent", "0"}},
                "PHA InteDiff Number of Boards is out of range in %1"},
        EndCase{"PHAInteDiffChannels",
                {{"Hardware", "InterfaceType", "1"}, {"PHA", "PHAHardwarePresent", "0"}, {"PHA", "PHAGainBiasPresent", "0"},
                 {"PHA", "PHAInteDiffNumberofBoards", "1"}, {"PHA", "PHAInteDiffNumberofChannels", "0"}},
                "PHA InteDiff Number of Channels is out of range (must be 8 or 16) in %1"},
        EndCase{"PHADeadtimeName",
                {{"Hardware", "InterfaceType", "1"}, {"PHA", "PHAHardwarePresent", "0"}, {"PHA", "PHAGainBiasPresent", "0"},
                 {"PHA", "PHAInteDiffPresent", "0"}, {"PHA", "PHADeadtimeDeviceName", k129.constData()}},
                "PHA Deadtime device name is too long in %1"},
        EndCase{"PHADeadtimeBoards",
                {{"Hardware", "InterfaceType", "1"}, {"PHA", "PHAHardwarePresent", "0"}, {"PHA", "PHAGainBiasPresent", "0"},
                 {"PHA", "PHAInteDiffPresent", "0"}, {"PHA", "PHADeadtimePresent", "1"}},
                "PHA Deadtime Number of Boards is out of range in %1"},
        EndCase{"PHADeadtimeChannels",
                {{"Hardware", "InterfaceType", "1"}, {"PHA", "PHAHardwarePresent", "0"}, {"PHA", "PHAGainBiasPresent", "0"},
                 {"PHA", "PHAInteDiffPresent", "0"}, {"PHA", "PHADeadtimePresent", "1"},
                 {"PHA", "PHADeadtimeNumberofBoards", "8"}, {"PHA", "PHADeadtimeNumberofChannels", "32"}},
                "PHA Deadtime Number of Channels is out of range (must be 8 or 16) in %1"},
        EndCase{"StageMapFileEmpty", {{"Standards", "StageBitMapCount", "1"}, {"Standards", "StageBitMapFile", ""}},
                "Stage Bit Map File string is empty in %1"},
        EndCase{"StageMapNotWmf", {{"Standards", "StageBitMapCount", "1"}, {"Standards", "StageBitMapFile", "map.bmp"}},
                "Stage Bit Map File map.bmp in %1 is not a Windows MetaFile (.WMF)"},
        EndCase{"StageMapFullPath",
                {{"Standards", "StageBitMapCount", "1"}, {"Standards", "StageBitMapFile", "C:\\maps\\ok.wmf"}},
                "Stage Bit Map File string C:\\maps\\ok.wmf in %1, specifies a full path. Please move the file to the "
                "%2 directory and edit the INI entry so that only the actual file name is specified."},
        EndCase{"StageMapMissing",
                {{"Standards", "StageBitMapCount", "2"}, {"Standards", "StageBitMapFile", "ok.wmf,gone.WMF"}},
                "Stage Bit Map File gone.WMF in %1 was not found"},
        EndCase{"StageMapEqual",
                {{"Standards", "StageBitMapCount", "1"}, {"Standards", "StageBitMapFile", "OK.WMF"},
                 {"Standards", "StageBitMapXmin", "5"}, {"Standards", "StageBitMapXmax", "5"}},
                "Stage Bit Map  1 X or Y min and max values are equal for OK.WMF in %1"},
        EndCase{"TracorHandshaking", {{"Hardware", "InterfaceType", "4"}, {"Serial", "HandShaking", "2"}},
                "TRACOR interface requires no serial port handshaking in %1"}));

// A missing settings file ends start-up with its own message, checked before any value is read.
TEST(Settings, MissingFileEndsTheProgram)
{
    ProgramDir p;
    // The fixture's settings file is deleted, so the reader's open of MIRANTEX.INI has nothing to
    // open.
    QFile::remove(p.path(QStringLiteral("MIRANTEX.INI")));
    EXPECT_FALSE(p.startup());
    ASSERT_EQ(p.ui().prompts.size(), 1);
    // The file path comes straight after "Unable to open file ", with no separator.
    EXPECT_EQ(p.ui().prompts[0].text, QStringLiteral("Unable to open file ") + p.path(QStringLiteral("MIRANTEX.INI")));
    EXPECT_EQ(p.ui().prompts[0].title, QStringLiteral("InitINI"));
}

// A stage-map bound list that is present but empty ends start-up. The prompt comes from the
// number-splitting routine, titled InitParseStringToReal, not from InitINI, and the caller passes
// its failure up.
TEST(Settings, StageMapSplitFailureEndsTheProgram)
{
    ProgramDir p;
    // The picture file exists and the count and file name are valid, so the empty StageBitMapYmax
    // is the only thing left that can fail.
    p.write(QStringLiteral("ok.wmf"), "picture");
    p.setIni(QStringLiteral("Standards"), QStringLiteral("StageBitMapCount"), QStringLiteral("1"));
    p.setIni(QStringLiteral("Standards"), QStringLiteral("StageBitMapFile"), QStringLiteral("ok.wmf"));
    // An empty QString writes the key with no value, unlike a key that is absent. An empty
    // FaradayStagePositionsX, by contrast, is read as 0 in ValuesAndDerivedState.
    p.setIni(QStringLiteral("Standards"), QStringLiteral("StageBitMapYmax"), QString());
    EXPECT_FALSE(p.startup());
    ASSERT_EQ(p.ui().prompts.size(), 1);
    EXPECT_EQ(p.ui().prompts[0].text, QStringLiteral("Empty string"));
    EXPECT_EQ(p.ui().prompts[0].title, QStringLiteral("InitParseStringToReal"));
}

// 40000 is above 32767, the largest signed 16-bit value. Such a number is not treated as an
// ordinary out-of-range value: LogWindowFontSize=5 takes the default with an exclamation, but
// 40000 ends start-up with a Critical prompt that names the key.
TEST(Settings, IntegerNotFitting16BitsIsAnUnexpectedFailure)
{
    // Each key gets its own ProgramDir inside the loop, so the second key is not affected by the
    // first run's files or prompts.
    for (const char* key : {"LogWindowFontSize", "DebugMode"}) {
        ProgramDir p;
        // DebugMode lives in [General] and LogWindowFontSize in [Software]; the comparison against
        // QByteArray compares the text, not the pointers.
        p.setIni(QString::fromLatin1(key == QByteArray("DebugMode") ? "General" : "Software"), QString::fromLatin1(key),
                 QStringLiteral("40000"));
        // Streaming the key into each expectation tells which of the two loop passes failed.
        EXPECT_FALSE(p.startup()) << key;
        ASSERT_EQ(p.ui().prompts.size(), 1) << key;
        EXPECT_EQ(p.ui().prompts[0].title, QStringLiteral("InitINI"));
        EXPECT_EQ(p.ui().prompts[0].style, Mb::Critical);
        // Only the key name is checked in the text, so the rest of the wording can change without
        // breaking this test.
        EXPECT_TRUE(p.ui().prompts[0].text.contains(QString::fromLatin1(key)));
    }
}

// ---------------------------------------------------------------------------
// Values read and derived without a message.

struct Bare {
    // Owns the program directory; the Settings reference returned by read lives in p's context and
    // is valid only while this Bare exists.
    ProgramDir p;
    // Overwrites the fixture's MIRANTEX.INI with exactly the given text, so every key it leaves
    // out is absent and the reader's built-in default applies.
    explicit Bare(const QByteArray& ini) { p.write(QStringLiteral("MIRANTEX.INI"), ini); }
    // Runs only InitINI, not the whole start-up, so a test can create files after construction but
    // before reading.
    Settings& read()
    {
        InitINI(p.c());
        return p.c().settings;
    }
};

// An empty settings file is not fatal: start-up succeeds with no prompt at all, and the lack of
// spectrometers and stage motors is only reported in the log as warnings.
TEST(Settings, EmptyFileStartsWithNoSpectrometersAndNoStage)
{
    ProgramDir p;
    // An empty QByteArray gives a file that exists but has zero bytes; the missing-file test
    // covers a file that does not exist.
    p.write(QStringLiteral("MIRANTEX.INI"), QByteArray());
    EXPECT_TRUE(p.startup());
    EXPECT_TRUE(p.ui().prompts.isEmpty());
    const QString log = p.bench.logText();
    const QString ini = p.path(QStringLiteral("MIRANTEX.INI"));
    EXPECT_TRUE(log.contains(QStringLiteral("Warning- No spectrometers defined in ") + ini));
    EXPECT_TRUE(log.contains(QStringLiteral("Warning- No stage motors defined in ") + ini));
    // With no stage motors defined, the model's motor count is 0.
    EXPECT_EQ(p.c().model.numberOfMotors(), 0);
}

// Some defaults depend on InterfaceType. Each block builds its own Bare from an otherwise empty
// file, so the interface line is the only thing changing the defaults between blocks.
TEST(Settings, InterfaceDependentDefaults)
{
    {
        Bare b("[Hardware]\nInterfaceType=0\n");
        const Settings& s = b.read();
        // With interface 0 the Faraday defaults are 1 s count time, 0.1 minimum counts and a
        // factor of 1, and no pre-acquire command string is set.
        EXPECT_FLOAT_EQ(s.FaradayCountTime, 1.0f);
        EXPECT_FLOAT_EQ(s.MinimumFaradayCounts, 0.1f);
        EXPECT_FLOAT_EQ(s.FaradayCountsToCurrentFactor, 1.0f);
        EXPECT_TRUE(s.Jeol8900PreAcquireString.isEmpty());
    }
    {
        Bare b("[Hardware]\nInterfaceType=1\n");
        const Settings& s = b.read();
        // ierror is checked here because interface 1 brings in hardware checks, and the file must
        // still read cleanly with those checks in force.
        EXPECT_FALSE(b.p.c().ierror);
        // Interface 1 raises the defaults to 5, 1.0 and 100 in place of 1, 0.1 and 1.
        EXPECT_FLOAT_EQ(s.FaradayCountTime, 5.0f);
        EXPECT_FLOAT_EQ(s.MinimumFaradayCounts, 1.0f);
        EXPECT_FLOAT_EQ(s.FaradayCountsToCurrentFactor, 100.0f);
    }
    {
        Bare b("[Hardware]\nInterfaceType=1\nCounterTimerType=1\n");
        // Adding CounterTimerType=1 to interface 1 puts the counts-to-current factor back to 1
        // instead of 100.
        EXPECT_FLOAT_EQ(b.read().FaradayCountsToCurrentFactor, 1.0f);
    }
    {
        Bare b("[Hardware]\nInterfaceType=6\nColumnConditionPresent=1\n");
        // Interface 6 with column conditioning present and no ColumnConditionString gives the
        // default string "hv15".
        EXPECT_EQ(b.read().ColumnConditionString, QStringLiteral("hv15"));
    }
    {
        // Interface 7 needs both Rlogin_IPAddress and Rlogin_Login, or it ends with the
        // RloginAddress or RloginLogin message; here both are given so the defaults can be read.
        Bare b("[Hardware]\nInterfaceType=7\nRlogin_IPAddress=127.0.0.1\nRlogin_Login=probe\n");
        const Settings& s = b.read();
        EXPECT_EQ(s.Jeol8900PreAcquireString, QStringLiteral("eos_cmd pb off"));
        EXPECT_EQ(s.Jeol8900PostAcquireString, QStringLiteral("eos_cmd pb on"));
        // A password that is not given stays an empty QString; no default is filled in for it.
        EXPECT_EQ(s.Rlogin_Password, QString());
    }
    {
        // The remote-login keys are not read for another interface.
        Bare b("[Hardware]\nInterfaceType=0\nRlogin_IPAddress=10.1.1.1\n");
        EXPECT_TRUE(b.read().Rlogin_IPAddress.isEmpty());
        // A remote-login key that belongs to a different interface is skipped without any warning.
        EXPECT_TRUE(b.p.ui().prompts.isEmpty());
    }
}

// Values are read leniently. "20kV" gives 20 because text after the number is ignored, " 12.5e0 "
// gives 12.5 despite the spaces, and a present but empty UserName stays empty. Motors are numbered
// with the spectrometer motors first: 3 tunable spectrometers take 1 to 3, so stage X is 4 and W,
// the fourth stage motor, is 7.
TEST(Settings, ValuesAndDerivedState)
{
    Bare b("[General]\nKiloVolts=20kV\nBeamCurrent= 12.5e0 \nUserName=\nDebugMode=1\n"
           "[Software]\nLogWindowFontName=Some Font\nLogWindowFontSize=14\nLogWindowFontBold=0\n"
           "LogWindowBufferSize=70000\n"
           "[Hardware]\nNumberOfFixedSpecs=1\nNumberOfTunableSpecs=3\nNumberOfStageMotors=4\nJoyStickXPolarity=5\n"
           "RotationMotorIndexNumber=-2\nCounterTimerDeviceName=a,b,c,d,e,f\n"
           "[Faraday]\nFaradayStagePositionsX=\nFaradayStagePositionsY=12.5\n"
           "[Standards]\nSTDPOS7=seven\n");
    const Settings& s = b.read();
    Context& c = b.p.c();
    // Some values here need the reader's lenient parsing, so no error and no prompt at all shows
    // that none of them were treated as out of range.
    EXPECT_FALSE(c.ierror);
    EXPECT_TRUE(b.p.ui().prompts.isEmpty());
    EXPECT_FLOAT_EQ(c.model.column.kilovolts, 20.0f);
    EXPECT_FLOAT_EQ(c.model.column.beamCurrent, 12.5f);
    EXPECT_EQ(s.UserName, QString());  // present and empty: empty, not the default
    EXPECT_TRUE(s.DebugMode);
    // Font name, size and boldness from [Software] are copied into the log window's state, not
    // just kept in Settings.
    EXPECT_EQ(c.log.font.name, QStringLiteral("Some Font"));
    EXPECT_EQ(c.log.font.size, 14);
    EXPECT_FALSE(c.log.font.bold);
    // 70000 is within the buffer-size range that the DefaultUsed table bounds from outside by 999
    // and 10000001.
    EXPECT_EQ(c.log.bufferSize, 70000);
    // Scalers count every spectrometer: 1 fixed + 3 tunable = 4.
    EXPECT_EQ(c.model.numberOfScalers(), 4);
    // Motors count only the movable ones: 3 tunable spectrometers + 4 stage motors = 7; fixed
    // spectrometers add none.
    EXPECT_EQ(c.model.numberOfMotors(), 7);
    EXPECT_EQ(c.model.xMotor, 4);
    EXPECT_EQ(c.model.wMotor, 7);
    // JoyStickXPolarity=5 reads as true: any non-zero value counts as set.
    EXPECT_TRUE(s.JoyStickXPolarity);
    EXPECT_EQ(s.RotationMotorIndexNumber, 4);  // 0 or less is ignored
    // Six comma-separated names are given, but only the first five are kept and "f" is dropped.
    EXPECT_EQ(s.CounterTimerDeviceNames, QStringList({"a", "b", "c", "d", "e"}));
    // An empty Faraday position reads as 0 without a message, unlike the empty stage-map bound
    // that ends start-up.
    EXPECT_FLOAT_EQ(s.FaradayStagePositionsX, 0.0f);
    EXPECT_FLOAT_EQ(s.FaradayStagePositionsY, 12.5f);
    // StdPos always has 99 entries. Keys are numbered from 1, so STDPOS7 fills index 6.
    EXPECT_EQ(s.StdPos.size(), 99);
    EXPECT_EQ(s.StdPos[6], QStringLiteral("seven"));
    // With no UserDataDirectory key, the user-data path is the UserData folder of the program
    // directory. canonicalPath makes the comparison ignore symbolic links and differences in how
    // the path is spelled.
    EXPECT_EQ(QDir(c.paths.userData).canonicalPath(), QDir(b.p.path(QStringLiteral("UserData"))).canonicalPath());
}

// One trailing backslash is removed from UserDataDirectory, and the remaining name is found
// relative to the program directory.
TEST(Settings, UserDataDirectoryLosesOneTrailingSeparator)
{
    Bare b("[Software]\nUserDataDirectory=Data2\\\n");
    // The folder is created after Bare writes the file but before read, because InitINI checks
    // that the directory exists; without it the UserDataDirectory end case would apply.
    QDir(b.p.bench.dir.path()).mkdir(QStringLiteral("Data2"));
    const Settings& s = b.read();
    EXPECT_FALSE(b.p.c().ierror);
    EXPECT_EQ(s.UserDataDirectory, QStringLiteral("Data2"));
    // The resolved path ends in "Data2" with the separator gone, so later paths built from it get
    // only one separator.
    EXPECT_TRUE(b.p.c().paths.userData.endsWith(QStringLiteral("Data2")));
}

// Each stage-map key is split at commas into one entry per picture, and numbers are read
// leniently: "10abc" gives 10. The file lookup is expected to ignore case, since one.wmf is found
// as ONE.WMF and TWO.WMF as two.wmf.
TEST(Settings, StageMapsAreSplitAndChecked)
{
    Bare b("[Standards]\nStageBitMapCount=2\nStageBitMapFile=one.wmf,TWO.WMF\nStageBitMapXmin=0,-10\n"
           "StageBitMapXmax=25.5,10\nStageBitMapYmin=0,-10\nStageBitMapYmax=30,10abc\n");
    // Files are written with the opposite case to the INI names, so a lookup that depended on case
    // would fail with the "was not found" message.
    b.p.write(QStringLiteral("ONE.WMF"), "x");
    b.p.write(QStringLiteral("two.wmf"), "x");
    const Settings& s = b.read();
    EXPECT_FALSE(b.p.c().ierror);
    EXPECT_TRUE(b.p.ui().prompts.isEmpty());
    // File names keep the case written in the INI, not the case of the files found on disk.
    EXPECT_EQ(s.StageBitMapFiles, QStringList({"one.wmf", "TWO.WMF"}));
    EXPECT_EQ(s.StageBitMapXmax, QVector<float>({25.5f, 10.0f}));
    // Each bound list is split in the same order as the file list, so index 1 of every list
    // belongs to TWO.WMF.
    EXPECT_EQ(s.StageBitMapYmax, QVector<float>({30.0f, 10.0f}));
}

// Besides Windows MetaFiles, .svg and .png pictures are accepted as stage maps in any case, where
// StageMapNotWmf shows that .bmp is refused.
TEST(Settings, StageMapsMayAlsoBeSvgOrPngPictures)
{
    Bare b("[Standards]\nStageBitMapCount=3\nStageBitMapFile=one.wmf,holder.svg,PHOTO.PNG\nStageBitMapXmin=0,0,0\n"
           "StageBitMapXmax=1,1,1\nStageBitMapYmin=0,0,0\nStageBitMapYmax=1,1,1\n");
    // The files are written as ONE.WMF and photo.png, again differing in case from the INI names,
    // so the file-exists check is also exercised for the new picture types.
    for (const char* f : {"ONE.WMF", "holder.svg", "photo.png"}) b.p.write(QString::fromLatin1(f), "x");
    const Settings& s = b.read();
    EXPECT_FALSE(b.p.c().ierror);
    EXPECT_TRUE(b.p.ui().prompts.isEmpty());
    EXPECT_EQ(s.StageBitMapFiles, QStringList({"one.wmf", "holder.svg", "PHOTO.PNG"}));
}

}  // namespace

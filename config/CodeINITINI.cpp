/*
 * Loads the settings file into the program's Settings and checks each value as it is read. InitINI
 * finds and loads the file with IniFile and resets c.settings. It then reads the sections in a
 * fixed order: General, Software, Hardware, Image, Faraday, Counting, PHA, Plot, Standards,
 * Serial, then the STDPOS entries of Standards. All reads go through a SettingsReader, whose
 * public section field picks the group for every lookup. A checked read either warns and falls
 * back to its default or reports a fatal message, and STOP_ON_ERROR after most reads leaves
 * InitINI once c.ierror is set, so the remaining settings keep their Settings() values. The
 * interface type read in [Hardware] decides which later keys are required and which defaults
 * apply, and some values are copied on into c.model, c.log and c.paths.
 */
#include "config/CodeINITINI.h"

#include "config/CodeINITDATA.h"
#include "config/CodeMISC.h"
#include "config/IniFile.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <cfloat>
#include <cmath>

namespace {

// Every key, default and message in this file is a plain C string literal turned into a QString
// here as Latin-1.
QString S(const char* t) { return QString::fromLatin1(t); }

// A screen font of exactly this name is installed. Without a window system
// there is nothing to draw with, and the name is taken as it is.
bool fontInstalled(const QString& name)
{
    // A console QCoreApplication, or no application object at all, makes the cast null, so the
    // name is accepted without looking at any font list.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return true;
    // The match is case-sensitive, so "courier new" does not match an installed "Courier New" and
    // the log font keeps its previous name.
    return QFontDatabase::families().contains(name, Qt::CaseSensitive);
}

// The value kinds of the settings file and the two ways a check can end.
class SettingsReader {
public:
    // The reader keeps references to the context and the loaded file, so it must not outlive
    // either; the path is copied so that it can end every message.
    SettingsReader(Context& c, const IniFile& ini, const QString& path) : c_(c), ini_(ini), path_(path) {}
    // Set by InitINI before each group of keys; each lookup and the overflow message use whatever
    // section is current.
    QString section;

    // integer: a missing key (or an empty value) gives the default; text that
    // does not begin with a number gives 0; a value outside 16 bits (32 with
    // wide) is an unexpected failure.
    int integer(const char* key, int def, bool wide = false)
    {
        QString v;
        if (!ini_.find(section, S(key), &v)) return def;
        // The value is cut to 255 characters before it is parsed, so any text past that point is
        // never seen.
        v.truncate(255);
        // A value made only of blanks counts as missing and gives the default without a message.
        if (v.trimmed().isEmpty()) return def;
        const qint64 x = IniFile::parseInteger(v);
        // For example "40000" read without wide is above 32767, so it reports an overflow and
        // returns the default; LogWindowBufferSize is read with wide because its default of 512000
        // needs 32 bits.
        const qint64 lo = wide ? INT32_MIN : -32768, hi = wide ? INT32_MAX : 32767;
        if (x < lo || x > hi) {
            // intDefault and intFatal test c_.ierror right after calling integer and, if it is
            // set, return the default without a range check.
            overflow(key);
            return def;
        }
        return int(x);
    }
    // Any nonzero integer is true, so "2" and "-1" both give true; a missing key gives the default
    // through 1 or 0.
    bool flag(const char* key, bool def) { return integer(key, def ? 1 : 0) != 0; }
    // number: the leading numeric part of the text (at most 254 characters);
    // a missing key converts the default text; a present empty value gives 0.
    // A value too large for a 32-bit float comes back as an infinity of its
    // sign, which every range check finds out of range.
    float number(const char* key, const QString& defText)
    {
        QString v;
        // A missing key runs its default text through the same conversion, so the default is
        // parsed exactly like a value from the file.
        if (!ini_.find(section, S(key), &v)) v = defText;
        v.truncate(254);
        // A present but empty value gives 0 rather than the default, while a value of only blanks
        // still goes to InitVal.
        if (v.isEmpty()) return 0.0f;
        const double d = InitVal(v);
        if (std::isnan(d)) return 0.0f;
        // For example "1e40" is above FLT_MAX (about 3.4e38), so it becomes +infinity; numDefault
        // then finds it above hi, warns and uses the default.
        if (std::fabs(d) > double(FLT_MAX)) return d < 0 ? -HUGE_VALF : HUGE_VALF;
        return float(d);
    }
    // A number without a range of its own: a value too large for a 32-bit float
    // gives the message and the default.
    float numUnranged(const char* key, const QString& defText, const char* msg)
    {
        // Any finite value is kept whatever its size; only the infinities from number() lead to
        // the message.
        const float v = number(key, defText);
        if (std::isfinite(v)) return v;
        warn(msg);
        // The fallback is the default text parsed again, so "0.0" gives 0.
        return float(InitVal(defText));
    }
    // text: at most 254 characters; a present empty value gives an empty text.
    QString text(const char* key, const QString& def)
    {
        QString v;
        if (!ini_.find(section, S(key), &v)) v = def;
        v.truncate(254);
        return v;
    }

    // Checked reads. "default used": message, then the default; "fatal": message
    // and the error flag.
    int intDefault(const char* key, int def, int lo, int hi, const char* msg)
    {
        // InitINI clears ierror at its start and stops as soon as it is set, so a set flag here
        // can only come from this one read.
        int v = integer(key, def);
        if (c_.ierror) return def;
        // The default is returned without being checked against lo and hi, so every caller must
        // pass a default inside its own range.
        if (v < lo || v > hi) {
            warn(msg);
            v = def;
        }
        return v;
    }
    int intFatal(const char* key, int def, int lo, int hi, const char* msg)
    {
        const int v = integer(key, def);
        if (c_.ierror) return def;
        // The value is returned even when out of range; the caller stores it and then leaves at
        // its STOP_ON_ERROR.
        if (v < lo || v > hi) fatal(msg);
        return v;
    }
    float numDefault(const char* key, const QString& defText, float lo, float hi, const char* msg)
    {
        float v = number(key, defText);
        // Both checked number reads return 0 on an earlier error, not the default.
        if (c_.ierror) return 0.0f;
        if (v < lo || v > hi) {
            warn(msg);
            // The fallback is reparsed from the default text, for example "15" for KiloVolts, and
            // not from the rejected value.
            v = float(InitVal(defText));
        }
        return v;
    }
    float numFatal(const char* key, const QString& defText, float lo, float hi, const char* msg)
    {
        const float v = number(key, defText);
        if (c_.ierror) return 0.0f;
        if (v < lo || v > hi) fatal(msg);
        return v;
    }
    QString textMax(const char* key, const QString& def, int maxLen, const char* msg)
    {
        const QString v = text(key, def);
        // The length counts UTF-16 units of the value after text() has cut it to 254.
        if (v.size() > maxLen) fatal(msg);
        return v;
    }
    QString textNotBlank(const char* key, const char* msg)
    {
        const QString v = text(key, QString());
        // A value of only blanks fails the check, but when it passes the value is returned
        // untrimmed.
        if (v.trimmed().isEmpty()) fatal(msg);
        return v;
    }

    // Each message ends in "in ", so the path appended here completes the sentence. A warning only
    // shows a box, and reading goes on with the default.
    void warn(const char* msg) { IOMsgBox(c_, S(msg) + path_, Mb::Exclamation, S("InitINI")); }
    // Fatal messages go through IOWarning; every caller tests c.ierror or returns right after one.
    void fatal(const char* msg) { IOWarning(c_, S("InitINI"), S(msg) + path_); }
    void fatalText(const QString& text) { IOWarning(c_, S("InitINI"), text); }

private:
    void overflow(const char* key)
    {
        // The message names the key, the current section and the file, so an overflowing value can
        // be found by hand.
        IOErrorBox(c_, S("InitINI"), S("Overflow: the value of ") + S(key) + S(" in section [") + section +
                                         S("] of ") + path_ + S(" does not fit its integer type"));
    }
    Context& c_;
    const IniFile& ini_;
    QString path_;
};

}  // namespace

// The do-while(0) lets the macro stand as one statement in an if or else. It needs a Context named
// c in scope and returns from the enclosing void function.
#define STOP_ON_ERROR() \
    do {                \
        if (c.ierror) return; \
    } while (0)

void InitINI(Context& c)
{
    // Clearing the flag first makes each STOP_ON_ERROR react only to errors raised during this
    // run.
    c.ierror = false;
    // The settings file is searched for only when no path is set yet; a path set earlier is used
    // as it is.
    if (c.paths.ini.isEmpty()) c.paths.ini = MiscFindFile(c.paths.programDir, S("MIRANTEX.INI"));
    const QString path = c.paths.ini;
    // A path that is not a regular file is reported through IOWarning, while a file that exists
    // but cannot be loaded goes to IOErrorBox.
    if (!QFileInfo(path).isFile()) {
        IOWarning(c, S("InitINI"), S("Unable to open file ") + path);
        return;
    }
    IniFile ini;
    if (!ini.load(path)) {
        IOErrorBox(c, S("InitINI"), S("Unable to read file ") + path);
        return;
    }
    Settings& s = c.settings;
    Model& m = c.model;
    // Resetting first means that nothing from an earlier load survives, and any key not reached
    // after a stop keeps its Settings() value.
    s = Settings();
    SettingsReader r(c, ini, path);

    // [General]
    r.section = S("General");
    s.KiloVolts = r.numDefault("KiloVolts", S("15"), 1, 100, "Default kilovolts out of range in ");
    STOP_ON_ERROR();
    s.Takeoff = r.numDefault("Takeoff", S("40"), 1, 90, "Default TakeOff out of range in ");
    STOP_ON_ERROR();
    s.BeamCurrent = r.numDefault("BeamCurrent", S("30"), 0.1f, 1000, "Default Beam Current out of range in ");
    STOP_ON_ERROR();
    s.BeamSize = r.numDefault("BeamSize", S("2"), 0, 500, "Default Beam Size out of range in ");
    STOP_ON_ERROR();
    s.Magnification = r.numDefault("Magnification", S("400"), 10, 10000, "Default Magnification out of range in ");
    STOP_ON_ERROR();
    // The column model gets the five values only after each has passed its range check or fallen
    // back to its default.
    m.column.kilovolts = s.KiloVolts;
    m.column.takeoff = s.Takeoff;
    m.column.beamCurrent = s.BeamCurrent;
    m.column.beamSize = s.BeamSize;
    m.column.magnification = s.Magnification;
    s.OxideOrElemental = r.intDefault("OxideOrElemental", 2, 1, 2, "Default OxideOrElemental Mode out of range in ");
    STOP_ON_ERROR();
    s.PeakCenterMethod = r.intDefault("PeakCenterMethod", 1, 0, 2, "Default Peak Center Method out of range in ");
    STOP_ON_ERROR();
    // A missing DebugMode key gives false through the default of 0.
    s.DebugMode = r.flag("DebugMode", false);
    STOP_ON_ERROR();
    s.UserName = r.text("UserName", S("User Name"));
    s.Title = r.text("Title", S("File Title"));
    s.Description = r.text("Description", S("File Description"));
    s.FileViewer = r.text("FileViewer", S("NOTEPAD.EXE"));
    s.CustomLabel1 = r.text("CustomLabel1", S("Department"));
    s.CustomLabel2 = r.text("CustomLabel2", S("Account #"));
    s.CustomLabel3 = r.text("CustomLabel3", S("Group"));
    s.CustomText1 = r.text("CustomText1", QString());
    s.CustomText2 = r.text("CustomText2", QString());
    s.CustomText3 = r.text("CustomText3", QString());
    s.SMTPServerAddress = r.text("SMTPServerAddress", QString());
    s.SMTPAddressFrom = r.text("SMTPAddressFrom", QString());
    s.SMTPAddressTo = r.text("SMTPAddressTo", QString());
    s.UseWavFileAfterAutomationString = r.text("UseWavFileAfterAutomationString", QString());

    // [Software]
    r.section = S("Software");
    s.LogWindowFontName = r.text("LogWindowFontName", S("Courier New"));
    s.LogWindowFontSize = r.intDefault("LogWindowFontSize", 10, 6, 32, "Default LogWindowFontSize out of range in ");
    STOP_ON_ERROR();
    s.LogWindowFontBold = r.flag("LogWindowFontBold", true);
    STOP_ON_ERROR();
    s.AcquirePositionFontSize =
        r.intDefault("AcquirePositionFontSize", 12, 6, 32, "AcquirePositionFontSize out of range in ");
    STOP_ON_ERROR();
    s.AcquireCountFontSize = r.intDefault("AcquireCountFontSize", 12, 6, 32, "AcquireCountFontSize out of range in ");
    STOP_ON_ERROR();
    // The log window font (the window applies it).
    if (fontInstalled(s.LogWindowFontName)) c.log.font.name = s.LogWindowFontName;
    c.log.font.size = s.LogWindowFontSize;
    c.log.font.bold = s.LogWindowFontBold;
    // Unlike RealTimeInterval just after it, an out-of-range log timer interval is fatal instead
    // of falling back to 0.5.
    s.LogWindowInterval = r.numFatal("LogWindowInterval", S("0.5"), 0.1f, 10, "Log Window Timer Interval out of range in ");
    STOP_ON_ERROR();
    s.RealTimeInterval =
        r.numDefault("RealTimeInterval", S("0.2"), 0.1f, 10, "Real Time Timer Interval out of range in ");
    STOP_ON_ERROR();
    s.AutomateConfirmDelay =
        r.numDefault("AutomateConfirmDelay", S("10.0"), 0, 100, "Automate Confirm Delay out of range in ");
    STOP_ON_ERROR();
    s.EnterPositionsRelative = r.flag("EnterPositionsRelative", false);
    STOP_ON_ERROR();
    s.UpdatePeakWaveScanPositions = r.flag("UpdatePeakWaveScanPositions", false);
    STOP_ON_ERROR();
    s.MaxMenuFileArray = r.intDefault("MaxMenuFileArray", 4, 0, 12, "MaxMenuFileArray out of range in ");
    STOP_ON_ERROR();
    s.ExtendedFormat = r.flag("ExtendedFormat", false);
    STOP_ON_ERROR();
    s.MACTypeFlag = r.intDefault("MACTypeFlag", 1, 1, 5, "MAC Type Flag out of range in ");
    STOP_ON_ERROR();
    s.PositionImportExportFileType = r.intDefault("PositionImportExportFileType", 1, 1, 2,
                                                  "Position Import Export File Type out of range in ");
    STOP_ON_ERROR();
    s.DeadtimeCorrectionType =
        r.intDefault("DeadtimeCorrectionType", 1, 1, 2, "Deadtime Correction Type out of range in ");
    STOP_ON_ERROR();
    s.AutoFocusStyle = r.intDefault("AutoFocusStyle", 1, 1, 4, "Auto Focus Style out of range in ");
    STOP_ON_ERROR();
    s.AutoFocusInterval = r.intDefault("AutoFocusInterval", 5, 1, 1000, "Auto Focus Interval out of range in ");
    STOP_ON_ERROR();
    s.BiasChangeDelay = r.numDefault("BiasChangeDelay", S("2.0"), 0, 100, "Bias Change Delay out of range in ");
    STOP_ON_ERROR();
    s.UseEmpiricalPHADefaults = r.flag("UseEmpiricalPHADefaults", false);
    STOP_ON_ERROR();
    s.KilovoltChangeDelay =
        r.numDefault("KilovoltChangeDelay", S("5.0"), 0, 100, "Kilovolt Change Delay out of range in ");
    STOP_ON_ERROR();
    s.BeamCurrentChangeDelay =
        r.numDefault("BeamCurrentChangeDelay", S("5.0"), 0, 100, "Beam Current Change Delay out of range in ");
    STOP_ON_ERROR();
    s.BeamSizeChangeDelay =
        r.numDefault("BeamSizeChangeDelay", S("5.0"), 0, 100, "Beam Size Change Delay out of range in ");
    STOP_ON_ERROR();
    {
        // The buffer size is read wide because values up to 10000000 do not fit 16 bits. A value
        // outside 1000..10000000 warns and becomes 512000, and the result goes to both the
        // settings and the log.
        int v = r.integer("LogWindowBufferSize", 512000, true);
        STOP_ON_ERROR();
        if (v < 1000 || v > 10000000) {
            r.warn("Log Window Buffer Size out of range in ");
            v = 512000;
        }
        s.LogWindowBufferSize = v;
        c.log.bufferSize = v;
    }
    s.CommandPacingInterval =
        r.intDefault("CommandPacingInterval", 0, 0, 100, "Command Pacing Interval out of range in ");
    STOP_ON_ERROR();
    s.PeakOnAssignedStandards = r.flag("PeakOnAssignedStandards", false);
    STOP_ON_ERROR();
    s.PrintAnalyzedAndSpecifiedOnSameLine = r.flag("PrintAnalyzedAndSpecifiedOnSameLine", false);
    STOP_ON_ERROR();
    s.NoMotorPositionLimitsChecking = r.flag("NoMotorPositionLimitsChecking", false);
    STOP_ON_ERROR();
    {
        // The default folder is whatever MiscFindFile gives for "UserData" in the program
        // directory.
        const QString def = MiscFindFile(c.paths.programDir, S("UserData"));
        QString dir = r.text("UserDataDirectory", def);
        // A present but blank value falls back to that default.
        if (dir.trimmed().isEmpty()) dir = def;
        // One trailing backslash is dropped, or one trailing slash unless the whole value is "/".
        // For example "UserData\" becomes "UserData".
        if (dir.endsWith(QLatin1Char('\\')) || (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))) dir.chop(1);
        // A relative folder is resolved against the program directory, and QDir::filePath leaves
        // an absolute one unchanged.
        if (!QFileInfo(QDir(c.paths.programDir).filePath(dir)).isDir()) {
            // The message is followed by a direct return and not by STOP_ON_ERROR.
            r.fatalText(S("User Data Directory ") + dir + S(" is invalid in ") + path);
            return;
        }
        s.UserDataDirectory = dir;
        // The setting keeps the text as written, while c.paths.userData gets the resolved path.
        c.paths.userData = QDir(c.paths.programDir).filePath(dir);
    }
    s.ExtendedMenu = r.flag("ExtendedMenu", false);
    STOP_ON_ERROR();
    s.AutoAnalyze = r.flag("AutoAnalyze", false);
    STOP_ON_ERROR();
    s.StatusAlwaysOnTop = r.flag("StatusAlwaysOnTop", false);
    STOP_ON_ERROR();
    s.FaradayAlwaysOnTop = r.flag("FaradayAlwaysOnTop", false);
    STOP_ON_ERROR();
    s.ColumnConditionChangeDelay =
        r.numDefault("ColumnConditionChangeDelay", S("10.0"), 0, 100, "Column Condition Change Delay out of range in ");
    STOP_ON_ERROR();
    s.SurferOutputVersionNumber =
        r.intDefault("SurferOutputVersionNumber", 6, 6, 7, "Surfer Output Version Number out of range in ");
    STOP_ON_ERROR();
    s.SelPrintStartDoc = r.flag("SelPrintStartDoc", true);
    STOP_ON_ERROR();
    s.UseMultiplePeakCalibrationOffset = r.flag("UseMultiplePeakCalibrationOffset", false);
    STOP_ON_ERROR();
    s.ControlSocket = r.flag("ControlSocket", true);
    STOP_ON_ERROR();

    // [Hardware]
    r.section = S("Hardware");
    // Out of range here is fatal because the interface type later decides which keys are required
    // and which defaults apply.
    s.InterfaceType = r.intFatal("InterfaceType", 0, 0, 8, "Interface Type out of range in ");
    STOP_ON_ERROR();
    m.interfaceType = s.InterfaceType;
    // The interface type is kept in it because later checks depend on it: 1 for the PHA device
    // keys and Faraday defaults, 2 for the WDS socket, 4 for serial handshaking, 6 for the SX50
    // ranges and 7 for Rlogin.
    const int it = s.InterfaceType;
    s.NumberOfFixedSpecs = r.intFatal("NumberOfFixedSpecs", 0, 0, MAXSPEC, "Number Of Fixed Spectrometers out of range in ");
    STOP_ON_ERROR();
    m.numberOfFixedSpecs = s.NumberOfFixedSpecs;
    s.NumberOfTunableSpecs =
        r.intFatal("NumberOfTunableSpecs", 0, 0, 6, "Number Of Tunable Spectrometers out of range in ");
    STOP_ON_ERROR();
    m.numberOfTunableSpecs = s.NumberOfTunableSpecs;
    s.NumberOfStageMotors = r.intFatal("NumberOfStageMotors", 0, 0, 4, "Number Of Stage Motors out of range in ");
    STOP_ON_ERROR();
    // One stage motor is rejected although it lies inside 0..4, so the accepted counts are 0, 2, 3
    // and 4.
    if (s.NumberOfStageMotors == 1) {
        r.fatal("Number Of Stage Motors out of range in ");
        return;
    }
    m.numberOfStageMotors = s.NumberOfStageMotors;
    // The checks below ask the model, so the counts must be stored in m and the motor numbers set
    // before they run.
    m.setStageMotorNumbers();
    // Having no spectrometers or no stage motors only writes a warning to the log and does not
    // stop the read.
    if (m.numberOfScalers() < 1) IOWriteLog(c, S("Warning- No spectrometers defined in ") + path);
    if (m.numberOfStageMotors < 1) IOWriteLog(c, S("Warning- No stage motors defined in ") + path);
    // Each count passed its own check above, but the total the model reports may still exceed
    // MAXSPEC, and that is fatal.
    if (m.numberOfScalers() > MAXSPEC) {
        r.fatal("Too many total spectrometers defined in ");
        return;
    }
    s.JoyStickPresent = r.flag("JoyStickPresent", false);
    STOP_ON_ERROR();
    s.JoyStickType = r.intDefault("JoyStickType", 0, 0, 1, "Joystick Type out of range in ");
    STOP_ON_ERROR();
    s.JoyStickXDeadBand = r.intDefault("JoyStickXDeadBand", 2000, 1, 32000, "Joystick X Axis Dead Band out of range in ");
    STOP_ON_ERROR();
    s.JoyStickYDeadBand = r.intDefault("JoyStickYDeadBand", 2000, 1, 32000, "Joystick Y Axis Dead Band out of range in ");
    STOP_ON_ERROR();
    s.JoyStickZDeadBand = r.intDefault("JoyStickZDeadBand", 2000, 1, 32000, "Joystick Z Axis Dead Band out of range in ");
    STOP_ON_ERROR();
    s.JoyStickXPolarity = r.flag("JoyStickXPolarity", false);
    STOP_ON_ERROR();
    s.JoyStickYPolarity = r.flag("JoyStickYPolarity", false);
    STOP_ON_ERROR();
    s.JoyStickZPolarity = r.flag("JoyStickZPolarity", false);
    STOP_ON_ERROR();
    s.JoyStickXBufferSize =
        r.intDefault("JoyStickXBufferSize", 1000, 1, 32000, "Joystick X Axis Buffer Size out of range in ");
    STOP_ON_ERROR();
    s.JoyStickYBufferSize =
        r.intDefault("JoyStickYBufferSize", 1000, 1, 32000, "Joystick Y Axis Buffer Size out of range in ");
    STOP_ON_ERROR();
    s.JoyStickZBufferSize =
        r.intDefault("JoyStickZBufferSize", 100, 1, 32000, "Joystick Z Axis Buffer Size out of range in ");
    STOP_ON_ERROR();
    {
        const int v = r.integer("RotationMotorIndexNumber", 4);
        STOP_ON_ERROR();
        if (v > 0) s.RotationMotorIndexNumber = v;  // 0 or less is ignored
    }
    s.RotationMotorDirectionType =
        r.intDefault("RotationMotorDirectionType", 0, 0, 1, "Rotation Motor Direction Type out of range in ");
    STOP_ON_ERROR();
    s.SpecBacklashFlag = r.flag("SpecBacklashFlag", false);
    STOP_ON_ERROR();
    s.StageBacklashFlag = r.flag("StageBacklashFlag", false);
    STOP_ON_ERROR();
    s.SpecBacklashType = r.intDefault("SpecBacklashType", 1, 1, 2, "Spectrometer Backlash Type out of range in ");
    STOP_ON_ERROR();
    s.StageBacklashType = r.intDefault("StageBacklashType", 1, 1, 2, "Stage Backlash Type out of range in ");
    STOP_ON_ERROR();
    s.FilamentStandbyPresent = r.flag("FilamentStandbyPresent", false);
    STOP_ON_ERROR();
    s.FilamentStandbyType = r.intDefault("FilamentStandbyType", 0, 0, 1, "Filament Standby Type is out of range in ");
    STOP_ON_ERROR();
    s.EDSInterfacePresent = r.flag("EDSInterfacePresent", false);
    STOP_ON_ERROR();
    s.EDSInterfaceType = r.intDefault("EDSInterfaceType", 0, 0, 4, "EDS Interface Type is out of range in ");
    STOP_ON_ERROR();
    s.EDSThinWindowPresent = r.flag("EDSThinWindowPresent", false);
    STOP_ON_ERROR();
    // The EDS address and port are required only for EDS interface type 2; otherwise they keep
    // their Settings() values.
    if (s.EDSInterfaceType == 2) {
        s.EDS_IPAddress = r.textNotBlank("EDS_IPAddress", "EDS IP address (TCP/IP interface) is blank in ");
        STOP_ON_ERROR();
        s.EDS_ServicePort = r.textNotBlank("EDS_ServicePort", "EDS IP service port (TCP/IP interface) is blank in ");
        STOP_ON_ERROR();
    }
    // The WDS socket keys are read only for interface type 2, and both must be present and not
    // blank.
    if (it == 2) {
        s.WDS_IPAddress = r.textNotBlank("WDS_IPAddress", "WDS IP address (TCP/IP interface) is blank in ");
        STOP_ON_ERROR();
        s.WDS_ServicePort = r.textNotBlank("WDS_ServicePort", "WDS IP service port (TCP/IP interface) is blank in ");
        STOP_ON_ERROR();
        // Every wait on the socket (connecting, sending, an answer) ends after this many seconds.
        s.WDS_Timeout = r.numDefault("WDS_Timeout", S("5"), 0.1f, 3600.0f, "WDS Timeout is out of range in ");
        STOP_ON_ERROR();
    }
    // The Rlogin address and login are required for interface type 7, the password may be blank,
    // and a reply timeout of 0 is accepted.
    if (it == 7) {
        s.Rlogin_IPAddress = r.textNotBlank("Rlogin_IPAddress", "Rlogin IP address (Rlogin interface) is blank in ");
        STOP_ON_ERROR();
        s.Rlogin_Login = r.textNotBlank("Rlogin_Login", "Rlogin IP Login (Rlogin interface) is blank in ");
        STOP_ON_ERROR();
        s.Rlogin_Password = r.text("Rlogin_Password", QString());
        s.Rlogin_ReplyTimeout = r.numDefault("Rlogin_ReplyTimeout", S("0"), 0.0f, 6000.0f,
                                             "Rlogin Reply Timeout is out of range in ");
        STOP_ON_ERROR();
    }
    s.OperatingVoltagePresent = r.flag("OperatingVoltagePresent", false);
    STOP_ON_ERROR();
    s.OperatingVoltageType = r.intDefault("OperatingVoltageType", 0, 0, 1, "Operating Voltage Type is out of range in ");
    STOP_ON_ERROR();
    s.OperatingVoltageTolerance = r.numDefault("OperatingVoltageTolerance", S("0.002"), 0.0001f, 0.1f,
                                               "Operating Voltage Tolerance out of range in ");
    STOP_ON_ERROR();
    s.BeamCurrentPresent = r.flag("BeamCurrentPresent", false);
    STOP_ON_ERROR();
    s.BeamCurrentType = r.intDefault("BeamCurrentType", 0, 0, 1, "Beam Current Type is out of range in ");
    STOP_ON_ERROR();
    s.BeamCurrentTolerance =
        r.numDefault("BeamCurrentTolerance", S("0.02"), 0.0001f, 0.1f, "Beam Current Tolerance out of range in ");
    STOP_ON_ERROR();
    s.BeamSizePresent = r.flag("BeamSizePresent", false);
    STOP_ON_ERROR();
    s.BeamSizeType = r.intDefault("BeamSizeType", 0, 0, 1, "Beam Size Type is out of range in ");
    STOP_ON_ERROR();
    s.MagnificationPresent = r.flag("MagnificationPresent", false);
    STOP_ON_ERROR();
    s.MagnificationType = r.intDefault("MagnificationType", 0, 0, 1, "Magnification Type is out of range in ");
    STOP_ON_ERROR();
    s.AutoFocusPresent = r.flag("AutoFocusPresent", false);
    STOP_ON_ERROR();
    s.AutoFocusType = r.intDefault("AutoFocusType", 0, 0, 1, "AutoFocus Type is out of range in ");
    STOP_ON_ERROR();
    s.ROMPeakingPresent = r.flag("ROMPeakingPresent", false);
    STOP_ON_ERROR();
    // This check needs ROMPeakingPresent, so it has to come after that flag is read, even though
    // PeakCenterMethod belongs to [General].
    if (s.PeakCenterMethod == 2 && !s.ROMPeakingPresent) {
        r.warn("ROM Peaking was specified as the default peak center method, however ROM Peaking is not available in ");
        s.PeakCenterMethod = 1;
    }
    s.ROMPeakingType = r.intDefault("ROMPeakingType", 0, 0, 1, "ROM Peaking Type is out of range in ");
    STOP_ON_ERROR();
    // The counter-timer type is fatal outside -1..1. It is read before [Faraday] because it
    // chooses the default of FaradayCountsToCurrentFactor.
    s.CounterTimerType = r.intFatal("CounterTimerType", 0, -1, 1, "Counter-Timer Type is out of range in ");
    STOP_ON_ERROR();
    s.CounterTimerDeviceName = r.text("CounterTimerDeviceName", S("IOMapper0"));
    // The default name applies only when the key is missing; a present empty value is fatal.
    if (s.CounterTimerDeviceName.isEmpty() || s.CounterTimerDeviceName.size() > 128) {
        r.fatal("Counter-Timer device name is empty or too long in ");
        return;
    }
    // The name is split at commas into five entries. For example "IOMapper0,IOMapper7" gives those
    // two names followed by three empty entries.
    InitParseStringToString(c, s.CounterTimerDeviceName, 5, s.CounterTimerDeviceNames);
    STOP_ON_ERROR();
    s.CounterTimerbeamChannel =
        r.intFatal("CounterTimerbeamChannel", 1, 0, 1, "Counter-Timer Beam Channel is out of range in ");
    STOP_ON_ERROR();
    // The shared libraries of the HX boards' drivers (or "simulated").
    s.MotionControllerLibrary = r.text("MotionControllerLibrary", QString()).trimmed();
    s.CounterTimerLibrary = r.text("CounterTimerLibrary", QString()).trimmed();
    s.PHALibrary = r.text("PHALibrary", QString()).trimmed();
    s.ReadOnlySpecPositions = r.flag("ReadOnlySpecPositions", false);
    STOP_ON_ERROR();
    s.ReadOnlyStagePositions = r.flag("ReadOnlyStagePositions", false);
    STOP_ON_ERROR();
    s.WriteOnlyPHAHardware = r.flag("WriteOnlyPHAHardware", true);
    STOP_ON_ERROR();
    s.StageMotorsAlwaysOn = r.flag("StageMotorsAlwaysOn", false);
    STOP_ON_ERROR();
    // The SX50 board type is read for every interface but is range-checked only for interface type
    // 6; other interfaces keep whatever integer was read.
    s.SX50InterfaceBoardType = r.integer("SX50InterfaceBoardType", 1);
    STOP_ON_ERROR();
    if (it == 6 && (s.SX50InterfaceBoardType < 0 || s.SX50InterfaceBoardType > 2)) {
        r.fatal("SX50 Interface Board Type is out of range in ");
        return;
    }
    s.SX50SEMDeviceName = r.textMax("SX50SEMDeviceName", S("IOMapper5"), 128, "SX50 SEM device name is too long in ");
    STOP_ON_ERROR();
    s.SX50WDSDeviceName = r.textMax("SX50WDSDeviceName", S("IOMapper6"), 128, "SX50 WDS device name is too long in ");
    STOP_ON_ERROR();
    s.SX50PreAcquireString =
        r.textMax("SX50PreAcquireString", QString(), 256, "SX50 Pre Acquire String is too long in ");
    STOP_ON_ERROR();
    s.SX50PostAcquireString =
        r.textMax("SX50PostAcquireString", QString(), 256, "SX50 Post Acquire String is too long in ");
    STOP_ON_ERROR();
    // The pacing is likewise read always but limited to 1..50 only for interface type 6.
    s.SX50nPacing = r.integer("SX50nPacing", 2);
    STOP_ON_ERROR();
    if (it == 6 && (s.SX50nPacing < 1 || s.SX50nPacing > 50)) {
        r.fatal("SX50 nPacing is out of range in ");
        return;
    }
    s.SX50UseTripleRedundancyMotor = r.flag("SX50UseTripleRedundancyMotor", false);
    STOP_ON_ERROR();
    s.SX50UseTripleRedundancyCounter = r.flag("SX50UseTripleRedundancyCounter", false);
    STOP_ON_ERROR();
    s.SX50UseDriverLocking = r.flag("SX50UseDriverLocking", false);
    STOP_ON_ERROR();
    s.SX50DriverLibrary = r.textMax("SX50DriverLibrary", QString(), 1024, "SX50 Driver Library is too long in ");
    STOP_ON_ERROR();
    s.ColumnConditionPresent = r.flag("ColumnConditionPresent", false);
    STOP_ON_ERROR();
    // The column condition keys are read only when the condition is present, and the string's
    // default is "hv15" only for interface type 6.
    if (s.ColumnConditionPresent) {
        s.ColumnConditionType = r.intFatal("ColumnConditionType", 0, 0, 1, "Column Condition Type out of range in ");
        STOP_ON_ERROR();
        s.ColumnConditionMethod =
            r.intFatal("ColumnConditionMethod", 0, 0, 1, "Column Condition Method out of range in ");
        STOP_ON_ERROR();
        s.ColumnConditionString = r.textMax("ColumnConditionString", it == 6 ? S("hv15") : QString(), 64,
                                            "Column Condition String is too long in ");
        STOP_ON_ERROR();
    }
    s.ScanRotationPresent = r.flag("ScanRotationPresent", false);
    STOP_ON_ERROR();
    s.ScanRotation = r.numDefault("ScanRotation", S("0.0"), 0, 360, "Scan Rotation out of range in ");
    STOP_ON_ERROR();
    s.DetectorSlitSizePresent = r.flag("DetectorSlitSizePresent", false);
    STOP_ON_ERROR();
    // Each of these optional devices reads its type only when present, and 0 is the only accepted
    // type.
    if (s.DetectorSlitSizePresent) {
        s.DetectorSlitSizeType = r.intFatal("DetectorSlitSizeType", 0, 0, 0, "Detector Slit Size Type out of range in ");
        STOP_ON_ERROR();
    }
    s.DetectorSlitPositionPresent = r.flag("DetectorSlitPositionPresent", false);
    STOP_ON_ERROR();
    if (s.DetectorSlitPositionPresent) {
        s.DetectorSlitPositionType =
            r.intFatal("DetectorSlitPositionType", 0, 0, 0, "Detector Slit Position Type out of range in ");
        STOP_ON_ERROR();
    }
    s.DetectorModePresent = r.flag("DetectorModePresent", false);
    STOP_ON_ERROR();
    if (s.DetectorModePresent) {
        s.DetectorModeType = r.intFatal("DetectorModeType", 0, 0, 0, "Detector Mode Type out of range in ");
        STOP_ON_ERROR();
    }
    s.EdaxStagePresent = r.flag("EdaxStagePresent", false);
    STOP_ON_ERROR();
    if (s.EdaxStagePresent) {
        s.EdaxStageType = r.intFatal("EdaxStageType", 0, 0, 0, "Edax Stage Type out of range in ");
        STOP_ON_ERROR();
    }
    s.ElionixDriverLibrary =
        r.textMax("ElionixDriverLibrary", QString(), 1024, "Elionix Driver Library is too long in ");
    STOP_ON_ERROR();
    s.EdaxStageDriverLibrary =
        r.textMax("EdaxStageDriverLibrary", QString(), 1024, "Edax Stage Driver Library is too long in ");
    STOP_ON_ERROR();
    s.TiltRotationPresent = r.flag("TiltRotationPresent", false);
    STOP_ON_ERROR();
    if (s.TiltRotationPresent) {
        s.TiltRotationType = r.intFatal("TiltRotationType", 0, 0, 0, "Tilt Rotation Type out of range in ");
        STOP_ON_ERROR();
    }
    s.MoveAllStageMotorsHardwarePresent = r.flag("MoveAllStageMotorsHardwarePresent", false);
    STOP_ON_ERROR();
    // Both JEOL strings default to commands only for interface type 7 and to empty text otherwise;
    // each may be at most 64 characters.
    s.Jeol8900PreAcquireString = r.textMax("Jeol8900PreAcquireString", it == 7 ? S("eos_cmd pb off") : QString(), 64,
                                           "Jeol 8900 Pre Acquire String is too long in ");
    STOP_ON_ERROR();
    s.Jeol8900PostAcquireString = r.textMax("Jeol8900PostAcquireString", it == 7 ? S("eos_cmd pb on") : QString(),
                                            64, "Jeol 8900 Post Acquire String is too long in ");
    STOP_ON_ERROR();

    // [Image]
    r.section = S("Image");
    s.ImageInterfacePresent = r.flag("ImageInterfacePresent", false);
    STOP_ON_ERROR();
    s.ImageInterfaceType = r.intDefault("ImageInterfaceType", 0, 0, 3, "Image Interface Type is out of range in ");
    STOP_ON_ERROR();
    s.ImageInterfaceNameChan1 = r.textMax("ImageInterfaceNameChan1", S("Not Assigned"), 64,
                                          "Image Interface Name Chan1 string is too long in ");
    STOP_ON_ERROR();
    s.ImageInterfaceNameChan2 = r.textMax("ImageInterfaceNameChan2", S("Not Assigned"), 64,
                                          "Image Interface Name Chan2 string is too long in ");
    STOP_ON_ERROR();
    s.ImageInterfacePolarityChan1 = r.flag("ImageInterfacePolarityChan1", false);
    STOP_ON_ERROR();
    s.ImageInterfacePolarityChan2 = r.flag("ImageInterfacePolarityChan2", false);
    STOP_ON_ERROR();
    s.ImageInterfaceImageIxIy =
        r.numDefault("ImageInterfaceImageIxIy", S("1.0"), 0.5f, 10, "Image Interface Image Ix/Iy out of range in ");
    STOP_ON_ERROR();
    s.ImageInterfaceCalKeV =
        r.numDefault("ImageInterfaceCalKeV", S("15.0"), 5, 50, "Image Interface Cal KeV out of range in ");
    STOP_ON_ERROR();
    s.ImageInterfaceCalMag =
        r.numDefault("ImageInterfaceCalMag", S("400.0"), 10, 10000, "Image Interface Cal Mag out of range in ");
    STOP_ON_ERROR();
    s.ImageInterfaceCalXMicrons = r.numDefault("ImageInterfaceCalXMicrons", S("300.0"), 10, 10000,
                                               "Image Interface Cal X Microns out of range in ");
    STOP_ON_ERROR();
    s.ImageInterfaceCalYMicrons = r.numDefault("ImageInterfaceCalYMicrons", S("200.0"), 10, 10000,
                                               "Image Interface Cal Y Microns out of range in ");
    STOP_ON_ERROR();
    s.ImageInterfaceADRange = r.text("ImageInterfaceADRange", S("bipolar5"));
    {
        // The range is compared trimmed and case-insensitive, so " Bipolar5 " passes, but the
        // setting keeps the text as written.
        const QString v = s.ImageInterfaceADRange.trimmed().toLower();
        if (v != QLatin1String("unipolar5") && v != QLatin1String("bipolar5")) {
            r.fatal("Image Interface A/D Range String is not unipolar5 or bipolar5 in ");
            return;
        }
    }
    s.ImageInterfaceBaseAddress =
        r.intDefault("ImageInterfaceBaseAddress", 576, 512, 1024, "Image Interface Base Address is out of range in ");
    STOP_ON_ERROR();
    // One loop reads both gains. The conditional expression below picks which setting receives the
    // value, and any value other than 1, 2, 4 or 8 warns and becomes 1.
    for (int g = 1; g <= 2; ++g) {
        const char* key = g == 1 ? "ImageInterfaceProgrammableGain1" : "ImageInterfaceProgrammableGain2";
        int v = r.integer(key, 1);
        STOP_ON_ERROR();
        if (v != 1 && v != 2 && v != 4 && v != 8) {
            r.warn(g == 1 ? "Image Interface Programmable Gain1 is out of range in "
                          : "Image Interface Programmable Gain2 is out of range in ");
            v = 1;
        }
        (g == 1 ? s.ImageInterfaceProgrammableGain1 : s.ImageInterfaceProgrammableGain2) = v;
    }
    s.ImageInterfaceControlLogic = r.flag("ImageInterfaceControlLogic", false);
    STOP_ON_ERROR();
    s.ImageInterfaceBeamXPolarity = r.flag("ImageInterfaceBeamXPolarity", false);
    STOP_ON_ERROR();
    s.ImageInterfaceBeamYPolarity = r.flag("ImageInterfaceBeamYPolarity", false);
    STOP_ON_ERROR();
    s.ImageInterfaceStageXPolarity = r.flag("ImageInterfaceStageXPolarity", false);
    STOP_ON_ERROR();
    s.ImageInterfaceStageYPolarity = r.flag("ImageInterfaceStageYPolarity", false);
    STOP_ON_ERROR();

    // [Faraday]
    r.section = S("Faraday");
    s.FaradayCupPresent = r.flag("FaradayCupPresent", false);
    STOP_ON_ERROR();
    s.FaradayCupType = r.intDefault("FaradayCupType", 0, 0, 1, "Faraday Cup Type is out of range in ");
    STOP_ON_ERROR();
    // The count time defaults to 5.0 for interface type 1 and to 1 otherwise, and both defaults
    // lie within 0.1..1000.
    s.FaradayCountTime = r.numDefault("FaradayCountTime", it == 1 ? S("5.0") : S("1"), 0.1f, 1000,
                                      "Faraday Count Time out of range in ");
    STOP_ON_ERROR();
    s.FaradayWaitInTime = r.numDefault("FaradayWaitInTime", S("0.5"), 0, 100, "Faraday Wait In Time out of range in ");
    STOP_ON_ERROR();
    s.FaradayWaitOutTime =
        r.numDefault("FaradayWaitOutTime", S("0.5"), 0, 100, "Faraday Wait Out Time out of range in ");
    STOP_ON_ERROR();
    s.DefaultBlankBeamFlag = r.flag("DefaultBlankBeamFlag", true);
    STOP_ON_ERROR();
    s.AbsorbedCurrentPresent = r.flag("AbsorbedCurrentPresent", false);
    STOP_ON_ERROR();
    s.AbsorbedCurrentType = r.intDefault("AbsorbedCurrentType", 0, 0, 1, "Absorbed Current Type is out of range in ");
    STOP_ON_ERROR();
    s.MinimumFaradayCounts = r.numDefault("MinimumFaradayCounts", it == 1 ? S("1.0") : S("0.1"), 0.001f, 1000,
                                          "Minimum Faraday Counts out of range in ");
    STOP_ON_ERROR();
    // The factor defaults to 100 only when interface type 1 is used with counter-timer type 0
    // (both read in [Hardware]), and to 1 otherwise.
    s.FaradayCountsToCurrentFactor =
        r.numDefault("FaradayCountsToCurrentFactor", it == 1 && s.CounterTimerType == 0 ? S("100.0") : S("1.0"), 1,
                     100000, "Faraday Counts To Current Factor out of range in ");
    STOP_ON_ERROR();
    s.FaradayBeamCurrentSafeThreshold = r.numDefault("FaradayBeamCurrentSafeThreshold", S("500.0"), 1, 10000,
                                                     "Faraday Beam Current Safe Threshold out of range in ");
    STOP_ON_ERROR();
    s.FaradayStagePresent = r.flag("FaradayStagePresent", false);
    STOP_ON_ERROR();
    // X, Y, Z and W get no range here because InitFaradayStageCheck later compares them with the
    // stage motor limits, while T and R have fixed ranges below.
    s.FaradayStagePositionsX =
        r.numUnranged("FaradayStagePositionsX", S("0.0"), "Faraday Cup X Stage Position out of range in ");
    STOP_ON_ERROR();
    s.FaradayStagePositionsY =
        r.numUnranged("FaradayStagePositionsY", S("0.0"), "Faraday Cup X Stage Position out of range in ");
    STOP_ON_ERROR();
    s.FaradayStagePositionsZ =
        r.numUnranged("FaradayStagePositionsZ", S("0.0"), "Faraday Cup X Stage Position out of range in ");
    STOP_ON_ERROR();
    s.FaradayStagePositionsW =
        r.numUnranged("FaradayStagePositionsW", S("0.0"), "Faraday Cup X Stage Position out of range in ");
    STOP_ON_ERROR();
    s.FaradayStagePositionsT = r.numFatal("FaradayStagePositionsT", S("0.0"), 0, 90,
                                          "Faraday Cup T (tilt) Stage Position out of range in ");
    STOP_ON_ERROR();
    s.FaradayStagePositionsR = r.numFatal("FaradayStagePositionsR", S("0.0"), 0, 360,
                                          "Faraday Cup R (rotation) Stage Position out of range in ");
    STOP_ON_ERROR();

    // [Counting]
    r.section = S("Counting");
    s.OnPeakCountTime =
        r.numDefault("OnPeakCountTime", S("10.0"), 0.01f, 1000, "Default On Peak Count Time out of range in ");
    STOP_ON_ERROR();
    s.OffPeakCountTime =
        r.numDefault("OffPeakCountTime", S("5.0"), 0.01f, 1000, "Default Off Peak Count Time out of range in ");
    STOP_ON_ERROR();
    s.PeakingCountTime =
        r.numDefault("PeakingCountTime", S("8.0"), 0.01f, 1000, "Default Peaking Count Time out of range in ");
    STOP_ON_ERROR();
    s.WavescanCountTime =
        r.numDefault("WavescanCountTime", S("6.0"), 0.01f, 1000, "Default Wavescan Count Time out of range in ");
    STOP_ON_ERROR();
    s.QuickscanCountTime =
        r.numDefault("QuickscanCountTime", S("0.5"), 0.01f, 1000, "Default Quickscan Count Time out of range in ");
    STOP_ON_ERROR();

    // [PHA]: four boards, each with a presence flag, a type, and (HX interface
    // only) a device name, a number of boards and a number of channels.
    r.section = S("PHA");
    // The table points into s, so one loop fills all four boards; keys are built from prefix and
    // suffix, for example "PHAGainBias" and "Type" give "PHAGainBiasType".
    struct Board {
        const char* prefix;
        const char* label;
        bool* present;
        int* type;
        QString* device;
        const char* deviceDefault;
        int* boards;
        int* channels;
    };
    const Board boards[4] = {
        {"PHAHardware", "PHA Hardware", &s.PHAHardwarePresent, &s.PHAHardwareType, &s.PHAHardwareDeviceName,
         "IOMapper1", &s.PHAHardwareNumberofBoards, &s.PHAHardwareNumberofChannels},
        {"PHAGainBias", "PHA Gain/Bias", &s.PHAGainBiasPresent, &s.PHAGainBiasType, &s.PHAGainBiasDeviceName,
         "IOMapper2", &s.PHAGainBiasNumberofBoards, &s.PHAGainBiasNumberofChannels},
        {"PHAInteDiff", "PHA InteDiff", &s.PHAInteDiffPresent, &s.PHAInteDiffType, &s.PHAInteDiffDeviceName,
         "IOMapper3", &s.PHAInteDiffNumberofBoards, &s.PHAInteDiffNumberofChannels},
        {"PHADeadtime", "PHA Deadtime", &s.PHADeadtimePresent, &s.PHADeadtimeType, &s.PHADeadtimeDeviceName,
         "IOMapper4", &s.PHADeadtimeNumberofBoards, &s.PHADeadtimeNumberofChannels},
    };
    for (const Board& b : boards) {
        // The QByteArray sums live until the end of each full expression, so the pointers from
        // constData stay valid for the whole call.
        const QByteArray p(b.prefix), l(b.label);
        *b.present = r.flag((p + "Present").constData(), false);
        STOP_ON_ERROR();
        *b.type = r.intDefault((p + "Type").constData(), 0, 0, 1, (l + " Type is out of range in ").constData());
        STOP_ON_ERROR();
        // The device name, board count and channel count are read only for interface type 1. The
        // count checks apply only to boards marked present; an absent board keeps whatever numbers
        // were read.
        if (it == 1) {
            *b.device = r.textMax((p + "DeviceName").constData(), S(b.deviceDefault), 128,
                                  (l + " device name is too long in ").constData());
            STOP_ON_ERROR();
            *b.boards = r.integer((p + "NumberofBoards").constData(), 0);
            STOP_ON_ERROR();
            if (*b.present && (*b.boards < 1 || *b.boards > 8)) {
                r.fatal((l + " Number of Boards is out of range in ").constData());
                return;
            }
            *b.channels = r.integer((p + "NumberofChannels").constData(), 0);
            STOP_ON_ERROR();
            if (*b.present && *b.channels != 8 && *b.channels != 16) {
                r.fatal((l + " Number of Channels is out of range (must be 8 or 16) in ").constData());
                return;
            }
        }
    }
    s.PHACountTime = r.numDefault("PHACountTime", S("0.5"), 0.1f, 1000, "Default PHA Count Time out of range in ");
    STOP_ON_ERROR();
    // The PHA intervals are an integer from 5 to 500, with 20 as the default.
    s.PHAIntervals =
        r.intDefault("PHAIntervals", 20, 5, 500, "PHA Intervals is out of range (must be between 5 and 500) in ");
    STOP_ON_ERROR();

    // [Plot]
    r.section = S("Plot");
    s.MinimumKLMDisplay =
        r.numDefault("MinimumKLMDisplay", S("0.5"), 0.01f, 10, "Default Minimum KLM Display is out of range in ");
    STOP_ON_ERROR();
    s.GraphType = r.intDefault("GraphType", 1, 0, 3, "Default Graph Type is out of range in ");
    STOP_ON_ERROR();

    // [Standards]
    r.section = S("Standards");
    s.IncrementXForAdditionalPoints = r.intDefault("IncrementXForAdditionalPoints", 0, 0, 100,
                                                   "Increment X For Additional Points is out of range in ");
    STOP_ON_ERROR();
    s.IncrementYForReStandardizations = r.intDefault("IncrementYForReStandardizations", 0, 0, 100,
                                                     "Increment Y For Re-Standardizations is out of range in ");
    STOP_ON_ERROR();
    s.StandardPointsToAcquire =
        r.intDefault("StandardPointsToAcquire", 5, 0, 50, "Standard Points To Acquire is out of range in ");
    STOP_ON_ERROR();
    s.StageBitMapCount = r.intDefault("StageBitMapCount", 0, 0, 12, "Stage Bit Map Count is out of range in ");
    STOP_ON_ERROR();
    s.StageBitMapFile = r.text("StageBitMapFile", QString());
    // The bitmap entries are read only when the count is above zero, and the count n is at most 12
    // from the check above.
    if (s.StageBitMapCount > 0) {
        const int n = s.StageBitMapCount;
        if (s.StageBitMapFile.trimmed().isEmpty()) {
            r.fatal("Stage Bit Map File string is empty in ");
            return;
        }
        // Missing pieces give empty names, and an empty name fails the extension test below, so
        // fewer names than the count is fatal.
        InitParseStringToString(c, s.StageBitMapFile, n, s.StageBitMapFiles);
        STOP_ON_ERROR();
        for (const QString& name : s.StageBitMapFiles) {
            // Windows metafiles; SVG and PNG pictures are drawn as well.
            if (!name.contains(QLatin1String(".WMF"), Qt::CaseInsensitive) &&
                !name.trimmed().endsWith(QLatin1String(".SVG"), Qt::CaseInsensitive) &&
                !name.trimmed().endsWith(QLatin1String(".PNG"), Qt::CaseInsensitive)) {
                r.fatalText(S("Stage Bit Map File ") + name + S(" in ") + path + S(" is not a Windows MetaFile (.WMF)"));
                return;
            }
            // A folder in the name, whichever separator it uses.
            if (name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char('/'))) {
                r.fatalText(S("Stage Bit Map File string ") + name + S(" in ") + path +
                            S(", specifies a full path. Please move the file to the ") + c.paths.programDir +
                            S(" directory and edit the INI entry so that only the actual file name is specified."));
                return;
            }
            // The file is looked up by its trimmed name in the program directory through
            // MiscFindFile.
            if (!QFileInfo(MiscFindFile(c.paths.programDir, name.trimmed())).isFile()) {
                r.fatalText(S("Stage Bit Map File ") + name + S(" in ") + path + S(" was not found"));
                return;
            }
        }
        // Each of the four keys is split into n numbers, and a missing key gives "0.0", which
        // makes every entry 0.
        const char* keys[4] = {"StageBitMapXmin", "StageBitMapXmax", "StageBitMapYmin", "StageBitMapYmax"};
        QVector<float>* lists[4] = {&s.StageBitMapXmin, &s.StageBitMapXmax, &s.StageBitMapYmin, &s.StageBitMapYmax};
        for (int k = 0; k < 4; ++k) {
            InitParseStringToReal(c, r.text(keys[k], S("0.0")), n, *lists[k]);
            STOP_ON_ERROR();
        }
        // For example, with n = 2, Xmin "0,10" and Xmax "0,20" make map 1 fail because 0 equals 0.
        // When the keys are missing, all values are 0, so the first map always fails.
        for (int i = 0; i < n; ++i) {
            if (s.StageBitMapXmin[i] == s.StageBitMapXmax[i] || s.StageBitMapYmin[i] == s.StageBitMapYmax[i]) {
                r.fatalText(S("Stage Bit Map ") + MiscStr(i + 1) + S(" X or Y min and max values are equal for ") +
                            s.StageBitMapFiles[i] + S(" in ") + path);
                return;
            }
        }
    }

    // [Serial]
    r.section = S("Serial");
    // The serial port is accepted from 1 to 4, with port 1 as the default.
    s.Port = r.intDefault("Port", 1, 1, 4, "Serial Port is out of range in ");
    STOP_ON_ERROR();
    s.HandShaking = r.intDefault("HandShaking", 1, 0, 3, "Serial HandShaking is out of range in ");
    STOP_ON_ERROR();
    // Interface type 4 needs handshaking 0; since the default is 1, a missing HandShaking key is
    // fatal for that interface.
    if (it == 4 && s.HandShaking != 0) {
        r.fatal("TRACOR interface requires no serial port handshaking in ");
        return;
    }
    s.Baud = r.intDefault("Baud", 9600, 110, 19200, "Serial Baud is out of range in ");
    STOP_ON_ERROR();
    // The parity letter is matched exactly as written, so "n" or "N " warns and is replaced by
    // "N".
    s.Parity = r.text("Parity", S("N"));
    if (!QStringList({S("E"), S("M"), S("N"), S("O"), S("S")}).contains(s.Parity)) {
        r.warn("Serial Parity out of range in ");
        s.Parity = S("N");
    }
    s.DataBits = r.intDefault("DataBits", 8, 4, 8, "Serial DataBits is out of range in ");
    STOP_ON_ERROR();
    s.StopBits = r.intDefault("StopBits", 1, 1, 2, "Serial StopBits is out of range in ");
    STOP_ON_ERROR();
    // The device of the serial line by its path (a USB adapter, a pty); when
    // blank, Port 1 to 4 names the platform's first four serial devices.
    s.SerialDevice = r.text("SerialDevice", QString()).trimmed();
    // Every wait for an answer on the line ends after this many seconds.
    s.SerialTimeout = r.numDefault("SerialTimeout", S("5"), 0.1f, 3600.0f, "Serial Timeout is out of range in ");
    // SerialTimeout warns and falls back to 5 seconds when outside 0.1..3600.
    STOP_ON_ERROR();

    // [Standards] STDPOS1..STDPOS99
    r.section = S("Standards");
    // Once this point is reached the list holds exactly 99 entries, with STDPOS1 at index 0, and a
    // missing key gives an empty entry.
    s.StdPos.clear();
    for (int i = 1; i <= 99; ++i) s.StdPos << r.text(("STDPOS" + QByteArray::number(i)).constData(), QString());
}

#include "shell/CodeINIT.h"
#include "shell/CodeEXCEL.h"

#include "config/CodeINITDATA.h"
#include "config/CodeINITINI.h"
#include "config/CodeMISC.h"
#include "config/IniFile.h"
#include "motion/CodeMOVE.h"
#include "motion/CodeRECALB.h"
#include "positions/CodePOSITION.h"
#include "realtime/CodeREALTIME.h"
#include "realtime/PeriodicTimer.h"
#include "shell/CodeCONTROL.h"
#include "shell/CodeIO.h"
#include "shell/CodeMAIL.h"
#include "shell/CodeRESULTS.h"
#include "shell/Context.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <cmath>
#include <memory>

static QString withSeparator(QString dir)
{
    dir = QDir::cleanPath(dir);
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    return dir;
}

QString InitGetINIData(Context& c, const QString& file, const QString& section, const QString& key,
                       const QString& def)
{
    c.ierror = false;
    IniFile ini(file);
    if (!ini.exists()) {
        IOWarning(c, QStringLiteral("InitGetINIData"), QStringLiteral("Unable to open file ") + QDir::toNativeSeparators(file));
        return QString();
    }
    return ini.string(section, key, def);
}

QString InitProgramDirectory(Context& c, const QString& exePath)
{
    c.ierror = false;
    const QFileInfo exe(exePath);
    QString dir = exe.absolutePath();
    const QString env = qEnvironmentVariable("TELVORAN_PROGRAM_DIR").trimmed();
    if (!env.isEmpty()) dir = QFileInfo(env).absoluteFilePath();
    // A copy named "Remote" takes its program directory from Remote.ini beside it.
    if (exe.completeBaseName().trimmed().compare(QLatin1String("Remote"), Qt::CaseInsensitive) == 0) {
        const QString def = QStringLiteral("C:\\Program Files\\Mirantex\\");
        QString p = InitGetINIData(c, MiscFindFile(exe.absolutePath(), QStringLiteral("Remote.ini")),
                                   QStringLiteral("Software"), QStringLiteral("ProgramPath"), def);
        if (c.ierror) return QString();
        if (p.trimmed().isEmpty()) p = def;
        p = p.trimmed().replace(QLatin1Char('\\'), QLatin1Char('/'));
        // A relative path is taken relative to the folder of Remote.ini.
        dir = QDir(exe.absolutePath()).absoluteFilePath(p);
    }
    return withSeparator(dir);
}

static void formPaths(Context& c)
{
    Paths& p = c.paths;
    auto f = [&](const char* name) { return MiscFindFile(p.programDir, QString::fromLatin1(name)); };
    p.helpFile = f("MIRANTEX.HTML");
    p.helpIni = f("MIRANHLP.INI");
    p.xline = f("XLINE.DAT");
    p.xedge = f("XEDGE.DAT");
    p.xflur = f("XFLUR.DAT");
    p.absorb = f("ABSORB.DAT");
    p.xrayDb = f("XRAY.MDB");
    p.empmac = f("EMPMAC.DAT");
    p.empapf = f("EMPAPF.DAT");
    p.empfac = f("EMPFAC.DAT");
    p.emppha = f("EMPPHA.DAT");
    p.ini = f("MIRANTEX.INI");
    p.elements = f("ELEMENTS.DAT");
    p.crystals = f("CRYSTALS.DAT");
    p.motors = f("MOTORS.DAT");
    p.scalers = f("SCALERS.DAT");
    p.charges = f("CHARGES.DAT");
    p.detectors = f("DETECTORS.DAT");
    p.userDb = f("USER.MDB");
    p.positionDb = f("POSITION.MDB");
    p.setupDb = f("SETUP.MDB");
    p.processFile = f("PROCESS.DAT");
    p.errorFile = f("MIRANTEX.ERR");
    p.untitledAfa = f("UNTITLED.AFA");
    const char* cal[6] = {"MIRANTEX-KA.CAL", "MIRANTEX-KB.CAL", "MIRANTEX-LA.CAL",
                          "MIRANTEX-LB.CAL", "MIRANTEX-MA.CAL", "MIRANTEX-MB.CAL"};
    for (int i = 0; i < 6; ++i) p.calibration[i] = f(cal[i]);
}

static void initNames(Context& c, const QString& exePath)
{
    Paths& p = c.paths;
    p.exeName = QFileInfo(exePath).completeBaseName();
    p.displayName = p.exeName.left(1).toUpper() + p.exeName.mid(1).toLower();
}

void InitLoad(Context& c, const QString& exePath)
{
    c.ierror = false;
    initNames(c, exePath);
    // Until the program directory is known, reports go beside the executable.
    c.paths.errorFile = MiscFindFile(QFileInfo(exePath).absolutePath(), QStringLiteral("MIRANTEX.ERR"));
    const QString dir = InitProgramDirectory(c, exePath);
    if (c.ierror) return;
    c.paths.programDir = dir;
    formPaths(c);
}

static const char* const kOptionalSamples[] = {"JEOLOX.MDB", "JEOLEL.MDB", "GRIDMIN.DAT",
                                                "XYSCAN.BAS", "XYSCAN.BLN", "XYSCAN.DAT"};
static const char* const kRequiredSamples[] = {"TORMEKA.DAT",   "MODAL.DAT",      "NISTBIN.DAT",
                                               "POUCHOU.DAT",   "AUAGCU2.DAT",    "NISTBINA20.DAT",
                                               "NISTBINZ10.DAT", "POUCHOUA20.DAT", "POUCHOUZ10.DAT",
                                               "DHZ.DAT",       "SRM.DAT",        "ORE.DAT"};

static bool copySample(Context& c, const QString& userData, const char* name, bool required)
{
    const QString from = MiscFindFile(c.paths.programDir, QString::fromLatin1(name));
    if (!QFileInfo(from).isFile()) {
        if (!required) return true;
        IOErrorBox(c, QStringLiteral("InitFiles"), QStringLiteral("File not found: ") + QDir::toNativeSeparators(from));
        return false;
    }
    const QString to = QDir(userData).filePath(QString::fromLatin1(name));
    QFile src(from);
    if (!src.copy(to)) {
        IOErrorBox(c, QStringLiteral("InitFiles"),
                   src.errorString() + QStringLiteral(": ") + QDir::toNativeSeparators(from));
        return false;
    }
    // The user's own copy, whatever the permissions of the shipped file.
    QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

void InitFiles(Context& c, const QString& exePath)
{
    c.ierror = false;
    Paths& p = c.paths;
    initNames(c, exePath);
    const QString dir = InitProgramDirectory(c, exePath);
    if (c.ierror) return;
    p.programDir = dir;
    if (!MiscChangePath(c, p.programDir)) return;
    formPaths(c);

    // First run: create UserData and copy the sample files into it. When a
    // copy fails the new folder is removed again, so that the next start
    // repeats the first run instead of going on with an incomplete folder.
    const QString userData = MiscFindFile(p.programDir, QStringLiteral("UserData"));
    if (!QFileInfo(userData).isDir()) {
        if (!QDir().mkpath(userData)) {
            IOErrorBox(c, QStringLiteral("InitFiles"),
                       QStringLiteral("Unable to create folder ") + QDir::toNativeSeparators(userData));
            return;
        }
        bool ok = true;
        for (const char* n : kOptionalSamples)
            if (ok) ok = copySample(c, userData, n, false);
        for (const char* n : kRequiredSamples)
            if (ok) ok = copySample(c, userData, n, true);
        if (!ok) {
            QDir(userData).removeRecursively();
            c.ierror = true;
            return;
        }
    }
    p.userData = userData;
}

void InitCountingLimits(Context& c)
{
    Model& m = c.model;
    CountingLimits& L = m.limits;
    switch (m.interfaceType) {
    case 3: L = {10.0f, 0.01f, 4294.0f, {}, {}}; break;
    case 4: L = {10.0f, 0.1f, 1000000.0f, {}, {}}; break;
    case 5:
    case 6: L = {5.0f, 0.01f, 1000000.0f, {}, {}}; break;
    case 7: L = {10.0f, 0.01f, 100000.0f, {}, {}}; break;
    case 8: L = {10.0f, 0.1f, 600.0f, {}, {}}; break;
    default: L = {10.0f, 0.01f, 1000000.0f, {}, {}}; break;
    }
    if (c.settings.PHAHardwareType == 1) L.phaVoltageLimit *= 2;
    if (m.interfaceType == 1 && c.settings.FaradayCountsToCurrentFactor == 1.0f) {
        L.beamUnit = QStringLiteral("cps");
        L.beamFormat = QStringLiteral("######.0");
    } else {
        L.beamUnit = QStringLiteral("nA");
        L.beamFormat = QStringLiteral("####.000");
    }
    if (m.column.kilovolts == 0) m.column.kilovolts = 15;
    if (m.column.takeoff == 0) m.column.takeoff = 40;
    if (m.column.beamCurrent == 0) m.column.beamCurrent = 30;
}

void InitData(Context& c)
{
    c.ierror = false;
    c.version = QStringLiteral(TELVORAN_VERSION);
    c.flags.debugMode = c.settings.DebugMode;
    c.flags.extendedFormat = c.settings.ExtendedFormat;
    emit c.debugModeChanged(c.flags.debugMode);
    emit c.modesChanged();
    if (c.flags.debugMode) {
        IOOpenDebugOUTFile(c);
        if (c.ierror) return;
    }
    // The required data files and the hardware description files.
    InitCheckFiles(c);
    if (c.ierror) return;
    InitDescriptionFiles(c);
    if (c.ierror) return;

    InitCountingLimits(c);
    if (!c.welcomeWritten) {
        c.welcomeWritten = true;
        IOWriteLog(c, QStringLiteral("Telvoran (Motion and Counter Control), version ") + c.version);
        IOWriteLog(c, QStringLiteral("Program directory: ") + QDir::toNativeSeparators(c.paths.programDir));
        IOWriteLog(c, QString());
    }
}

int InitLogTimerInterval(double seconds)
{
    // The integer part of the milliseconds; the small allowance keeps a value
    // such as 0.7, which is stored as 0.69999..., at 700.
    return int(std::floor(seconds * 1000.0 + 1e-4));
}

bool InitStartup(Context& c, const QString& exePath)
{
    c.ui().setBusy(true);
    auto fail = [&c]() {
        c.ui().setBusy(false);
        IODumpLog(c);
        c.ierror = true;
        return false;
    };
    // 2
    InitFiles(c, exePath);
    if (c.ierror) return fail();
    // 3: the settings file.
    InitINI(c);
    if (c.ierror) return fail();
    // 4
    InitData(c);
    if (c.ierror) return fail();
    // 5: saved motor positions.
    RecalbLoadCrystalMotorPositions(c);
    if (c.ierror) return fail();
    MoveRegisterActivity(c);  // the move engine's step and stop on the position timer
    // 6
    c.flags.interfaceEnabled = true;
    RealTimeInitInterface(c);
    if (c.ierror) return fail();
    // 7
    RealTimeSetDefaultState(c);
    if (c.ierror) return fail();
    // 8: confirmation of crystal motor positions (interface types 0, 1, 3, 4 and 8).
    RecalbConfirmCrystalMotorPositions(c);
    if (c.ierror) return fail();
    // 9
    const int ms = InitLogTimerInterval(c.settings.LogWindowInterval);
    if (ms > 0) c.windows().setLogTimerInterval(ms);
    c.log.bufferSize = c.settings.LogWindowBufferSize;
    // 10
    c.modes.measureFaraday = true;
    c.modes.measureAbsorbed = false;
    c.modes.measureAbsorbedEnabled = c.settings.AbsorbedCurrentPresent;
    emit c.modesChanged();
    // 11
    c.windows().showCountWindow();
    RealTimeStartPositionTimer(c);
    // 12
    c.ui().setBusy(false);
    c.flags.startupComplete = true;
    IODumpLog(c);
    return true;
}

bool InitQueryExit(Context& c)
{
    c.ierror = false;
    const QString program = c.paths.displayName.isEmpty() ? QStringLiteral("Telvoran") : c.paths.displayName;
    GateActivity asked = GateRunning(c);
    while (asked != GateActivity::None) {
        QString running = GateActivityName(asked);
        running[0] = running[0].toUpper();
        // A question, not a failure: asked directly, never filed in the error file.
        const bool yes = c.ui().msgBox(running + QStringLiteral(" is in progress. Are you sure you want to stop it and exit ") +
                                           program + QStringLiteral("?"),
                                       Mb::YesNo + Mb::Question + Mb::DefaultButton2,
                                       QStringLiteral("Exit ") + program) == Mb::IdYes;
        if (!yes) return false;
        // The activity may have ended while the question was open, and another
        // begun (the return to the peaks after a count): the answer was about
        // the one named, so what runs now is asked about again.
        const GateActivity now = GateRunning(c);
        if (now == asked || now == GateActivity::None) return true;
        asked = now;
    }
    return true;
}

bool InitStopActivities(Context& c) { return GateStopAll(c); }

void InitShutdown(Context& c)
{
    // Every step runs whatever happened in the previous one.
    // No request of another program reaches a program that is ending.
    ControlStop(c);
    // A PHA scan still running puts the stored PHA settings back and blanks
    // the beam while the interface is still open.
    GateStopAll(c);
    // 1: pending position database transaction.
    TransactionUnload(c, QStringLiteral("FormMAIN.Form_QueryUnload"));
    // 2: save motor and crystal positions.
    RecalbSaveCrystalMotorPositions(c);
    // No periodic tick may reach the instrument once its interface is closed:
    // every timer stops here, for good, and the guard they share holds them
    // (the interface-enabled flag is cleared as the interface closes).
    RealTimeStopTimers(c);
    // Whatever happened before, the beam is blanked (the Faraday cup inserted)
    // and no acquisition is announced before the interface closes.
    if (c.rt.backend && c.flags.interfaceEnabled) {
        RealTimeFaraday(c, 1);
        RealtimeProcessFlagsSet(c, 2, 0);
        c.ierror = false;
    }
    c.flags.interfaceEnabled = false;
    // 3
    RealTimeCloseInterface(c);
    // 4
    ExcelCloseSpreadsheet(c);
    // 5
    c.windows().stopTimers();
    RealTimeStopPositionTimer(c);
    // Notices still on their way are delivered (each within its time-out),
    // and the results file ends.
    IOMailFlush(c);
    ResultsClose(c);
    c.ierror = false;
    IODumpLog(c);
}

static QString lockError(QLockFile::LockError e)
{
    switch (e) {
    case QLockFile::PermissionError: return QStringLiteral("permission denied");
    case QLockFile::UnknownError: return QStringLiteral("the folder cannot be written");
    default: return QStringLiteral("error %1").arg(int(e));
    }
}

static std::unique_ptr<QLockFile>& instanceLock()
{
    static std::unique_ptr<QLockFile> lock;
    return lock;
}

void InitReleaseSingleInstance() { instanceLock().reset(); }

QString InitProgramDirCanonical(const QString& programDir)
{
    const QString dir = QFileInfo(programDir).canonicalFilePath();
    return dir.isEmpty() ? QDir::cleanPath(programDir) : dir;
}

QString InitProgramDirKey(const QString& programDir)
{
    const QByteArray key = QCryptographicHash::hash(InitProgramDirCanonical(programDir).toUtf8(), QCryptographicHash::Sha1).toHex();
    return QString::fromLatin1(key.left(16));
}

bool InitSingleInstance(Context& c, const QString& programDir)
{
    // One copy per program directory: the lock lives in the user's runtime (or
    // temporary) folder, named after the program directory. A lock left by a
    // copy that no longer runs is taken over.
    c.ierror = false;
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty() || !QDir(base).exists()) base = QDir::tempPath();
    const QString dir = InitProgramDirCanonical(programDir);
    auto l = std::make_unique<QLockFile>(
        QDir(base).filePath(QStringLiteral("telvoran-") + InitProgramDirKey(programDir) + QStringLiteral(".lock")));
    l->setStaleLockTime(0);
    if (!l->tryLock(0)) {
        if (l->error() == QLockFile::LockFailedError) {
            // Say which copy holds the program directory and how to reach it here.
            qint64 pid = 0;
            QString host, app;
            QString holder;
            if (l->getLockInfo(&pid, &host, &app) && pid > 0) {
                holder = QStringLiteral(" (process %1").arg(pid);
                if (!host.isEmpty()) holder += QStringLiteral(" on ") + host;
                holder += QLatin1Char(')');
            }
            IOMsgBox(c,
                     QStringLiteral("Telvoran is already running") + holder + QStringLiteral(" for the program directory ") +
                         QDir::toNativeSeparators(dir) +
                         QStringLiteral(". Only one copy may run at a time: click OK, then switch to the window "
                                        "\"Telvoran (Motion and Counter Control)\" of the running copy, or exit "
                                        "it first (File > Exit) and start Telvoran again."),
                     Mb::Exclamation, QStringLiteral("TELVORAN"));
            c.ierror = true;
            return false;
        }
        // Only another running copy ends the program. A folder where the lock
        // cannot be made is said, and the program starts without the check.
        IOWarning(c, QStringLiteral("InitSingleInstance"),
                  QStringLiteral("Unable to create the lock file in ") + QDir::toNativeSeparators(base) +
                      QStringLiteral(" (") + lockError(l->error()) +
                      QStringLiteral("). A second copy of Telvoran started on the same program directory will not be "
                                     "detected."));
        c.ierror = false;
        return true;
    }
    instanceLock() = std::move(l);
    return true;
}

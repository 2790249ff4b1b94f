/*
 * Runs one tunable spectrometer through the Elionix library and, when the EdaxStagePresent setting
 * is on, the stage through the EDAX stage library, behind the Backend contract. InitInterface
 * starts the spectrometer, moves it to a known position and then opens the stage; CloseInterface
 * parks the spectrometer and closes the stage. The ready_ and edaxReady_ flags are set only at the
 * end of a successful start and gate every later call, and each failure goes through fail, which
 * warns under the routine's name. The library cannot report a spectrometer position, so the last
 * target a move had accepted, kept in target_, becomes the model position when status is read.
 */
#include "backends/elionix/CodeELIONIX.h"

#include "config/CodeMISC.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"

#include <algorithm>
#include <cmath>

namespace {

// Sent in thousandths like every spectrometer position, so it goes as 250000.
constexpr float kClosePosition = 250.0f;  // where the spectrometer is left at shut-down
constexpr int32_t kStage = 0;             // the EDAX library's stage number

QString status(int32_t n) { return QString::number(n); }

}  // namespace

// ============================================================================
// Pure rules

float ElionixInterface::ElionixRowlandRadius(const QString& crystal)
{
    // The name is matched by prefix after trimming and upper-casing: " pet2" gives 200 and "LSMx"
    // gives 185. Any other name gives 0, which callers treat as having no valid Rowland circle.
    const QString name = crystal.trimmed().toUpper();
    for (const char* p : {"LIF", "PET", "TAP"})
        if (name.startsWith(QLatin1String(p))) return 200.0f;
    if (name.startsWith(QLatin1String("LSM"))) return 185.0f;
    return 0.0f;
}

// Floors rather than rounds, including below zero: 12.3456 gives 12345 and -0.0005 gives -1.
int32_t ElionixInterface::ElionixThousandths(double value) { return int32_t(std::floor(value * 1000.0)); }

QString ElionixInterface::ElionixStatusText(int32_t n, const QString& unknown, bool slit)
{
    const QString tail = slit ? QStringLiteral(" (slit)") : QString();
    // Codes -1 to -3 have texts both on and off the slit, with the slit's texts marked. Code -4
    // has a text only off the slit, so on the slit it falls through like any other number to
    // unknown followed by the number.
    switch (n) {
    case -1: return QStringLiteral("Gate valve error") + tail;
    case -2: return QStringLiteral("Limit error") + tail;
    case -3: return QStringLiteral("Users stop") + tail;
    case -4:
        if (!slit) return QStringLiteral("Out of range error");
        break;
    default: break;
    }
    return unknown + status(n);
}

// ============================================================================
// Checks

void ElionixInterface::fail(Context& c, const QString& routine, const QString& text)
{
    // ElionixFaraday has no hardware effect: there is nothing to blank through this interface.
    Faraday(c, 1);
    IOWarning(c, routine, text);
}

bool ElionixInterface::spectrometerReady(Context& c, const QString& routine)
{
    // Both the start-up flag and the driver are needed; a driver made by a start-up that failed
    // later does not count as ready.
    if (ready_ && elionix_) return true;
    fail(c, routine, QStringLiteral("Elionix interface is not initialized"));
    return false;
}

bool ElionixInterface::elionix(Context& c, int32_t n, const QString& routine, const QString& text)
{
    // Elionix calls report success as zero or more; a negative result is appended to text in the
    // warning.
    if (n >= 0) return true;
    fail(c, routine, text + status(n));
    return false;
}

bool ElionixInterface::edaxPresent(Context& c) const { return c.settings.EdaxStagePresent; }

bool ElionixInterface::stageOpen(Context& c, const QString& routine)
{
    if (edaxReady_ && edax_) return true;
    fail(c, routine, QStringLiteral("Edax stage interface is not initialized"));
    return false;
}

bool ElionixInterface::edax(Context& c, int32_t n, const QString& routine)
{
    // EDAX calls succeed only on exactly 0. EdaxNotAvailable gets its own text, and any other
    // value is reported with its number.
    if (n == 0) return true;
    fail(c, routine, n == EdaxNotAvailable ? QStringLiteral("This function is not available from Edax stage interface")
                                           : QStringLiteral("Error returned from Edax stage interface, ") + status(n));
    return false;
}

bool ElionixInterface::stageMotor(Context& c, int motor, const QString& routine, int& axis)
{
    // Stage motors follow the tunable spectrometers. With one spectrometer, motor 2 gives axis 1
    // and motor 5 gives axis 4, provided the model counts them as stage motors; anything outside 1
    // to 4 fails.
    axis = motor - c.model.numberOfTunableSpecs;
    if (c.model.isStageMotor(motor) && axis >= 1 && axis <= 4) return true;
    fail(c, routine, QStringLiteral("Invalid motor number, ") + status(motor));
    return false;
}

// ============================================================================
// Start-up and shut-down

void ElionixInterface::ElionixInitInterface(Context& c)
{
    c.ierror = false;
    const QString routine = QStringLiteral("ElionixInitInterface");
    // Cleared first, so any failure below leaves the interface not ready and later calls refuse
    // with "not initialized".
    ready_ = false;
    // No fixed spectrometers and at most one tunable one are accepted. With none, only the library
    // is opened.
    if (c.model.numberOfFixedSpecs > 0)
        return fail(c, routine, QStringLiteral("The Elionix interface does not support FIXED spectrometers"));
    if (c.model.numberOfTunableSpecs > 1)
        return fail(c, routine, QStringLiteral("The Elionix interface drives one tunable spectrometer only"));
    IOWriteLog(c, QStringLiteral("Initializing Elionix DLL Interface"));
    const bool spectrometer = c.model.numberOfTunableSpecs == 1;
    if (spectrometer) {
        // Every crystal on the spectrometer needs its Rowland circle before anything moves.
        const ScalerRow& r = c.model.scalers[size_t(c.model.scalerOfMotor(1))];
        for (int i = 1; i <= r.numberOfCrystals; ++i)
            if (ElionixRowlandRadius(r.crystals[size_t(i)]) <= 0.0f)
                return fail(c, routine, QStringLiteral("Crystal ") + r.crystals[size_t(i)] +
                                            QStringLiteral(" has no valid Rowland circle value (must be LIF, PET, TAP or LSM)"));
        // The conversion of the crystal in place is known before the library starts.
        c.model.motors[1].crystal = r.crystals[1];
        ElionixUpdateConversion(c, 1, r.crystals[1]);
        if (c.ierror) return;
    }

    QString error;
    elionix_ = ElionixOpenDriver(c, error);
    if (!elionix_) return fail(c, routine, error);
    if (spectrometer) {
        auto debug = [&](const QString& t) {
            if (c.flags.debugMode) IOWriteLog(c, t);
        };
        // -1 to -4 have their texts (gate valve, limit, users stop, out of range).
        auto init = [&](int32_t n, const QString& unknown) {
            if (n >= 0) return true;
            fail(c, routine, ElionixStatusText(n, unknown));
            return false;
        };
        // The spectrometer, amplifier and crystal are started in that order, and the first
        // negative result ends start-up with ready_ still false.
        if (!init(elionix_->Winip(), QStringLiteral("Unknown error initializing the spectrometer, "))) return;
        debug(QStringLiteral("Spectrometer initialized"));
        if (!init(elionix_->Winix(), QStringLiteral("Unknown error initializing the amplifier, "))) return;
        debug(QStringLiteral("Amplifier initialized"));
        if (!init(elionix_->Winic(), QStringLiteral("Unknown error initializing the crystal, "))) return;
        debug(QStringLiteral("Crystal initialized"));
        c.model.motors[1].rowland = 200.0f;
        const int32_t slit = elionix_->Wislit();
        // The slit uses its own texts, so a -4 here falls to the unknown-error text.
        if (slit < 0) return fail(c, routine, ElionixStatusText(slit, QStringLiteral("Unknown error initializing the slit, "), true));
        debug(QStringLiteral("Slit initialized"));
        // Start-up values of the slit and the detector mode. ElionixSetDetector updates them, and
        // the close routine sends the mode back.
        slitSize_ = 2;
        slitPosition_ = 1;
        detectorMode_ = 1;
        IOWriteLog(c, QStringLiteral("Loading spectrometer crystals"));
        const float radius = ElionixRowlandRadius(c.model.motors[1].crystal);
        // The radius goes in thousandths: a LIF crystal at 200 is sent as 200000, and LSM at 185
        // as 185000.
        if (!elionix(c, elionix_->Wrowl(ElionixThousandths(radius)), routine,
                     QStringLiteral("Rowland circle error returned from Elionix interface, ")))
            return;
        ElionixUpdateConversion(c, 1, c.model.motors[1].crystal);
        if (c.ierror) return;
        IOWriteLog(c, QStringLiteral("Spectrometer crystals loaded"));
        // A negative vacuum status is only a warning. The error flag is cleared after it, so
        // start-up goes on to set ready_.
        if (elionix_->Wvacuum() < 0) {
            IOWarning(c, routine, QStringLiteral("Bad vacuum warning"));
            c.ierror = false;
        } else {
            IOWriteLog(c, QStringLiteral("Vacuum status Ok"));
        }
    }
    ready_ = true;
    IOWriteLog(c, QStringLiteral("Elionix DLL Spectrometer Interface Initialized"));
}

void ElionixInterface::ElionixInitSpectrometer(Context& c)
{
    c.ierror = false;
    if (c.model.numberOfTunableSpecs < 1) return;
    IOWriteLog(c, QStringLiteral("Moving Elionix spectrometer to known position..."));
    // The library cannot report a position: the spectrometer is moved to the
    // position the program last knew (inside the limits), which is then true.
    const MotorRow& m = c.model.motors[1];
    // For example, a last position of 300 with limits 20 to 260 moves to 260, and the status read
    // then copies that target into the model as the position.
    ElionixMoveMotor(c, 1, std::clamp(m.position, m.lowLimit, m.highLimit));
    if (!c.ierror) ElionixGetMotorStatus(c, 1);
}

void ElionixInterface::ElionixCloseInterface(Context& c)
{
    c.ierror = false;
    const QString routine = QStringLiteral("ElionixCloseInterface");
    // There is nothing to park when start-up never finished, and the flag stays clear.
    if (!ready_ || !elionix_) return;
    IOWriteLog(c, QStringLiteral("Closing Elionix interface"));
    if (c.model.numberOfTunableSpecs == 1) {
        IOWriteLog(c, QStringLiteral("Setting detector mode to ") + status(detectorMode_));
        // The mode is sent as one less than stored, as ElionixSetDetector does, so mode 1 goes as
        // 0.
        if (!elionix(c, elionix_->Whvof(detectorMode_ - 1), routine,
                     QStringLiteral("Status (mode) error returned from Elionix interface, ")))
            return;
        IOWriteLog(c, QStringLiteral("Moving spectrometer to 250"));
        // Parks the spectrometer at kClosePosition in thousandths; a failure here or above returns
        // before ready_ is cleared.
        const int32_t n = elionix_->Wssp(ElionixThousandths(kClosePosition));
        if (n < 0) return fail(c, routine, ElionixStatusText(n, QStringLiteral("Unknown error moving the spectrometer, ")));
    }
    ready_ = false;
}

void ElionixInterface::InitInterface(Context& c)
{
    ElionixInitInterface(c);
    // The spectrometer moves only after a successful start, and the EDAX stage opens only after
    // both steps succeed.
    if (c.ierror) return;
    ElionixInitSpectrometer(c);
    if (c.ierror) return;
    if (edaxPresent(c)) EdaxStageOpen(c);
}

void ElionixInterface::CloseInterface(Context& c)
{
    ElionixCloseInterface(c);
    // EdaxStageClose clears the flag on entry, so a spectrometer failure is remembered here and
    // restored after it.
    const bool failed = c.ierror;
    if (edaxPresent(c)) EdaxStageClose(c);
    if (failed) c.ierror = true;
}

// ============================================================================
// Spectrometer

void ElionixInterface::ElionixUpdateConversion(Context& c, int motor, const QString& crystal)
{
    c.ierror = false;
    const float radius = ElionixRowlandRadius(crystal);
    if (radius <= 0.0f)
        return fail(c, QStringLiteral("ElionixUpdateConversion"),
                    QStringLiteral("Crystal ") + crystal +
                        QStringLiteral(" has no valid Rowland circle value (must be LIF, PET, TAP or LSM)"));
    // The 2d of the third crystal type is the reference for every crystal, and only the radius
    // varies. A reference 2d of 10 gives 10 / 2 / 200 = 0.025 with LIF and about 0.027 with LSM at
    // 185.
    const float reference2d = c.model.numberOfCrystalTypes >= 3 ? c.model.crystals[3].twoD : 0.0f;
    if (reference2d <= 0.0f)
        return fail(c, QStringLiteral("ElionixUpdateConversion"),
                    QStringLiteral("The crystal table has no third crystal with a 2d to convert spectrometer positions with"));
    c.model.motors[size_t(motor)].unitConversion = reference2d / 2.0f / radius;
}

void ElionixInterface::ElionixMoveMotor(Context& c, int motor, float position)
{
    c.ierror = false;
    const QString routine = QStringLiteral("ElionixMoveMotor");
    if (!spectrometerReady(c, routine)) return;
    // The target is stored only after the library accepted the move, so a refused move leaves the
    // previous target as the position.
    const int32_t n = elionix_->Wssp(ElionixThousandths(position));
    if (n < 0) return fail(c, routine, ElionixStatusText(n, QStringLiteral("Unknown error moving the spectrometer, ")));
    target_[size_t(motor)] = position;
}

bool ElionixInterface::ElionixGetMotorStatus(Context& c, int motor)
{
    c.ierror = false;
    // Always reports stopped, even when not ready, so no poll waits on the spectrometer. When
    // ready, the last accepted target becomes the model position.
    if (!spectrometerReady(c, QStringLiteral("ElionixGetMotorStatus"))) return true;
    c.model.motors[size_t(motor)].position = target_[size_t(motor)];
    return true;
}

void ElionixInterface::ElionixChangeCrystal(Context& c, int motor, const QString& crystal)
{
    c.ierror = false;
    const QString routine = QStringLiteral("ElionixChangeCrystal");
    if (!spectrometerReady(c, routine)) return;
    const ScalerRow& r = c.model.scalers[size_t(c.model.scalerOfMotor(motor))];
    int position = 0;
    // Matching ignores blanks and letter case, and the last match wins, so a crystal listed twice
    // is changed to by its higher position number.
    for (int i = 1; i <= r.numberOfCrystals; ++i)
        if (r.crystals[size_t(i)].trimmed().compare(crystal.trimmed(), Qt::CaseInsensitive) == 0) position = i;
    if (position == 0)
        return fail(c, routine, QStringLiteral("Crystal ") + crystal + QStringLiteral(" is not valid for spectrometer ") +
                                    status(motor));
    const float radius = ElionixRowlandRadius(crystal);
    if (radius <= 0.0f)
        return fail(c, routine, QStringLiteral("Crystal ") + crystal +
                                    QStringLiteral(" has no valid Rowland circle value (must be LIF, PET, TAP or LSM)"));
    // The crystal is changed first, then its Rowland radius is sent in thousandths, then the unit
    // conversion is updated; a failure skips the steps after it.
    if (!elionix(c, elionix_->Wccr(position), routine, QStringLiteral("Crystal change error returned from Elionix interface, ")))
        return;
    if (!elionix(c, elionix_->Wrowl(ElionixThousandths(radius)), routine,
                 QStringLiteral("Rowland circle error returned from Elionix interface, ")))
        return;
    ElionixUpdateConversion(c, motor, crystal);
}

bool ElionixInterface::ElionixGetCrystalStatus(Context& c, int)
{
    c.ierror = false;
    const QString routine = QStringLiteral("ElionixGetCrystalStatus");
    if (!spectrometerReady(c, routine)) return true;
    const int32_t n = elionix_->Wccrs();
    // A negative status is reported and counted as finished, so no poll waits on it. 0 means
    // finished, and any positive value means not yet.
    if (!elionix(c, n, routine, QStringLiteral("Status error returned from Elionix interface, "))) return true;
    return n == 0;
}

bool ElionixInterface::ElionixGetDetectorStatus(Context& c)
{
    c.ierror = false;
    const QString routine = QStringLiteral("ElionixGetDetectorStatus");
    if (!spectrometerReady(c, routine)) return true;
    const int32_t n = elionix_->Wslits();
    // The same rule as the crystal status: 0 is finished, positive is not yet, and negative is
    // reported and treated as finished.
    if (!elionix(c, n, routine, QStringLiteral("Status error returned from Elionix interface, "))) return true;
    return n == 0;
}

void ElionixInterface::GetCrystalPosition(Context& c, int motor, QString& crystal)
{
    // The library has no crystal read: a change has finished when its call
    // returned, so the crystal in place is the one the program changed to.
    c.ierror = false;
    if (!spectrometerReady(c, QStringLiteral("ElionixGetCrystalPosition"))) return;
    // A crystal name the caller already gave is kept; only a blank one is filled from the model's
    // motor row.
    if (crystal.trimmed().isEmpty()) crystal = c.model.motors[size_t(motor)].crystal;
}

void ElionixInterface::ElionixStartCounts(Context& c, float countTime)
{
    c.ierror = false;
    const QString routine = QStringLiteral("ElionixStartCounts");
    if (!spectrometerReady(c, routine)) return;
    elionix(c, elionix_->Wmsr_Start(countTime), routine, QStringLiteral("Count start error returned from Elionix interface, "));
}

bool ElionixInterface::ElionixGetCounts(Context& c, float& counts, float& time)
{
    c.ierror = false;
    const QString routine = QStringLiteral("ElionixGetCounts");
    if (!spectrometerReady(c, routine)) return false;
    double n = 0.0, t = 0.0;
    int32_t done = 0;
    // Wmsr_Read fills counts, elapsed time and a done flag; a failed read warns and returns false,
    // leaving counts and time unchanged.
    if (!elionix(c, elionix_->Wmsr_Read(&n, &t, &done), routine,
                 QStringLiteral("Count read error returned from Elionix interface, ")))
        return false;
    counts = float(n);
    // A non-positive time is raised to 0.0001 s, so the time returned is always above zero.
    time = t > 0.0 ? float(t) : 0.0001f;
    return done != 0;
}

bool ElionixInterface::ElionixGetFaraday(Context& c, float& current)
{
    c.ierror = false;
    const QString routine = QStringLiteral("ElionixGetFaraday");
    if (!spectrometerReady(c, routine)) return false;
    double v = 0.0;
    if (!elionix(c, elionix_->Wmma(&v), routine, QStringLiteral("Beam current error returned from Elionix interface, ")))
        return false;
    current = float(v);
    return true;
}

void ElionixInterface::ElionixSetPHAParameters(Context& c, float baseline, float window, float gain, float bias)
{
    c.ierror = false;
    const QString routine = QStringLiteral("ElionixSetPHAParameters");
    if (!spectrometerReady(c, routine)) return;
    // Baseline and window are scaled by 102.3 and floored, so a baseline of 1.5 goes as 153 and a
    // window of 10 as 1023. The bias then goes as its whole part and the gain as given, in that
    // order; the first failure skips the rest.
    if (!elionix(c, elionix_->Wsph(int32_t(std::floor(double(baseline) * 102.3)), int32_t(std::floor(double(window) * 102.3))),
                 routine, QStringLiteral("Baseline/window error returned from Elionix interface, ")))
        return;
    if (!elionix(c, elionix_->Wshv(int32_t(std::floor(double(bias)))), routine,
                 QStringLiteral("Bias (hv) error returned from Elionix interface, ")))
        return;
    elionix(c, elionix_->Wsag(gain), routine, QStringLiteral("Gain error returned from Elionix interface, "));
}

void ElionixInterface::ElionixSetDetector(Context& c, int kind, int slitSize, int slitPosition, int mode)
{
    c.ierror = false;
    const QString routine = QStringLiteral("ElionixSetDetector");
    if (!spectrometerReady(c, routine)) return;
    // Kinds 1 and 2 set the slit, and kind 3 sets the detector mode, sent as the mode minus 1; any
    // other kind sends nothing. The stored values change only when the library accepted them, so
    // the close routine sends back the last mode accepted.
    if (kind == 1 || kind == 2) {
        if (!elionix(c, elionix_->Wslit(slitSize, slitPosition), routine,
                     QStringLiteral("Status (slit) error returned from Elionix interface, ")))
            return;
        slitSize_ = slitSize;
        slitPosition_ = slitPosition;
    } else if (kind == 3) {
        if (!elionix(c, elionix_->Whvof(mode - 1), routine,
                     QStringLiteral("Status (mode) error returned from Elionix interface, ")))
            return;
        detectorMode_ = mode;
    }
}

void ElionixInterface::ElionixMoveRowland(Context& c, float position)
{
    c.ierror = false;
    const QString routine = QStringLiteral("ElionixMoveRowland");
    if (!spectrometerReady(c, routine)) return;
    // The position goes in thousandths, like a spectrometer move.
    elionix(c, elionix_->Wrowl(ElionixThousandths(position)), routine,
            QStringLiteral("Move Rowland error returned from Elionix interface, "));
}

// ============================================================================
// EDAX stage

void ElionixInterface::EdaxStageOpen(Context& c)
{
    c.ierror = false;
    const QString routine = QStringLiteral("EdaxStageOpen");
    IOWriteLog(c, QStringLiteral("Opening Edax Stage interface"));
    QString error;
    edax_ = EdaxStageOpenDriver(c, error);
    // The driver is made on every open, and edaxReady_ is set only after OpenStage and GetStgDef
    // both return 0.
    if (!edax_) return fail(c, routine, error);
    if (!edax(c, edax_->OpenStage(), routine)) return;
    EdaxStageDefinition d;
    if (!edax(c, edax_->GetStgDef(&d), routine)) return;
    IOWriteLog(c, QStringLiteral("Edax Stage interface model number: ") + status(d.model));
    edaxReady_ = true;
    IOWriteLog(c, QStringLiteral("Edax Stage initialized"));
}

void ElionixInterface::EdaxStageClose(Context& c)
{
    c.ierror = false;
    if (!edaxReady_ || !edax_) return;
    IOWriteLog(c, QStringLiteral("Closing Edax Stage interface"));
    // Marked closed before CloseStage, so a failed close is reported once and a later close does
    // nothing.
    edaxReady_ = false;
    edax(c, edax_->CloseStage(), QStringLiteral("EdaxStageClose"));
}

void ElionixInterface::EdaxStageMoveMotor(Context& c, int motor, float position)
{
    c.ierror = false;
    const QString routine = QStringLiteral("EdaxStageMoveMotor");
    int axis = 0;
    if (!stageOpen(c, routine) || !stageMotor(c, motor, routine, axis)) return;
    EdaxLocation l;
    // Only the chosen axis is flagged, so the stage moves that axis alone. Rotation is the default
    // case because stageMotor allows axes 1 to 4 only.
    switch (axis) {
    case 1: l.x = position; l.axes = EdaxX; break;
    case 2: l.y = position; l.axes = EdaxY; break;
    case 3: l.z = position; l.axes = EdaxZ; break;
    default: l.rotation = position; l.axes = EdaxRotation; break;
    }
    edax(c, edax_->MoveStageLoca(kStage, &l), routine);
}

void ElionixInterface::EdaxStageMoveStageMotors(Context& c, int wSkip, float x, float y, float z, float w)
{
    c.ierror = false;
    const QString routine = QStringLiteral("EdaxStageMoveStageMotors");
    if (!stageOpen(c, routine)) return;
    EdaxLocation l;
    l.x = x;
    l.y = y;
    l.z = z;
    const int n = c.model.numberOfStageMotors;
    // The axes follow the model's stage motor count. With 3 motors, X, Y and Z move and w is
    // ignored; with 4 or more, rotation moves too unless wSkip is 1.
    l.axes = (n >= 1 ? EdaxX : 0) | (n >= 2 ? EdaxY : 0) | (n >= 3 ? EdaxZ : 0);
    if (n >= 4 && wSkip != 1) {
        l.rotation = w;
        l.axes |= EdaxRotation;
    }
    edax(c, edax_->MoveStageLoca(kStage, &l), routine);
}

void ElionixInterface::EdaxStageGetMotorPosition(Context& c, int motor, float& position)
{
    c.ierror = false;
    const QString routine = QStringLiteral("EdaxStageGetMotorPosition");
    int axis = 0;
    if (!stageOpen(c, routine) || !stageMotor(c, motor, routine, axis)) return;
    EdaxLocation l;
    if (!edax(c, edax_->ReadStageLoca(kStage, &l), routine)) return;
    // Axis 1 to 4 picks x, y, z or rotation from the single location read.
    const double values[] = {l.x, l.y, l.z, l.rotation};
    position = float(values[axis - 1]);
}

void ElionixInterface::EdaxStageGetStageMotorPositions(Context& c, float& x, float& y, float& z, float& w)
{
    c.ierror = false;
    const QString routine = QStringLiteral("EdaxStageGetStageMotorPositions");
    if (!stageOpen(c, routine)) return;
    EdaxLocation l;
    if (!edax(c, edax_->ReadStageLoca(kStage, &l), routine)) return;
    x = float(l.x);
    y = float(l.y);
    z = float(l.z);
    w = float(l.rotation);
}

bool ElionixInterface::EdaxStageGetMotorStatus(Context& c, int motor)
{
    c.ierror = false;
    const QString routine = QStringLiteral("EdaxStageGetMotorStatus");
    int axis = 0;
    if (!stageOpen(c, routine) || !stageMotor(c, motor, routine, axis)) return true;
    EdaxStageStatus s;
    // A failed read or a stage error is reported and counted as stopped, so no poll waits for
    // ever. Otherwise the axis is stopped when its bit is clear in moving.
    if (!edax(c, edax_->ReadStageError(kStage, &s), routine)) return true;
    if (s.error != 0) {
        edax(c, s.error, routine);
        return true;
    }
    const int32_t bits[] = {EdaxX, EdaxY, EdaxZ, EdaxRotation};
    return (s.moving & bits[axis - 1]) == 0;
}

void ElionixInterface::EdaxStageStopAllMotors(Context& c)
{
    c.ierror = false;
    const QString routine = QStringLiteral("EdaxStageStopAllMotors");
    if (stageOpen(c, routine)) edax(c, edax_->StopStage(kStage), routine);
}

void ElionixInterface::EdaxStageFreeAllMotors(Context& c)
{
    c.ierror = false;
    const QString routine = QStringLiteral("EdaxStageFreeAllMotors");
    if (stageOpen(c, routine)) edax(c, edax_->ResetStage(kStage), routine);
}

void ElionixInterface::EdaxStageSetTiltRotation(Context& c, float tilt, float rotation)
{
    c.ierror = false;
    const QString routine = QStringLiteral("EdaxStageSetTiltRotation");
    if (!stageOpen(c, routine)) return;
    EdaxLocation l;
    l.tilt = tilt;
    l.rotation = rotation;
    l.axes = EdaxTilt | EdaxRotation;
    // The targets are kept only when the stage accepted the move.
    if (edax(c, edax_->MoveStageLoca(kStage, &l), routine)) {
        targetTilt_ = tilt;
        targetRotation_ = rotation;
    }
}

void ElionixInterface::EdaxStageGetTiltRotation(Context& c, float& tilt, float& rotation)
{
    c.ierror = false;
    const QString routine = QStringLiteral("EdaxStageGetTiltRotation");
    if (!stageOpen(c, routine)) return;
    EdaxLocation l;
    if (!edax(c, edax_->ReadStageLoca(kStage, &l), routine)) return;
    tilt = float(l.tilt);
    rotation = float(l.rotation);
}

bool ElionixInterface::EdaxStageGetTiltRotationStatus(Context& c)
{
    c.ierror = false;
    const QString routine = QStringLiteral("EdaxStageGetTiltRotationStatus");
    if (!stageOpen(c, routine)) return true;
    EdaxStageStatus s;
    if (!edax(c, edax_->ReadStageError(kStage, &s), routine)) return true;
    if (s.error != 0) {
        edax(c, s.error, routine);
        return true;
    }
    // Both tilt and rotation must have stopped; either bit set in moving gives false.
    return (s.moving & (EdaxTilt | EdaxRotation)) == 0;
}

// ============================================================================
// The contract: spectrometer motors to Elionix, stage motors to the EDAX stage

void ElionixInterface::MoveMotor(Context& c, int motor, float target)
{
    c.ierror = false;
    // Spectrometer motors go to Elionix. Any other motor goes to the stage only when the EDAX
    // stage is marked present, and is otherwise accepted with no action.
    if (c.model.isSpectrometerMotor(motor)) return ElionixMoveMotor(c, motor, target);
    if (edaxPresent(c)) EdaxStageMoveMotor(c, motor, target);
}

void ElionixInterface::MoveStageMotors(Context& c, int wSkip, float x, float y, float z, float w)
{
    c.ierror = false;
    if (edaxPresent(c)) EdaxStageMoveStageMotors(c, wSkip, x, y, z, w);
}

void ElionixInterface::GetMotorPosition(Context& c, int motor, float& position)
{
    c.ierror = false;
    if (c.model.isSpectrometerMotor(motor)) {
        if (spectrometerReady(c, QStringLiteral("ElionixGetMotorPosition"))) position = c.model.motors[size_t(motor)].position;
        return;
    }
    if (edaxPresent(c)) EdaxStageGetMotorPosition(c, motor, position);
}

void ElionixInterface::GetStageMotorPositions(Context& c, float& x, float& y, float& z, float& w)
{
    c.ierror = false;
    if (edaxPresent(c)) EdaxStageGetStageMotorPositions(c, x, y, z, w);
}

void ElionixInterface::GetMotorStatus(Context& c, int motor, bool& stopped)
{
    c.ierror = false;
    if (c.model.isSpectrometerMotor(motor)) {
        const bool s = ElionixGetMotorStatus(c, motor);
        // stopped is written only when the read succeeded, so on error the caller's value stays.
        if (!c.ierror) stopped = s;
        return;
    }
    if (!edaxPresent(c)) return;  // nothing to say about the motor
    const bool s = EdaxStageGetMotorStatus(c, motor);
    if (!c.ierror) stopped = s;
}

void ElionixInterface::SetMotor(Context& c, int, float) { c.ierror = false; }

void ElionixInterface::StopAllMotors(Context& c)
{
    c.ierror = false;
    if (edaxPresent(c)) EdaxStageStopAllMotors(c);
}

void ElionixInterface::FreeAllMotors(Context& c)
{
    c.ierror = false;
    if (edaxPresent(c)) EdaxStageFreeAllMotors(c);
}

void ElionixInterface::StartCounts(Context& c, int, float countTime, qint32, int, const Sample&)
{
    // With one spectrometer there is one count, so the scaler, maximum, row and sample are not
    // passed on.
    ElionixStartCounts(c, countTime);
}

bool ElionixInterface::GetCounts(Context& c, int, int, float& counts, float& time)
{
    return ElionixGetCounts(c, counts, time);
}

void ElionixInterface::StopAllCounters(Context& c) { c.ierror = false; }
void ElionixInterface::Faraday(Context& c, int) { c.ierror = false; }
void ElionixInterface::StartFaraday(Context& c, float, float) { c.ierror = false; }
void ElionixInterface::StartAbsorbed(Context& c, float, float) { c.ierror = false; }

void ElionixInterface::SetTiltRotation(Context& c, float tilt, float rotation)
{
    c.ierror = false;
    if (edaxPresent(c)) EdaxStageSetTiltRotation(c, tilt, rotation);
}

void ElionixInterface::GetTiltRotation(Context& c, float& tilt, float& rotation)
{
    c.ierror = false;
    if (edaxPresent(c)) EdaxStageGetTiltRotation(c, tilt, rotation);
}

bool ElionixInterface::GetTiltRotationStatus(Context& c)
{
    c.ierror = false;
    // Without the EDAX stage, tilt and rotation are reported stopped at once.
    return edaxPresent(c) ? EdaxStageGetTiltRotationStatus(c) : true;
}

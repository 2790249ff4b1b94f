#pragma once
// The Elionix back end (interface type 8): one Elionix wavelength-dispersive
// spectrometer driven through its library (ElionixDriver), whose moves,
// crystal changes and Rowland moves have finished when the call returns; and,
// when EdaxStagePresent is set, the stage motors through the EDAX stage
// library (EdaxStageDriver). Spectrometer motors go to the Elionix routines,
// stage motors to the EdaxStage routines (nothing is sent for them without
// the EDAX stage); operations on all motors call both.
#include "backends/elionix/ElionixDriver.h"
#include "config/Model.h"
#include "realtime/Backend.h"

#include <array>
#include <memory>

class ElionixInterface : public Backend {
public:
    // Rowland circle radius (mm) of a crystal: 200 for LIF, PET and TAP, 185
    // for LSM (by the name's beginning, letter case ignored); 0 for any other.
    static float ElionixRowlandRadius(const QString& crystal);
    // The library's thousandths: whole part of value × 1000.
    static int32_t ElionixThousandths(double value);
    // The text of an Elionix status for an operation ("moving the spectrometer" ...).
    static QString ElionixStatusText(int32_t status, const QString& unknown, bool slit = false);

    // ---- Elionix routines ---------------------------------------------------------------
    void ElionixInitInterface(Context& c);
    void ElionixInitSpectrometer(Context& c);
    void ElionixCloseInterface(Context& c);
    void ElionixUpdateConversion(Context& c, int motor, const QString& crystal);
    void ElionixMoveMotor(Context& c, int motor, float position);
    bool ElionixGetMotorStatus(Context& c, int motor);
    void ElionixChangeCrystal(Context& c, int motor, const QString& crystal);
    bool ElionixGetCrystalStatus(Context& c, int motor);
    bool ElionixGetDetectorStatus(Context& c);
    void ElionixStartCounts(Context& c, float countTime);
    bool ElionixGetCounts(Context& c, float& counts, float& time);
    bool ElionixGetFaraday(Context& c, float& current);
    void ElionixSetPHAParameters(Context& c, float baseline, float window, float gain, float bias);
    void ElionixSetDetector(Context& c, int kind, int slitSize, int slitPosition, int mode);
    void ElionixMoveRowland(Context& c, float position);

    // ---- EDAX stage routines -------------------------------------------------------------
    void EdaxStageOpen(Context& c);
    void EdaxStageClose(Context& c);
    void EdaxStageMoveMotor(Context& c, int motor, float position);
    void EdaxStageMoveStageMotors(Context& c, int wSkip, float x, float y, float z, float w);
    void EdaxStageGetMotorPosition(Context& c, int motor, float& position);
    void EdaxStageGetStageMotorPositions(Context& c, float& x, float& y, float& z, float& w);
    bool EdaxStageGetMotorStatus(Context& c, int motor);
    void EdaxStageStopAllMotors(Context& c);
    void EdaxStageFreeAllMotors(Context& c);
    void EdaxStageSetTiltRotation(Context& c, float tilt, float rotation);
    void EdaxStageGetTiltRotation(Context& c, float& tilt, float& rotation);
    bool EdaxStageGetTiltRotationStatus(Context& c);

    bool interfaceReady() const { return ready_; }
    bool stageReady() const { return edaxReady_; }

    // ---- the back-end contract ---------------------------------------------------------------
    QString prefix() const override { return QStringLiteral("Elionix"); }
    void InitInterface(Context& c) override;
    void CloseInterface(Context& c) override;
    void MoveMotor(Context& c, int motor, float target) override;
    void MoveStageMotors(Context& c, int wSkip, float x, float y, float z, float w) override;
    void GetMotorPosition(Context& c, int motor, float& position) override;
    void GetStageMotorPositions(Context& c, float& x, float& y, float& z, float& w) override;
    void GetMotorStatus(Context& c, int motor, bool& status) override;
    void SetMotor(Context& c, int, float) override;
    void StopAllMotors(Context& c) override;
    void FreeAllMotors(Context& c) override;
    void StartCounts(Context& c, int, float countTime, qint32, int, const Sample&) override;
    bool GetCounts(Context& c, int, int, float& counts, float& time) override;
    void StopAllCounters(Context& c) override;
    void Faraday(Context& c, int mode) override;
    void StartFaraday(Context& c, float, float) override;
    void StartAbsorbed(Context& c, float, float) override;
    bool GetFaraday(Context& c, float& current, float&) override { return ElionixGetFaraday(c, current); }
    bool GetAbsorbed(Context& c, float& current, float&) override { return ElionixGetFaraday(c, current); }
    void SetPHAParameters(Context& c, int, float baseline, float window, float gain, float bias, int, float) override
    {
        ElionixSetPHAParameters(c, baseline, window, gain, bias);
    }
    void ChangeCrystal(Context& c, int motor, const QString& crystal) override { ElionixChangeCrystal(c, motor, crystal); }
    bool GetCrystalStatus(Context& c, int motor) override { return ElionixGetCrystalStatus(c, motor); }
    void GetCrystalPosition(Context& c, int motor, QString& crystal) override;
    void SetDetector(Context& c, int kind, int, int slitSize, int slitPosition, int mode) override
    {
        ElionixSetDetector(c, kind, slitSize, slitPosition, mode);
    }
    void MoveRowland(Context& c, int, float position) override { ElionixMoveRowland(c, position); }
    void SetTiltRotation(Context& c, float tilt, float rotation) override;
    void GetTiltRotation(Context& c, float& tilt, float& rotation) override;
    bool GetTiltRotationStatus(Context& c) override;
    void UpdateConversion(Context& c, int motor, const QString& crystal) override
    {
        ElionixUpdateConversion(c, motor, crystal);
    }

private:
    bool spectrometerReady(Context& c, const QString& routine);
    bool stageOpen(Context& c, const QString& routine);
    // Reports a failure (the beam cannot be blanked through this interface).
    void fail(Context& c, const QString& routine, const QString& text);
    bool elionix(Context& c, int32_t status, const QString& routine, const QString& text);
    bool edax(Context& c, int32_t status, const QString& routine);
    bool stageMotor(Context& c, int motor, const QString& routine, int& axis);
    bool edaxPresent(Context& c) const;

    std::unique_ptr<ElionixDriver> elionix_;
    std::unique_ptr<EdaxStageDriver> edax_;
    bool ready_ = false;
    bool edaxReady_ = false;
    std::array<float, MAXMOTOR + 1> target_{};
    int slitSize_ = 2, slitPosition_ = 1, detectorMode_ = 1;
    float targetTilt_ = 0.0f, targetRotation_ = 0.0f;
};

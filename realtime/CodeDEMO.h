#pragma once
// The demonstration instrument (interface type 0): a whole microprobe simulated
// in memory. Motors travel towards their targets by one polling interval of
// travel per position read; counts rise by one polling interval of counting
// per poll, with a Gaussian peak around each element's on-peak position; beam
// currents read back with noise; column changes cost their configured delays.
// The simulation follows the callers' polling, never a clock.
#include "config/Model.h"
#include "realtime/Backend.h"
#include "xray/Sample.h"

#include <array>
#include <functional>
#include <random>

// The size scale of a peak for a spectrometer with limits low..high carrying a
// crystal of the given 2d, at the given position: (2d / reference 2d)^0.3333,
// doubled when 2d > 30, times sqrt((low + |high - low|) / position).
// negativeRoot is set (and 0 returned) when the quantity under the root is negative.

class DemoInterface : public Backend {
public:
    DemoInterface();

    // Uniform numbers in [0, 1) for the noise. Without one, the interface uses
    // its own generator, seeded from the clock when it is initialised.
    void setRandom(std::function<double()> random) { injected_ = std::move(random); }
    double random();

    // ---- the demonstration routines ------------------------------------------
    void DemoInitInterface(Context& c);
    void DemoCloseInterface(Context& c);
    void DemoMoveMotor(Context& c, int motor, float target);
    void DemoMoveStageMotors(Context& c, int wSkip, float x, float y, float z, float w);
    void DemoGetMotorPosition(Context& c, int motor, float& position);
    // One position-mode step of the simulated motor; returns its new position.
    float DemoGetMotorPosition1(Context& c, int motor);
    void DemoGetStageMotorPositions(Context& c, float& x, float& y, float& z, float& w);
    void DemoGetMotorStatus(Context& c, int motor, bool& stopped);
    void DemoSetMotor(Context& c, int motor, float position);
    void DemoStopAllMotors(Context& c);
    void DemoSetOperatingMode(Context& c, int motor, int mode);
    int DemoGetOperatingMode(Context& c, int motor);
    float DemoGetVelocity(Context& c, int motor);
    void DemoStartCounts(Context& c, int scaler, float countTime, qint32 maxCounts, int row, const Sample& sample);
    bool DemoGetCounts(Context& c, int scaler, int row, float& counts, float& elapsed);
    void DemoStopAllCounters(Context& c);
    void DemoStartFaraday(Context& c, float beamCurrent);
    void DemoStartAbsorbed(Context& c, float beamCurrent);
    bool DemoGetFaraday(Context& c, float& current);
    bool DemoGetAbsorbed(Context& c, float& current);
    void DemoFaraday(Context& c, int mode);
    void DemoChangeCrystal(Context& c, int motor, const QString& crystal);
    bool DemoGetCrystalStatus(Context& c, int motor);
    void DemoGetCrystalPosition(Context& c, int motor, QString& crystal);
    void DemoSetConditions(Context& c, float takeoff, float kilovolts, float current, float size);
    void DemoSetColumnCondition(Context& c, float takeoff, float kilovolts, float current, float size,
                                const QString& condition);
    void DemoSetDetector(Context& c, int kind, int scaler, int slitSize, int slitPosition, int mode);
    void DemoSetTiltRotation(Context& c, float tilt, float rotation);
    void DemoGetTiltRotation(Context& c, float& tilt, float& rotation);
    bool DemoGetTiltRotationStatus(Context& c);
    void DemoUpdateRemoteDisplay(Context& c);
    void DemoUpdateConversion(Context& c);
    // Relative height (0..1) of a Gaussian peak centred on onPeak at the motor's current position.
    float DemoGetPositionFactor(Context& c, int motor, float onPeak, float twoD);

    // ---- the back-end contract ---------------------------------------------------
    QString prefix() const override { return QStringLiteral("Demo"); }
    bool directlyAttached() const override { return true; }
    bool followsPolling() const override { return true; }
    void InitInterface(Context& c) override { DemoInitInterface(c); }
    void CloseInterface(Context& c) override { DemoCloseInterface(c); }
    void MoveMotor(Context& c, int motor, float target) override { DemoMoveMotor(c, motor, target); }
    double moveSeconds(const Context& c, int motor, float from, float to) const override;
    void MoveStageMotors(Context& c, int wSkip, float x, float y, float z, float w) override
    {
        DemoMoveStageMotors(c, wSkip, x, y, z, w);
    }
    void GetMotorPosition(Context& c, int motor, float& position) override { DemoGetMotorPosition(c, motor, position); }
    void GetStageMotorPositions(Context& c, float& x, float& y, float& z, float& w) override
    {
        DemoGetStageMotorPositions(c, x, y, z, w);
    }
    void GetMotorStatus(Context& c, int motor, bool& status) override { DemoGetMotorStatus(c, motor, status); }
    void SetMotor(Context& c, int motor, float position) override { DemoSetMotor(c, motor, position); }
    void StopAllMotors(Context& c) override { DemoStopAllMotors(c); }
    float GetVelocity(Context& c, int motor) override { return DemoGetVelocity(c, motor); }
    int GetOperatingMode(Context& c, int motor) override { return DemoGetOperatingMode(c, motor); }
    void SetOperatingMode(Context& c, int motor, int mode) override { DemoSetOperatingMode(c, motor, mode); }
    void StartCounts(Context& c, int scaler, float countTime, qint32 maxCounts, int row, const Sample& sample) override
    {
        DemoStartCounts(c, scaler, countTime, maxCounts, row, sample);
    }
    bool GetCounts(Context& c, int scaler, int row, float& counts, float& time) override
    {
        return DemoGetCounts(c, scaler, row, counts, time);
    }
    void StopAllCounters(Context& c) override { DemoStopAllCounters(c); }
    void Faraday(Context& c, int mode) override { DemoFaraday(c, mode); }
    void StartFaraday(Context& c, float, float beamCurrent) override { DemoStartFaraday(c, beamCurrent); }
    void StartAbsorbed(Context& c, float, float beamCurrent) override { DemoStartAbsorbed(c, beamCurrent); }
    bool GetFaraday(Context& c, float& current, float&) override { return DemoGetFaraday(c, current); }
    bool GetAbsorbed(Context& c, float& current, float&) override { return DemoGetAbsorbed(c, current); }
    void SetConditions(Context& c, float takeoff, float kilovolts, float current, float size) override
    {
        DemoSetConditions(c, takeoff, kilovolts, current, size);
    }
    void SetColumnCondition(Context& c, float takeoff, float kilovolts, float current, float size,
                            const QString& condition) override
    {
        DemoSetColumnCondition(c, takeoff, kilovolts, current, size, condition);
    }
    void ChangeCrystal(Context& c, int motor, const QString& crystal) override { DemoChangeCrystal(c, motor, crystal); }
    bool GetCrystalStatus(Context& c, int motor) override { return DemoGetCrystalStatus(c, motor); }
    void GetCrystalPosition(Context& c, int motor, QString& crystal) override
    {
        DemoGetCrystalPosition(c, motor, crystal);
    }
    void SetDetector(Context& c, int kind, int scaler, int slitSize, int slitPosition, int mode) override
    {
        DemoSetDetector(c, kind, scaler, slitSize, slitPosition, mode);
    }
    void SetTiltRotation(Context& c, float tilt, float rotation) override { DemoSetTiltRotation(c, tilt, rotation); }
    void GetTiltRotation(Context& c, float& tilt, float& rotation) override { DemoGetTiltRotation(c, tilt, rotation); }
    bool GetTiltRotationStatus(Context& c) override { return DemoGetTiltRotationStatus(c); }
    void UpdateRemoteDisplay(Context& c, int, const QString&, const QString&, const QString&) override
    {
        DemoUpdateRemoteDisplay(c);
    }
    void UpdateConversion(Context& c, int, const QString&) override { DemoUpdateConversion(c); }

    // ---- simulation state ------------------------------------------------------------
    bool initialized = false;
    bool noise = false;
    std::array<float, MAXMOTOR + 1> target{};        // where each motor travels to
    std::array<int, MAXMOTOR + 1> operatingMode{};   // 0 position mode
    std::array<float, MAXMOTOR + 1> velocity{};      // velocity-mode speed (nothing sets it)
    std::array<float, MAXMOTOR + 1> traverseTime{};  // seconds for the full range; 0 until initialised
    std::array<float, MAXSPEC + 1> presetTime{};
    std::array<qint32, MAXSPEC + 1> presetMaxCounts{};
    PerElement<float> totalCounts{};                 // what the present count reaches at its preset time
    float beamCurrent = 0.0f;                        // simulated beam current, nA
    float referenceBeamCurrent = 0.0f;               // the intensities hold at this current
    struct ColumnCache {
        float kilovolts = 0.0f;
        float current = 0.0f;
        float size = 0.0f;
        QString condition;
    } column;
    float lastW = 0.0f;                              // last simulated W position
    bool wSetOnce = false;
    float tilt = 0.0f;
    float rotation = 0.0f;

private:
    bool needInit(Context& c, const char* routine, const char* wording = nullptr);
    void blank(Context& c) { DemoFaraday(c, 1); }
    std::function<double()> injected_;
    std::mt19937 engine_;
    std::uniform_real_distribution<double> uniform_{0.0, 1.0};
};

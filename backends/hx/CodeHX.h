#pragma once
// The HX back end (interface type 1): spectrometer and stage motors on one or
// two DCX motion-controller boards driven through the motion-control library
// (McApi.h); board 0's digital lines blank the beam, put the filament on
// standby, request crystal changes and report crystal flips; counting on the
// counter-timer boards and PHA settings on the PHA boards (backends/boards/,
// opened and closed by this back end between the DCX boards and the column
// line); column conditions over the JEOL column control serial line
// (CodeHXJEOL.cpp).
//
// Every failure blanks the beam first, is reported under the routine's name
// and sets the error flag. Every wait is bounded: the controller's own waits
// are short fixed MCWait calls, the settle timer ends a motor that cannot
// reach its target after 2 seconds, and the column line ends each wait after
// SerialTimeout seconds.
#include "backends/hx/McApi.h"
#include "backends/serial/CommSerialPort.h"
#include "realtime/Backend.h"
#include "realtime/CodeDEMO.h"

#include <QString>
#include <array>
#include <memory>

struct BoardAxis {
    int board = 0;  // 0 or 1
    int axis = 0;   // from 1
};

// Pure arithmetic of the back end, tested with tables.
namespace hx {
// Motors 1 to 8 are axes 1 to 8 of board 0, motors 9 and up axes 1 and up of board 1.
BoardAxis boardAxis(int motor);
// Whole part of ((position − offset) × steps per unit + 0.5).
double positionToSteps(double position, double offset, double stepsPerUnit);
double stepsToPosition(double steps, double offset, double stepsPerUnit);
// Whole part of (distance × steps per unit + 0.5).
double distanceToSteps(double distance, double stepsPerUnit);
// The W motor's one-directional distance.
double rotationDistance(double distance, int indexNumber, int directionType);
// Driver and library versions of the version word ("2.3" from bytes 2 and 3, 0 and 1).
double driverVersion(quint32 word);
double libraryVersion(quint32 word);
// The text of an MCAPI error number; empty for 0, 11 and 16 (not errors).
QString errorText(int number);
// Code sent for crystal position p of spectrometer k.
int crystalCode(int spectrometer, int position);
// Count time rounded to 4 significant digits.
float roundCountTime(float seconds);
// Counter channel of a scaler.
int counterChannel(int scaler, int beamChannel);
// Digital-line channels of board 0 by controller type (1 PC-100, 8 PCI-100).
int faradayChannel(int controllerType, bool faradayCupPresent);
int filamentChannel(int controllerType);
int flipChannelBeforeMove(int controllerType, int spectrometer);
// The beam-current calibration of the column (type 2): the condenser lens code
// (1 to 25) whose current in the column's table is nearest to a current in nA.
int beamCurrentCode(float nanoamps);
}  // namespace hx

class HXInterface : public Backend {
public:
    HXInterface();
    ~HXInterface() override;

    // ---- the DCX boards ------------------------------------------------------------
    void HXInitInterface(Context& c);
    void HXCloseInterface(Context& c);
    void HXMoveMotor(Context& c, int motor, float target);
    void HXGetMotorPosition(Context& c, int motor, float& position);
    void HXGetMotorStatus(Context& c, int motor, bool& status);
    void HXSetMotor(Context& c, int motor, float position);
    void HXStopAllMotors(Context& c);
    void HXFreeAllMotors(Context& c);
    void HXPauseMotor(Context& c, int motor, bool pause, float percent);
    void HXChangeSpeed(Context& c, int motor, float percent);
    void HXSetMotorOff(Context& c, int motor);
    void HXCheckMotor(Context& c, int motor);
    void HXWait(Context& c, double seconds);
    float HXGetVelocity(Context& c, int motor);
    void HXSetVelocity(Context& c, int motor, float velocity);
    int HXGetOperatingMode(Context& c, int motor);
    void HXSetOperatingMode(Context& c, int motor, int mode);
    bool HXGetTrajectoryComplete(Context& c, int motor);
    void HXGetTargetActualDifference(Context& c, int motor, double& target, double& actual);
    void HXFaraday(Context& c, int mode);
    void HXFilamentStandby(Context& c, int mode);
    void HXChangeCrystal(Context& c, int motor, const QString& crystal);
    bool HXGetCrystalStatus(Context& c, int motor);
    void HXGetCrystalPosition(Context& c, int motor, QString& crystal);
    void HXStartCounts(Context& c, int scaler, float countTime, qint32 maxCounts);
    bool HXGetCounts(Context& c, int scaler, float& counts, float& time);
    void HXStopAllCounters(Context& c);
    void HXStartFaraday(Context& c, float countTime);
    bool HXGetFaraday(Context& c, float& counts, float& time);
    void HXSetPHAParameters(Context& c, int scaler, float baseline, float window, float gain, float bias, int mode,
                            float deadtime);

    // ---- the JEOL column control line (CodeHXJEOL.cpp) ---------------------------
    // Opens the line (start-up calls it after the boards) and reads the
    // accelerating voltage's status when the column's voltage is set by "ACC";
    // closing it is the last step of shut-down.
    void openColumnLine(Context& c);
    void closeColumnLine(Context& c);
    void HXJEOLStringOutput(Context& c, const QString& text);
    void HXJEOLStringInput(Context& c, QString& text);
    void HXJEOLString(Context& c, int mode, QString& text);
    void HXJEOLStringClear(Context& c);
    float HXJEOLGetOperatingVoltage(Context& c);
    float HXJEOLGetOperatingVoltage2(Context& c);
    void HXJEOLSetOperatingVoltage(Context& c, float kilovolts, bool force);
    void HXJEOLSetOperatingVoltage2(Context& c, float kilovolts, bool force);
    void HXJEOLSetBeamCurrent(Context& c, float current, bool force);
    void HXJEOLSetBeamCurrent2(Context& c, float current, bool force);
    void HXJEOLSetBeamSize(Context& c, float size, bool force);
    void HXJEOLSetBeamSize2(Context& c, float size, bool force);
    float HXJeolGetMagnification(Context& c);
    void HXJeolSetMagnification(Context& c, float magnification);
    void HXJeolGetConditions(Context& c, float& takeoff, float& kilovolts, float& current, float& size);
    void HXJEOLSetColumnCondition(Context& c, const QString& condition, bool force);
    void HXSetConditions(Context& c, float takeoff, float kilovolts, float current, float size);
    void HXSetColumnCondition(Context& c, float takeoff, float kilovolts, float current, float size,
                              const QString& condition);
    float HXGetMagnification(Context& c);
    void HXSetMagnification(Context& c, float magnification);
    // Whether a column setting is present and of a non-zero type.
    static bool columnControlUsed(const Context& c);
    bool columnLineOpen() const { return line_.isOpen(); }

    // For tests: the controller type of a board, and a motor's motor-error bit.
    int controllerType(int board) const { return type_[size_t(board)]; }
    bool motorErrorBit(Context& c, int motor) { return HXGetMotorError(c, motor); }

    // ---- the back-end contract -----------------------------------------------------
    QString prefix() const override { return QStringLiteral("HX"); }
    bool directlyAttached() const override { return true; }
    bool integratesBeamCurrent() const override { return true; }
    // The counter-timer and PHA boards are opened and closed by HXInitInterface
    // and HXCloseInterface themselves (the layer opens none for this back end).
    int counterTimerChannels(const Context&) const override { return 0; }
    void InitInterface(Context& c) override { HXInitInterface(c); }
    void CloseInterface(Context& c) override { HXCloseInterface(c); }
    void MoveMotor(Context& c, int motor, float target) override { HXMoveMotor(c, motor, target); }
    void GetMotorPosition(Context& c, int motor, float& position) override { HXGetMotorPosition(c, motor, position); }
    void GetMotorStatus(Context& c, int motor, bool& status) override { HXGetMotorStatus(c, motor, status); }
    void SetMotor(Context& c, int motor, float position) override { HXSetMotor(c, motor, position); }
    void StopAllMotors(Context& c) override { HXStopAllMotors(c); }
    void FreeAllMotors(Context& c) override { HXFreeAllMotors(c); }
    float GetVelocity(Context& c, int motor) override { return HXGetVelocity(c, motor); }
    int GetOperatingMode(Context& c, int motor) override { return HXGetOperatingMode(c, motor); }
    void SetOperatingMode(Context& c, int motor, int mode) override { HXSetOperatingMode(c, motor, mode); }
    void StartCounts(Context& c, int scaler, float countTime, qint32 maxCounts, int row, const Sample& sample) override;
    bool GetCounts(Context& c, int scaler, int row, float& counts, float& time) override;
    void StopAllCounters(Context& c) override;
    void Faraday(Context& c, int mode) override { HXFaraday(c, mode); }
    void StartFaraday(Context& c, float beamCountTime, float beamCurrent) override;
    void StartAbsorbed(Context& c, float beamCountTime, float beamCurrent) override;
    bool GetFaraday(Context& c, float& current, float& countTime) override;
    bool GetAbsorbed(Context& c, float& current, float& countTime) override;
    void SetPHAParameters(Context& c, int scaler, float baseline, float window, float gain, float bias, int mode,
                          float deadtime) override
    {
        HXSetPHAParameters(c, scaler, baseline, window, gain, bias, mode, deadtime);
    }
    void SetConditions(Context& c, float takeoff, float kilovolts, float current, float size) override
    {
        HXSetConditions(c, takeoff, kilovolts, current, size);
    }
    void SetColumnCondition(Context& c, float takeoff, float kilovolts, float current, float size,
                            const QString& condition) override
    {
        HXSetColumnCondition(c, takeoff, kilovolts, current, size, condition);
    }
    void ChangeCrystal(Context& c, int motor, const QString& crystal) override { HXChangeCrystal(c, motor, crystal); }
    bool GetCrystalStatus(Context& c, int motor) override { return HXGetCrystalStatus(c, motor); }
    void GetCrystalPosition(Context& c, int motor, QString& crystal) override { HXGetCrystalPosition(c, motor, crystal); }
    void FilamentStandby(Context& c, int mode) override { HXFilamentStandby(c, mode); }
    void StringClear(Context& c) override { HXJEOLStringClear(c); }

private:
    // Blanks the beam (once: a failing blank does not blank again), then reports.
    void fail(Context& c, const QString& routine, const QString& text);
    void blankBeam(Context& c);
    // Reports a pending MCAPI error of board b; true when there was one.
    bool checkError(Context& c, int board, const QString& caller);
    bool HXDCXErrorMessage(Context& c, int number, const QString& caller);
    // The motor's board and axis and the board's handle; 0 (reported) when not open.
    qint16 handleOf(Context& c, int motor, BoardAxis& ba, const QString& routine, bool blank = true);
    void HXDCXInitController(Context& c);
    bool openBoard(Context& c, int board);
    void HXDCXGetVersion(Context& c, int board);
    void HXDCXInitDigitalPC(Context& c);
    void HXDCXInitDigitalPCI(Context& c);
    void HXDCXCloseController(Context& c);
    bool HXGetMotorOn(Context& c, int motor);
    bool HXGetMotorLimit(Context& c, int motor);
    bool HXGetMotorError(Context& c, int motor);
    void HXMotorClearError(Context& c, int motor);
    bool HXGetMotorFollowingError(Context& c, int motor);
    void axisOff(Context& c, int motor);
    void axisOn(Context& c, int motor, bool settle);
    bool countsOnDemo(const Context& c) const;
    void lineFailure(Context& c, CommSerialPort::Result r, const QString& routine);
    bool ask(Context& c, const QString& command, QString& reply);
    bool send(Context& c, const QString& command);
    float readValue(Context& c, const QString& command, const QString& routine);

    std::unique_ptr<MotionControllerApi> mc_;
    std::array<qint16, 2> handle_{};
    std::array<int, 2> type_{};
    int modules_ = 0;
    std::array<double, 14> settleStart_{};  // per motor; 0 = not running
    bool blanking_ = false;
    DemoInterface demo_;  // counting when CounterTimerType is not 0

    CommSerialPort line_;
    QString lastCommand_;
    bool lineLost_ = false;
    // Column state cache.
    float accVoltage_ = 0.0f, htVoltage_ = 0.0f;
    float clcfCurrent_ = 0.0f, clCurrent_ = 0.0f;
    int clCode1_ = 0, cfCode2_ = 0, clCode_ = 0;
    float olofSize_ = 0.0f, pdSize_ = 0.0f;
    int olCode1_ = 0, ofCode2_ = 0, pdCode_ = 0;
    QString menuCondition_, cachedCondition_;
};

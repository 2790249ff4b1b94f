#pragma once
// The SESAME back end (interface type 3): a SESAME spectrometer and stage
// controller driven with text commands over the serial line. Each command is
// one line ended by a carriage return; the inquiries are answered with one
// line. Every wait for an answer ends after SerialTimeout seconds; a failure
// inserts the Faraday cup ("IN") before it is reported.
#include "backends/common/BusyLimits.h"
#include "backends/serial/CommSerialPort.h"
#include "config/Model.h"
#include "realtime/Backend.h"

#include <QString>

class SesameInterface : public Backend {
public:
    // The PHA gains the controller accepts.
    static bool SESAMEValidGain(float gain);

    // ---- the line exchange ------------------------------------------------------
    // Sends the trimmed text and a carriage return.
    void SESAMEStringOutput(Context& c, const QString& text);
    // Reads one answer up to its carriage return (not kept).
    void SESAMEStringInput(Context& c, QString& text);
    // Mode 1: send, then read the answer into text; other modes: only send.
    void SESAMEString(Context& c, int mode, QString& text);
    void SESAMEStringClear(Context& c);

    // ---- the routines --------------------------------------------------------------
    void SESAMEInitInterface(Context& c);
    void SESAMECloseInterface(Context& c);
    void SESAMEMoveMotor(Context& c, int motor, float target);
    void SESAMEGetMotorPosition(Context& c, int motor, float& position);
    void SESAMEGetMotorStatus(Context& c, int motor, bool& status);
    void SESAMESetMotor(Context& c, int motor, float position);
    void SESAMEStopAllMotors(Context& c);
    void SESAMEStartCounts(Context& c, int scaler, float countTime);
    bool SESAMEGetCounts(Context& c, int scaler, float& counts, float& time);
    void SESAMEStopAllCounters(Context& c);
    void SESAMEFaraday(Context& c, int mode);
    bool SESAMEGetFaraday(Context& c, float& current);
    bool SESAMEGetAbsorbed(Context& c, float& current);
    void SESAMEChangeCrystal(Context& c, int motor, const QString& crystal);
    bool SESAMEGetCrystalStatus(Context& c, int motor);
    void SESAMEGetCrystalPosition(Context& c, int motor, QString& crystal);
    void SESAMESetPHAParameters(Context& c, int scaler, float baseline, float window, float gain, float bias, int mode);
    void SESAMEGetPHAParameters(Context& c, int scaler, float& baseline, float& window, float& gain, float& bias,
                                int& mode, float& deadtime);
    void SESAMESetConditions(Context& c);
    void SESAMEROMStartPeak(Context& c, int motor);
    bool SESAMEROMWaitPeak(Context& c, int motor);

    // The first character of the controller's auto-blank state at start-up.
    QString savedAutoBlank() const { return autoBlank_; }

    // ---- the back-end contract ------------------------------------------------------
    QString prefix() const override { return QStringLiteral("SESAME"); }
    void InitInterface(Context& c) override { SESAMEInitInterface(c); }
    void CloseInterface(Context& c) override { SESAMECloseInterface(c); }
    void MoveMotor(Context& c, int motor, float target) override { SESAMEMoveMotor(c, motor, target); }
    void GetMotorPosition(Context& c, int motor, float& position) override { SESAMEGetMotorPosition(c, motor, position); }
    void GetMotorStatus(Context& c, int motor, bool& status) override { SESAMEGetMotorStatus(c, motor, status); }
    void SetMotor(Context& c, int motor, float position) override { SESAMESetMotor(c, motor, position); }
    void StopAllMotors(Context& c) override { SESAMEStopAllMotors(c); }
    void StartCounts(Context& c, int scaler, float countTime, qint32, int, const Sample&) override
    {
        SESAMEStartCounts(c, scaler, countTime);
    }
    bool GetCounts(Context& c, int scaler, int, float& counts, float& time) override
    {
        return SESAMEGetCounts(c, scaler, counts, time);
    }
    void StopAllCounters(Context& c) override { SESAMEStopAllCounters(c); }
    void Faraday(Context& c, int mode) override { SESAMEFaraday(c, mode); }
    // The controller measures the beam on demand: nothing to start.
    void StartFaraday(Context& c, float, float) override;
    void StartAbsorbed(Context& c, float, float) override;
    bool GetFaraday(Context& c, float& current, float&) override { return SESAMEGetFaraday(c, current); }
    bool GetAbsorbed(Context& c, float& current, float&) override { return SESAMEGetAbsorbed(c, current); }
    void SetPHAParameters(Context& c, int scaler, float baseline, float window, float gain, float bias, int mode,
                          float) override
    {
        SESAMESetPHAParameters(c, scaler, baseline, window, gain, bias, mode);
    }
    void GetPHAParameters(Context& c, int scaler, float& baseline, float& window, float& gain, float& bias, int& mode,
                          float& deadtime) override
    {
        SESAMEGetPHAParameters(c, scaler, baseline, window, gain, bias, mode, deadtime);
    }
    void SetConditions(Context& c, float, float, float, float) override { SESAMESetConditions(c); }
    void SetColumnCondition(Context& c, float, float, float, float, const QString&) override { SESAMESetConditions(c); }
    void ChangeCrystal(Context& c, int motor, const QString& crystal) override { SESAMEChangeCrystal(c, motor, crystal); }
    bool GetCrystalStatus(Context& c, int motor) override { return SESAMEGetCrystalStatus(c, motor); }
    void GetCrystalPosition(Context& c, int motor, QString& crystal) override
    {
        SESAMEGetCrystalPosition(c, motor, crystal);
    }
    void ROMStartPeak(Context& c, int motor, float) override { SESAMEROMStartPeak(c, motor); }
    bool ROMWaitPeak(Context& c, int motor) override { return SESAMEROMWaitPeak(c, motor); }
    void StringClear(Context& c) override { SESAMEStringClear(c); }

private:
    // Inserts the Faraday cup ("IN") as the failure rule asks, then reports the
    // failure as a warning under the routine's name (saying when the beam
    // could not be blanked).
    void fail(Context& c, const QString& routine, const QString& text);
    // An operation on a motor (or a scaler's motor) that the controller ends
    // on its own must end within seconds from now; overdue reports it (true)
    // when it still runs past that.
    void busyFor(Context& c, int motor, double seconds);
    bool overdue(Context& c, int motor, const QString& routine, const QString& what);
    // Reports a failed wait on the line (time-out, line error; a stop request
    // only sets the error flag).
    void lineFailure(Context& c, CommSerialPort::Result r, const QString& routine, const QString& what);
    // Sends a command that has no answer; false (reported) on failure.
    bool send(Context& c, const QString& text);
    // Sends an inquiry and reads its answer; false (reported) on failure.
    bool ask(Context& c, const QString& text, QString& reply);
    bool number(Context& c, const QString& routine, const QString& reply, const QString& text, float& value);
    bool status(Context& c, const QString& routine, int number, const QString& errorText, int& value);
    // STATUS number of a motor: spectrometer k is k, stage motor m is m − tunable + 5.
    int statusNumber(Context& c, int motor) const;

    CommSerialPort line_;
    QString autoBlank_;
    QString lastCommand_;
    busylimit::Deadlines<MAXMOTOR> busy_;  // per motor: the limit of the operation it runs
    bool blanking_ = false;
    bool lineLost_ = false;  // the line failed: nothing reaches the controller any more
};

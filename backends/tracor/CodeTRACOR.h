#pragma once
// The TRACOR back end (interface type 4): a TN-5600 automation controller
// (its "PAC") driven with binary frames over the serial line (TracorFrame.h).
//
// Commands that have an answer (variable reads and writes, remote mode, the
// Faraday cup, stop all, the echo) are answered at once. Axis commands (moves,
// counts, crystal changes, peak searches) are answered when the axis has
// finished, by a report under the axis' command number that may arrive with
// any later answer; every frame read is filed under its command number until
// a routine takes it. A status poll that finds no report asks the axis' state
// variable, so a lost report and a silent line are both noticed. Every wait on
// the line ends after SerialTimeout seconds; a failure inserts the Faraday cup
// before it is reported.
#include "backends/common/BusyLimits.h"
#include "backends/serial/CommSerialPort.h"
#include "backends/tracor/TracorFrame.h"
#include "config/Model.h"
#include "realtime/Backend.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <array>
#include <optional>

class TracorInterface : public Backend {
public:
    // ---- the frame layer ----------------------------------------------------------------
    // Checks the frame (TRACORStringCheck) and writes it.
    void TRACORStringOutput(Context& c, const QByteArray& frame);
    // Reads one frame; reply holds its bytes after the count (command number first).
    void TRACORStringInput(Context& c, QByteArray& reply, QDeadlineTimer deadline);
    // Discards what waits on the line in both directions.
    void TRACORStringClear(Context& c);
    // Files every frame already waiting on the line under its command number,
    // then takes the filed reply of command (0: none) into reply; true when there was one.
    bool TRACORCheckPACResponse(Context& c, int command, QByteArray& reply);
    float TRACORVariableRead(Context& c, int type, int index);
    void TRACORVariableWrite(Context& c, int type, int index, float value);
    void TRACORSetRemote(Context& c, bool remote);
    void TRACORStopAll(Context& c);

    // ---- the routines ---------------------------------------------------------------------
    void TRACORInitInterface(Context& c);
    void TRACORCloseInterface(Context& c);
    void TRACORMoveMotor(Context& c, int motor, float target);
    void TRACORGetMotorPosition(Context& c, int motor, float& position);
    void TRACORGetMotorStatus(Context& c, int motor, bool& stopped);
    void TRACORSetMotor(Context& c, int motor, float position);
    void TRACORStopAllMotors(Context& c);
    void TRACORStartCounts(Context& c, int scaler, float countTime);
    bool TRACORGetCounts(Context& c, int scaler, float& counts, float& time);
    void TRACORStopAllCounters(Context& c);
    void TRACORFaraday(Context& c, int mode);
    float TRACORGetFaraday(Context& c);
    float TRACORGetAbsorbed(Context& c);
    void TRACORSetPHAParameters(Context& c, int scaler, float baseline, float window, float gain, float bias, int mode,
                                float deadtime);
    void TRACORGetPHAParameters(Context& c, int scaler, float& baseline, float& window, float& gain, float& bias,
                                int& mode, float& deadtime);
    void TRACORSetConditions(Context& c, float kilovolts);
    void TRACORChangeCrystal(Context& c, int motor, const QString& crystal);
    bool TRACORGetCrystalStatus(Context& c, int motor);
    void TRACORGetCrystalPosition(Context& c, int motor, QString& crystal);
    void TRACORROMStartPeak(Context& c, int motor, float size);
    bool TRACORROMWaitPeak(Context& c, int motor);
    void TRACORROMGetData(Context& c, int motor, QVector<float>& positions, QVector<float>& counts);
    // The real-time layer's link clearing: clear, remote mode, stop everything.
    void TRACORClearLink(Context& c);

    // ---- the back-end contract -----------------------------------------------------------------
    QString prefix() const override { return QStringLiteral("TRACOR"); }
    void InitInterface(Context& c) override { TRACORInitInterface(c); }
    void CloseInterface(Context& c) override { TRACORCloseInterface(c); }
    void MoveMotor(Context& c, int motor, float target) override { TRACORMoveMotor(c, motor, target); }
    void GetMotorPosition(Context& c, int motor, float& position) override { TRACORGetMotorPosition(c, motor, position); }
    void GetMotorStatus(Context& c, int motor, bool& status) override { TRACORGetMotorStatus(c, motor, status); }
    void SetMotor(Context& c, int motor, float position) override { TRACORSetMotor(c, motor, position); }
    void StopAllMotors(Context& c) override { TRACORStopAllMotors(c); }
    void StartCounts(Context& c, int scaler, float countTime, qint32, int, const Sample&) override
    {
        TRACORStartCounts(c, scaler, countTime);
    }
    bool GetCounts(Context& c, int scaler, int, float& counts, float& time) override
    {
        return TRACORGetCounts(c, scaler, counts, time);
    }
    void StopAllCounters(Context& c) override { TRACORStopAllCounters(c); }
    void Faraday(Context& c, int mode) override { TRACORFaraday(c, mode); }
    // The controller measures the beam on demand: nothing to start.
    void StartFaraday(Context& c, float, float) override;
    void StartAbsorbed(Context& c, float, float) override;
    bool GetFaraday(Context& c, float& current, float&) override;
    bool GetAbsorbed(Context& c, float& current, float&) override;
    void SetPHAParameters(Context& c, int scaler, float baseline, float window, float gain, float bias, int mode,
                          float deadtime) override
    {
        TRACORSetPHAParameters(c, scaler, baseline, window, gain, bias, mode, deadtime);
    }
    void GetPHAParameters(Context& c, int scaler, float& baseline, float& window, float& gain, float& bias, int& mode,
                          float& deadtime) override
    {
        TRACORGetPHAParameters(c, scaler, baseline, window, gain, bias, mode, deadtime);
    }
    void SetConditions(Context& c, float, float kilovolts, float, float) override { TRACORSetConditions(c, kilovolts); }
    void SetColumnCondition(Context& c, float, float kilovolts, float, float, const QString&) override
    {
        TRACORSetConditions(c, kilovolts);
    }
    void ChangeCrystal(Context& c, int motor, const QString& crystal) override { TRACORChangeCrystal(c, motor, crystal); }
    bool GetCrystalStatus(Context& c, int motor) override { return TRACORGetCrystalStatus(c, motor); }
    void GetCrystalPosition(Context& c, int motor, QString& crystal) override
    {
        TRACORGetCrystalPosition(c, motor, crystal);
    }
    void ROMStartPeak(Context& c, int motor, float size) override { TRACORROMStartPeak(c, motor, size); }
    bool ROMWaitPeak(Context& c, int motor) override { return TRACORROMWaitPeak(c, motor); }
    void ROMGetData(Context& c, int motor, QVector<float>& positions, QVector<float>& counts) override
    {
        TRACORROMGetData(c, motor, positions, counts);
    }
    void StringClear(Context& c) override { TRACORClearLink(c); }

private:
    // Inserts the Faraday cup as the failure rule asks (once: a failing
    // insertion does not insert again), then reports the failure, saying when
    // the beam could not be blanked.
    void fail(Context& c, const QString& routine, const QString& text);
    // The failure rule's insertion, quiet: false (with why) when it failed or
    // the line cannot carry it.
    bool blankBeam(Context& c, QString& why);
    // Writes the cup frame at once and waits for its answer among what arrives.
    bool cupIn(Context& c, QString& why);
    // Reports a failed wait on the line (a stop request only sets the error flag).
    void lineFailure(Context& c, CommSerialPort::Result r, const QString& routine);
    // A framing error: the line is cleared and the failure reported.
    void framingError(Context& c, const QString& text, const QByteArray& received);
    // Files one reply under its command number.
    void file(const QByteArray& reply);
    std::optional<QByteArray> take(int command);
    // Sends a command with an immediate answer and waits for the answer (its
    // bytes after the count).
    bool exchange(Context& c, const QByteArray& payload, QByteArray& reply);
    // After a time-out or a framing error: the echo of a fresh byte marks the
    // point from which answers belong to what is asked next.
    bool synchronize(Context& c);
    // Reads frames until the one of command arrives.
    bool waitReply(Context& c, int command, QByteArray& reply, QDeadlineTimer deadline);
    // Sends an axis command, which must report its end within seconds; its
    // report replaces nothing older.
    void sendAxis(Context& c, const QByteArray& payload, double seconds);
    // The axis' operation still runs past its limit: failure reported, true.
    bool overdue(Context& c, int command, const QString& routine, const QString& what);
    // The report of an axis, or (none filed) what its state variable says.
    // Returns false with the error flag set on failure; finished false while it runs.
    struct AxisReport {
        bool finished = false;
        bool fromState = false;  // the report itself was lost: only the status is known
        int status = 0;
        QByteArray reply;
    };
    bool axisReport(Context& c, int command, AxisReport& report);
    bool real(Context& c, const QString& routine, float value, QByteArray& bytes);
    bool real(Context& c, const QString& routine, const QByteArray& field, float& value);
    int spectrometerCommand(int motor) const { return tracor::CmdFirstSpectrometer - 1 + motor; }

    CommSerialPort line_;
    std::array<std::optional<QByteArray>, tracor::kMaxCommand + 1> filed_{};
    std::array<float, MAXSPEC + 1> preset_{};  // count time of the running count, per scaler
    busylimit::Deadlines<tracor::kMaxCommand> busy_;  // per axis command: the limit of the operation it runs
    QByteArray lastOutput_;
    unsigned char token_ = 0;
    bool blanking_ = false;
    bool lineLost_ = false;  // the line failed: nothing reaches the controller any more
    bool resync_ = false;
};

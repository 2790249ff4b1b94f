#pragma once
// The SX50 back end (interface type 6): an SX50 or SX51 microprobe driven
// through its driver library (Sx50Driver): direct calls for moves, counters,
// the beam, PHA values and crystals, and command lines on the SEM and WDS text
// channels for column set-ups, readings, crystal names, the remote display and
// shut-down. Every failing call blanks the beam (the Faraday cup) before it is
// reported; every wait on the instrument has a time limit.
#include "backends/sx50/Sx50Driver.h"
#include "config/Model.h"
#include "realtime/Backend.h"

#include <array>
#include <functional>
#include <memory>

class Sx50Interface : public Backend {
public:
    // Time limits (seconds) of a move, a crystal change, a column set-up and an autofocus.
    static constexpr double kMoveLimit = 100.0;
    static constexpr double kFlipLimit = 300.0;
    static constexpr double kSetupLimit = 600.0;
    static constexpr double kAutoFocusLimit = 300.0;

    // ---- pure rules ------------------------------------------------------------------
    static QString SX50GetErrorText(int number);
    // The speed code of a reduced speed (percent): 1..127, 3 for 0 or less.
    static int SX50SpeedCode(float percent);
    // The size code of a peak search (0..4) for a motor's range and a size.
    static int SX50PeakSizeCode(float low, float high, float size);
    // The configuration record passed to SX_Initialize.
    static std::array<int32_t, 10> SX50ConfigRecord(int boardType, int pacing);
    // A numeric reply: the reply without its first and last character; false when no number.
    static bool SX50ReplyNumber(const QString& reply, double& value);

    // ---- the routines ------------------------------------------------------------------
    void SX50InitInterface(Context& c);
    void SX50CloseInterface(Context& c);
    void SX50MoveMotor(Context& c, int motor, float position);
    void SX50GetMotorPosition(Context& c, int motor, float& position);
    // True when idle.
    bool SX50GetMotorStatus(Context& c, int motor);
    void SX50SetMotor(Context& c, int motor, float& position);
    void SX50StopMotor(Context& c, int motor);
    void SX50StopAllMotors(Context& c);
    void SX50ChangeSpeed(Context& c, int spectrometer, float percent);
    void SX50StartCounts(Context& c, int spectrometer, float countTime, qint32 maxCount);
    bool SX50GetCounts(Context& c, int spectrometer, float& counts, float& time);
    void SX50StopAllCounters(Context& c);
    void SX50Faraday(Context& c, int mode);
    bool SX50GetFaraday(Context& c, float& current);
    void SX50SetPHAParameters(Context& c, int spectrometer, float baseline, float window, float gain, float bias,
                              int mode);
    void SX50GetPHAParameters(Context& c, int spectrometer, float& baseline, float& window, float& gain, float& bias,
                              int& mode);
    void SX50ChangeCrystal(Context& c, int spectrometer, const QString& crystal);
    bool SX50GetCrystalStatus(Context& c, int spectrometer);
    void SX50GetCrystalPosition(Context& c, int spectrometer, QString& crystal);
    void SX50GetConditions(Context& c, float& takeoff, float& kilovolts, float& current, float& size);
    void SX50SetConditions(Context& c, float kilovolts, float current, float size);
    void SX50SetColumnCondition(Context& c, float kilovolts, float current, const QString& name);
    void SX50SetMagnification(Context& c, float magnification);
    void SX50GetMagnification(Context& c, float& magnification);
    void SX50FilamentStandby(Context& c, int mode);
    void SX50AutoFocus(Context& c);
    void SX50ROMStartPeak(Context& c, int spectrometer, float size);
    bool SX50ROMWaitPeak(Context& c, int spectrometer);
    void SX50Shutdown(Context& c);
    void SX50UpdateRemoteDisplay(Context& c, int channel, const QString& text);

    // ---- the text channels (1 = SEM, any other = WDS) ----------------------------------
    void SX50StringOutput(Context& c, int channel, const QString& text);
    void SX50StringInput(Context& c, int channel, QString& text);
    // Mode 1: the command and its acknowledgement; mode 2: the command, its reply
    // line (into reply) and the acknowledgement.
    void SX50StringWriteRead(Context& c, int channel, int mode, const QString& text, QString& reply);

    bool opened() const { return opened_; }
    int32_t handle() const { return handle_; }

    // ---- the back-end contract ------------------------------------------------------------
    QString prefix() const override { return QStringLiteral("SX50"); }
    bool readsPositionWithStatus() const override { return true; }
    void InitInterface(Context& c) override { SX50InitInterface(c); }
    void CloseInterface(Context& c) override { SX50CloseInterface(c); }
    void MoveMotor(Context& c, int motor, float target) override { SX50MoveMotor(c, motor, target); }
    void GetMotorPosition(Context& c, int motor, float& position) override { SX50GetMotorPosition(c, motor, position); }
    void GetMotorStatus(Context& c, int motor, bool& status) override;
    void SetMotor(Context& c, int motor, float position) override { SX50SetMotor(c, motor, position); }
    void StopAllMotors(Context& c) override { SX50StopAllMotors(c); }
    bool RecoverOutOfLimits(Context& c, int motor, int attempt) override;
    void StartCounts(Context& c, int scaler, float countTime, qint32 maxCounts, int, const Sample&) override
    {
        SX50StartCounts(c, scaler, countTime, maxCounts);
    }
    bool GetCounts(Context& c, int scaler, int, float& counts, float& time) override
    {
        return SX50GetCounts(c, scaler, counts, time);
    }
    void StopAllCounters(Context& c) override { SX50StopAllCounters(c); }
    void Faraday(Context& c, int mode) override { SX50Faraday(c, mode); }
    void StartFaraday(Context& c, float, float) override { clearError(c); }
    void StartAbsorbed(Context& c, float, float) override { clearError(c); }
    bool GetFaraday(Context& c, float& current, float&) override { return SX50GetFaraday(c, current); }
    bool GetAbsorbed(Context& c, float& current, float&) override { return SX50GetFaraday(c, current); }
    void SetPHAParameters(Context& c, int scaler, float baseline, float window, float gain, float bias, int mode,
                          float) override
    {
        SX50SetPHAParameters(c, scaler, baseline, window, gain, bias, mode);
    }
    void GetPHAParameters(Context& c, int scaler, float& baseline, float& window, float& gain, float& bias, int& mode,
                          float&) override
    {
        SX50GetPHAParameters(c, scaler, baseline, window, gain, bias, mode);
    }
    void SetConditions(Context& c, float, float kilovolts, float current, float size) override
    {
        SX50SetConditions(c, kilovolts, current, size);
    }
    void SetColumnCondition(Context& c, float, float kilovolts, float current, float, const QString& name) override
    {
        SX50SetColumnCondition(c, kilovolts, current, name);
    }
    void ChangeCrystal(Context& c, int motor, const QString& crystal) override { SX50ChangeCrystal(c, motor, crystal); }
    bool GetCrystalStatus(Context& c, int motor) override { return SX50GetCrystalStatus(c, motor); }
    void GetCrystalPosition(Context& c, int motor, QString& crystal) override
    {
        SX50GetCrystalPosition(c, motor, crystal);
    }
    void AutoFocus(Context& c) override { SX50AutoFocus(c); }
    void FilamentStandby(Context& c, int mode) override { SX50FilamentStandby(c, mode); }
    void ROMStartPeak(Context& c, int motor, float size) override { SX50ROMStartPeak(c, motor, size); }
    bool ROMWaitPeak(Context& c, int motor) override { return SX50ROMWaitPeak(c, motor); }
    void StringClear(Context& c) override;
    void UpdateRemoteDisplay(Context& c, int scaler, const QString& element, const QString& xray,
                             const QString& crystal) override;

private:
    static void clearError(Context& c);
    // The handle check of every direct call: false (reported) when the library is not open.
    bool ready(Context& c, const QString& routine);
    // Checks a call's status: a zero status with an error number above 0 blanks
    // the beam and reports the number's text under routine; false then.
    bool check(Context& c, int32_t status, const QString& routine);
    // Blanks the beam (once), then reports text as a warning under routine.
    void fail(Context& c, const QString& routine, const QString& text);
    bool replyNumber(Context& c, const QString& routine, const QString& command, const QString& reply, double& value);
    // Asks a numeric reading with a mode-2 command on the SEM channel.
    bool readNumber(Context& c, const QString& routine, const QString& command, double& value, int channel = 1);
    // Voting: reads again when the first two values differ; see SX50GetMotorPosition.
    double vote(Context& c, const std::function<bool(double&)>& read, double first,
                const std::function<void(double, double)>& thirdOpinion,
                const std::function<void(double, double, double)>& threeOpinions);
    // Votes a counter reading (the elapsed time or the count) of scaler k; the
    // debug log lines begin with thirdLine and threeLine and name the readings
    // name1, name2 ...
    double voteCounter(Context& c, int k, const std::function<bool(double&)>& read, double first,
                       const QString& thirdLine, const QString& threeLine, const QString& name);
    bool stageAxis(Context& c, int motor, int& axis) const;
    QByteArray crystalCode(Context& c, int spectrometer) const;

    std::unique_ptr<Sx50Driver> driver_;
    int32_t handle_ = 0;
    bool opened_ = false;
    bool blanking_ = false;
    std::array<double, MAXMOTOR + 1> moveDeadline_{};    // 0 = none
    std::array<double, MAXMOTOR + 1> flipDeadline_{};
    std::array<bool, MAXMOTOR + 1> reduced_{};
    std::array<float, MAXMOTOR + 1> reducedSpeed_{};
    float lastKilovolts_ = 0.0f, lastCurrent_ = 0.0f, lastSize_ = 0.0f;
    QString lastCondition_;
};

#pragma once
// A back end whose instrument operations are accepted and not carried out:
// the SX100 place-holder, and the JEOL 8900 socket interface beyond its
// position read (which refuses the statuses and readings it cannot know, see
// CodeJEOL.h). Each routine clears the error flag and succeeds. So that no
// activity waits for ever on an operation that never runs, status routines
// report finished at once; position reads give the position the program last
// knew; counts read zero over the count time asked for; beam currents read zero.
#include "config/Model.h"
#include "realtime/Backend.h"

#include <array>

class AcceptingBackend : public Backend {
public:
    void MoveMotor(Context& c, int motor, float target) override;
    void GetMotorPosition(Context& c, int motor, float& position) override;
    void GetMotorStatus(Context& c, int motor, bool& status) override;
    void SetMotor(Context& c, int motor, float position) override;
    void StopAllMotors(Context& c) override;
    void StartCounts(Context& c, int scaler, float countTime, qint32 maxCounts, int row, const Sample& sample) override;
    bool GetCounts(Context& c, int scaler, int row, float& counts, float& time) override;
    void StopAllCounters(Context& c) override;
    void Faraday(Context& c, int mode) override;
    void StartFaraday(Context& c, float beamCountTime, float beamCurrent) override;
    void StartAbsorbed(Context& c, float beamCountTime, float beamCurrent) override;
    bool GetFaraday(Context& c, float& current, float& countTime) override;
    bool GetAbsorbed(Context& c, float& current, float& countTime) override;
    void SetPHAParameters(Context& c, int, float, float, float, float, int, float) override;
    void GetPHAParameters(Context& c, int, float&, float&, float&, float&, int&, float&) override;
    void ChangeCrystal(Context& c, int motor, const QString& crystal) override;
    bool GetCrystalStatus(Context& c, int motor) override;
    void GetCrystalPosition(Context& c, int motor, QString& crystal) override;
    void AutoFocus(Context& c) override;
    void FilamentStandby(Context& c, int mode) override;
    void ROMStartPeak(Context& c, int motor, float size) override;
    bool ROMWaitPeak(Context& c, int motor) override;

private:
    std::array<float, MAXSPEC + 1> preset_{};  // count time of the last count started, per scaler
};

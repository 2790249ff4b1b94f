/*
 * Implements every Backend operation as an immediate success with no instrument behind it. Its
 * only state is the count time of the last count started on each scaler: StartCounts writes it and
 * GetCounts reads it back. Motor positions come from the program's model.
 */
#include "backends/common/AcceptingBackend.h"

#include "shell/Context.h"

void AcceptingBackend::MoveMotor(Context& c, int, float) { c.ierror = false; }

void AcceptingBackend::GetMotorPosition(Context& c, int motor, float& position)
{
    c.ierror = false;
    // Nothing moves: the position the program last knew (not 0, which the
    // limits of most motors would refuse at start-up).
    position = c.model.motors[size_t(motor)].position;
}

void AcceptingBackend::GetMotorStatus(Context& c, int, bool& status)
{
    c.ierror = false;
    status = true;  // nothing runs, so nothing is left to wait for
}

void AcceptingBackend::SetMotor(Context& c, int, float) { c.ierror = false; }
void AcceptingBackend::StopAllMotors(Context& c) { c.ierror = false; }

void AcceptingBackend::StartCounts(Context& c, int scaler, float countTime, qint32, int, const Sample&)
{
    c.ierror = false;
    // Kept so that GetCounts can report the count as having run for the time asked.
    preset_[size_t(scaler)] = countTime;
}

bool AcceptingBackend::GetCounts(Context& c, int scaler, int, float& counts, float& time)
{
    c.ierror = false;
    counts = 0.0f;
    // A scaler never started (preset 0) or given a non-positive time reads 1 second, so the time
    // returned is always positive; a 10 s count reads 0 counts over 10 s.
    time = preset_[size_t(scaler)] > 0.0f ? preset_[size_t(scaler)] : 1.0f;
    // The count is always finished at the first read, so a caller polling for its end returns at
    // once.
    return true;
}

void AcceptingBackend::StopAllCounters(Context& c) { c.ierror = false; }
void AcceptingBackend::Faraday(Context& c, int) { c.ierror = false; }
void AcceptingBackend::StartFaraday(Context& c, float, float) { c.ierror = false; }
void AcceptingBackend::StartAbsorbed(Context& c, float, float) { c.ierror = false; }

bool AcceptingBackend::GetFaraday(Context& c, float& current, float&)
{
    c.ierror = false;
    current = 0.0f;
    return true;
}

bool AcceptingBackend::GetAbsorbed(Context& c, float& current, float&)
{
    c.ierror = false;
    current = 0.0f;
    return true;
}

void AcceptingBackend::SetPHAParameters(Context& c, int, float, float, float, float, int, float) { c.ierror = false; }
void AcceptingBackend::GetPHAParameters(Context& c, int, float&, float&, float&, float&, int&, float&) { c.ierror = false; }
void AcceptingBackend::ChangeCrystal(Context& c, int, const QString&) { c.ierror = false; }

bool AcceptingBackend::GetCrystalStatus(Context& c, int)
{
    c.ierror = false;
    return true;
}

void AcceptingBackend::GetCrystalPosition(Context& c, int, QString&) { c.ierror = false; }
void AcceptingBackend::AutoFocus(Context& c) { c.ierror = false; }
void AcceptingBackend::FilamentStandby(Context& c, int) { c.ierror = false; }
void AcceptingBackend::ROMStartPeak(Context& c, int, float) { c.ierror = false; }

bool AcceptingBackend::ROMWaitPeak(Context& c, int)
{
    c.ierror = false;
    return true;
}

#pragma once
// The real-time layer: the only road from the rest of the program to the
// instrument. Each operation checks its request against the instrument model,
// calls the one back end of the run, keeps the motor table's runtime fields
// current and logs the command in debug mode. Refused requests blank the beam
// first, then are reported as warnings titled with the operation's name.
#include <QString>
#include <memory>

class Backend;
class Context;

// ---- interface -------------------------------------------------------------
// Display name of the interface selected by InterfaceType ("Demonstration (Internal)" ...).
QString RealTimeInterfaceName(Context& c);
// The back end for the configured InterfaceType; null when this build has none.
std::unique_ptr<Backend> RealTimeMakeBackend(Context& c);
// The back end of the run (null before RealTimeInitInterface).
Backend* RealTimeBackend(Context& c);

void RealTimeInitInterface(Context& c);
void RealTimeCloseInterface(Context& c);
void RealTimeSetDefaultState(Context& c);
// Resets the counting and beam measurement state.
void InitRealTime(Context& c);

// ---- automation status window -----------------------------------------------
// step 1: "Please wait while ... interface is initialized...", 2: hide, 3: "Setting default instrument state...".
void RealTimeInitStatus(Context& c, int step);
// Shows the status window with the text; showing clears the stop request.
void RealTimeStatusShow(Context& c, const QString& text);
void RealTimeStatusHide(Context& c);
// The window's buttons and keys.
void RealTimeStatusCancel(Context& c);
void RealTimeStatusEscape(Context& c);
void RealTimeStatusPause(Context& c);  // toggles the automation-paused state
// The operator closes the window: false keeps it open.
bool RealTimeStatusQueryClose(Context& c);

// ---- motors ----------------------------------------------------------------
void RealTimeMoveMotor(Context& c, int motor, float target);
void RealTimeMoveStageMotors(Context& c, int wSkip, float x, float y, float z, float w);
void RealTimeGetMotorPosition(Context& c, int motor);
void RealTimeGetMotorPosition2(Context& c, int motor, float& position);
void RealTimeGetStageMotorPositions(Context& c);
void RealTimeGetStageMotorPositions2(Context& c, float& x, float& y, float& z, float& w);
void RealTimeGetMotorStatus(Context& c, int motor, bool& status);
void RealTimeGetAllPositions(Context& c);
void RealTimeSetMotor(Context& c, int motor, float position);
void RealTimeStopAllMotors(Context& c);
void RealTimeFreeAllMotors(Context& c);
float RealTimeGetVelocity(Context& c, int motor);
int RealTimeGetOperatingMode(Context& c, int motor);
void RealTimeSetOperatingMode(Context& c, int motor, int mode);

// ---- software backlash ---------------------------------------------------------
// Backlash distance (signed) and the backlash position of a target, clamped to the limits.
float RealTimeBacklashDistance(Context& c, int motor);
float RealTimeBacklashPosition(Context& c, int motor, float target);
void RealTimeCheckBacklash(Context& c, int motor, float target);
void RealTimeBacklash(Context& c, int motor, float target);
// kind 1 spectrometers, 2 stage, 3 stage returning to the given X, Y, Z.
void RealTimeBacklashSpecStage(Context& c, int kind, float x = 0, float y = 0, float z = 0, float w = 0);

// ---- beam ------------------------------------------------------------------------
// mode 1 inserts the Faraday cup or blanks the beam, 2 removes it or unblanks.
void RealTimeFaraday(Context& c, int mode);
// Blanks the beam before a failure is reported (RealTimeFaraday mode 1); the
// error flag is left for the caller to set.
void RealTimeBlankBeam(Context& c);

// ---- crystals ----------------------------------------------------------------------
void RealtimeGetCrystalPosition(Context& c, int motor, QString& crystal);

// ---- the position timer ----------------------------------------------------------------
// One tick: advances the running activity by one step, or (idle) stops after a
// stop request or an error and reads all positions on directly attached
// interfaces; then asks the display to refresh.
void RealTimeTick(Context& c);
// Starts (or restarts) the position timer with RealTimeInterval, rounded down to ms.
void RealTimeStartPositionTimer(Context& c);
void RealTimeStopPositionTimer(Context& c);

// True for the W stage motor (an indexed rotation; only with 4 stage motors).
bool RealTimeIsWMotor(Context& c, int motor);

#pragma once
// The real-time layer: the only road from the rest of the program to the
// instrument. Each operation checks its request against the instrument model,
// calls the one back end of the run, keeps the motor table's runtime fields
// current and logs the command in debug mode. Refused requests blank the beam
// first, then are reported as warnings titled with the operation's name.
#include "realtime/RealTime.h"
#include "xray/Sample.h"

#include <QString>
#include <array>
#include <memory>

struct ActivityProgress;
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
// New text for the status window while it stays up; unlike RealTimeStatusShow
// this keeps the operator's stop request.
void RealTimeStatusText(Context& c, const QString& text);

// Registers an activity whose step can wait inside (yielding to the event
// loop): while stepping(c) is set, a tick neither steps it nor stops it again
// (the running step ends with the error flag, and the activity is stopped then).
void RealTimeRegisterSteppedActivity(Context& c, Acquisition kind, bool& (*stepping)(Context&), void (*step)(Context&),
                                     void (*stop)(Context&));
// The window's buttons and keys.
void RealTimeStatusCancel(Context& c);
void RealTimeStatusEscape(Context& c);
void RealTimeStatusPause(Context& c);  // toggles the automation-paused state
// The operator closes the window: false keeps it open.
bool RealTimeStatusQueryClose(Context& c);
// The line under the progress bar: "40 % done, about 1 min 5 s left" (the time
// left only when it is known).
QString RealTimeProgressText(const ActivityProgress& p);
// A step's state name in plain words for the status window: "Wait Flip
// Crystal" -> "changing crystal", "Wait Move Motor" -> "moving", "Wait On
// Count" -> "counting on-peak", "Move Hi Peak" -> "moving to hi off-peak" ...
// (a name it does not know is returned as it is).
QString RealTimeStateWords(const QString& stateName);
// What the status window calls a motor and a scaler: its label ("Sp2", "X"),
// or its number when it has none.
QString RealTimeMotorName(Context& c, int motor);
QString RealTimeScalerName(Context& c, int scaler);
// A stop the operator asked for (Cancel, Escape) has ended an activity: one log
// line naming it and where the motors stand (read: the positions were read
// after the stop; otherwise they are the last ones known).
void RealTimeLogStopped(Context& c, const QString& activity, bool read);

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
// A back end blanked the beam itself (its own failure rule): the beam-on flag
// and process flag 1 say so, as after RealTimeFaraday mode 1, so that the
// process timer does not read the old state back. The error flag is kept.
void RealTimeBeamBlankedByInterface(Context& c);

// Confirms with the operator before the cup is removed while the BeamCurrent
// column condition is at or above FaradayBeamCurrentSafeThreshold; Cancel sets
// the error flag.
void RealTimeConfirmFaraday(Context& c);
// Beam measurements: beam count time (or number of averages) and nominal beam
// current (nA). The reading, its count time and the done flag are in
// c.rt.faraday and c.rt.absorbed.
void RealTimeStartFaraday(Context& c, float beamCountTime, float beamCurrent);
void RealTimeStartAbsorbed(Context& c, float beamCountTime, float beamCurrent);
void RealTimeGetFaraday(Context& c);
void RealTimeGetAbsorbed(Context& c);

// ---- counting ------------------------------------------------------------------------
// Starts one scaler. The counts and the time counted so far of each scaler are
// in c.rt.counting[scaler] (lastCounts, lastCountTime, complete).
void RealTimeStartCounts(Context& c, int scaler, float countTime, qint32 maxCounts, int row, const Sample& sample);
// Polls one scaler; done is true once the count has finished.
void RealTimeGetCounts(Context& c, int scaler, int row, bool& done);
void RealTimeStopAllCounters(Context& c);

// Integrated intensity: the spectrometer steps across the peak from one
// off-peak position to the other, counting at each point.
void RealTimeStartIntegratedCounts(Context& c, int motor, float countTime, qint32 maxCounts, int row,
                                   const Sample& sample);
// One step of the scan; done is true once it has finished (the scaler's last
// counts and count time are then those of the point with the most counts).
void RealTimeDoIntegratedCount(Context& c, int scaler, int motor, int row, bool& done);
// Copies the points of the motor's last scan into the sample record's
// integrated arrays for the row (1..40) and data line (1..50).
void RealTimeReturnIntegrated(Context& c, int dataLine, int row, int motor, Sample& sample);

// ---- ranges the layer accepts ------------------------------------------------------
// A request outside them is refused (beam blanked first) before a back end is
// called; callers that must refuse earlier (the console's checks) use the same.
struct RealTimeRange {
    float lo, hi;
    bool holds(double v) const { return v >= double(lo) && v <= double(hi); }
};
constexpr RealTimeRange RT_TAKEOFF{1.0f, 90.0f};
constexpr RealTimeRange RT_KILOVOLTS{1.0f, 100.0f};
constexpr RealTimeRange RT_BEAM_CURRENT{0.1f, 1000.0f};  // nA
constexpr RealTimeRange RT_BEAM_SIZE{0.0f, 500.0f};      // microns
constexpr RealTimeRange RT_PHA_BASELINE{0.0f, 15.0f};
constexpr RealTimeRange RT_PHA_WINDOW{0.0f, 15.0f};
constexpr RealTimeRange RT_PHA_GAIN{0.0f, 1000.0f};
constexpr RealTimeRange RT_PHA_BIAS{0.0f, 2000.0f};      // volts
constexpr RealTimeRange RT_PHA_DEADTIME{0.0f, 0.000099f};  // seconds

// ---- PHA ------------------------------------------------------------------------------
// mode: integral/differential (-1 or 0); deadtime in seconds.
void RealTimeSetPHAParameters(Context& c, int scaler, float baseline, float window, float gain, float bias, int mode,
                              float deadtime);
// The instrument's present settings (the outputs keep the caller's values with
// write-only PHA hardware or a back end that cannot read them).
void RealTimeGetPHA(Context& c, int scaler, float& baseline, float& window, float& gain, float& bias, int& mode,
                    float& deadtime);

// ---- process flags (PROCESS.DAT, shared with the suite's other programs) -------------------
// flag 1..12. Set replaces the flag; Get is true when the stored flag equals value.
void RealtimeProcessFlagsSet(Context& c, int flag, int value);
bool RealtimeProcessFlagsGet(Context& c, int flag, int value);

// ---- sample-row look-ups -----------------------------------------------------------------
// Scaler of an element row, 0 on failure (error flag set).
int RealTimeGetScalerNumber(Context& c, int row, const Sample& sample);
// First row of the spectrometer motor with the given order on that spectrometer; 0 when none.
int RealTimeGetChannelNumber(Context& c, int motor, int order, const Sample& sample);
// Highest order on the spectrometer motor; 0 when none.
int RealTimeGetLastElement(Context& c, int motor, const Sample& sample);

// ---- column conditions -------------------------------------------------------------------
// method 0: the four analytical conditions; 1: the named column condition.
void RealTimeSetConditions(Context& c, float takeoff, float kilovolts, float current, float size, int method,
                           const QString& condition);

// ---- crystals ----------------------------------------------------------------------
// Starts a crystal change; RealTimeGetCrystalStatus makes it current once finished.
void RealTimeChangeCrystal(Context& c, int motor, const QString& crystal);
void RealTimeGetCrystalStatus(Context& c, int motor, bool& status);
void RealtimeGetCrystalPosition(Context& c, int motor, QString& crystal);

// ---- detectors -------------------------------------------------------------------------
// Option texts; kinds not present on this instrument are ignored.
void RealTimeSetDetector(Context& c, int scaler, const QString& slitSize, const QString& slitPosition,
                         const QString& mode);
// kind 1 slit size, 2 slit position, 3 detector mode; option indexes (1-based).
void RealTimeSetDetector2(Context& c, int kind, int scaler, int slitSize, int slitPosition, int mode);
void DetectorExchangeSaveCurrent(Context& c, int motor, float& position, float& rowland);
// Moves the motor and its Rowland position and waits until both have arrived.
void DetectorExchangeMove(Context& c, int motor, float position, float rowland);

// ---- Rowland circle ------------------------------------------------------------------------
float RealTimeGetRowlandPosition(Context& c, int motor);
void RealTimeMoveRowland(Context& c, int motor, float position);
void RealTimeGetRowlandStatus(Context& c, int motor, bool& status);

// ---- stage tilt and rotation (degrees; current and target values in c.rt) --------------------
void RealTimeSetTiltRotation(Context& c, float tilt, float rotation);
void RealTimeGetTiltRotation(Context& c);
void RealTimeGetTiltRotationStatus(Context& c, bool& status);

// ---- peaking hardware and the rest ---------------------------------------------------------
void RealTimeAutoFocus(Context& c);
// The instrument's own ("ROM") peak search; size is the scan half-width in motor units.
void RealTimeROMStartPeak(Context& c, int motor, float size);
void RealTimeROMWaitPeak(Context& c, int motor, bool& done);
// Points of the last ROM peak search, per element row (1-based points, at most 50).
struct ROMPeakData {
    std::array<int, MAXCHAN + 1> numberOfPoints{};
    std::array<std::array<float, MAXINTEG + 1>, MAXCHAN + 1> positions{};
    std::array<std::array<float, MAXINTEG + 1>, MAXCHAN + 1> counts{};
};
void RealTimeROMGetData(Context& c, int motor, int row, ROMPeakData& data);
// mode 1 standby on, 2 off.
void RealTimeFilamentStandby(Context& c, int mode);
void RealTimeStringClear(Context& c);
void RealTimeUpdateRemoteDisplay(Context& c, int scaler, const QString& element, const QString& xray,
                                 const QString& crystal);
void RealTimeUpdateConversion(Context& c, int motor, const QString& crystal);

// The wait between two status polls of a motor that is being waited for: the
// demonstration instrument advances with the polls, so it only yields (2000
// turns of the event loop); a real one is given RealTimeInterval seconds. A
// stop request ends it with the error flag set.
void RealTimePollWait(Context& c);

// ---- the position timer ----------------------------------------------------------------
// One tick: advances the running activity by one step, or (idle) stops after a
// stop request or an error and reads all positions on directly attached
// interfaces; then asks the display to refresh.
void RealTimeTick(Context& c);
// ---- when the running activity is looked at (CheckSchedule, RealTime.h) ----
// A part of the running activity (a spectrometer) that waits for an end it
// knows asks to be looked at then: the earliest time asked for during a step
// is the next check, unless the next tick comes first.
void RealTimeCheckAt(Context& c, double when);
// Whether a part that asked for `when` is stepped now: on a tick always, on a
// check only once its time has come (+infinity: at ticks only).
bool RealTimeLookNow(Context& c, double when);
// When to look next at the count started on the scaler: at its end (count
// time from the accepted start), or, once that has passed without the count
// reporting done, a tenth of an interval from now.
double RealTimeCountLook(Context& c, int scaler);
// When to look next at the motor's move: at its end by the back end's own
// reckoning (Backend::moveSeconds) while that lies ahead; otherwise, or when
// the back end cannot say, at the ticks only (+infinity).
double RealTimeMoveLook(Context& c, int motor);
// A check: the running activity's step, under the tick's guards, for the
// parts whose time has come; it reads no positions when nothing runs.
void RealTimeCheck(Context& c);
// The position timer on a virtual clock (the console's fast loop, the
// benchmarks): moves the clock on to the next tick (one RealTimeInterval after
// the last one began; when that one ran longer, a millisecond after it ended)
// or to an earlier check asked for, and runs it.
void RealTimeVirtualTick(Context& c);
// Starts (or restarts) the position timer with RealTimeInterval, rounded down to ms.
void RealTimeStartPositionTimer(Context& c);
void RealTimeStopPositionTimer(Context& c);

// True for the W stage motor (an indexed rotation; only with 4 stage motors).
bool RealTimeIsWMotor(Context& c, int motor);

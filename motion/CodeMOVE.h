#pragma once
// The move engine: takes any set of motors (spectrometers, each possibly with a
// crystal change, and stage axes) to their targets without blocking. A caller
// fills the move request (c.motion.request) with MoveLoadCurrent and
// MoveLoadMotor / MoveLoadStage, then calls MoveStartMove; from then on every
// tick of the position timer runs MoveDoMove, which advances each requested
// motor by one step of its state machine, until all are done and MoveStop
// saves the positions and restores the beam.
//
// Per motor: 1 "Move Crystal Flip" -> 2 "Wait Move Crystal Flip" -> 3 "Flip
// Crystal" -> 4 "Wait Flip Crystal" (only for a spectrometer whose crystal
// changes) -> 5 "Move Motor" -> 6 "Wait Move Motor" (then the backlash pass) ->
// 7 done (11 for a stage motor that was not requested).
#include <QString>
#include <array>

class Context;
struct Sample;

// The windows with a beam button (MoveUpdateFaraday).
enum MoveBeamWindow {
    MoveBeamMoveWindow = 1,
    MoveBeamStageMap = 2,
    MoveBeamCountWindow = 3,
    MoveBeamAutomateConfirm = 4,
    MoveBeamRatemeter = 5,
};

// ---- preparing a request (nothing moves) ----------------------------------------------
// Reads every motor's position; nothing requested, every target the present
// position, every target crystal the present crystal.
void MoveLoadCurrent(Context& c);
void MoveLoadMotor(Context& c, int motor, float position);
// Stage positions X, Y, Z, W as elements 1 to 4 (element 0 unused).
void MoveLoadStage(Context& c, const std::array<float, 5>& positions);
// Reads the stage motors' positions into elements 1 to 4.
void MoveLoadStageArray(Context& c, std::array<float, 5>& positions);
bool MoveIsStageMotion(Context& c);

// ---- running a move ----------------------------------------------------------------------
// Starts the requested move. Every requested target is checked first (limits,
// crystal mounted, crystal flipping available): a request that cannot be
// carried out is refused before anything moves. Refused too while a count, a
// peak centering, a wavescan or a calibration run is in progress.
void MoveStartMove(Context& c, bool quiet);
// The same for a move that a running activity makes as one of its own steps
// (an alignment run's move to the next Z, a calibration run's move to the next
// standard): not refused because that activity is in progress.
void MoveStartActivityMove(Context& c, bool quiet);
// One step of every motor (the position timer's step of the moving activity).
void MoveDoMove(Context& c);
// One step of one motor (scaler = motor + NumberOfFixedSpecs).
void MoveDoMotorCrystal(Context& c, int motor, int scaler);
// Ends a move: after all motors are done, a stop request or an error.
void MoveStop(Context& c);
// Registers MoveDoMove and MoveStop with the position timer.
void MoveRegisterActivity(Context& c);
// Moves one motor by an increment (beyond its soft limits if need be); with
// wait, polls until it has stopped.
void MoveMotorIncrement(Context& c, bool wait, int motor, float increment);
// Sends each spectrometer to the on-peak position of its first element row
// (skipping marked rows) and records the element set-up (MIRANTEX.ELM).
void MoveReturntoPeak(Context& c, const Sample& sample);

// ---- beam ---------------------------------------------------------------------------------
// Relabels (or with FaradayStagePresent disables) a window's beam button.
void MoveUpdateFaraday(Context& c, int window);
// The default beam state (DefaultBlankBeamFlag); prompt 1 may ask before unblanking.
void MoveSetFaradayDefault(Context& c, int prompt);
// The caption of the beam buttons for the present beam state.
QString MoveBeamCaption(Context& c);
// The beam button of the move window: insert the cup (blank) or, after
// RealTimeConfirmFaraday, remove it (unblank); then relabel the beam buttons.
void MoveBeamToggle(Context& c);

// ---- decisions (no instrument) ---------------------------------------------------------------
// Name of a move state ("Move Crystal Flip" ... "Wait Move Motor"; empty for done).
QString MoveStateName(int state);
// Where a spectrometer goes before its crystal is changed, for its crystal flip
// flag and flip position: 1 where it is, 2 the flip position, 3 the flip
// position when below it, 4 the flip position when above it.
float MoveFlipTarget(int flipFlag, float flipPosition, float current);
// The W target as the move window takes it: rounded half up to a whole number.
float MoveRoundW(float target);

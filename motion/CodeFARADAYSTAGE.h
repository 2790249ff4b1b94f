#pragma once
// The Faraday cup on the stage: on instruments whose Faraday cup is a fixed
// place on the stage (FaradayStagePresent), every Faraday beam-current reading
// remembers where the stage stands, drives it to the Faraday cup stage
// position, reads the beam and drives it back (RealTimeGetFaraday). Also the
// logic of the "Faraday Cup Stage" window (FormFARADAYSTAGE), in which the
// operator edits the cup position, fills it from the present stage position
// and takes a test reading.
//
// The Faraday cup stage position is the settings FaradayStagePositionsX, Y, Z,
// W, T and R: read at start, changed by the window for the rest of the run
// (the settings file is not rewritten).
#include <QString>
#include <array>

class Context;

// A stage position: X, Y, Z, W (stage units), tilt and rotation (degrees).
using StagePosition = std::array<float, 6>;

// The window's six boxes (X, Y, Z, W, T, R) and which are enabled.
struct FaradayStageView {
    std::array<QString, 6> boxes;
    std::array<bool, 6> enabled{true, true, true, true, true, true};
};

// ---- the stage operations ------------------------------------------------------------------
// The Faraday cup stage position of the run.
StagePosition FaradayStageCupPosition(const Context& c);
// Reads the present stage position (axes the stage lacks read 0).
void FaradayStageSaveCurrent(Context& c, StagePosition& position);
// Drives the stage to the position and waits until it has arrived (the W axis
// is moved but not waited for). The whole position is checked against the
// stage limits (and tilt 0..90, rotation 0..360) before anything moves. A stop
// request ends a wait with the error flag set and the stage where it is; a
// stage that has not arrived after a whole number of polls worth ten minutes
// (FARADAY_STAGE_WAIT_SECONDS / RealTimeInterval) is reported and stopped.
void FaradayStageMove(Context& c, const StagePosition& position);
constexpr double FARADAY_STAGE_WAIT_SECONDS = 600.0;
// Before a Faraday reading: remembers where the stage stands (before) and
// drives it to the Faraday cup stage position. True once a move was commanded
// (the stage may have left): the caller then brings it back with
// FaradayStageReturn, whatever happened since.
bool FaradayStageAway(Context& c, StagePosition& before);
// After a Faraday reading with the stage away at the cup: drives it back to
// where it stood. After a failure or a stop request (error flag set on entry)
// the beam is blanked first; after a stop request the stage is stopped where
// it is and not moved again. When the stage does not get back, the operator is told where it
// stands and where it stood. The error flag is set unless it came back after
// a good reading.
void FaradayStageReturn(Context& c, const StagePosition& before, const QString& routine);

// ---- the window ---------------------------------------------------------------------------------
// Fills the boxes from the Faraday cup stage position; "No stage motors" without a stage.
void FaradayStageLoad(Context& c, FaradayStageView& view);
// "Update": the boxes from the present stage position (the cup position is not changed).
void FaradayStageUpdate(Context& c, FaradayStageView& view);
// Checks the boxes one after the other and stores each as it passes (a later
// refusal keeps the earlier ones stored).
void FaradayStageSave(Context& c, const FaradayStageView& view);
// One Faraday reading (at the cup position when FaradayStagePresent), shown in an information box.
void FaradayStageMeasure(Context& c);

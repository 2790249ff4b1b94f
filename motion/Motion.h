#pragma once
// State of the motion subsystem (one member of Context): the move request and
// the move engine's flags, and the element set-up file MIRANTEX.ELM as last read.
#include "config/Model.h"

#include <QString>
#include <QVector>
#include <array>

// Move states of one motor. 7 and above: done.
enum MoveState {
    MoveCrystalFlip = 1,      // "Move Crystal Flip"
    MoveWaitCrystalFlip = 2,  // "Wait Move Crystal Flip"
    MoveFlipCrystal = 3,      // "Flip Crystal"
    MoveWaitFlipCrystal = 4,  // "Wait Flip Crystal"
    MoveMotor = 5,            // "Move Motor"
    MoveWaitMotor = 6,        // "Wait Move Motor"
    MoveDone = 7,             // a finished or unrequested spectrometer or W motor
    MoveStageUnrequested = 11 // an unrequested stage motor
};

// One row of the move request (motor numbers 1..13).
struct MoveRequestRow {
    bool requested = false;   // to be driven to its target (or its crystal changed)
    float target = 0.0f;      // motor units
    QString targetCrystal;    // spectrometer motors: the crystal wanted
    int state = MoveDone;
};

// One spectrometer line of MIRANTEX.ELM: what the scaler is set up for.
struct ElmSpectrometerLine {
    int scaler = 0;
    QString element;
    QString xray;
    QString crystal;
};

// One sample line of MIRANTEX.ELM: an element row of the last peaked or scanned sample.
struct ElmSampleLine {
    int scaler = 0;
    int motor = 0;            // 0 for a fixed spectrometer
    QString element;
    QString xray;
    QString crystal;
    float onPeak = 0.0f;
    float hiPeak = 0.0f;
    float loPeak = 0.0f;
};

struct MotionState {
    std::array<MoveRequestRow, MAXMOTOR + 1> request{};

    // The move-in-progress flag is the moving acquisition flag (c.flags.moving).
    bool quiet = false;        // the move neither shows the status window nor refreshes the move window
    bool stageMove = false;    // the move in progress blanked the beam for a stage motion
    bool inStep = false;       // a step or stop of the engine is running (guards re-entry from nested ticks)
    long ticks = 0;            // steps of the move in progress (MoveDoMove calls)
    // Where each motor stood when the move started, and when it started (clock
    // seconds): the status window's progress.
    std::array<float, MAXMOTOR + 1> startPosition{};
    double startTime = 0.0;

    // The console's checks (before a script runs): the crystal each
    // spectrometer will carry at the line being checked, as the script's
    // earlier `crystal` lines leave it (empty: the present one).
    std::array<QString, MAXMOTOR + 1> scriptCrystal{};

    // MIRANTEX.ELM as last read or written by RecalbGetDataFromFile and its callers.
    QVector<ElmSpectrometerLine> elmSpectrometers;  // one per scaler, in scaler order
    QVector<ElmSampleLine> elmSamples;
};

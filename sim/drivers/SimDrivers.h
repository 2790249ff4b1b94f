#pragma once
// The simulated driver libraries (motion controller, counter-timer boards, PHA
// boards): each drives one simulated instrument shared by all of them in the
// program's process, on the program's clock. A library setting holding the
// word "simulated" chooses them.
#include <QString>
#include <memory>
#include <optional>

class Context;
class SimInstrument;

// The instrument of the program's run, made from its model and settings on
// first use (sample: the composition of SimDriverOptions()); shared while any
// simulated driver holds it.
std::shared_ptr<SimInstrument> SimDriverInstrument(Context& c);

// Faults and choices of the simulated drivers (tests set them; the program
// reads TELVORAN_SIM_DRIVER_FAULT, e.g. "following=2" or "stall=1").
struct SimDriverOptions {
    QString composition = QStringLiteral("Fe:69.9,O:30.1");
    int controllerType = 1;        // 1 PC-100, 8 PCI-100
    std::optional<int> openHandle;          // MCOpen's answer in place of a handle
    quint32 versionWord = 0x04000302;  // library 2.3 (bytes 0, 1), driver 0.4 (bytes 2, 3)
    int moduleType = 0;            // every axis' module type (0: 4 for spectrometers, 5 for the stage)
    int followingErrorMotor = 0;   // this motor runs behind its trajectory (either way) and raises the motor-error bit
    int motorErrorMotor = 0;       // this motor's amplifier reports a fault: the motor-error bit stays set
    int stallMotor = 0;            // this motor stops one step short of its target
    int pendingError = 0;          // MCGetError's next answer
    std::optional<int> counterOpenHandle;   // DCC20AX_Open's answer in place of a handle
    bool negativeElapsed = false;  // DCC20AX_ReadElapsedTime answers -1
    std::optional<int> phaOpenHandle;       // PHA_Open's answer in place of a handle
    // Reads TELVORAN_SIM_DRIVER_FAULT ("following=M", "stall=M", "motorerror=M", "error=N" joined by commas).
    void readEnvironment();
};
SimDriverOptions& SimDriverOptionsOf();

#pragma once
// The calls of the Elionix spectrometer library and of the EDAX stage library
// (closed C libraries), as the back end of interface type 8 uses them.
//
// Elionix: every call returns a 32-bit status, negative for failure. Positions
// and the Rowland radius are passed in thousandths (whole part of value × 1000).
// A move, a crystal change and a Rowland move have finished when the call
// returns; a count is started by Wmsr_Start and read, with its end, by Wmsr_Read.
//
// EDAX stage: every call returns 0 for success, EdaxNotAvailable when the
// stage has no such function, any other value is the stage's error code.
//
// Two implementations each: one over the laboratory's shared library named by
// ElionixDriverLibrary / EdaxStageDriverLibrary, and a simulated one
// (sim/drivers/) chosen by the word "simulated".
#include <QString>

#include <cstdint>
#include <memory>

class Context;

class ElionixDriver {
public:
    virtual ~ElionixDriver() = default;
    virtual int32_t Winip() = 0;   // initialise the spectrometer
    virtual int32_t Winix() = 0;   // initialise the amplifier
    virtual int32_t Winic() = 0;   // initialise the crystal changer
    virtual int32_t Wislit() = 0;  // initialise the slit
    virtual int32_t Wvacuum() = 0;
    virtual int32_t Wssp(int32_t positionThousandths) = 0;
    virtual int32_t Wrowl(int32_t radiusThousandths) = 0;
    // crystalPosition: 1-based position in the spectrometer's crystal list.
    virtual int32_t Wccr(int32_t crystalPosition) = 0;
    // 0 when the crystal changer is idle, 1 while it works.
    virtual int32_t Wccrs() = 0;
    virtual int32_t Wslit(int32_t size, int32_t position) = 0;
    virtual int32_t Whvof(int32_t mode) = 0;
    // 0 when the detector (slit and mode) is idle, 1 while it changes.
    virtual int32_t Wslits() = 0;
    // Baseline and window in thousandths of the analyser's 10-bit range (volts × 102.3).
    virtual int32_t Wsph(int32_t baseline, int32_t window) = 0;
    virtual int32_t Wshv(int32_t bias) = 0;
    virtual int32_t Wsag(double gain) = 0;
    virtual int32_t Wmsr_Start(double seconds) = 0;
    // counts so far, elapsed seconds, done (1 when the count has finished).
    virtual int32_t Wmsr_Read(double* counts, double* seconds, int32_t* done) = 0;
    virtual int32_t Wmma(double* nanoamps) = 0;
};

// The EDAX stage's records.
struct EdaxLocation {
    double x = 0.0, y = 0.0, z = 0.0;  // mm
    double tilt = 0.0, rotation = 0.0;  // degrees
    int32_t axes = 0;                   // EdaxAxis bits: which fields a move uses
};
enum EdaxAxis : int32_t { EdaxX = 1, EdaxY = 2, EdaxZ = 4, EdaxTilt = 8, EdaxRotation = 16 };
struct EdaxStageDefinition {
    int32_t model = 0;
    int32_t axes = 0;
};
struct EdaxStageStatus {
    int32_t moving = 0;  // EdaxAxis bits of the axes still moving
    int32_t error = 0;   // the stage's last error (0 none)
};
constexpr int32_t EdaxNotAvailable = -1;

class EdaxStageDriver {
public:
    virtual ~EdaxStageDriver() = default;
    virtual int32_t OpenStage() = 0;
    virtual int32_t GetStgDef(EdaxStageDefinition* definition) = 0;
    virtual int32_t MoveStageLoca(int32_t stage, const EdaxLocation* location) = 0;
    virtual int32_t ReadStageLoca(int32_t stage, EdaxLocation* location) = 0;
    virtual int32_t ReadStageError(int32_t stage, EdaxStageStatus* status) = 0;
    virtual int32_t StopStage(int32_t stage) = 0;
    virtual int32_t ResetStage(int32_t stage) = 0;
    virtual int32_t CloseStage() = 0;
};

// The drivers the settings name (simulated or a shared library); null with
// error set when one cannot be had.
std::unique_ptr<ElionixDriver> ElionixOpenDriver(Context& c, QString& error);
std::unique_ptr<EdaxStageDriver> EdaxStageOpenDriver(Context& c, QString& error);

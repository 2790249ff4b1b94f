#pragma once
// The calls of the SX50 driver library (a closed C library): direct calls for
// moves, counters, the beam, PHA values, crystals and column values, and the
// two text command channels to the instrument's SEM and WDS computers.
//
// Every call returns a 32-bit status, non-zero for success, unless stated.
// Positions are in motor steps, count times in seconds, currents in nA.
// Two implementations: Sx50LibraryDriver loads the laboratory's shared library
// named by the setting SX50DriverLibrary; the simulated one (sim/drivers/)
// drives the simulated instrument in-process ("simulated").
#include <QString>

#include <cstdint>
#include <memory>

class Context;

class Sx50Driver {
public:
    virtual ~Sx50Driver() = default;

    // config: the ten-integer configuration record. Returns the handle (0 for
    // no hardware, -1 bad handle, below -1 an error number).
    virtual int32_t SX_Initialize(const int32_t* config, const char* semDevice, const char* wdsDevice) = 0;
    virtual int32_t SX_Close(int32_t h) = 0;
    // The last error number (0 = none).
    virtual int32_t SX_GetError() = 0;
    virtual int32_t SX_Lock(int32_t timeout) = 0;
    virtual int32_t SX_Unlock() = 0;

    // Text channels. The reads fill at most size characters and return the
    // reply's length (0 = failure).
    virtual int32_t SX_WriteSEM(int32_t h, int32_t flags, const char* text) = 0;
    virtual int32_t SX_WriteWDS(int32_t h, int32_t flags, const char* text) = 0;
    virtual int32_t SX_ReadSEM(int32_t h, int32_t size, char* buffer) = 0;
    virtual int32_t SX_ReadWDS(int32_t h, int32_t size, char* buffer) = 0;

    // Motors: spectrometer k, stage axis 1 X, 2 Y, 3 Z. The loads take no handle.
    virtual int32_t SX_LoadSpectroAbs(int32_t spectrometer, double steps) = 0;
    virtual int32_t SX_LoadStageAbs(int32_t axis, double steps) = 0;
    virtual int32_t SX_StartSpectro(int32_t h, int32_t spectrometer) = 0;
    // speedCode 1..127 (127 full speed).
    virtual int32_t SX_StartSpectroExt(int32_t h, int32_t spectrometer, int32_t speedCode) = 0;
    virtual int32_t SX_StartStage(int32_t h, int32_t axis) = 0;
    virtual int32_t SX_StopSpectro(int32_t h, int32_t spectrometer) = 0;
    virtual int32_t SX_StopStage(int32_t h, int32_t axis) = 0;
    virtual int32_t SX_ReadSpectroPos(int32_t h, int32_t spectrometer, double* steps) = 0;
    virtual int32_t SX_ReadStagePos(int32_t h, int32_t axis, double* steps) = 0;
    // what: 0 counting, 1 moving, 2 peak search, 3 crystal change; busy != 0 still busy.
    virtual int32_t SX_ReadSpectroStatus(int32_t h, int32_t spectrometer, int32_t what, int16_t* busy) = 0;
    virtual int32_t SX_ReadStageStatus(int32_t h, int32_t axis, int32_t what, int16_t* busy) = 0;

    // Counters.
    virtual int32_t SX_LoadCounter(int32_t h, int32_t spectrometer, float seconds, int32_t maxCount) = 0;
    virtual int32_t SX_StartTimer(int32_t h, int32_t spectrometer) = 0;
    virtual int32_t SX_StopTimer(int32_t h, int32_t spectrometer) = 0;
    virtual int32_t SX_ReadTimer(int32_t h, int32_t spectrometer, float* seconds) = 0;
    virtual int32_t SX_ReadCounter(int32_t h, int32_t spectrometer, int32_t* counts) = 0;

    // Beam: mode -1 inserts the Faraday cup, 0 removes it.
    virtual int32_t SX_SetFaraday(int32_t h, int32_t mode) = 0;
    virtual int32_t SX_ReadCurrent(int32_t h, float* nanoamps) = 0;

    // PHA parameter: 0 bias, 1 gain, 2 dead time, 3 baseline, 4 window, 5 integral/differential.
    virtual int32_t SX_SetPHA(int32_t h, int32_t spectrometer, const char* crystal, int32_t parameter, int16_t value) = 0;
    virtual int32_t SX_ReadPha(int32_t h, int32_t spectrometer, const char* crystal, int32_t parameter, int16_t* value) = 0;
    virtual int32_t SX_SetXtal(int32_t h, int32_t spectrometer, const char* crystal) = 0;

    // Column: kilovolts, nA, beam size.
    virtual int32_t SX_SetAccVol(int32_t h, float kilovolts) = 0;
    virtual int32_t SX_SetCurrent(int32_t h, float nanoamps) = 0;
    virtual int32_t SX_SetSize(int32_t h, float size) = 0;

    // sizeCode 0..4.
    virtual int32_t SX_StartPeak(int32_t h, int32_t spectrometer, int32_t sizeCode) = 0;
    virtual int32_t SX_StartAutoFocus(int32_t h) = 0;
    virtual int32_t SX_ReadAutoFocusStatus(int32_t h, int16_t* busy) = 0;
    virtual int32_t SX_ShutMachineDown(int32_t h) = 0;
};

// The driver the settings name: the simulated one for "simulated", else the
// shared library SX50DriverLibrary. Null with error set when it cannot be had.
std::unique_ptr<Sx50Driver> Sx50OpenDriver(Context& c, QString& error);

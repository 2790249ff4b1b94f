// The SX50 driver calls over the laboratory's shared library, named by the
// setting SX50DriverLibrary; "simulated" chooses the simulated driver.
#include "backends/common/DriverLibrary.h"
#include "backends/sx50/Sx50Driver.h"
#include "shell/Context.h"

namespace {

// name, parameter list, argument list
#define SX50_CALLS(X)                                                                                         \
    X(SX_Initialize, (const int32_t* a, const char* b, const char* d), (a, b, d))                             \
    X(SX_Close, (int32_t h), (h))                                                                             \
    X(SX_GetError, (), ())                                                                                    \
    X(SX_Lock, (int32_t t), (t))                                                                              \
    X(SX_Unlock, (), ())                                                                                      \
    X(SX_WriteSEM, (int32_t h, int32_t f, const char* t), (h, f, t))                                          \
    X(SX_WriteWDS, (int32_t h, int32_t f, const char* t), (h, f, t))                                          \
    X(SX_ReadSEM, (int32_t h, int32_t n, char* b), (h, n, b))                                                 \
    X(SX_ReadWDS, (int32_t h, int32_t n, char* b), (h, n, b))                                                 \
    X(SX_LoadSpectroAbs, (int32_t k, double p), (k, p))                                                       \
    X(SX_LoadStageAbs, (int32_t k, double p), (k, p))                                                         \
    X(SX_StartSpectro, (int32_t h, int32_t k), (h, k))                                                        \
    X(SX_StartSpectroExt, (int32_t h, int32_t k, int32_t s), (h, k, s))                                       \
    X(SX_StartStage, (int32_t h, int32_t k), (h, k))                                                          \
    X(SX_StopSpectro, (int32_t h, int32_t k), (h, k))                                                         \
    X(SX_StopStage, (int32_t h, int32_t k), (h, k))                                                           \
    X(SX_ReadSpectroPos, (int32_t h, int32_t k, double* p), (h, k, p))                                        \
    X(SX_ReadStagePos, (int32_t h, int32_t k, double* p), (h, k, p))                                          \
    X(SX_ReadSpectroStatus, (int32_t h, int32_t k, int32_t w, int16_t* b), (h, k, w, b))                      \
    X(SX_ReadStageStatus, (int32_t h, int32_t k, int32_t w, int16_t* b), (h, k, w, b))                        \
    X(SX_LoadCounter, (int32_t h, int32_t k, float t, int32_t m), (h, k, t, m))                               \
    X(SX_StartTimer, (int32_t h, int32_t k), (h, k))                                                          \
    X(SX_StopTimer, (int32_t h, int32_t k), (h, k))                                                           \
    X(SX_ReadTimer, (int32_t h, int32_t k, float* t), (h, k, t))                                              \
    X(SX_ReadCounter, (int32_t h, int32_t k, int32_t* n), (h, k, n))                                          \
    X(SX_SetFaraday, (int32_t h, int32_t m), (h, m))                                                          \
    X(SX_ReadCurrent, (int32_t h, float* i), (h, i))                                                          \
    X(SX_SetPHA, (int32_t h, int32_t k, const char* x, int32_t p, int16_t v), (h, k, x, p, v))                \
    X(SX_ReadPha, (int32_t h, int32_t k, const char* x, int32_t p, int16_t* v), (h, k, x, p, v))              \
    X(SX_SetXtal, (int32_t h, int32_t k, const char* x), (h, k, x))                                           \
    X(SX_SetAccVol, (int32_t h, float v), (h, v))                                                             \
    X(SX_SetCurrent, (int32_t h, float v), (h, v))                                                            \
    X(SX_SetSize, (int32_t h, float v), (h, v))                                                               \
    X(SX_StartPeak, (int32_t h, int32_t k, int32_t s), (h, k, s))                                             \
    X(SX_StartAutoFocus, (int32_t h), (h))                                                                    \
    X(SX_ReadAutoFocusStatus, (int32_t h, int16_t* b), (h, b))                                                \
    X(SX_ShutMachineDown, (int32_t h), (h))

// Holds one function pointer per driver call and forwards each Sx50Driver call to it. The list
// SX50_CALLS drives the slots, the forwarding overrides and the names looked up, so adding a call
// there adds all three.
class Sx50LibraryDriver : public Sx50Driver {
public:
    // Resolves every call in SX50_CALLS from the shared library at path through lib_. It returns
    // false when that fails, with the reason reported through error.
    bool load(const QString& path, QString& error)
    {
// Each list entry pairs the call's name as text with its slot name##_. The text looked up in the
// library is therefore exactly the name written in SX50_CALLS.
#define SX50_ENTRY(name, params, args) DriverLibrary::function(#name, name##_),
        // The label SX50 and the full list of entries go to lib_.load in one call.
        return lib_.load(QStringLiteral("SX50"), path, {SX50_CALLS(SX50_ENTRY)}, error);
#undef SX50_ENTRY
    }

// Each override passes its arguments unchanged to its slot and returns the status the library
// gives. The slots start null and the forwarding does not test them, so load must succeed before
// any call is made.
#define SX50_CALL(name, params, args) \
    int32_t name params override { return name##_ args; }
    SX50_CALLS(SX50_CALL)
#undef SX50_CALL

private:
// One slot per call, typed from the call's parameter list: for SX_Close it expands to int32_t
// (*SX_Close_)(int32_t h) = nullptr.
#define SX50_SLOT(name, params, args) int32_t(*name##_) params = nullptr;
    SX50_CALLS(SX50_SLOT)
#undef SX50_SLOT
    DriverLibrary lib_;
};

}  // namespace

// MakeDriver receives the setting SX50DriverLibrary and Sx50LibraryDriver as the type it builds
// for a library path, reporting any failure through error.
std::unique_ptr<Sx50Driver> Sx50OpenDriver(Context& c, QString& error)
{
    return MakeDriver<Sx50Driver, Sx50LibraryDriver>(c, c.settings.SX50DriverLibrary, error);
}

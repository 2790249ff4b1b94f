// The Elionix spectrometer and EDAX stage calls over the laboratory's shared
// libraries (ElionixDriverLibrary, EdaxStageDriverLibrary); "simulated"
// chooses the simulated drivers.
#include "backends/common/DriverLibrary.h"
#include "backends/elionix/ElionixDriver.h"
#include "shell/Context.h"

namespace {

// The Elionix entry points as X(name, parameter list, argument list). The three DRIVER_ macros
// below expand this one list into the symbol table, the forwarding overrides and the pointer
// slots. An entry added here therefore appears in all three places at once.
#define ELIONIX_CALLS(X)                                                   \
    X(Winip, (), ())                                                       \
    X(Winix, (), ())                                                       \
    X(Winic, (), ())                                                       \
    X(Wislit, (), ())                                                      \
    X(Wvacuum, (), ())                                                     \
    X(Wssp, (int32_t p), (p))                                              \
    X(Wrowl, (int32_t r), (r))                                             \
    X(Wccr, (int32_t n), (n))                                              \
    X(Wccrs, (), ())                                                       \
    X(Wslit, (int32_t s, int32_t p), (s, p))                               \
    X(Whvof, (int32_t m), (m))                                             \
    X(Wslits, (), ())                                                      \
    X(Wsph, (int32_t b, int32_t w), (b, w))                                \
    X(Wshv, (int32_t b), (b))                                              \
    X(Wsag, (double g), (g))                                               \
    X(Wmsr_Start, (double t), (t))                                         \
    X(Wmsr_Read, (double* n, double* t, int32_t* d), (n, t, d))            \
    X(Wmma, (double* i), (i))

// The EDAX stage entry points, in the same X(name, parameters, arguments) form as ELIONIX_CALLS
// and expanded by the same three macros.
#define EDAX_CALLS(X)                                                      \
    X(OpenStage, (), ())                                                   \
    X(GetStgDef, (EdaxStageDefinition * d), (d))                           \
    X(MoveStageLoca, (int32_t s, const EdaxLocation* l), (s, l))           \
    X(ReadStageLoca, (int32_t s, EdaxLocation* l), (s, l))                 \
    X(ReadStageError, (int32_t s, EdaxStageStatus* e), (s, e))             \
    X(StopStage, (int32_t s), (s))                                         \
    X(ResetStage, (int32_t s), (s))                                        \
    X(CloseStage, (), ())

// Pairs the symbol name, stringized from the entry name, with its slot name##_. The trailing comma
// lets the expanded entries form one braced list for DriverLibrary::load.
#define DRIVER_ENTRY(name, params, args) DriverLibrary::function(#name, name##_),
// Each override forwards its arguments to the slot and returns the library's int32_t result
// unchanged. A call only reaches the library after load has filled the slot.
#define DRIVER_CALL(name, params, args) \
    int32_t name params override { return name##_ args; }
// Each slot starts null and is filled through the DriverLibrary::function entry of the same name.
#define DRIVER_SLOT(name, params, args) int32_t(*name##_) params = nullptr;

// Implements ElionixDriver by calling functions found in a shared library. load has to succeed
// before any ELIONIX_CALLS override is used.
class ElionixLibraryDriver : public ElionixDriver {
public:
    bool load(const QString& path, QString& error)
    {
        // Hands DriverLibrary the display name, the path and the symbol list built from
        // ELIONIX_CALLS. The bool result and the error text come straight from
        // DriverLibrary::load.
        return lib_.load(QStringLiteral("Elionix"), path, {ELIONIX_CALLS(DRIVER_ENTRY)}, error);
    }
    ELIONIX_CALLS(DRIVER_CALL)

private:
    ELIONIX_CALLS(DRIVER_SLOT)
    DriverLibrary lib_;
};

// The EDAX stage counterpart of ElionixLibraryDriver, built from EDAX_CALLS in the same way.
class EdaxStageLibraryDriver : public EdaxStageDriver {
public:
    bool load(const QString& path, QString& error)
    {
        // Same loading as the Elionix driver, with "EDAX stage" as the display name and the
        // EDAX_CALLS symbol list.
        return lib_.load(QStringLiteral("EDAX stage"), path, {EDAX_CALLS(DRIVER_ENTRY)}, error);
    }
    EDAX_CALLS(DRIVER_CALL)

private:
    EDAX_CALLS(DRIVER_SLOT)
    DriverLibrary lib_;
};

}  // namespace

std::unique_ptr<ElionixDriver> ElionixOpenDriver(Context& c, QString& error)
{
    // MakeDriver receives the ElionixDriverLibrary setting and ElionixLibraryDriver as the
    // concrete type to build. Its failure text comes back through error.
    return MakeDriver<ElionixDriver, ElionixLibraryDriver>(c, c.settings.ElionixDriverLibrary, error);
}

std::unique_ptr<EdaxStageDriver> EdaxStageOpenDriver(Context& c, QString& error)
{
    // Same as ElionixOpenDriver, with the EdaxStageDriverLibrary setting and
    // EdaxStageLibraryDriver.
    return MakeDriver<EdaxStageDriver, EdaxStageLibraryDriver>(c, c.settings.EdaxStageDriverLibrary, error);
}

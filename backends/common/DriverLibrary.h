#pragma once
// A closed driver library seen through the C functions the program calls.
// A back end describes the functions it needs as a table of names and
// function-pointer slots; `DriverLibrary` loads the shared library named by a
// setting and fills the table, or says which library or function is missing.
//
// Each driver's calls are an abstract class in its back end's folder with two
// implementations: one over a `DriverLibrary`, and a simulated one (sim/drivers/)
// that drives the simulated instrument in-process. The simulated one registers
// its factory in `SimulatedDriverFactory<Api>()`; a library setting holding the
// word "simulated" chooses it.
#include <QLibrary>
#include <QString>

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class Context;

class DriverLibrary {
public:
    // One C function the back end calls: its exported name and where its address goes.
    struct Function {
        const char* name;
        void** slot;
    };
    template <typename F>
    static Function function(const char* name, F*& slot)
    {
        return {name, reinterpret_cast<void**>(&slot)};
    }

    DriverLibrary() = default;
    DriverLibrary(const DriverLibrary&) = delete;
    DriverLibrary& operator=(const DriverLibrary&) = delete;
    ~DriverLibrary();

    // Loads `path` (`what` names the driver in messages, e.g. "motion controller")
    // and resolves every function of `functions`. A relative path is taken
    // from the current folder and loaded by its absolute path (the loader's own
    // search paths are never used), with every symbol of the library bound at
    // once, so that a library whose dependencies are missing or lack a symbol
    // is refused here rather than failing at its first call. On failure nothing
    // stays loaded, every slot is null and `error` says which library or
    // function is missing.
    bool load(const QString& what, const QString& path, std::initializer_list<Function> functions, QString& error);
    void unload();
    bool isLoaded() const { return lib_.isLoaded(); }
    QString path() const { return lib_.fileName(); }

private:
    QLibrary lib_;
    std::vector<Function> functions_;  // the slots filled, cleared on unload
    void clearSlots();
};

// The factory of the simulated implementation of driver interface `Api`, set
// by sim/drivers/ when the simulated instrument is linked into the executable.
template <typename Api>
std::function<std::unique_ptr<Api>(Context&)>& SimulatedDriverFactory()
{
    static std::function<std::unique_ptr<Api>(Context&)> factory;
    return factory;
}

// Whether the library setting `path` asks for the simulated implementation (the
// word "simulated", letter case and blanks ignored); `error` says so when it
// does and this executable has none.
template <typename Api>
bool UsesSimulatedDriver(const QString& path, QString& error)
{
    error.clear();
    if (path.trimmed().compare(QLatin1String("simulated"), Qt::CaseInsensitive) != 0) return false;
    if (SimulatedDriverFactory<Api>()) return true;
    error = QStringLiteral("This program has no simulated driver of this kind");
    return false;
}

// The file a library setting names: a relative path is taken from the program
// directory (where the settings file is), an empty one stays empty.
QString DriverLibraryPath(const Context& c, const QString& setting);

// The implementation of driver interface `Api` that the library setting `path`
// names: the simulated one for the word "simulated", else `Library` (an `Api`
// over a `DriverLibrary` with `bool load(const QString& path, QString& error)`)
// on the file DriverLibraryPath gives. Null with the reason in `error` when
// neither can be had.
template <typename Api, typename Library>
std::unique_ptr<Api> MakeDriver(Context& c, const QString& path, QString& error)
{
    if (UsesSimulatedDriver<Api>(path, error)) return SimulatedDriverFactory<Api>()(c);
    if (!error.isEmpty()) return nullptr;
    auto lib = std::make_unique<Library>();
    if (!lib->load(DriverLibraryPath(c, path), error)) return nullptr;
    return lib;
}

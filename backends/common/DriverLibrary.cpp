/*
 * Turns driver library settings into file paths and loads them through QLibrary, writing each
 * resolved address into the slot the back end supplied. DriverLibrary remembers the slots it
 * filled so that unload can null them again. Load always unloads any earlier library first.
 */
#include "backends/common/DriverLibrary.h"

#include "shell/Context.h"

#include <QDir>
#include <QFileInfo>

QString DriverLibraryPath(const Context& c, const QString& setting)
{
    const QString path = setting.trimmed();
    // An absolute or empty setting passes through unchanged. A relative one is joined to the
    // program directory and cleaned: "lib/../pha.so" under "/opt/probe" gives "/opt/probe/pha.so".
    if (path.isEmpty() || QFileInfo(path).isAbsolute()) return path;
    return QDir::cleanPath(QDir(c.paths.programDir).absoluteFilePath(path));
}

DriverLibrary::~DriverLibrary()
{
    // The slots may belong to an object already being destroyed: leave them.
    if (lib_.isLoaded()) lib_.unload();
}

void DriverLibrary::clearSlots()
{
    for (const Function& f : functions_) *f.slot = nullptr;
}

bool DriverLibrary::load(const QString& what, const QString& path, std::initializer_list<Function> functions,
                         QString& error)
{
    unload();
    // The new slots are nulled before any check, so every failure path returns with them null.
    for (const Function& f : functions) *f.slot = nullptr;
    if (path.trimmed().isEmpty()) {
        error = QStringLiteral("No %1 driver library is named in the settings").arg(what);
        return false;
    }
    if (!QFileInfo::exists(path)) {
        error = QStringLiteral("The %1 driver library \"%2\" does not exist").arg(what, path);
        return false;
    }
    // The file that was found is the file that is loaded.
    lib_.setFileName(QFileInfo(path).absoluteFilePath());
    lib_.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!lib_.load()) {
        error = QStringLiteral("The %1 driver library \"%2\" could not be loaded: %3").arg(what, path, lib_.errorString());
        return false;
    }
    for (const Function& f : functions) {
        QFunctionPointer p = lib_.resolve(f.name);
        if (!p) {
            error = QStringLiteral("The %1 driver library \"%2\" has no function \"%3\"")
                        .arg(what, path, QString::fromLatin1(f.name));
            for (const Function& g : functions) *g.slot = nullptr;
            lib_.unload();
            return false;
        }
        *f.slot = reinterpret_cast<void*>(p);
    }
    // Recorded only on success, so unload clears only the slots of a library that fully loaded.
    functions_.assign(functions.begin(), functions.end());
    return true;
}

void DriverLibrary::unload()
{
    clearSlots();
    functions_.clear();
    if (lib_.isLoaded()) lib_.unload();
}

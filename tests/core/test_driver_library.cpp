// Loading a closed driver library by the path a setting names, and the
// simulated implementations that stand in for one.
#include "backends/common/DriverLibrary.h"
#include "shell/Context.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

using AddFn = int(int, int);
using NameFn = const char*();

// Each binding names a symbol and the variable that receives its address. After a successful load,
// both pointers can be called.
TEST(DriverLibrary, LoadsAndResolvesEveryFunction)
{
    AddFn* add = nullptr;
    NameFn* name = nullptr;
    QString error;
    DriverLibrary lib;
    // The first argument is the label used in messages; the path comes from a compile-time macro.
    ASSERT_TRUE(lib.load(QStringLiteral("test"), QStringLiteral(TELVORAN_TEST_DRIVER_LIB),
                         {DriverLibrary::function("TestDriverAdd", add), DriverLibrary::function("TestDriverName", name)},
                         error))
        << error.toStdString();
    ASSERT_TRUE(add && name);
    EXPECT_EQ(add(2, 3), 5);
    EXPECT_STREQ(name(), "test driver");
    // Unloading also clears every pointer that load filled.
    lib.unload();
    EXPECT_EQ(add, nullptr);  // nothing callable stays behind
    EXPECT_EQ(name, nullptr);
}

// One failure per check, in this order: no path at all, no file, a file that is not a library, a
// library without a requested function. In every case no pointer is filled, not even the first one
// that would resolve, and nothing stays loaded.
TEST(DriverLibrary, SaysWhichLibraryOrFunctionIsMissingAndKeepsNothing)
{
    const QString good = QStringLiteral(TELVORAN_TEST_DRIVER_LIB);
    QTemporaryDir dir;
    // A text file with a library name, so the loader itself must reject it.
    const QString notALibrary = dir.filePath(QStringLiteral("not-a-library.so"));
    QFile f(notALibrary);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("text, not code\n");
    f.close();
    const QString missing = dir.filePath(QStringLiteral("missing.so"));
    struct Case {
        QString path;
        const char* function;
        QString message;  // the start of the message
    };
    // The messages name the library by its label, "test", as in "test driver library".
    for (const Case& k : {Case{QString(), "TestDriverName", QStringLiteral("No test driver library is named in the settings")},
                          Case{missing, "TestDriverName", QStringLiteral("The test driver library \"%1\" does not exist").arg(missing)},
                          Case{notALibrary, "TestDriverName",
                               QStringLiteral("The test driver library \"%1\" could not be loaded: ").arg(notALibrary)},
                          Case{good, "NoSuchFunction",
                               QStringLiteral("The test driver library \"%1\" has no function \"NoSuchFunction\"").arg(good)}}) {
        SCOPED_TRACE(k.message.toStdString());
        DriverLibrary lib;
        AddFn* first = nullptr;
        NameFn* second = nullptr;
        QString error;
        EXPECT_FALSE(lib.load(QStringLiteral("test"), k.path,
                              {DriverLibrary::function("TestDriverAdd", first), DriverLibrary::function(k.function, second)},
                              error));
        // Only the start is compared, since the loader's own reason follows the colon.
        EXPECT_TRUE(error.startsWith(k.message)) << error.toStdString();
        EXPECT_EQ(first, nullptr);
        EXPECT_EQ(second, nullptr);
        EXPECT_FALSE(lib.isLoaded());
    }
}

// The broken library needs a symbol that nothing provides.
TEST(DriverLibrary, RefusesALibraryWhoseDependencyIsMissing)
{
    // Bound lazily, the library would load, its functions resolve, and the
    // first call of TestDriverAdd end the program.
    const QString broken = QStringLiteral(TELVORAN_TEST_DRIVER_BROKEN_LIB);
    DriverLibrary lib;
    AddFn* add = nullptr;
    NameFn* name = nullptr;
    QString error;
    EXPECT_FALSE(lib.load(QStringLiteral("test"), broken,
                          {DriverLibrary::function("TestDriverAdd", add), DriverLibrary::function("TestDriverName", name)},
                          error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("The test driver library \"%1\" could not be loaded: ").arg(broken)))
        << error.toStdString();
    // The loader's reason names the unresolved symbol.
    EXPECT_TRUE(error.contains(QStringLiteral("TestDriverMissingDependency"))) << error.toStdString();
    EXPECT_EQ(add, nullptr);
    EXPECT_FALSE(lib.isLoaded());
}

TEST(DriverLibrary, ABareFileNameLoadsTheFileItNames)
{
    // A name without a folder: the file in the current folder, never one the
    // loader would find on its own search paths.
    QTemporaryDir dir;
    // A copy under a name the loader's search paths do not hold.
    const QString copy = dir.filePath(QStringLiteral("lab-driver.so"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TELVORAN_TEST_DRIVER_LIB), copy));
    const QString before = QDir::currentPath();
    // The current folder is changed only for the load and restored before any assertion. A failing
    // ASSERT would otherwise return with the folder still changed.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    DriverLibrary lib;
    AddFn* add = nullptr;
    QString error;
    const bool loaded =
        lib.load(QStringLiteral("test"), QStringLiteral("lab-driver.so"), {DriverLibrary::function("TestDriverAdd", add)}, error);
    QDir::setCurrent(before);
    ASSERT_TRUE(loaded) << error.toStdString();
    // The library loaded is the copy in the current folder.
    EXPECT_EQ(QFileInfo(lib.path()).canonicalFilePath(), QFileInfo(copy).canonicalFilePath());
    EXPECT_EQ(add(1, 2), 3);
}

TEST(DriverLibrary, ASettingWithoutAFolderIsTakenFromTheProgramDirectory)
{
    auto c = Context::forTest();
    c->paths.programDir = QStringLiteral("/opt/probe/");
    // A name without a folder joins programDir, and so does a relative path after trimming. An
    // absolute path is kept as it is, and an empty setting stays empty.
    EXPECT_EQ(DriverLibraryPath(*c, QStringLiteral("libmcapi.so")), QStringLiteral("/opt/probe/libmcapi.so"));
    EXPECT_EQ(DriverLibraryPath(*c, QStringLiteral(" drivers/libpha.so ")), QStringLiteral("/opt/probe/drivers/libpha.so"));
    EXPECT_EQ(DriverLibraryPath(*c, QStringLiteral("/usr/lib/lab/libsx50.so")), QStringLiteral("/usr/lib/lab/libsx50.so"));
    EXPECT_EQ(DriverLibraryPath(*c, QString()), QString());
}

// A minimal interface to instantiate the simulated driver templates with.
struct TestApi {
    virtual ~TestApi() = default;
    virtual int answer() = 0;
};

TEST(SimulatedDriver, IsChosenByTheWordSimulatedWhenOneIsRegistered)
{
    QString error;
    // A real path is not a request for simulation, so there is no error text.
    EXPECT_FALSE(UsesSimulatedDriver<TestApi>(QStringLiteral("/opt/lab/libdriver.so"), error));
    EXPECT_TRUE(error.isEmpty());
    // "Simulated" in any case asks for simulation, which fails with a message while no factory is
    // registered.
    EXPECT_FALSE(UsesSimulatedDriver<TestApi>(QStringLiteral("Simulated"), error));
    EXPECT_EQ(error, QStringLiteral("This program has no simulated driver of this kind"));
    struct Answer : TestApi {
        int answer() override { return 42; }
    };
    // The factory is shared per interface type; assigning to the returned reference registers it.
    SimulatedDriverFactory<TestApi>() = [](Context&) -> std::unique_ptr<TestApi> { return std::make_unique<Answer>(); };
    // Surrounding spaces are ignored.
    EXPECT_TRUE(UsesSimulatedDriver<TestApi>(QStringLiteral(" simulated "), error));
    // Cleared so the registration does not carry over into other tests.
    SimulatedDriverFactory<TestApi>() = nullptr;
}

}  // namespace

// X-ray data: the widest line-database query and the building of each x-ray
// table, on the data files the build generated (build/data, or the directory
// given as the first argument).
#include "BenchTime.h"
#include "shell/Context.h"
#include "xray/CodeXRAY.h"

#include <xraylib.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Builds a model with four tunable spectrometers and three stage axes, six crystal types, every
// element with its xraylib symbol and the ka line, and two crystals on each spectrometer, so the
// tables have data for every crystal.
void fillModel(Context& c)
{
    Model& m = c.model;
    m.numberOfTunableSpecs = 4;
    m.numberOfStageMotors = 3;
    m.setStageMotorNumbers();
    // Name, 2d and k of each crystal; only PET has a non-zero k.
    const struct {
        const char* name;
        float twoD, k;
    } crystals[] = {{"TAP", 25.757f, 0.0f}, {"PET", 8.742f, 0.000144f}, {"LIF", 4.0267f, 0.0f},
                    {"LDE1", 59.8f, 0.0f},  {"PC2", 95.0f, 0.0f},       {"LLIF", 4.0267f, 0.0f}};
    m.numberOfCrystalTypes = 6;
    // The last two members of each crystal row are left empty.
    for (int i = 1; i <= 6; ++i) m.crystals[i] = {QString::fromLatin1(crystals[i - 1].name), crystals[i - 1].twoD,
                                                  crystals[i - 1].k, {}, {}};
    for (int z = 1; z <= MAXELM; ++z) {
        // On failure xraylib fills the error and returns null; the error is freed and "?" stands
        // in as the symbol.
        xrl_error* e = nullptr;
        char* s = AtomicNumberToSymbol(z, &e);
        if (e) xrl_error_free(e);
        m.elements[z].atomicNumber = z;
        m.elements[z].symbol = m.elements[z].display = QString::fromLatin1(s ? s : "?");
        m.elements[z].xray = QStringLiteral("ka");
        // The string xraylib returned is freed once copied.
        if (s) xrlFree(s);
    }
    for (int i = 1; i <= 4; ++i) {
        m.motors[i].lowLimit = 17000;
        m.motors[i].highLimit = 87000;
        m.motors[i].unitConversion = 0.00001f;
        ScalerRow& r = m.scalers[i];
        r.numberOfCrystals = 2;
        // The pairs cycle through the six crystals: spectrometer 1 gets TAP and PET, 2 gets LIF
        // and LDE1, 3 gets PC2 and LLIF, and 4 wraps round to TAP and PET.
        r.crystals[1] = QString::fromLatin1(crystals[(2 * i - 2) % 6].name);
        r.crystals[2] = QString::fromLatin1(crystals[(2 * i - 1) % 6].name);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The first argument, or else ../data beside the executable.
    const QString data = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                  : QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../data"));
    QTemporaryDir dir;
    // Copies the five data files into a temporary program directory; any file missing ends the run
    // with status 1.
    for (const char* name : {"XLINE.DAT", "XEDGE.DAT", "XFLUR.DAT", "LINEMU.DAT", "XRAY.MDB"}) {
        if (!QFile::copy(QDir(data).filePath(QString::fromLatin1(name)), dir.filePath(QString::fromLatin1(name)))) {
            std::fprintf(stderr, "bench_xray: %s not found in %s (build the generated_data target)\n", name,
                         qPrintable(data));
            return 1;
        }
    }
    auto c = Context::forTest();
    // Both the file lookups and the error file point into the temporary directory.
    c->paths.programDir = dir.path() + QLatin1Char('/');
    c->paths.errorFile = dir.filePath(QStringLiteral("MIRANTEX.ERR"));
    fillModel(*c);

    // The first query of a run reads the table's levels once; later ones reuse them
    // while the file is unchanged.
    BenchTimeIt("line database, first query of a run (reads the table)", 52, 9, [&] {
        // Replacing the level cache with a fresh one makes every timed run read the table again.
        c->xray.levels = XrayLevelCache();
        XrayLoadDatabase(*c, 1, 0.005f, 50.0f, 0.5f, 200.0f);
    });
    // No reset here, so these runs reuse the levels cached by the last run above.
    BenchTimeIt("line database, 0.5-200 A, threshold 0.005, edges, 50 kV", 52, 9, [&] {
        XrayLoadDatabase(*c, 1, 0.005f, 50.0f, 0.5f, 200.0f);
    });
    std::printf("  rows listed %lld, threshold reached %g\n", (long long)c->xray.view.rows.size(),
                double(c->xray.view.thresholdUsed));
    BenchTimeIt("line database, same without edges", 52, 9, [&] { XrayLoadDatabase(*c, 0, 0.005f, 50.0f, 0.5f, 200.0f); });
    std::printf("  rows listed %lld, threshold reached %g\n", (long long)c->xray.view.rows.size(),
                double(c->xray.view.thresholdUsed));
    BenchTimeIt("line database, 9.8-10.1 A, threshold 0.5, 15 kV", 52, 9, [&] {
        XrayLoadDatabase(*c, 0, 0.5f, 15.0f, 9.8f, 10.1f);
    });

    // Only the keV table's length is kept, for the final line.
    qsizetype chars = 0;
    BenchTimeIt("emission table (keV)", 52, 21, [&] { chars = XrayGetEmissionTable(*c, 1).size(); });
    BenchTimeIt("emission table (angstroms)", 52, 21, [&] { XrayGetEmissionTable(*c, 2); });
    BenchTimeIt("edge table", 52, 21, [&] { XrayGetEdgeTable(*c, 1); });
    BenchTimeIt("fluorescent yield table", 52, 21, [&] { XrayGetFluorescentYieldTable(*c); });
    BenchTimeIt("MAC table (Fe)", 52, 21, [&] { XrayGetMACTable(*c, QStringLiteral("Fe")); });
    BenchTimeIt("spectrometer table (6 crystals)", 52, 21, [&] { XrayGetSpectrometerTable(*c); });
    // A failure in any timed run is noticed only here, after all of them.
    if (c->ierror) {
        std::fprintf(stderr, "bench_xray: a run failed\n");
        return 1;
    }
    std::printf("emission table text: %lld characters\n", (long long)chars);
    return 0;
}

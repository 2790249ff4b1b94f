// The position database at size: 10,000 samples (unknowns) with 20 positions
// and 4 boundary points each, on the demonstration instrument of the shipped
// configuration (started in a temporary program directory). Times, each the
// median and the fastest of several runs:
//
//   list   PositionLoadType: upgrade check, the sorted list of 10,000 items,
//          the position count, and the last sample shown (and those parts
//          apart);
//   show   PositionGetSampleData: one sample's conditions and 20 positions;
//   shift  PositionUpdatePositions: the twelve statements of a shift in one
//          transaction, and the sample shown again.
//
//   bench_positions [samples] [positions]
#include "BenchTime.h"
#include "TestSupport.h"
#include "positions/CodePOSITION.h"
#include "positions/PositionDb.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeINIT.h"
#include "shell/Context.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

bool makeDatabase(const QString& path, int samples, int positions)
{
    QFile::remove(path);
    QString error;
    if (!PositionCreateFile(path, PositionFileInfo{}, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    PositionDb db(path, PositionDb::ReadWrite);
    if (!db.open() || !db.begin()) return false;
    for (int row = 1; row <= samples; ++row) {
        const double cx = 10.0 + (row % 80), cy = 10.0 + ((row / 80) % 80);
        if (!db.exec(QStringLiteral("INSERT INTO Sample (RowOrder, Numbers, Types, FiducialSets, SetupNumbers, TakeOffs, "
                                    "KiloVolts, BeamCurrents, BeamSizes, Names, Descriptions, FileSetupNames, "
                                    "ColumnConditionStrings, Magnification, BeamCenterX, BeamCenterY, BeamCenterZ, "
                                    "BeamCenterW, FileSetupNumbers, ColumnConditionMethods) VALUES "
                                    "(?, ?, 2, 0, 0, 40, 15, 20, 1, ?, '', '', '', 400, ?, ?, 10, 1, 0, 0)"),
                     {row, row, QStringLiteral("Unknown sample %1").arg(row), cx, cy}))
            return false;
        for (int p = 1; p <= positions; ++p)
            if (!db.exec(QStringLiteral("INSERT INTO Position (PosToRow, PosOrder, StageX, StageY, StageZ, StageW, "
                                        "GrainNumber, AutoFocus) VALUES (?, ?, ?, ?, 10, 1, ?, 0)"),
                         {row, p, cx + 0.1 * p, cy, p}))
                return false;
        for (int d = 1; d <= 4; ++d)
            if (!db.exec(QStringLiteral("INSERT INTO Digitize (DigitizeToRow, DigitizeOrder, StageX, StageY, StageZ, "
                                        "StageW) VALUES (?, ?, ?, ?, 10, 1)"),
                         {row, d, cx + d, cy - d}))
                return false;
    }
    return db.commit();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int samples = argc > 1 ? std::max(1, std::min(32000, atoi(argv[1]))) : 10000;
    const int positions = argc > 2 ? std::max(1, std::min(1000, atoi(argv[2]))) : 20;
    QTemporaryDir dir;
    CopyProgramFiles(dir.path());
    Context c(std::make_unique<ScriptedUi>(false), new VirtualClock(1.7e9, 0.01), true);
    c.paths.programDir = dir.path() + QLatin1Char('/');
    c.paths.errorFile = dir.filePath(QStringLiteral("MIRANTEX.ERR"));
    if (!InitStartup(c, dir.filePath(QStringLiteral("telvoran")))) {
        std::fprintf(stderr, "start-up failed\n");
        return 1;
    }
    RealTimeStopPositionTimer(c);

    QElapsedTimer made;
    made.start();
    if (!makeDatabase(c.paths.positionDb, samples, positions)) return 1;
    std::printf("Position database: %d samples with %d positions each (%lld KB), made in %.0f ms\n", samples, positions,
                QFileInfo(c.paths.positionDb).size() / 1024, double(made.nsecsElapsed()) / 1e6);

    PositionLoad(c);
    if (c.ierror || c.positions.view.items.size() != samples) {
        std::fprintf(stderr, "PositionLoad failed\n");
        return 1;
    }
    BenchTimeIt("list", 8, 9, [&] { PositionLoadType(c, PositionUnknown); });
    // Its parts: the upgrade check, the sorted list, the position count.
    BenchTimeIt(" upgrade", 8, 9, [&] { PositionUpdateMDBFile(c); });
    BenchTimeIt(" items", 8, 9, [&] { PositionLoadList(c, PositionUnknown, true); });
    BenchTimeIt(" count", 8, 9, [&] { PositionLoadNumberofPositions(c, PositionUnknown); });
    int next = 0;
    BenchTimeIt("show", 8, 51, [&] {
        next = (next + 997) % samples;
        PositionSelectItem(c, next);
    });
    ScriptedUi* ui = c.scriptedUi();
    BenchTimeIt("shift", 8, 21, [&] {
        ui->queue(QStringLiteral("Yes"));
        PositionUpdatePositions(c, PositionShiftByPosition, 1);
    });
    if (c.ierror) {
        std::fprintf(stderr, "shift failed: %s\n", qPrintable(ui->lastText()));
        return 1;
    }
    InitShutdown(c);
    return 0;
}

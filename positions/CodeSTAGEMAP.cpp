/*
 * Relates a stage map picture to stage coordinates, loads the configured maps and turns the map
 * window's events into stage reads and moves. The settings hold, per map, a file name and X and Y
 * ranges; the number of usable maps is the smaller of the count setting and the length of the file
 * list. The current map number lives in c.positions.stageMap.current and is set by
 * MoveLoadStageMapList or MoveLoadStageMap, while MoveStageMapConvert and MoveStageMapCurrent use
 * the range of that map, so one of the first two has to run before them. Metafiles go through the
 * external wmf2svg program, SVG files are read as they are, and both must pass a QSvgRenderer
 * check; PNG files load into a QImage.
 */
#include "positions/CodeSTAGEMAP.h"

#include "config/CodeMISC.h"
#include "motion/CodeMOVE.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/Guarded.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>

// ============================================================================
// Arithmetic

void StageMapToStage(const StageMapRange& r, double w, double h, double x, double y, double& X, double& Y)
{
    // Screen x runs linearly from xmin at 0 to xmax at w; y is flipped because screen y grows
    // downward, so y = h gives ymin and y = 0 gives ymax. Example: X range 0..20000 with w = 400
    // and x = 100 gives X = 5000; Y range 0..10000 with h = 200 and y = 50 gives (150 / 200) *
    // 10000 = 7500.
    X = double(r.xmin) + x / w * (double(r.xmax) - double(r.xmin));
    Y = double(r.ymin) + (h - y) / h * (double(r.ymax) - double(r.ymin));
}

void StageMapToScreen(const StageMapRange& r, double w, double h, double X, double Y, double& x, double& y)
{
    // Exact inverse of StageMapToStage: X = 5000 and Y = 7500 on the ranges above give x = 100 and
    // y = 200 - 200 * 0.75 = 50. It divides by each range width, so a caller must reject zero
    // ranges, as MoveStageMapConvert does.
    x = w * (X - double(r.xmin)) / (double(r.xmax) - double(r.xmin));
    y = h - h * (Y - double(r.ymin)) / (double(r.ymax) - double(r.ymin));
}

// Height = width * |dy| / |dx|, rounded: ranges of 20000 by 10000 with width 400 give 200. A zero
// X range returns the width, which avoids dividing by zero.
int StageMapHeight(const StageMapRange& r, int width)
{
    const double dx = std::fabs(double(r.xmax) - double(r.xmin));
    const double dy = std::fabs(double(r.ymax) - double(r.ymin));
    if (dx == 0.0) return width;
    return int(std::lround(double(width) * dy / dx));
}

// ============================================================================
// The map files

bool StageMapConvertMetafile(const QString& wmfPath, QByteArray& svg, QString& error, int timeoutMs)
{
    // Cleared first so that on every failure path the caller is left with an empty SVG.
    svg.clear();
    // Searches the executable path; an empty result is reported as the converter not being
    // installed.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("wmf2svg"));
    if (tool.isEmpty()) {
        error = QStringLiteral("the metafile converter wmf2svg (Debian package libwmf-bin) is not installed");
        return false;
    }
    QProcess p;
    p.setProgram(tool);
    // The input path is the only argument; the SVG text is read from standard output below.
    p.setArguments({wmfPath});
    p.start(QIODevice::ReadOnly);
    if (!p.waitForStarted(timeoutMs)) {
        error = QStringLiteral("wmf2svg could not be started: ") + p.errorString();
        return false;
    }
    // timeoutMs applies separately to starting and to finishing. On timeout the process is killed
    // and awaited for up to a second before QProcess goes out of scope; the message shows whole
    // seconds, 15000 ms giving 15.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        error = QStringLiteral("wmf2svg did not finish within %1 seconds").arg(timeoutMs / 1000);
        return false;
    }
    const QByteArray out = p.readAllStandardOutput();
    const QString messages = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    // Success needs a normal exit, exit code 0 and "<svg" somewhere in the output; any standard
    // error text is appended in parentheses.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || !out.contains("<svg")) {
        error = QStringLiteral("wmf2svg could not convert it") +
                (messages.isEmpty() ? QString() : QStringLiteral(" (") + messages + QStringLiteral(")"));
        return false;
    }
    svg = out;
    return true;
}

namespace {

// The picture is reset and its path recorded even when loading fails. The suffix is lowercased, so
// .WMF matches. PNG returns early without the SVG check; WMF and SVG fall through to the renderer
// check, which clears svg on failure so isSvg() reports false.
bool loadPicture(const QString& path, StageMapPicture& picture, QString& error)
{
    picture = StageMapPicture{};
    picture.file = path;
    if (!QFileInfo(path).isFile()) {
        error = QStringLiteral("the file was not found");
        return false;
    }
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("wmf")) {
        if (!StageMapConvertMetafile(path, picture.svg, error)) return false;
    } else if (suffix == QLatin1String("svg")) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            error = f.errorString();
            return false;
        }
        picture.svg = f.readAll();
    } else if (suffix == QLatin1String("png")) {
        if (!picture.image.load(path, "PNG") || picture.image.isNull()) {
            error = QStringLiteral("it is not a PNG picture that can be read");
            return false;
        }
        return true;
    } else {
        error = QStringLiteral("only Windows metafiles (.WMF), SVG and PNG pictures can be drawn");
        return false;
    }
    QSvgRenderer renderer(picture.svg);
    if (!renderer.isValid()) {
        picture.svg.clear();
        error = QStringLiteral("the picture cannot be drawn (not a valid drawing)");
        return false;
    }
    return true;
}

// Taking the minimum keeps a count setting larger than the file list from indexing past its end.
int mapCount(Context& c)
{
    const Settings& s = c.settings;
    return std::min<int>(s.StageBitMapCount, int(s.StageBitMapFiles.size()));
}

}  // namespace

// ============================================================================
// The window's routines

QStringList MoveLoadStageMapList(Context& c)
{
    c.ierror = false;
    QStringList files;
    const int n = mapCount(c);
    // Names are trimmed here as in MoveLoadStageMap. The current map becomes 0 with no maps and is
    // reset to 1 when it lies outside 1..n.
    for (int i = 0; i < n; ++i) files << c.settings.StageBitMapFiles[i].trimmed();
    int& current = c.positions.stageMap.current;
    if (n == 0) current = 0;
    else if (current < 1 || current > n) current = 1;
    return files;
}

// map is 1-based. If it falls outside any of the four range lists, the all-zero range is returned,
// and MoveStageMapConvert treats that as unusable because xmax equals xmin.
StageMapRange MoveStageMapRange(Context& c, int map)
{
    const Settings& s = c.settings;
    StageMapRange r;
    const int i = map - 1;
    if (i < 0 || i >= s.StageBitMapXmin.size() || i >= s.StageBitMapXmax.size() || i >= s.StageBitMapYmin.size() ||
        i >= s.StageBitMapYmax.size())
        return r;
    r.xmin = s.StageBitMapXmin[i];
    r.xmax = s.StageBitMapXmax[i];
    r.ymin = s.StageBitMapYmin[i];
    r.ymax = s.StageBitMapYmax[i];
    return r;
}

bool MoveLoadStageMap(Context& c, int map, StageMapPicture& picture)
{
    const QString routine = QStringLiteral("MoveLoadStageMap");
    c.ierror = false;
    if (map < 1 || map > mapCount(c)) {
        IOWarning(c, routine, QStringLiteral("Stage map ") + MiscStr(map) + QStringLiteral(" is not configured"));
        return false;
    }
    // The current map and the cleared marker are set before loading, so a failed load still
    // switches maps and hides the old marker.
    c.positions.stageMap.current = map;
    c.positions.stageMap.haveMarker = false;
    // The warning below shows the path MiscFindFile returns for the program directory and the
    // trimmed configured name.
    const QString path = MiscFindFile(c.paths.programDir, c.settings.StageBitMapFiles[map - 1].trimmed());
    QString error;
    if (!loadPicture(path, picture, error)) {
        IOWarning(c, routine, QStringLiteral("Stage map file ") + path + QStringLiteral(" cannot be shown: ") + error);
        return false;
    }
    return true;
}

void MoveStageMapConvert(Context& c, int mode, double w, double h, double& x, double& y, double& X, double& Y)
{
    c.ierror = false;
    const StageMapRange r = MoveStageMapRange(c, c.positions.stageMap.current);
    // A non-positive window size or a zero range returns with the outputs untouched. Mode 1 goes
    // from screen to stage; any other mode goes from stage to screen.
    if (w <= 0.0 || h <= 0.0 || r.xmax == r.xmin || r.ymax == r.ymin) return;
    if (mode == 1) StageMapToStage(r, w, h, x, y, X, Y);
    else StageMapToScreen(r, w, h, X, Y, x, y);
}

bool MoveStageMapCurrent(Context& c, double w, double h)
{
    c.ierror = false;
    StageMapState& m = c.positions.stageMap;
    if (w <= 0.0 || m.current < 1) return false;
    const Model& md = c.model;
    // Uses the positions of the configured X and Y motors; an axis without a stage motor counts as
    // 0.
    double X = md.numberOfStageMotors >= 1 ? double(md.motors[md.xMotor].position) : 0.0;
    double Y = md.numberOfStageMotors >= 2 ? double(md.motors[md.yMotor].position) : 0.0;
    double x = 0.0, y = 0.0;
    // x and y start at 0, so if the conversion is skipped the marker is still marked present and
    // stays at 0, 0.
    MoveStageMapConvert(c, 2, w, h, x, y, X, Y);
    m.haveMarker = true;
    m.markerX = x;
    m.markerY = y;
    // One hundredth of the client width: 400 gives a radius of 4.
    m.markerRadius = w / 100.0;
    return true;
}

bool MoveStageMapBusy(Context& c) { return GateBusy(c); }

void MoveStageMapMove(Context& c, float X, float Y)
{
    const QString routine = QStringLiteral("MoveStageMapMove");
    c.ierror = false;
    // Checked before the guarded block, so a busy instrument gets no move at all.
    if (MoveStageMapBusy(c)) return;
    IOGuarded(c, routine, [&] {
        const Model& md = c.model;
        // At least two stage motors are needed. The order is the present positions, then the X and
        // Y targets, then the start, and an error at any step stops the chain.
        if (md.numberOfStageMotors < 2) return;
        MoveLoadCurrent(c);
        if (c.ierror) return;
        MoveLoadMotor(c, md.xMotor, X);
        if (c.ierror) return;
        MoveLoadMotor(c, md.yMotor, Y);
        if (c.ierror) return;
        MoveStartMove(c, false);
    });
}

void MoveStageMapActivate(Context& c)
{
    c.ierror = false;
    if (MoveStageMapBusy(c)) return;
    RealTimeGetAllPositions(c);
}

void MoveStageMapFaraday(Context& c)
{
    c.ierror = false;
    // Unlike activation, this does not check whether the instrument is busy; positions are read
    // again only when the beam toggle set no error.
    MoveBeamToggle(c);
    if (c.ierror) return;
    RealTimeGetAllPositions(c);
}

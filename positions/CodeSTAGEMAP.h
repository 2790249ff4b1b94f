#pragma once
// The stage map: a picture of the sample holder scaled to stage coordinates
// (StageBitMapFile with its X and Y ranges, up to 12 maps). The window marks
// the present stage position on it once a second, shows the stage
// coordinates under the pointer and moves the stage to a clicked point.
//
// The configured maps are Windows metafiles (.WMF), drawn through Debian's
// libwmf converter (wmf2svg); SVG and PNG pictures are drawn as they are.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

class Context;

// The stage range a map shows.
struct StageMapRange {
    float xmin = 0.0f, xmax = 0.0f, ymin = 0.0f, ymax = 0.0f;
};

// A map ready to draw: SVG text (metafiles are converted) or an image.
struct StageMapPicture {
    QString file;            // full path
    QByteArray svg;          // SVG maps and converted metafiles
    QImage image;            // PNG maps
    bool isSvg() const { return !svg.isEmpty(); }
};

// ---- arithmetic (no instrument) ---------------------------------------------------------------
// Screen (client width w, height h, y down) to stage, and back.
void StageMapToStage(const StageMapRange& r, double w, double h, double x, double y, double& X, double& Y);
void StageMapToScreen(const StageMapRange& r, double w, double h, double X, double Y, double& x, double& y);
// The window height that keeps the stage aspect ratio for a width.
int StageMapHeight(const StageMapRange& r, int width);

// ---- the window's routines --------------------------------------------------------------------
// The configured map files in order (the current map becomes 1 when none was chosen yet).
QStringList MoveLoadStageMapList(Context& c);
// The range of map n (1-based).
StageMapRange MoveStageMapRange(Context& c, int map);
// Makes map n the current map and loads its picture; false (message shown)
// when the file is missing or cannot be drawn.
bool MoveLoadStageMap(Context& c, int map, StageMapPicture& picture);
// Mode 1: screen x, y to stage X, Y; mode 2: stage X, Y to screen x, y (the
// current map, client width w and height h).
void MoveStageMapConvert(Context& c, int mode, double w, double h, double& x, double& y, double& X, double& Y);
// The marker of the present X, Y stage position: false when nothing is drawn
// (client width 0, no map). The marker is remembered in c.positions.stageMap.
bool MoveStageMapCurrent(Context& c, double w, double h);
// True while a move, count, scan, peak centering or other acquisition runs:
// the map then neither moves the stage nor reads positions.
bool MoveStageMapBusy(Context& c);
// A click: the stage to X, Y (nothing while an acquisition runs).
void MoveStageMapMove(Context& c, float X, float Y);
// Window activation: reads all positions unless an acquisition runs.
void MoveStageMapActivate(Context& c);
// "Insert Faraday": the beam button, then all positions read again.
void MoveStageMapFaraday(Context& c);

// Converts a Windows metafile to SVG with wmf2svg (at most timeoutMs); false with error.
bool StageMapConvertMetafile(const QString& wmfPath, QByteArray& svg, QString& error, int timeoutMs = 15000);

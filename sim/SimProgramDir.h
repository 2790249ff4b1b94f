#pragma once
// The program directory seen from the simulator: its settings file and
// description files, read with the program's own readers, so that the
// simulated instrument is the instrument the program expects; and the changes
// that point the program at the peer.
#include "config/Model.h"
#include "config/Settings.h"

#include <QString>
#include <QStringList>
#include <functional>

struct SimFrontEndType;
struct SimProgramSettings;

// Reads MIRANTEX.INI and the description files of dir as the program's
// start-up does (a missing UserData folder is made as on the first run).
bool SimLoadProgramDir(const QString& dir, Model& model, Settings& settings, QString& error);

// Sets the keys in MIRANTEX.INI (IniSetKey).
bool SimApplySettings(const QString& iniPath, const SimProgramSettings& settings, QString& error);

// The settings file of a program directory and its counts of fixed and
// tunable spectrometers and stage motors.
struct SimProgramCounts {
    QString ini;
    int fixed = 0, tunable = 0, stage = 0;
};
SimProgramCounts SimReadCounts(const QString& dir);

// Cuts a program directory down to what an interface type drives: stage
// motors beyond its maximum are removed from MIRANTEX.INI and MOTORS.DAT.
// Fixed or tunable spectrometers it cannot drive are reported (false). Then
// the peaking sizes and cycles are set to suit the simulated lines
// (SimFitPeakingSizes), unless the type's own fit sets them.
bool SimFitProgramDir(const QString& dir, const SimFrontEndType& type, QString& error);

// Sets each tunable spectrometer's "Peaking Start Sizes", "Peaking Stop
// Sizes" and "Maximum Peaking Cycles" in SCALERS.DAT as a laboratory would for
// the simulated instrument: the start about two thirds of the width at half
// height of the simulated lines on its first crystal in the middle of its
// range (within the limits the file allows), the stop a sixth of the start,
// 25 cycles.
bool SimFitPeakingSizes(const QString& dir, QString& error);

// Keeps the first `keep` of the `count` values on each of the first `lines`
// lines of a column file (MOTORS.DAT ...); the label after the values and the
// lines after them stay as they are.
bool SimKeepColumns(const QString& path, int lines, int count, int keep, QString& error);
// The same with the columns to keep listed (from 0, in the order given); edit,
// when set, may change the kept values of each line (numbered from 1).
bool SimEditColumns(const QString& path, int lines, int count, const QList<int>& keep,
                    const std::function<void(int line, QStringList& values)>& edit, QString& error);

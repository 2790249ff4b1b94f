/*
 * Loads a program directory with the program's own start-up readers into a Model and Settings, and
 * rewrites its files so the simulated instrument suits a front-end type. SimFitProgramDir runs the
 * type's own fit first. It then reads the counts from MIRANTEX.INI, refuses spectrometers the type
 * cannot drive, trims stage-motor columns from MOTORS.DAT and the INI key, and finally sets
 * peaking values through SimFitPeakingSizes, which loads the directory and edits SCALERS.DAT.
 * Column files are rewritten by SimEditColumns: it tokenizes the leading values of each of the
 * first lines, keeps and optionally edits chosen columns, and writes the whole file back.
 */
#include "sim/SimProgramDir.h"

#include "config/CodeINITDATA.h"
#include "config/CodeINITINI.h"
#include "config/CodeMISC.h"
#include "config/IniFile.h"
#include "config/SaveWhole.h"
#include "motion/CodeRECALB.h"
#include "shell/CodeINIT.h"
#include "shell/Context.h"
#include "sim/SimFrontEnd.h"
#include "sim/SimInstrument.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

bool SimLoadProgramDir(const QString& dir, Model& model, Settings& settings, QString& error)
{
    const QString abs = QFileInfo(dir).absoluteFilePath();
    if (!QFileInfo(abs).isDir()) {
        error = QStringLiteral("No program directory %1").arg(abs);
        return false;
    }
    // A separate Context collects what the start-up readers produce; its model and settings are
    // copied out only on success.
    auto c = Context::forTest();
    // The program's own path rules: the program directory comes from TELVORAN_PROGRAM_DIR.
    const QByteArray before = qgetenv("TELVORAN_PROGRAM_DIR");
    // The readers may change the working directory; it is put back after them whatever they did.
    const QString cwd = QDir::currentPath();
    qputenv("TELVORAN_PROGRAM_DIR", QFile::encodeName(abs));
    // Each step runs only while no earlier one has set ierror, so the first failure ends the chain
    // and its prompt is the last one.
    InitFiles(*c, QDir(abs).filePath(QStringLiteral("telvoran-sim")));
    if (!c->ierror) InitINI(*c);
    if (!c->ierror) InitDescriptionFiles(*c);
    if (!c->ierror) InitCountingLimits(*c);
    if (!c->ierror) {
        // The instrument is where the program left it (MIRANTEX.COR), else parked
        // with the first crystals; the file is only read.
        Model& m = c->model;
        // Motors are numbered from 1, so the loop runs 1..numberOfMotors, and each one starts at
        // its park position.
        for (int i = 1; i <= m.numberOfMotors(); ++i) m.motors[size_t(i)].position = m.motors[size_t(i)].parkPosition;
        // The motor of each tunable spectrometer gets the first crystal (index 1) of its scaler.
        for (int i = 1; i <= m.numberOfTunableSpecs; ++i)
            m.motors[size_t(i)].crystal = m.scalers[size_t(m.scalerOfMotor(i))].crystals[1];
        RecalbGetSetCrystalMotorPositions(*c, 1);
        // Clearing ierror here means a failure in reading the saved positions leaves the parked
        // defaults rather than failing the load.
        c->ierror = false;
    }
    QDir::setCurrent(cwd);
    if (before.isNull()) qunsetenv("TELVORAN_PROGRAM_DIR");
    else qputenv("TELVORAN_PROGRAM_DIR", before);
    if (c->ierror) {
        const ScriptedUi* ui = c->scriptedUi();
        error = QStringLiteral("The program directory %1 cannot be read: %2")
                    .arg(abs, ui && !ui->prompts.isEmpty() ? ui->prompts.last().text : QStringLiteral("unknown failure"));
        return false;
    }
    model = c->model;
    settings = c->settings;
    return true;
}

bool SimApplySettings(const QString& iniPath, const SimProgramSettings& settings, QString& error)
{
    // Stops at the first key that fails; keys written before it stay written.
    for (const SimProgramSettings::Key& k : settings.keys)
        if (!IniSetKey(iniPath, k.section, k.key, k.value, error)) return false;
    return true;
}

namespace {

// The leading values of a column-file line (a quoted value keeps its quotes)
// and where each one ends.
QStringList values(const QString& line, int count, qsizetype& end)
{
    QStringList out;
    qsizetype i = 0;
    // Skips spaces, then takes either a quoted token through its closing quote (or to the end of
    // an unclosed line) or a run of non-spaces. A short line yields fewer than count values. For
    // `1.5 "LIF" x` with count 2: "1.5", then `"LIF"`, and end is 9, just past the closing quote.
    while (out.size() < count) {
        while (i < line.size() && line[i].isSpace()) ++i;
        if (i >= line.size()) break;
        const qsizetype start = i;
        if (line[i] == QLatin1Char('"')) {
            const qsizetype close = line.indexOf(QLatin1Char('"'), i + 1);
            i = close < 0 ? line.size() : close + 1;
        } else {
            while (i < line.size() && !line[i].isSpace()) ++i;
        }
        out << line.mid(start, i - start);
    }
    end = i;
    return out;
}

}  // namespace

bool SimKeepColumns(const QString& path, int lines, int count, int keep, QString& error)
{
    QList<int> columns;
    // Columns 0..keep−1 in order, with no edit.
    for (int i = 0; i < keep; ++i) columns << i;
    return SimEditColumns(path, lines, count, columns, {}, error);
}

bool SimEditColumns(const QString& path, int lines, int count, const QList<int>& keep,
                    const std::function<void(int line, QStringList& values)>& edit, QString& error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = f.errorString() + QStringLiteral(": ") + path;
        return false;
    }
    QStringList text = QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'));
    f.close();
    // Only the first `lines` lines are rebuilt; the rest are written back unchanged.
    for (int n = 0; n < lines && n < text.size(); ++n) {
        qsizetype end = 0;
        const QStringList v = values(text[n], count, end);
        // Fails before anything is written, because the file is written only at the end.
        if (v.size() < count) {
            error = QStringLiteral("Line %1 of %2 has fewer than %3 values").arg(n + 1).arg(path).arg(count);
            return false;
        }
        QStringList kept;
        for (int i : keep) kept << v[i];
        if (edit) edit(n + 1, kept);
        QString out;
        // Values under 8 characters go through MiscRight; longer ones get one leading space so
        // they stay apart from the value before.
        for (const QString& value : kept) out += value.size() < 8 ? MiscRight(value) : QLatin1Char(' ') + value;
        // Eight spaces, then the trimmed rest of the original line after its last value (the
        // label).
        out += QString(8, QLatin1Char(' ')) + text[n].mid(end).trimmed();
        text[n] = out;
    }
    return MiscWriteFileWhole(path, text.join(QLatin1Char('\n')).toLatin1(), error);
}

bool SimFitPeakingSizes(const QString& dir, QString& error)
{
    Model model;
    Settings settings;
    if (!SimLoadProgramDir(dir, model, settings, error)) return false;
    const SimDescription d = SimDescribe(model, settings);
    QList<int> columns;
    QVector<QPair<double, double>> sizes;  // per tunable spectrometer: start, stop
    for (int k = 1; k <= model.numberOfTunableSpecs; ++k) {
        const int s = model.scalerOfMotor(k);
        const SimDescription::Motor& m = d.motors[size_t(k)];
        const QStringList& crystals = d.spectrometers[size_t(s)].crystals;
        SimOptics o;
        o.reference2d = d.reference2d;
        o.unitFactor = m.unitFactor;
        // With no crystal listed or found, the optics keep their defaults (2d 1, K 0).
        if (const SimDescription::Crystal* c = crystals.isEmpty() ? nullptr : d.crystal(crystals.first())) {
            o.twoD = c->twoD;
            o.k = c->k;
        }
        const double range = std::fabs(m.high - m.low);
        // The width is taken at mid-range.
        const double width = SimWidthAt(o, (m.low + m.high) / 2.0);
        // The start near two thirds of the line's width at half height (the
        // parabolic method's side points then lie on the peak, and interval
        // halving does not step over it), within the limits SCALERS.DAT allows;
        // the stop a sixth of that (three halvings).
        const double r = range / 6000.0;
        // For a range of 60000, r is 10 and the limits are 11..990; a width of 30 gives a start of
        // round(18) = 18.
        const double start = std::clamp(std::round(width * 0.6), std::ceil(r * 1.01), std::floor(r * 99.0));
        // Rounded to one decimal, at least 0.1: a start of 18 gives 3.0, and a start of 5 gives
        // round(8.33)/10 = 0.8.
        const double stop = std::max(std::round(start / 6.0 * 10.0) / 10.0, 0.1);
        // SCALERS.DAT columns count from 0, fixed spectrometers first, so tunable k is column
        // numberOfFixedSpecs + k − 1.
        columns << model.numberOfFixedSpecs + k - 1;
        sizes.append({start, stop});
    }
    // Without tunable spectrometers the file is not touched.
    if (columns.isEmpty()) return true;
    QList<int> all;
    // Every column is kept in place, so only the edit changes values.
    for (int i = 0; i < model.numberOfScalers(); ++i) all << i;
    // Interval halving takes a step per cycle and halves it only where the
    // intensity drops by more than its noise: on the flat top of a doublet it
    // needs more than the demonstration's 10 cycles.
    return SimEditColumns(MiscFindFile(dir, QStringLiteral("SCALERS.DAT")), 21, model.numberOfScalers(), all,
                          [&](int line, QStringList& v) {
                              if (line < 19) return;
                              for (int i = 0; i < columns.size(); ++i) {
                                  const double value = line == 19 ? sizes[i].first : line == 20 ? sizes[i].second : 25.0;
                                  v[columns[i]] = QString::number(value, 'g', 6);
                              }
                          },
                          error);
}

SimProgramCounts SimReadCounts(const QString& dir)
{
    SimProgramCounts n;
    n.ini = MiscFindFile(dir, QStringLiteral("MIRANTEX.INI"));
    const IniFile settings(n.ini);
    const QString hw = QStringLiteral("Hardware");
    // A missing key counts as 0.
    n.fixed = int(settings.integer(hw, QStringLiteral("NumberOfFixedSpecs"), 0));
    n.tunable = int(settings.integer(hw, QStringLiteral("NumberOfTunableSpecs"), 0));
    n.stage = int(settings.integer(hw, QStringLiteral("NumberOfStageMotors"), 0));
    return n;
}

bool SimFitProgramDir(const QString& dir, const SimFrontEndType& type, QString& error)
{
    // The type's fit runs before the counts are read, so the counts reflect its changes.
    if (type.fit && !type.fit(dir, error)) return false;
    const SimProgramCounts n = SimReadCounts(dir);
    const QString& ini = n.ini;
    const QString hw = QStringLiteral("Hardware");
    const int fixed = n.fixed, tunable = n.tunable, stage = n.stage;
    // Fixed spectrometers are refused when the type has none, as are more tunable ones than its
    // maximum.
    if ((fixed > 0 && !type.fixedSpecs) || tunable > type.maxTunableSpecs) {
        error = QStringLiteral("The %1 interface drives %2 tunable spectrometers at most%3; the program directory "
                               "%4 has %5 fixed and %6 tunable ones")
                    .arg(type.name)
                    .arg(type.maxTunableSpecs)
                    .arg(type.fixedSpecs ? QString() : QStringLiteral(" and no fixed ones"), dir)
                    .arg(fixed)
                    .arg(tunable);
        return false;
    }
    if (stage > type.maxStageMotors) {
        // Stage motors are kept only when the type allows at least two: a maximum of 1 with 3
        // motors keeps 0, a maximum of 2 keeps 2.
        const int keepStage = type.maxStageMotors >= 2 ? type.maxStageMotors : 0;
        // Each of MOTORS.DAT's first 19 lines holds tunable values followed by stage values.
        // Keeping the leading tunable + keepStage drops the trailing stage motors.
        if (!SimKeepColumns(MiscFindFile(dir, QStringLiteral("MOTORS.DAT")), 19, tunable + stage, tunable + keepStage,
                            error) ||
            !IniSetKey(ini, hw, QStringLiteral("NumberOfStageMotors"), QString::number(keepStage), error))
            return false;
    }
    // A type that sets its own peaking sizes skips the fit.
    return type.fitsPeakingSizes || SimFitPeakingSizes(dir, error);
}

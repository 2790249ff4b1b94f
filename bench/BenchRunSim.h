#pragma once
// One count cycle through `scripts/run-sim TYPE`: the program against the
// simulated instrument's peer, timed from outside (benchmarks of the back ends).
#include "sim/SimProgramDir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>

namespace bench {

// Runs "setup 2 Fe ka" and `cycles` counts through run-sim TYPE on dir; the
// wall seconds, or -1 (standard error of the run in output).
inline double RunSimCount(const QString& type, const QString& dir, int cycles, QByteArray& output)
{
    QFile script(QDir(dir).filePath(QStringLiteral("bench.txt")));
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate)) return -1;
    script.write("setup 2 Fe ka\ncount " + QByteArray::number(cycles) + "\n");
    script.close();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TELVORAN_PROGRAM_DIR"), dir);
    env.insert(QStringLiteral("TELVORAN_BUILD_DIR"), QStringLiteral(TELVORAN_BINARY_DIR));
    env.insert(QStringLiteral("TELVORAN_SIM_ARGS"), QStringLiteral("--speed 1 --composition Fe:100"));
    env.insert(QStringLiteral("TELVORAN_NONINTERACTIVE"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("sh"), {QStringLiteral(TELVORAN_SOURCE_DIR "/scripts/run-sim"), type,
                                   QStringLiteral("--script"), script.fileName()});
    p.waitForFinished(600000);
    output = p.readAllStandardError();
    return p.exitCode() == 0 ? double(t.elapsed()) / 1000.0 : -1.0;
}

// A first run brings the spectrometers to their lines (and the column to its
// conditions; the instrument stays where the program leaves it), then one and
// two cycles: their difference is one cycle, printed against the instrument's
// lower bound.
inline int RunSimCountCycle(const QString& type, const std::function<bool(const QString&)>& prepare)
{
    QTemporaryDir dir;
    if (!prepare(dir.path())) return 1;
    Model model;
    Settings s;
    QString error;
    if (!SimLoadProgramDir(dir.path(), model, s, error)) return 1;
    QByteArray out;
    const double warm = RunSimCount(type, dir.path(), 1, out);
    const double one = RunSimCount(type, dir.path(), 1, out);
    const double two = RunSimCount(type, dir.path(), 2, out);
    if (warm < 0 || one < 0 || two < 0) {
        std::fprintf(stderr, "run-sim failed:\n%s\n", out.constData());
        return 1;
    }
    const double bound = double(s.OnPeakCountTime) + s.FaradayWaitOutTime + s.FaradayWaitInTime;
    std::printf("Count cycle through scripts/run-sim %s (5 spectrometers, speed 1)\n", qPrintable(type));
    std::printf("  first run (moves to the lines): %.2f s; then 1 cycle: %.2f s, 2 cycles: %.2f s\n", warm, one, two);
    std::printf("  one cycle: %.2f s wall; instrument lower bound %.2f s (on-peak %.1f s, cup out %.1f s, cup in %.1f s); "
                "overhead %.2f s\n",
                two - one, bound, double(s.OnPeakCountTime), double(s.FaradayWaitOutTime),
                double(s.FaradayWaitInTime), two - one - bound);
    return 0;
}

}  // namespace bench

// The preflight of a 200-line overnight script on the twin of the shipped
// demonstration instrument: wall time (the goal: under 10 s on the project's
// machine), the instrument time it stands for, and the report's figures.
// Prints figures; asserts nothing.
#include "TestSupport.h"
#include "shell/Context.h"
#include "sim/twin/SimPreflight.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    const QString dir = root.filePath(QStringLiteral("prog"));
    CopyProgramFiles(dir);
    // 40 blocks of 5 lines: the stage to the next point, the column, a
    // spectrometer set-up, counts, and every other block a crystal change
    // and back; every tenth block a wavescan instead of the set-up.
    QString script;
    for (int i = 0; i < 40; ++i) {
        script += QStringLiteral("stage %1 %2\n").arg(10 + (i * 7) % 80).arg(10 + (i * 13) % 80);
        script += i % 2 ? QStringLiteral("conditions 20 30 2\n") : QStringLiteral("conditions 15 20 1\n");
        script += i % 10 == 9 ? QStringLiteral("wavescan Sp2\n") : QStringLiteral("setup Sp2 Fe ka\n");
        script += QStringLiteral("count 2\n");
        script += i % 2 ? QStringLiteral("crystal Sp2 LIF\n") : QStringLiteral("crystal Sp2 PET\n");
    }
    const QString file = root.filePath(QStringLiteral("overnight.txt"));
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(script.toUtf8()) < 0) return 1;
    f.close();

    auto c = Context::forTest();
    c->log.mirror = [](const QString&) {};
    ScriptOptions o;
    o.file = file;
    ScriptOutcome outcome;
    o.outcome = &outcome;
    QString report;
    QElapsedTimer t;
    t.start();
    const int status = SimPreflightRun(*c, QDir(dir).filePath(QStringLiteral("telvoran")), o, &report);
    const double wall = double(t.nsecsElapsed()) / 1e9;
    std::printf("preflight of a 200-line overnight script: status %d, wall %.2f s (goal < 10 s), instrument time %.0f s "
                "(%.1f h), %d commands run\n",
                status, wall, outcome.finished - outcome.started, (outcome.finished - outcome.started) / 3600.0,
                outcome.commandsRun);
    return 0;
}

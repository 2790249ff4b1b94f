// The SESAME back end against the simulated instrument (telvoran-sim) over a
// pty pair.
//
//   bench_sesame [rtt|cycle|both] [exchanges]
//
// rtt:   round-trip time per command, back-end routine by routine (an
//        inquiry waits for its answer, a plain command only for the bytes to
//        leave), over a pty pair made by socat.
// cycle: wall time of one count cycle through scripts/run-sim 3 (speed 1, the
//        shipped configuration cut down to SESAME): `count 2` minus `count 1`
//        (after a first run that brings the spectrometers to their lines),
//        against the cycle's instrument lower bound (the on-peak count time and
//        the Faraday cup's settling waits out and in).
#include "BenchRunSim.h"
#include "TestSupport.h"
#include "backends/sesame/CodeSESAME.h"
#include "realtime/CodeREALTIME.h"
#include "shell/Context.h"
#include "sim/SimProgramDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

bool prepare(const QString& dir)
{
    CopyProgramFiles(dir);
    return QProcess::execute(QStringLiteral(TELVORAN_SIM_BIN),
                             {QStringLiteral("--type"), QStringLiteral("3"), QStringLiteral("--program-dir"), dir,
                              QStringLiteral("--fit-only")}) == 0;
}

int rtt(int n)
{
    QTemporaryDir dir;
    if (!prepare(dir.path())) return 1;
    Context c(std::make_unique<ScriptedUi>(true), new RealClock, true);
    QString error;
    if (!SimLoadProgramDir(dir.path(), c.model, c.settings, error)) {
        fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QProcess peer;
    peer.start(QStringLiteral(TELVORAN_SIM_BIN), {QStringLiteral("--type"), QStringLiteral("3"), QStringLiteral("--program-dir"),
                                                  dir.path(), QStringLiteral("--composition"), QStringLiteral("Fe:100")});
    while (!peer.canReadLine() && peer.waitForReadyRead(10000)) {}
    const QString ready = QString::fromLocal8Bit(peer.readLine()).trimmed();
    if (!ready.startsWith(QLatin1String("READY "))) {
        fprintf(stderr, "the peer did not start: %s\n", peer.readAllStandardError().constData());
        return 1;
    }
    c.settings.SerialDevice = ready.mid(6);
    c.model.interfaceType = 3;
    c.flags.interfaceEnabled = true;
    RealTimeInitInterface(c);
    if (c.ierror) return 1;
    auto* b = static_cast<SesameInterface*>(c.rt.backend.get());

    struct Command {
        const char* name;
        int lines;  // lines exchanged per call
        std::function<void()> call;
    };
    float f = 0, g = 0;
    bool stopped = false;
    const Command commands[] = {
        {"SESAMEGetFaraday (INQ BECUR1, answered)", 1, [&] { b->SESAMEGetFaraday(c, f); }},
        {"SESAMEGetMotorPosition (Sp2INQ SP, answered)", 1, [&] { b->SESAMEGetMotorPosition(c, 2, f); }},
        {"SESAMEGetMotorStatus (STATUS 2, answered)", 1, [&] { b->SESAMEGetMotorStatus(c, 2, stopped); }},
        {"SESAMEFaraday (IN, no answer)", 1, [&] { b->SESAMEFaraday(c, 1); }},
        {"SESAMEGetCounts (STATUS, INQ PRTIME, INQ PRCNT)", 3, [&] { b->SESAMEGetCounts(c, 2, f, g); }},
    };
    printf("Round trips over a pty pair (socat) to telvoran-sim, %d calls each\n", n);
    printf("%-50s %10s %10s %10s %12s\n", "routine", "mean us", "median us", "max us", "us per line");
    for (const Command& k : commands) {
        std::vector<double> us;
        for (int i = 0; i < n; ++i) {
            QElapsedTimer t;
            t.start();
            k.call();
            us.push_back(double(t.nsecsElapsed()) / 1000.0);
            if (c.ierror) {
                fprintf(stderr, "%s failed\n", k.name);
                return 1;
            }
        }
        std::sort(us.begin(), us.end());
        double sum = 0;
        for (double v : us) sum += v;
        printf("%-50s %10.0f %10.0f %10.0f %12.0f\n", k.name, sum / n, us[us.size() / 2], us.back(), sum / n / k.lines);
    }
    RealTimeCloseInterface(c);
    peer.terminate();
    peer.waitForFinished(5000);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const char* what = argc > 1 ? argv[1] : "both";
    const int n = argc > 2 ? std::max(1, atoi(argv[2])) : 200;
    int status = 0;
    if (!strcmp(what, "rtt") || !strcmp(what, "both")) status |= rtt(n);
    if (!strcmp(what, "cycle") || !strcmp(what, "both")) status |= bench::RunSimCountCycle(QStringLiteral("3"), prepare);
    return status;
}

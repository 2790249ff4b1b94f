// The JEOL 8900 rlogin back end against the simulated workstation
// (telvoran-sim --type 7) on loopback TCP.
//
//   bench_jeolrlogin [rtt|cycle|lines|both] [calls]
//
// rtt:   round trip of one structured command (the line sent, its echo, the
//        prompt and the reply line taken from the mailbox), routine by routine,
//        and of one plain shell command with its echo, keyword and prompt.
// lines: cutting 20,000 lines of 40 characters that arrived at once out of a
//        connection's receive buffer, taken by index (the back end's way), and
//        by copying the rest of the buffer after each line (RloginGetData on
//        a string, as the buffer was cut before).
// cycle: wall time of one count cycle through scripts/run-sim 7 (speed 1, the
//        shipped configuration cut down to the JEOL 8900): `count 2` minus
//        `count 1` (after a first run that brings the spectrometers to their
//        lines and the column to its conditions), against the cycle's
//        instrument lower bound (the on-peak count time and the Faraday cup's
//        settling waits out and in).
#include "BenchRunSim.h"
#include "BenchTime.h"
#include "TestSupport.h"
#include "backends/jeolrlogin/CodeJEOLRLOGIN.h"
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
                             {QStringLiteral("--type"), QStringLiteral("7"), QStringLiteral("--program-dir"), dir,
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
    peer.start(QStringLiteral(TELVORAN_SIM_BIN),
               {QStringLiteral("--type"), QStringLiteral("7"), QStringLiteral("--program-dir"), dir.path(),
                QStringLiteral("--composition"), QStringLiteral("Fe:100"), QStringLiteral("--password"),
                QStringLiteral("bench")});
    while (!peer.canReadLine() && peer.waitForReadyRead(10000)) {}
    const QString ready = QString::fromLocal8Bit(peer.readLine()).trimmed();
    if (!ready.startsWith(QLatin1String("READY "))) {
        fprintf(stderr, "the peer did not start: %s\n", peer.readAllStandardError().constData());
        return 1;
    }
    c.settings.Rlogin_IPAddress = ready.mid(6);
    c.settings.Rlogin_Login = QStringLiteral("probe");
    c.settings.Rlogin_Password = QStringLiteral("bench");
    c.model.interfaceType = 7;
    c.flags.interfaceEnabled = true;
    QElapsedTimer login;
    login.start();
    RealTimeInitInterface(c);
    if (c.ierror) return 1;
    const double loginMs = double(login.nsecsElapsed()) / 1e6 - 1000.0;  // less the layer's 1 s pause
    auto* b = static_cast<JeolRloginInterface*>(c.rt.backend.get());

    struct Command {
        const char* name;
        std::function<void()> call;
    };
    float f = 0;
    QString s;
    const Command commands[] = {
        {"GetMotorPosition (xm_command spc_posit 2 2)", [&] { b->JeolRloginGetMotorPosition(c, 2, f); }},
        {"GetFaraday (xm_command stg_bmcur 2)", [&] { b->JeolRloginGetFaraday(c, f); }},
        {"GetCrystalPosition (xm_command spc_cryst 2 1)", [&] { b->JeolRloginGetCrystalPosition(c, 1, s); }},
        {"Faraday (xm_command eos_pcd 1 1)", [&] { b->JeolRloginFaraday(c, 1); }},
        {"shell: eos_cmd acc, keyword ACC, prompt",
         [&] {
             b->JeolRloginStringOutput(c, 0, QStringLiteral("eos_cmd acc"));
             if (!c.ierror) b->JeolRloginWaitString(c, 0, QStringLiteral("ACC"), s);
             if (!c.ierror) b->JeolRloginWaitPrompt(c, 0);
         }},
    };
    printf("Six rlogin logins to telvoran-sim on loopback: %.1f ms\n", loginMs);
    printf("Round trips over rlogin to telvoran-sim, %d calls each\n", n);
    printf("%-50s %10s %10s %10s\n", "routine", "mean us", "median us", "max us");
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
        printf("%-50s %10.0f %10.0f %10.0f\n", k.name, sum / n, us[us.size() / 2], us.back());
    }
    RealTimeCloseInterface(c);
    peer.terminate();
    peer.waitForFinished(5000);
    return 0;
}

}  // namespace

int lines()
{
    constexpr int kLines = 20000;
    QString text;
    for (int i = 0; i < kLines; ++i) text += QStringLiteral("spc_posit READ 2 2 %1 ........\r\n").arg(i, 8, 10, QLatin1Char('0'));
    int taken = 0;
    BenchTimeIt("20000 lines, by index", 34, 5, [&] {
        RloginReceiveBuffer b;
        b.append(text);
        QString line;
        taken = 0;
        while (b.takeLine(line)) ++taken;
    });
    int copied = 0;
    BenchTimeIt("20000 lines, copying the rest", 34, 1, [&] {
        QString buffer = text;
        copied = 0;
        while (!RloginGetData(buffer).isEmpty()) ++copied;
    });
    return taken == kLines && copied == kLines ? 0 : 1;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const char* what = argc > 1 ? argv[1] : "both";
    const int n = argc > 2 ? std::max(1, atoi(argv[2])) : 200;
    int status = 0;
    if (!strcmp(what, "rtt") || !strcmp(what, "both")) status |= rtt(n);
    if (!strcmp(what, "lines") || !strcmp(what, "both")) status |= lines();
    if (!strcmp(what, "cycle") || !strcmp(what, "both")) status |= bench::RunSimCountCycle(QStringLiteral("7"), prepare);
    return status;
}

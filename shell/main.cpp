// Telvoran: entry point.
#include "counting/UiCountWindows.h"
#include "motion/UiMotionWindows.h"
#include "peaking/UiCalibrateWindows.h"
#include "peaking/UiPeakWindows.h"
#include "positions/UiPositionWindows.h"
#include "shell/CodeCONTROL.h"
#include "shell/CodeINIT.h"
#include "shell/CodeSCRIPT.h"
#include "shell/Context.h"
#include "shell/FormMAIN.h"
#include "shell/TermSignals.h"
#include "shell/UiWidgets.h"
#include "sim/twin/SimPreflight.h"

#include <QApplication>
#include <cstdio>

static void toStream(FILE* f, const QString& text)
{
    QString t = text;
    t.remove(QLatin1Char('\r'));
    const QByteArray b = t.toLocal8Bit();
    fwrite(b.constData(), 1, size_t(b.size()), f);
    fflush(f);
}

static void usage()
{
    toStream(stderr, QStringLiteral("usage: telvoran [--script FILE|- [--fast | --preflight] [--results FILE.csv]] | --control-path\n"));
}

// telvoran --script FILE [--fast] [--results OUT.csv]: runs the commands of
// FILE (or of standard input for "-") without windows, answering every message
// with its default; every result goes to OUT.csv as well. With --preflight the
// script runs on the simulated twin of the instrument and a report follows.
static int runScript(int argc, char** argv)
{
    ScriptOptions o;
    bool preflight = false;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--script") && i + 1 < argc) o.file = QString::fromLocal8Bit(argv[++i]);
        else if (a == QLatin1String("--fast")) o.fast = true;
        else if (a == QLatin1String("--preflight")) preflight = true;
        else if (a == QLatin1String("--results") && i + 1 < argc) o.results = QString::fromLocal8Bit(argv[++i]);
        else {
            usage();
            return 2;
        }
    }
    if (o.file.isEmpty()) {
        usage();
        return 2;
    }
    QCoreApplication app(argc, argv);
    auto ui = std::make_unique<ScriptedUi>(true);
    const QString answers = qEnvironmentVariable("TELVORAN_ANSWERS");
    if (!answers.isEmpty()) ui->queue(answers.split(QLatin1Char('|')));
    Context c(std::move(ui), new RealClock, true);
    c.log.mirror = [](const QString& text) { toStream(stdout, text); };
    TerminationWatcher term;
    bool terminate = false;
    o.terminate = &terminate;
    QObject::connect(&term, &TerminationWatcher::terminationRequested, &app, [&c, &terminate] {
        terminate = true;
        c.flags.stopRequest = true;
    });
    if (preflight) return SimPreflightRun(c, QCoreApplication::applicationFilePath(), o);
    return ScriptRun(c, QCoreApplication::applicationFilePath(), o);
}

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--script" || a == "--fast" || a == "--results" || a == "--preflight") return runScript(argc, argv);
        if (a == "--control-path") {
            // Where the control socket of this program directory is (or would be).
            QCoreApplication app(argc, argv);
            return ControlPrintPath(QCoreApplication::applicationFilePath());
        }
        if (a == "--help" || a == "-h") {
            usage();
            return 0;
        }
    }
    // Any other option or argument (a mistyped "--scrpt") is refused before
    // anything starts: the windows and the instrument never start on a guess.
    if (argc > 1) {
        toStream(stderr, QStringLiteral("telvoran: unknown option or argument: ") + QString::fromLocal8Bit(argv[1]) +
                             QLatin1Char('\n'));
        usage();
        return 2;
    }
    QApplication app(argc, argv);
    // The program ends when the main window's shutdown has run, whatever
    // other windows are open.
    app.setQuitOnLastWindowClosed(false);
    TerminationWatcher term;
    const QString exePath = QCoreApplication::applicationFilePath();

    const bool nonInteractive = qEnvironmentVariable("TELVORAN_NONINTERACTIVE") == QLatin1String("1");
    std::unique_ptr<IUi> ui;
    if (nonInteractive) {
        auto s = std::make_unique<ScriptedUi>(true);
        const QString answers = qEnvironmentVariable("TELVORAN_ANSWERS");
        if (!answers.isEmpty()) s->queue(answers.split(QLatin1Char('|')));
        ui = std::move(s);
    } else {
        ui = std::make_unique<WidgetUi>();
    }
    Context c(std::move(ui), new RealClock, true);
    c.setWindows(std::make_shared<MotionWindows>(c));
    c.setWindows(std::make_shared<CountWindows>(c, c.windowsShared()));
    c.setWindows(std::make_shared<PeakWindows>(c, c.windowsShared()));
    c.setWindows(std::make_shared<CalibrateWindows>(c, c.windowsShared()));
    c.setWindows(std::make_shared<PositionWindows>(c, c.windowsShared()));
    if (nonInteractive) c.log.mirror = [](const QString& text) { toStream(stdout, text); };

    // Window load: names and paths, then the single-instance check.
    InitLoad(c, exePath);
    if (c.ierror) return 1;
    if (!InitSingleInstance(c, c.paths.programDir)) return 1;

    int status = 0;
    {
        FormMAIN w(c);
        QObject::connect(&w, &FormMAIN::ended, &app, [&app] { app.exit(0); });
        QObject::connect(&term, &TerminationWatcher::terminationRequested, &w, [&w] { w.terminate(); });
        if (!w.runStartup(exePath)) {
            InitReleaseSingleInstance();
            return 1;
        }
        if (!w.shutdownRan()) ControlStart(c);
        if (nonInteractive) toStream(stderr, QStringLiteral("Start-up complete\n"));
        // A close asked for during the start-up has already run the shutdown.
        if (!w.shutdownRan()) status = app.exec();
    }
    InitReleaseSingleInstance();
    return status;
}

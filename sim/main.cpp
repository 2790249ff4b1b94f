// telvoran-sim: the simulated instrument as a peer program. It reads the
// program directory's description files, builds the instrument from them and
// serves it through the protocol front end of one interface type, on a pty
// pair made with socat, a serial device or loopback TCP. See README.md
// ("The simulated instrument") for the options.
#include "shell/TermSignals.h"
#include "sim/SimFrontEnd.h"
#include "sim/SimInstrument.h"
#include "sim/SimPeer.h"
#include "sim/SimProgramDir.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <cstdio>

namespace {

// Every diagnostic goes to stderr with the program's name in front and is flushed at once, so it
// shows up even when stderr is a pipe and the process is later killed.
void err(const QString& text)
{
    const QByteArray b = (QStringLiteral("telvoran-sim: ") + text + QLatin1Char('\n')).toLocal8Bit();
    fwrite(b.constData(), 1, size_t(b.size()), stderr);
    fflush(stderr);
}

// Lines for a controlling process (READY, FINAL, the --list table) go to stdout with no prefix and
// are flushed at once, since a pipe is block-buffered and a reader waiting for READY would
// otherwise stall.
void out(const QString& text)
{
    const QByteArray b = (text + QLatin1Char('\n')).toLocal8Bit();
    fwrite(b.constData(), 1, size_t(b.size()), stdout);
    fflush(stdout);
}

}  // namespace

// Exit status 0 after --list, --fit-only or an in-process type, 2 for any setup error, otherwise
// whatever the event loop returns once it has been asked to quit.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("telvoran-sim"));
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("The simulated instrument, served through the protocol of one interface type."));
    p.addHelpOption();
    // A missing or non-numeric value leaves the conversion below failing, so the type lookup is
    // never tried.
    const QCommandLineOption type({QStringLiteral("t"), QStringLiteral("type")}, QStringLiteral("Interface type to serve."), QStringLiteral("TYPE"));
    const QCommandLineOption dir({QStringLiteral("d"), QStringLiteral("program-dir")},
                                 QStringLiteral("Program directory (default: TELVORAN_PROGRAM_DIR, else the current folder)."), QStringLiteral("DIR"));
    const QCommandLineOption linkDir(QStringLiteral("link-dir"), QStringLiteral("Folder for the pty pair of a serial front end (its program end is DIR/line)."), QStringLiteral("DIR"));
    const QCommandLineOption serial(QStringLiteral("serial"), QStringLiteral("Serve a serial front end on this device instead."), QStringLiteral("DEVICE"));
    // The default 0 lets the system choose the port; the endpoint reported in READY then carries
    // the port it chose.
    const QCommandLineOption tcp(QStringLiteral("tcp"), QStringLiteral("TCP port of a TCP front end on 127.0.0.1 (0: any free port)."), QStringLiteral("PORT"), QStringLiteral("0"));
    const QCommandLineOption configure(QStringLiteral("configure"), QStringLiteral("Write the settings that point the program at this peer into MIRANTEX.INI."));
    const QCommandLineOption fit(QStringLiteral("fit"), QStringLiteral("First cut the program directory down to what the interface drives (a fresh directory)."));
    const QCommandLineOption standard(QStringLiteral("standard"), QStringLiteral("Sample: standard NUMBER of STANDARD.MDB (default 114)."), QStringLiteral("NUMBER"), QStringLiteral("114"));
    const QCommandLineOption composition(QStringLiteral("composition"), QStringLiteral("Sample: weight percents, e.g. \"Fe:69.9,O:30.1\"."), QStringLiteral("TEXT"));
    const QCommandLineOption speed(QStringLiteral("speed"), QStringLiteral("Simulated seconds per second (default 1)."), QStringLiteral("FACTOR"), QStringLiteral("1"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed of the random numbers (default 1)."), QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption fault(QStringLiteral("fault"), QStringLiteral("KIND@N[/C] or KIND@NAME:N[/C]: drop, garbage, silence, slow, flood, noise, longline, notfound or busy after N exchanges, or at the N-th request named NAME (of connection C only)."), QStringLiteral("KIND@N"));
    const QCommandLineOption floodRate(QStringLiteral("flood-rate"), QStringLiteral("Lines (frames, 64-byte pieces) a second of the faults flood and longline (default 3000)."), QStringLiteral("RATE"), QStringLiteral("3000"));
    const QCommandLineOption slow(QStringLiteral("slow-delay"), QStringLiteral("Seconds each reply is late under the fault slow (default 10)."), QStringLiteral("SECONDS"), QStringLiteral("10"));
    const QCommandLineOption autoBlank(QStringLiteral("autoblank"), QStringLiteral("The controller's auto-blank at start: on or off (default on)."), QStringLiteral("on|off"), QStringLiteral("on"));
    const QCommandLineOption transcript(QStringLiteral("transcript"), QStringLiteral("Write every exchange to FILE."), QStringLiteral("FILE"));
    const QCommandLineOption list(QStringLiteral("list"), QStringLiteral("List the interface types served."));
    const QCommandLineOption password(QStringLiteral("password"), QStringLiteral("Password of the simulated workstation's login (default telvoran-sim)."), QStringLiteral("TEXT"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("User of the simulated workstation's login (default probe)."), QStringLiteral("NAME"));
    const QCommandLineOption askPassword(QStringLiteral("ask-password"), QStringLiteral("--configure leaves the password out of MIRANTEX.INI, so that the program asks for it."));
    const QCommandLineOption fitOnly(QStringLiteral("fit-only"), QStringLiteral("Only cut the program directory down to what the interface drives, then end."));
    p.addOptions({type, dir, linkDir, serial, tcp, configure, fit, standard, composition, speed, seed, fault, slow, floodRate, autoBlank,
                  transcript, list, fitOnly, password, user, askPassword});
    // Qt's process() handles --help and unknown options itself, printing and ending the process
    // before any of the code below runs.
    p.process(app);

    // --list is answered before the type is checked, so it needs no --type.
    if (p.isSet(list)) {
        for (const SimFrontEndType* f : SimFrontEndTypes())
            out(QStringLiteral("%1 %2 (%3)")
                    .arg(f->interfaceType)
                    .arg(f->name, f->link == SimLink::Serial ? QStringLiteral("serial line")
                                  : f->link == SimLink::Tcp  ? QStringLiteral("TCP")
                                                             : QStringLiteral("simulated driver library in the program")));
        return 0;
    }
    bool ok = false;
    // For example, "--type four" or no --type at all gives ok false, hence a null front end and
    // the message below with the raw text in quotes.
    const int t = p.value(type).toInt(&ok);
    const SimFrontEndType* fe = ok ? SimFindFrontEnd(t) : nullptr;
    if (!fe) {
        err(QStringLiteral("no front end for interface type \"%1\" (--list shows the types served)").arg(p.value(type)));
        return 2;
    }
    // The directory comes from --program-dir, else TELVORAN_PROGRAM_DIR, else the working folder,
    // and is made absolute so every file path built from it stays fixed.
    QString programDir = p.value(dir);
    if (programDir.isEmpty()) programDir = qEnvironmentVariable("TELVORAN_PROGRAM_DIR");
    if (programDir.isEmpty()) programDir = QDir::currentPath();
    programDir = QFileInfo(programDir).absoluteFilePath();
    QString error;
    // Fitting comes before the in-process branch, so --fit and --fit-only work for every interface
    // type.
    if ((p.isSet(fit) || p.isSet(fitOnly)) && !SimFitProgramDir(programDir, *fe, error)) {
        err(error);
        return 2;
    }
    if (p.isSet(fitOnly)) return 0;
    // The description files and the sample are not loaded here; --configure writes the type's
    // settings with the endpoint "simulated".
    if (fe->link == SimLink::InProcess) {
        // A driver library's simulation runs inside the program: nothing to serve.
        if (p.isSet(configure)) {
            SimProgramSettings keys;
            fe->settings(keys, QStringLiteral("simulated"));
            if (!SimApplySettings(QDir(programDir).filePath(QStringLiteral("MIRANTEX.INI")), keys, error)) {
                err(error);
                return 2;
            }
        }
        err(QStringLiteral("%1 (interface type %2) is a driver library: the program drives the simulated instrument "
                           "itself (the library settings say \"simulated\")")
                .arg(fe->name)
                .arg(fe->interfaceType));
        out(QStringLiteral("READY in-process"));
        return 0;
    }

    Model model;
    Settings settings;
    if (!SimLoadProgramDir(programDir, model, settings, error)) {
        err(error);
        return 2;
    }
    SimSample sample;
    // --composition takes precedence over --standard; without it the standard number (114 by
    // default) is looked up in STANDARD.MDB in the program directory.
    if (p.isSet(composition) ? !SimParseComposition(p.value(composition), sample, error)
                             : !SimStandardFromDatabase(QDir(programDir).filePath(QStringLiteral("STANDARD.MDB")),
                                                        p.value(standard).toInt(), sample, error)) {
        err(error);
        return 2;
    }
    // The options are changed through the reference returned here, not through a copy.
    SimLogin& login = SimLoginOptions();
    if (p.isSet(password)) login.password = p.value(password);
    if (p.isSet(user)) login.user = p.value(user);
    // With --ask-password the password is kept out of the settings written by --configure.
    login.inSettings = !p.isSet(askPassword);
    SimFault f;
    if (!SimFault::parse(p.value(fault), f, error)) {
        err(error);
        return 2;
    }
    f.slowSeconds = p.value(slow).toDouble();
    f.floodRate = p.value(floodRate).toDouble();
    if (!(f.floodRate > 0.0)) {
        err(QStringLiteral("--flood-rate takes a rate above 0"));
        return 2;
    }
    // The same test as for the flood rate: zero, negative, NaN and unreadable factors are refused.
    const double factor = p.value(speed).toDouble();
    if (!(factor > 0.0)) {
        err(QStringLiteral("--speed takes a factor above 0"));
        return 2;
    }

    SimOptions options;
    // Text that is not a number converts to seed 0.
    options.seed = p.value(seed).toULongLong();
    QElapsedTimer wall;
    wall.start();
    // The clock is wall time scaled by the speed factor: with factor 2, 1.5 s of wall time reads
    // as 3.0 simulated seconds. The lambda holds a reference to wall, which is declared before the
    // instrument and so outlives it.
    SimInstrument instrument(SimDescribe(model, settings), sample, options,
                             [&wall, factor] { return double(wall.nsecsElapsed()) * 1e-9 * factor; });
    // Only "off", in any case, turns auto-blank off; "no" or "0" leave it on.
    instrument.setAutoBlank(p.value(autoBlank).compare(QLatin1String("off"), Qt::CaseInsensitive) != 0);

    SimPeer peer(*fe, instrument, f, options.seed);
    bool linked = false;
    // A TCP front end always listens on loopback and ignores --serial and --link-dir; a serial one
    // uses the --serial device if given, otherwise a pty pair in --link-dir or, failing that, in
    // the program directory.
    if (fe->link == SimLink::Tcp) linked = peer.listenTcp(quint16(p.value(tcp).toUInt()), error);
    else if (p.isSet(serial)) linked = peer.openSerial(p.value(serial), error);
    else linked = peer.openPty(p.isSet(linkDir) ? p.value(linkDir) : programDir, error);
    // The transcript is opened only once the link is up; both steps report through the same error
    // text.
    if (!linked || (p.isSet(transcript) && !peer.setTranscript(QFileInfo(p.value(transcript)).absoluteFilePath(), error))) {
        err(error);
        return 2;
    }
    // Settings are written after linking because only then is the endpoint known, for example a
    // TCP port chosen by the system or the pty path.
    if (p.isSet(configure)) {
        SimProgramSettings keys;
        fe->settings(keys, peer.endpoint());
        if (!SimApplySettings(QDir(programDir).filePath(QStringLiteral("MIRANTEX.INI")), keys, error)) {
            err(error);
            return 2;
        }
    }
    // A dropped link is only reported; the event loop keeps running.
    QObject::connect(&peer, &SimPeer::linkDropped, [] { err(QStringLiteral("fault: the link was dropped")); });
    TerminationWatcher term;
    // A termination request ends the event loop normally, so the FINAL lines below are still
    // written.
    QObject::connect(&term, &TerminationWatcher::terminationRequested, &app, [] { QCoreApplication::quit(); });

    // The fault part is empty without a fault; otherwise it has one of two forms, after N
    // exchanges or at the Nth request of a given name.
    err(QStringLiteral("serving %1 (interface type %2) on %3; sample %4; speed %5%6")
            .arg(fe->name)
            .arg(fe->interfaceType)
            .arg(peer.endpoint(), sample.name)
            .arg(factor)
            .arg(f.kind == SimFault::None ? QString()
                 : f.request.isEmpty()
                     ? QStringLiteral("; fault %1 after %2 exchanges").arg(SimFault::name(f.kind)).arg(f.after)
                     : QStringLiteral("; fault %1 at request %2 number %3").arg(SimFault::name(f.kind), f.request).arg(f.nth)));
    // READY is written last, after --configure has run, so a reader that waits for it finds the
    // settings already in place.
    out(QStringLiteral("READY ") + peer.endpoint());
    const int status = app.exec();
    // The final state is read once and written twice: on stdout for the controlling process and on
    // stderr together with the exchange count.
    const QString state = instrument.stateText();
    out(QStringLiteral("FINAL ") + state);
    err(QStringLiteral("%1 exchanges; final state: %2").arg(peer.exchanges()).arg(state));
    return status;
}

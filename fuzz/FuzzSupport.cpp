/*
 * Builds contexts on the shipped default configuration and runs fuzzing sessions against a
 * scripted serial peer. The default configuration is read once by the program's own start-up
 * readers from a temporary copy of data/default, and the result is cached. FuzzContext copies that
 * cached model and settings into a fresh context, and FuzzSerialContext narrows it for a serial
 * back end. FuzzSession lets the peer settle before each step and traces at the end. The split
 * helpers cut one fuzz input into the peer's replies.
 */
#include "FuzzSupport.h"

#include "config/CodeINITDATA.h"
#include "config/CodeINITINI.h"
#include "shell/CodeINIT.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

void FuzzInit(int* argc, char*** argv)
{
    // Static, so repeated initialisation makes the application only once; it is kept for the whole
    // process.
    static QCoreApplication* app = nullptr;
    if (!app) app = new QCoreApplication(*argc, *argv);
}

void FuzzFail(const QString& why)
{
    fprintf(stderr, "==fuzz== %s\n", why.toLocal8Bit().constData());
    fflush(stderr);
    // The stream is flushed first so the reason is printed before abort ends the process and
    // libFuzzer keeps the input as a crash.
    abort();
}

namespace {

// The shipped default configuration, read once with the program's readers
// from a copy of data/default (the readers add a UserData folder).
const Context& defaultConfiguration()
{
    static std::unique_ptr<Context> base;
    // Only a fully read configuration is cached, because a failed read aborts below before
    // returning.
    if (base) return *base;
    base = Context::forTest();
    QTemporaryDir dir;
    FUZZ_CHECK(dir.isValid(), QStringLiteral("no temporary folder"));
    QDirIterator it(QStringLiteral(TELVORAN_SOURCE_DIR "/data/default"), QDir::Files);
    while (it.hasNext()) {
        it.next();
        // A failed copy is not checked here; a file the readers then miss shows up as c.ierror.
        QFile::copy(it.filePath(), dir.filePath(it.fileName()));
    }
    // The stage map picture is made by the program's build, not by this one;
    // the settings reader only asks that it exists.
    QFile picture(dir.filePath(QStringLiteral("STAGEMAP.WMF")));
    FUZZ_CHECK(picture.open(QIODevice::WriteOnly), picture.errorString());
    picture.close();
    // The readers depend on the current folder and on TELVORAN_PROGRAM_DIR, so both are saved here
    // and restored once the reads are done.
    const QString cwd = QDir::currentPath();
    const QByteArray before = qgetenv("TELVORAN_PROGRAM_DIR");
    qputenv("TELVORAN_PROGRAM_DIR", QFile::encodeName(dir.path()));
    Context& c = *base;
    c.paths.errorFile = QStringLiteral("/dev/null");
    InitFiles(c, dir.filePath(QStringLiteral("telvoran")));
    if (!c.ierror) InitINI(c);
    if (!c.ierror) InitDescriptionFiles(c);
    if (!c.ierror) InitCountingLimits(c);
    QDir::setCurrent(cwd);
    // isNull tells an unset variable from one set to empty, so an empty value is put back as it
    // was instead of being removed.
    if (before.isNull()) qunsetenv("TELVORAN_PROGRAM_DIR");
    else qputenv("TELVORAN_PROGRAM_DIR", before);
    FUZZ_CHECK(!c.ierror, QStringLiteral("the default configuration cannot be read: ") + c.scriptedUi()->lastText());
    // Clears the paths so the cached context keeps none that point into the temporary folder,
    // which is deleted when dir goes out of scope.
    c.paths = Paths{};
    return c;
}

// The error file of every context: emptied for each new one.
QString errorFile()
{
    // The folder lives until exit; opening with Truncate empties the file, so each new context
    // starts with an empty error file.
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("MIRANTEX.ERR"));
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    return path;
}

}  // namespace

std::unique_ptr<Context> FuzzContext(int interfaceType)
{
    const Context& base = defaultConfiguration();
    auto c = Context::forTest();
    c->model = base.model;
    c->settings = base.settings;
    // Model and settings get the same interface type so that they agree.
    c->model.interfaceType = c->settings.InterfaceType = interfaceType;
    c->paths.errorFile = errorFile();
    c->flags.interfaceEnabled = true;
    return c;
}

void FuzzSession(Context& c, ScriptedSerialPeer& peer, const std::vector<std::function<void()>>& steps)
{
    FUZZ_CHECK(peer.error().isEmpty(), peer.error());
    const bool verbose = !qEnvironmentVariableIsEmpty("TELVORAN_FUZZ_VERBOSE");
    int n = 0;
    for (const auto& step : steps) {
        const auto start = std::chrono::steady_clock::now();
        // The peer answers earlier requests before the next step runs, and the time this takes is
        // reported apart from the step's own time.
        peer.settle();
        const auto settled = std::chrono::steady_clock::now();
        step();
        using ms = std::chrono::duration<double, std::milli>;
        if (verbose)
            fprintf(stderr, "step %d: settled in %.2f ms, ran %.2f ms%s\n", ++n, ms(settled - start).count(),
                    ms(std::chrono::steady_clock::now() - settled).count(), c.ierror ? ", failed" : "");
    }
    FuzzTrace(c, &peer);
}

void FuzzFinite(Context& c, std::initializer_list<float> values, const char* what)
{
    if (c.ierror) return;
    for (float v : values)
        FUZZ_CHECK(std::isfinite(v), QStringLiteral("%1 read as %2").arg(QLatin1String(what)).arg(double(v)));
}

void FuzzTrace(Context& c, const ScriptedSerialPeer* peer)
{
    if (qEnvironmentVariableIsEmpty("TELVORAN_FUZZ_VERBOSE")) return;
    QString text;
    if (peer)
        for (const QByteArray& r : peer->requests()) text += QStringLiteral("request: ") + QString::fromLatin1(r.toPercentEncoding(" ")) + QLatin1Char('\n');
    for (const ScriptedUi::Prompt& p : c.scriptedUi()->prompts) text += QStringLiteral("[%1] %2\n").arg(p.title, p.text);
    fprintf(stderr, "%s", text.toLocal8Bit().constData());
}

std::unique_ptr<Context> FuzzSerialContext(int interfaceType, const ScriptedSerialPeer& peer)
{
    auto c = FuzzContext(interfaceType);
    // Caps the stage motors at 3, then recomputes the motor numbering from that new count.
    c->model.numberOfStageMotors = std::min(c->model.numberOfStageMotors, 3);
    c->model.setStageMotorNumbers();
    c->settings.SerialDevice = peer.device();
    c->settings.SerialTimeout = 0.01f;
    c->settings.PHADeadtimePresent = true;
    return c;
}

QList<QByteArray> FuzzSplitAfter(const QByteArray& input, char terminator)
{
    QList<QByteArray> pieces;
    qsizetype from = 0;
    while (from < input.size()) {
        const qsizetype at = input.indexOf(terminator, from);
        // For "ab\rc": the first piece is "ab\r" (end 3); then no terminator is found, so end is 4
        // and the piece "c" gets one, giving "c\r". Empty input gives no pieces.
        const qsizetype end = at < 0 ? input.size() : at + 1;
        QByteArray piece = input.mid(from, end - from);
        if (at < 0) piece += terminator;
        pieces << piece;
        from = end;
    }
    return pieces;
}

QList<QByteArray> FuzzSplitCounted(const QByteArray& input)
{
    QList<QByteArray> pieces;
    qsizetype at = 0;
    while (at < input.size()) {
        // For bytes 02 'x' 'y' 05 'z': "xy" is taken, then a length of 5 with one byte left takes
        // "z". A zero length gives an empty piece.
        const qsizetype n = static_cast<unsigned char>(input[at++]);
        pieces << input.mid(at, n);
        at += n;
    }
    return pieces;
}

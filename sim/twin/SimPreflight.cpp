/*
 * Runs a script against a private copy of the program directory with the simulated twin as its
 * back end, then turns the run into a plain-text report. SimPreflightRun copies the directory's
 * files to a temporary folder and blanks the mail server and user data keys in the copied
 * settings. It redirects wavescan exports into that folder, installs a virtual clock and a
 * SimTwinBackend, and hands the script to ScriptRun with the fast and twin options. It then
 * gathers the outcome, the twin's tally and duration notes and the answered prompts into
 * SimPreflightFacts, which SimPreflightReportText renders. A Restore object undoes the
 * process-wide changes on every return.
 */
#include "sim/twin/SimPreflight.h"

#include "config/CodeMISC.h"
#include "config/IniFile.h"
#include "shell/CodeINIT.h"
#include "shell/CodeRESULTS.h"
#include "shell/Context.h"
#include "sim/twin/SimTwin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>

// Values under a minute keep one decimal. Longer ones are rounded to whole seconds and split into
// hours, minutes and seconds: 3733.4 rounds to 3733, giving h 1, m 2, s 13 and "1 h 02 min 13 s".
// The minutes are padded to two digits only when hours are shown, so 245 gives "4 min 05 s".
QString SimPreflightDuration(double seconds)
{
    // The negated comparison also catches NaN, because NaN >= 0 is false, so negative, NaN and
    // infinite inputs all print as "0.0 s".
    if (!(seconds >= 0.0) || !std::isfinite(seconds)) seconds = 0.0;
    // A value just under a minute, such as 59.97, still takes this branch and prints as "60.0 s".
    if (seconds < 60.0) return QString::number(seconds, 'f', 1) + QStringLiteral(" s");
    const long total = std::lround(seconds);
    const long h = total / 3600, m = (total % 3600) / 60, s = total % 60;
    const QString ms = QStringLiteral("%1 min %2 s").arg(m, h > 0 ? 2 : 1, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return h > 0 ? QStringLiteral("%1 h ").arg(h) + ms : ms;
}

// Reads only the facts, not the context, and joins the lines with newlines plus a trailing one.
// The outcome sentence is chosen by exit status. The timing block and the twin's counts appear
// only for statuses 0, 4 and 5, the cases in which lines actually ran.
QString SimPreflightReportText(const SimPreflightFacts& f)
{
    QStringList t;
    const ScriptOutcome& o = f.outcome;
    t << QStringLiteral("Preflight of %1 on the simulated twin of this instrument (InterfaceType %2, program directory %3)")
             .arg(f.script)
             .arg(f.interfaceType)
             .arg(QDir::toNativeSeparators(f.programDir));
    t << QStringLiteral("Nothing was sent to the instrument and nothing in the program directory was changed.");
    QString outcome;
    switch (f.status) {
    case 0:
        outcome = QStringLiteral("the script runs to its end (%1 command%2)").arg(o.commandsRun).arg(o.commandsRun == 1 ? "" : "s");
        break;
    case 3:
        // Status 3 means the check refused lines before the run; line, command and message
        // describe the first refused one, and the two-argument arg fills %4 and %5 together.
        outcome = QStringLiteral("the check refuses %1 line%2 before anything runs; the first is line %3 (%4): %5")
                      .arg(o.rejected)
                      .arg(o.rejected == 1 ? "" : "s")
                      .arg(o.line)
                      .arg(o.command, o.message);
        break;
    case 4:
        outcome = QStringLiteral("line %1 (%2) fails after %3 command%4: %5")
                      .arg(o.line)
                      .arg(o.command)
                      .arg(o.commandsRun)
                      .arg(o.commandsRun == 1 ? "" : "s")
                      .arg(o.message);
        break;
    case 5: outcome = QStringLiteral("the preflight was stopped (SIGTERM or SIGINT) at line %1").arg(o.line); break;
    case 1: outcome = QStringLiteral("the start-up fails (see the messages above); no line runs"); break;
    // Status 2 (a script that cannot be read, as the header lists) and any unlisted value end up
    // here.
    default: outcome = QStringLiteral("the script cannot be run (see the message above)"); break;
    }
    t << QStringLiteral("Outcome (exit status %1): ").arg(f.status) + outcome;
    if (f.status == 0 || f.status == 4 || f.status == 5) {
        t << QStringLiteral("Instrument time: %1 (%2 s), from line 1 to the end of %3")
                 .arg(SimPreflightDuration(f.instrumentSeconds))
                 .arg(f.instrumentSeconds, 0, 'f', 1)
                 .arg(f.status == 0 ? QStringLiteral("the last line") : QStringLiteral("line %1").arg(o.line));
        // The part of the run not booked to the four named kinds. For example, 100 s in all with
        // 40 moving, 30 counting, 10 column and 5 peak/scan leaves 15 s. It is clamped at zero so
        // the row never shows a negative time.
        const double other = std::max(0.0, f.instrumentSeconds - f.moving - f.counting - f.column - f.peakScan);
        auto row = [&](const QString& what, double s) {
            // Labels are padded to 46 columns and durations right-aligned in 12, so the rows line
            // up under each other.
            return QStringLiteral("  %1 %2").arg(what.leftJustified(46, QLatin1Char(' '))).arg(SimPreflightDuration(s), 12);
        };
        t << row(QStringLiteral("moves (motors and crystal changes)"), f.moving)
          << row(QStringLiteral("counting"), f.counting)
          << row(QStringLiteral("column waits"), f.column)
          << row(QStringLiteral("peak/scan work (centering, scans, calibration)"), f.peakScan)
          << row(QStringLiteral("the rest (beam readings, polls, other waits)"), other);
        t << QStringLiteral("Sent to the twin: %1 motor move%2, %3 crystal change%4, %5 count%6 (one spectrometer at one "
                            "position), %7 peak search%8 of the instrument's own")
                 .arg(f.moves)
                 .arg(f.moves == 1 ? "" : "s")
                 .arg(f.crystalChanges)
                 .arg(f.crystalChanges == 1 ? "" : "s")
                 .arg(f.counts)
                 .arg(f.counts == 1 ? "" : "s")
                 .arg(f.peakSearches)
                 .arg(f.peakSearches == 1 ? "" : "es");
    }
    // Each prompt answered automatically during the run appears here as one indented line.
    if (f.warnings.isEmpty()) {
        t << QStringLiteral("Messages a person would have had to answer: none");
    } else {
        t << QStringLiteral("Messages a person would have had to answer (%1):").arg(f.warnings.size());
        for (const QString& w : f.warnings) t << QStringLiteral("  ") + w;
    }
    if (!f.known.isEmpty()) {
        t << QStringLiteral("Known durations (from the configuration):");
        for (const QString& k : f.known) t << QStringLiteral("  - ") + k;
    }
    if (!f.guessed.isEmpty()) {
        t << QStringLiteral("Guesses (the real instrument may differ):");
        for (const QString& g : f.guessed) t << QStringLiteral("  - ") + g;
    }
    t << QStringLiteral("The breakdown follows the program's polls: each span is booked to what the twin was doing "
                        "when it began.");
    // One line per wavescan export that the adjust hook sent into the temporary folder.
    for (const QString& r : f.redirected)
        t << QStringLiteral("Not written: %1 (the twin wrote it into its own folder, which is removed)").arg(r);
    if (!f.results.isEmpty())
        t << QStringLiteral("Results: %1, marked as simulated (last column \"Simulated\")").arg(QDir::toNativeSeparators(f.results));
    if (!f.mailTo.isEmpty())
        t << QStringLiteral("E-mail notices: none sent (a real run sends them to %1)").arg(f.mailTo);
    return t.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

namespace {

// The program directory's files (not its folders: the twin makes its own user
// data folder) into dir; the logs are left out.
bool copyProgramFiles(const QString& from, const QString& to, QString& error)
{
    // Only regular files, hidden ones included, are taken; subfolders are not copied.
    const QFileInfoList files = QDir(from).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& f : files) {
        // Files with the OUT suffix, in any letter case, are not copied.
        if (f.suffix().compare(QLatin1String("OUT"), Qt::CaseInsensitive) == 0) continue;
        const QString target = QDir(to).filePath(f.fileName());
        // QFile::copy does not overwrite an existing target; the folder is freshly made, so names
        // cannot clash. The first failure stops the copy and leaves its message in error.
        if (!QFile::copy(f.absoluteFilePath(), target)) {
            error = QStringLiteral("Preflight: unable to copy %1 to %2").arg(QDir::toNativeSeparators(f.absoluteFilePath()),
                                                                             QDir::toNativeSeparators(target));
            return false;
        }
        // A copied file keeps the source's permissions, so owner read and write are added, letting
        // the run change the copied settings even when the originals are read-only.
        QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    return true;
}

void toStream(FILE* f, const QString& text)
{
    // The text is converted to the local 8-bit encoding and flushed at once, so it is out before
    // anything else writes to the same stream.
    const QByteArray b = text.toLocal8Bit();
    fwrite(b.constData(), 1, size_t(b.size()), f);
    fflush(f);
}

// Restores the environment variable, the working folder and the results mark
// however the run ends.
class Restore {
public:
    // Takes the working folder and the program-directory variable as they are before anything
    // below changes them.
    explicit Restore(Context& c) : c_(c), cwd_(QDir::currentPath()), env_(qgetenv("TELVORAN_PROGRAM_DIR"))
    {
        // Needed because qgetenv gives an empty array both for an unset variable and for one set
        // to empty; the destructor uses it to choose between restoring and unsetting.
        had_ = qEnvironmentVariableIsSet("TELVORAN_PROGRAM_DIR");
    }
    ~Restore()
    {
        QDir::setCurrent(cwd_);
        if (had_) qputenv("TELVORAN_PROGRAM_DIR", env_);
        else qunsetenv("TELVORAN_PROGRAM_DIR");
        // Cleared whether or not the run set the mark.
        ResultsMarkSimulated(c_, false);
    }

private:
    Context& c_;
    QString cwd_;
    QByteArray env_;
    bool had_ = false;
};

}  // namespace

// The options are taken by value, so results, adjust, fast, twin and outcome are changed only on
// this copy. The caller's outcome pointer is still filled after the run.
int SimPreflightRun(Context& c, const QString& exePath, ScriptOptions o, QString* report)
{
    // Declared first, so its destructor runs on every return below and runs after the temporary
    // folder's.
    Restore restore(c);
    SimPreflightFacts f;
    // A file name of "-" means the script comes from standard input.
    f.script = o.file == QLatin1String("-") ? QStringLiteral("standard input") : QFileInfo(o.file).fileName();

    // The private copy of the program directory.
    const QString realDir = InitProgramDirectory(c, exePath);
    // A start-up failure returns status 1 before anything is copied.
    if (c.ierror) return 1;
    f.programDir = realDir;
    // QTemporaryDir replaces the trailing X characters with a unique suffix and removes the folder
    // with its contents when it goes out of scope.
    QTemporaryDir twin(QDir::temp().filePath(QStringLiteral("telvoran-preflight-XXXXXX")));
    QString error;
    // A failed copy also leaves error set, which skips the settings step and returns 1 further
    // down.
    if (!twin.isValid()) error = QStringLiteral("Preflight: unable to make a temporary folder: ") + twin.errorString();
    else copyProgramFiles(realDir, twin.path(), error);
    const QString ini = MiscFindFile(twin.path(), QStringLiteral("MIRANTEX.INI"));
    // When no settings file exists at the found path, interfaceType stays 0 and no mail address is
    // reported.
    if (error.isEmpty() && QFileInfo::exists(ini)) {
        IniFile settings(ini);
        f.interfaceType = int(settings.integer(QStringLiteral("Hardware"), QStringLiteral("InterfaceType"), 0));
        // An address to write to is reported only when a mail server is configured.
        if (!settings.string(QStringLiteral("General"), QStringLiteral("SMTPServerAddress"), QString()).trimmed().isEmpty())
            f.mailTo = settings.string(QStringLiteral("General"), QStringLiteral("SMTPAddressTo"), QString()).trimmed();
        // No notice leaves the twin, and its user data stay inside the copy.
        if (IniSetKey(ini, QStringLiteral("General"), QStringLiteral("SMTPServerAddress"), QString(), error))
            IniSetKey(ini, QStringLiteral("Software"), QStringLiteral("UserDataDirectory"), QString(), error);
    }
    if (!error.isEmpty()) {
        toStream(stderr, error + QLatin1Char('\n'));
        return 1;
    }

    // The copy is the program directory of a program installed in it (a
    // "Remote" copy's Remote.ini and TELVORAN_PROGRAM_DIR are not consulted).
    QString name = QFileInfo(exePath).fileName();
    // An executable whose base name is Remote is given the plain program's name instead.
    if (QFileInfo(exePath).completeBaseName().compare(QLatin1String("Remote"), Qt::CaseInsensitive) == 0)
        name = QStringLiteral("telvoran");
    const QString twinExe = QDir(twin.path()).filePath(name);
    // Unset so the run cannot follow the variable back to the real directory; Restore sets it
    // again afterwards.
    qunsetenv("TELVORAN_PROGRAM_DIR");

    // A results file named relative to where the command was given.
    if (!o.results.isEmpty()) {
        // Resolved now, against the folder the command was given in, before the run can change the
        // working folder.
        o.results = QFileInfo(o.results).absoluteFilePath();
        f.results = o.results;
        // Marks results rows as simulated; Restore clears the mark.
        ResultsMarkSimulated(c, true);
    }
    // A file a command writes (named as the real run names it: relative to
    // the program directory) goes into the twin's folder; one in a folder that
    // does not exist is left there, so that the line fails as it would.
    o.adjust = [&](ScriptCommand& cmd) {
        // Only "wavescan export NAME", with exactly two arguments, is changed; every other command
        // passes through untouched.
        if (cmd.name != QLatin1String("wavescan") || cmd.args.size() != 2 ||
            cmd.args[0].compare(QLatin1String("export"), Qt::CaseInsensitive) != 0)
            return;
        // For example, "scans/a.csv" becomes the program directory's scans/a.csv. If that folder
        // exists, the argument becomes a.csv inside the temporary folder, dropping the subfolder,
        // and the redirect is listed. If it does not, the argument points into the real directory,
        // where the write fails as it would for real. An absolute name is kept as it stands.
        const QString real = QDir(realDir).absoluteFilePath(cmd.args[1]);
        if (QFileInfo(QFileInfo(real).absolutePath()).isDir()) {
            f.redirected << QStringLiteral("line %1: %2").arg(cmd.line).arg(QDir::toNativeSeparators(real));
            cmd.args[1] = QDir(twin.path()).filePath(QFileInfo(real).fileName());
        } else {
            cmd.args[1] = real;
        }
    };

    // A virtual clock started at the real clock's present reading replaces the context's clock for
    // the run.
    c.setClock(new VirtualClock(RealClock().now(), 0.01), true);
    auto backend = std::make_unique<SimTwinBackend>();
    // The raw pointer is taken before ownership moves into the context, so the tally and duration
    // notes can still be read after the run.
    SimTwinBackend* twinBackend = backend.get();
    c.rt.backend = std::move(backend);
    o.fast = true;
    o.twin = true;
    // The run fills this function's own outcome; the caller's, when given, gets a copy afterwards.
    ScriptOutcome* const callers = o.outcome;
    o.outcome = &f.outcome;
    f.status = ScriptRun(c, twinExe, o);
    if (callers) *callers = f.outcome;

    // The run's span on the run's clock, from its start to where it ended.
    f.instrumentSeconds = f.outcome.finished - f.outcome.started;
    const SimTwinTally& tally = twinBackend->tally();
    f.moves = tally.moves;
    f.crystalChanges = tally.crystalChanges;
    f.counts = tally.counts;
    f.peakSearches = tally.peakSearches;
    f.moving = tally.moving;
    f.counting = tally.counting;
    f.column = tally.column;
    f.peakScan = tally.peakScan;
    f.known = twinBackend->times().known;
    f.guessed = twinBackend->times().guessed;
    if (const ScriptedUi* ui = c.scriptedUi())
        for (const ScriptedUi::Prompt& p : ui->prompts) {
            // A message box is listed with the name of its style's default answer; any other
            // prompt kind is listed as taking its default.
            const QString answer = p.kind == QLatin1String("msgbox") ? Mb::answerName(Mb::defaultAnswer(p.style))
                                                                     : QStringLiteral("its default");
            // Line breaks in the text become spaces, so each prompt stays one line in the report.
            f.warnings << QStringLiteral("[%1] %2 -> %3").arg(p.title, QString(p.text).replace(QLatin1Char('\n'), QLatin1Char(' ')), answer);
        }
    const QString text = SimPreflightReportText(f);
    // The report always goes to standard output; the caller's string is filled only when a pointer
    // was given.
    toStream(stdout, text);
    if (report) *report = text;
    return f.status;
}

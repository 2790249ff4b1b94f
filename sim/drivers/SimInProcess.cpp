/*
 * Shares one instrument per context among the in-process simulated libraries through weak
 * pointers, so it lives only while some library holds it, and keeps the process-wide call list and
 * fault table those libraries use. set replaces the table, hit counts each call of a function and
 * reports its fault once the count passes N, and fromEnvironment fills the table on its first call
 * only.
 */
#include "sim/drivers/SimInProcess.h"

#include "shell/Context.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstdio>
#include <map>

std::shared_ptr<SimInstrument> SimInProcessInstrument(Context& c, const SimOptions& options)
{
    static std::map<const Context*, std::weak_ptr<SimInstrument>> made;
    // Options only take effect when the instrument is made; later callers get it with the first
    // caller's options.
    if (auto sim = made[&c].lock()) return sim;
    auto sim = std::make_shared<SimInstrument>(SimDescribe(c.model, c.settings), SimProgramSample(c.paths.programDir), options,
                                               [&c] { return c.clock().now(); });
    sim->setAutoBlank(false);
    made[&c] = sim;
    return sim;
}

SimSample SimProgramSample(const QString& programDir)
{
    SimSample sample;
    QString error;
    const QString mdb = QDir(programDir).filePath(QStringLiteral("STANDARD.MDB"));
    if (!QFileInfo::exists(mdb) || !SimStandardFromDatabase(mdb, 114, sample, error))
        SimParseComposition(QStringLiteral("Fe:69.94,O:30.06"), sample, error);
    return sample;
}

QStringList& SimDriverCalls()
{
    static QStringList calls;
    return calls;
}

namespace {

struct Fault {
    SimDriverFaults::Kind kind = SimDriverFaults::None;
    int after = 0;
    int code = 0;
    bool hasCode = false;
    int times = 0;  // 0: every call from then on
    int calls = 0;
};

std::map<QString, Fault>& faults()
{
    static std::map<QString, Fault> f;
    return f;
}

}  // namespace

bool SimDriverFaults::set(const QString& text, QString& error)
{
    // E.g. "fail:Wssp@2*3=-5" gives kind Fail, after 2, times 3 and code -5.
    static const QRegularExpression re(QStringLiteral("^(fail|garbage|silence):(\\w+)@(\\d+)(\\*(\\d+))?(=(-?\\d+))?$"));
    std::map<QString, Fault> parsed;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const auto m = re.match(part.trimmed());
        if (!m.hasMatch()) {
            error = QStringLiteral("A driver fault is KIND:FUNCTION@N[*K][=CODE] (KIND fail, garbage or silence), "
                                   "not \"%1\"").arg(part.trimmed());
            return false;
        }
        Fault f;
        const QString kind = m.captured(1);
        f.kind = kind == QLatin1String("fail") ? Fail : kind == QLatin1String("garbage") ? Garbage : Silence;
        f.after = m.captured(3).toInt();
        f.times = m.captured(5).toInt();
        f.code = m.captured(7).toInt();
        f.hasCode = m.hasCaptured(7);
        parsed[m.captured(2)] = f;
    }
    // The table is replaced only after every part parsed, so a bad part keeps the earlier faults;
    // a later part for the same function wins.
    faults() = parsed;
    return true;
}

void SimDriverFaults::clear() { faults().clear(); }

SimDriverFaults::Hit SimDriverFaults::hit(const char* function)
{
    auto it = faults().find(QString::fromLatin1(function));
    if (it == faults().end()) return {};
    Fault& f = it->second;
    // With after 2 and times 3, calls 1 and 2 pass, calls 3 to 5 meet the fault and call 6 on
    // passes; times 0 keeps it from call 3 on.
    if (++f.calls <= f.after || (f.times > 0 && f.calls > f.after + f.times)) return {};
    return {f.kind, f.code, f.hasCode};
}

void SimDriverFaults::fromEnvironment()
{
    static bool read = false;
    if (read) return;
    // Marked read before parsing, so a bad value is not retried.
    read = true;
    const QString text = qEnvironmentVariable("TELVORAN_SIM_DRIVER_FAULT");
    if (text.isEmpty()) return;
    QString error;
    if (!set(text, error)) fprintf(stderr, "telvoran: TELVORAN_SIM_DRIVER_FAULT: %s\n", qPrintable(error));
}

/*
 * Keeps one simulated instrument for the drivers, remade when another context asks or no holder
 * keeps the last one alive, and one process-wide SimDriverOptions that readEnvironment fills from
 * comma-separated key=value pairs.
 */
#include "sim/drivers/SimDrivers.h"

#include "shell/Context.h"
#include "sim/SimInstrument.h"

#include <QStringList>

namespace {
std::weak_ptr<SimInstrument> gInstrument;
const Context* gOwner = nullptr;
}  // namespace

std::shared_ptr<SimInstrument> SimDriverInstrument(Context& c)
{
    // Reused only while still alive and made for this same context.
    if (auto p = gInstrument.lock(); p && gOwner == &c) return p;
    SimSample sample;
    QString error;
    if (!SimParseComposition(SimDriverOptionsOf().composition, sample, error))
        SimParseComposition(QStringLiteral("Fe:100"), sample, error);
    // The clock lambda holds c by reference, so c must outlive the instrument.
    auto p = std::make_shared<SimInstrument>(SimDescribe(c.model, c.settings), sample, SimOptions{},
                                             [&c] { return c.clock().now(); });
    p->setFaradayIn(false);
    gInstrument = p;
    gOwner = &c;
    return p;
}

SimDriverOptions& SimDriverOptionsOf()
{
    static SimDriverOptions options;
    return options;
}

void SimDriverOptions::readEnvironment()
{
    for (const QString& item : qEnvironmentVariable("TELVORAN_SIM_DRIVER_FAULT").split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString key = item.section(QLatin1Char('='), 0, 0).trimmed();
        // "stall=2" gives key "stall" and 2; a missing or non-numeric value gives 0, and unknown
        // keys are skipped.
        const int value = item.section(QLatin1Char('='), 1).trimmed().toInt();
        if (key == QLatin1String("following")) followingErrorMotor = value;
        else if (key == QLatin1String("stall")) stallMotor = value;
        else if (key == QLatin1String("motorerror")) motorErrorMotor = value;
        else if (key == QLatin1String("error")) pendingError = value;
    }
}

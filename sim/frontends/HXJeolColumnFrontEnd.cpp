// The JEOL column of the HX interface (interface type 1): column commands on a
// serial line, each a line feed, the command and a carriage return; every
// command is answered with "!", a status digit (0 done, 3 unknown command,
// 4 bad argument, 5 busy) and the reply text, ended by a carriage return.
//
// ACCS (the accelerating voltage's state: "ACCS ON", "ACCS OFF COMMAND" until
// "ACCS ON" is sent), ACC / ACC kV, HT / HT code (kV × 2; read back in kV),
// CL code / CF fine (condenser lens: the current of the code's table row,
// moved towards the next row by fine/100), OL code / OF fine (beam size: tens
// of microns and tenths), PD code (beam size code × 5 microns), MG / MG value
// (magnification), MLOD n (stored column condition 1 to 10).
#include "sim/SimFrontEnd.h"
#include "sim/SimInstrument.h"

#include "config/Model.h"

#include <QRegularExpression>
#include <cmath>

namespace {

constexpr double kCurrentTable[25] = {1690, 1040, 692,  407,  260,  155,  86.7,  50.8,  31.1,  17.6,  11.4,  6.67, 4.16,
                                      2.42, 1.51, 0.905, 0.545, 0.338, 0.199, 0.112, 0.059, 0.035, 0.012, 0.01, 0.005};

class HXJeolColumnFrontEnd : public SimFrontEnd {
public:
    using SimFrontEnd::SimFrontEnd;

    qsizetype requestLength(const QByteArray& buffer) const override
    {
        const qsizetype cr = buffer.indexOf('\r');
        return cr < 0 ? 0 : cr + 1;
    }

    QByteArray garbage(std::mt19937_64& random) const override
    {
        static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789#$%&*/:;<=>?@[]^_{|}~";
        std::uniform_int_distribution<int> length(1, 50), pick(0, int(sizeof kChars) - 2);
        QByteArray b;
        for (int i = length(random); i > 0; --i) b += kChars[pick(random)];
        return b + '\r';
    }

    void reset() override { accOn_ = false; }

    QByteArray handle(const QByteArray& request) override
    {
        QString t = QString::fromLatin1(request);
        t.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        t = t.trimmed();
        if (t.isEmpty()) return {};
        return answer(t).toLatin1() + '\r';
    }

private:
    QString answer(const QString& t)
    {
        static const QRegularExpression cmd(QStringLiteral("^([A-Z]+)(?:\\s+(.*))?$"));
        const auto m = cmd.match(t);
        if (!m.hasMatch()) return QStringLiteral("!3");
        const QString name = m.captured(1);
        const QString arg = m.captured(2).trimmed();
        bool ok = false;
        const double v = arg.toDouble(&ok);
        const bool hasArg = !arg.isEmpty();
        if (hasArg && !ok && name != QLatin1String("ACCS")) return QStringLiteral("!4");
        const double kv = sim.kilovolts(), current = sim.beamCurrent(), size = sim.beamSize();

        if (name == QLatin1String("ACCS")) {
            if (!hasArg) return accOn_ ? QStringLiteral("!0 ACCS ON") : QStringLiteral("!0 ACCS OFF COMMAND");
            if (arg == QLatin1String("ON")) accOn_ = true;
            else if (arg == QLatin1String("OFF")) accOn_ = false;
            else return QStringLiteral("!4");
            return QStringLiteral("!0");
        }
        if (name == QLatin1String("ACC") || name == QLatin1String("HT")) {
            if (!hasArg) return QStringLiteral("!0 ") + name + QLatin1Char(' ') + QString::number(kv, 'f', 1);
            const double to = name == QLatin1String("HT") ? v / 2.0 : v;
            if (to < 0.0 || to > 50.0) return QStringLiteral("!4");
            if (name == QLatin1String("ACC") && !accOn_) return QStringLiteral("!6");
            sim.setColumn(to, current, size);
            return QStringLiteral("!0");
        }
        if (name == QLatin1String("CL")) {
            const int code = int(v);
            if (!hasArg || code < 1 || code > 25) return QStringLiteral("!4");
            lens_ = code;
            sim.setColumn(kv, kCurrentTable[code - 1], size);
            return QStringLiteral("!0");
        }
        if (name == QLatin1String("CF")) {
            if (!hasArg || v < 0.0 || v > 100.0) return QStringLiteral("!4");
            const double a = kCurrentTable[lens_ - 1], b = kCurrentTable[std::min(lens_, 24)];
            sim.setColumn(kv, a * std::pow(b / a, v / 100.0), size);
            return QStringLiteral("!0");
        }
        if (name == QLatin1String("OL")) {
            if (!hasArg || v < 0.0 || v > 30.0) return QStringLiteral("!4");
            sizeTens_ = v;
            sim.setColumn(kv, current, sizeTens_ * 10.0);
            return QStringLiteral("!0");
        }
        if (name == QLatin1String("OF")) {
            if (!hasArg || v < 0.0 || v > 100.0) return QStringLiteral("!4");
            sim.setColumn(kv, current, sizeTens_ * 10.0 + v / 10.0);
            return QStringLiteral("!0");
        }
        if (name == QLatin1String("PD")) {
            if (!hasArg || v < 0.0 || v > 60.0) return QStringLiteral("!4");
            sim.setColumn(kv, current, v * 5.0);
            return QStringLiteral("!0");
        }
        if (name == QLatin1String("MG")) {
            if (!hasArg) return QStringLiteral("!0 MG ") + QString::number(magnification_, 'f', 0);
            if (v < 10.0 || v > 400000.0) return QStringLiteral("!4");
            magnification_ = v;
            return QStringLiteral("!0");
        }
        if (name == QLatin1String("MLOD")) {
            if (!hasArg || v < 1.0 || v > 10.0) return QStringLiteral("!4");
            return QStringLiteral("!0");
        }
        return QStringLiteral("!3");
    }

    bool accOn_ = false;
    int lens_ = 10;
    double sizeTens_ = 0.0;
    double magnification_ = 400.0;
};

const SimFrontEndRegistration kHXJeolColumn({
    1,
    QStringLiteral("HX JEOL column control"),
    SimLink::Serial,
    [](SimInstrument& sim) { return std::make_unique<HXJeolColumnFrontEnd>(sim); },
    [](SimProgramSettings& s, const QString& endpoint) {
        const QString hw = QStringLiteral("Hardware"), one = QStringLiteral("1");
        s.set(hw, QStringLiteral("InterfaceType"), one);
        s.set(hw, QStringLiteral("MotionControllerLibrary"), QStringLiteral("simulated"));
        s.set(hw, QStringLiteral("CounterTimerLibrary"), QStringLiteral("simulated"));
        s.set(hw, QStringLiteral("PHALibrary"), QStringLiteral("simulated"));
        s.set(hw, QStringLiteral("CounterTimerType"), QStringLiteral("0"));
        s.set(hw, QStringLiteral("OperatingVoltagePresent"), one);
        s.set(hw, QStringLiteral("OperatingVoltageType"), one);
        s.set(hw, QStringLiteral("BeamCurrentPresent"), one);
        s.set(hw, QStringLiteral("BeamCurrentType"), one);
        s.set(hw, QStringLiteral("BeamSizePresent"), one);
        s.set(hw, QStringLiteral("BeamSizeType"), one);
        s.set(hw, QStringLiteral("MagnificationPresent"), one);
        s.set(hw, QStringLiteral("MagnificationType"), one);
        s.set(QStringLiteral("Software"), QStringLiteral("KilovoltChangeDelay"), one);
        s.set(QStringLiteral("Software"), QStringLiteral("BeamCurrentChangeDelay"), one);
        s.set(QStringLiteral("Software"), QStringLiteral("BeamSizeChangeDelay"), one);
        // The PHA board groups the shipped configuration has: one board of 8 channels each.
        for (const char* group : {"PHAHardware", "PHAGainBias", "PHAInteDiff", "PHADeadtime"}) {
            s.set(QStringLiteral("PHA"), QLatin1String(group) + QStringLiteral("NumberofBoards"), one);
            s.set(QStringLiteral("PHA"), QLatin1String(group) + QStringLiteral("NumberofChannels"), QStringLiteral("8"));
        }
        s.set(QStringLiteral("Serial"), QStringLiteral("SerialDevice"), endpoint);
    },
    5,      // spectrometers on board 0 beside the stage
    4,
    false,  // no fixed spectrometers
});

}  // namespace

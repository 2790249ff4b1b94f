// The JEOL 8900 socket interface (interface type 2): binary command blocks
// over TCP (backends/jeol/JeolBlock.h), each after an 8-byte control block
// (identification code, byte count), every integer big-endian.
//
// Of the instrument's commands the position reads are served: "SPOR" (unit
// name P, unit number k) answers the position of spectrometer k, "GPOR" (G,
// unit 1) the positions of the stage axes X, Y, Z, each as one data value in
// the motor's steps (position × steps per unit, rounded). The reply is a block
// of the same name, unit name and number, error code 0. Any other command is
// answered with error code 1 and one data value 0; a block that cannot be
// decoded is answered with nothing.
#include "sim/SimFrontEnd.h"
#include "sim/SimInstrument.h"

#include "backends/jeol/JeolBlock.h"

#include <cmath>
#include <cstdio>

using namespace jeol;

namespace {

class JeolFrontEnd : public SimFrontEnd {
public:
    using SimFrontEnd::SimFrontEnd;

    qsizetype requestLength(const QByteArray& buffer) const override
    {
        QByteArray copy = buffer;
        JeolControl control;
        QByteArray body;
        switch (JeolTakeBlock(copy, control, body)) {
        case JeolTake::Incomplete: return 0;
        case JeolTake::BadControl: return kControlBytes;  // dropped
        case JeolTake::Block: return kControlBytes + control.nBytes;
        }
        return 0;
    }

    QByteArray garbage(std::mt19937_64& random) const override
    {
        // At least a control block's worth of noise: it announces any count at all.
        std::uniform_int_distribution<int> length(kControlBytes, 48), byte(0, 255);
        QByteArray b;
        for (int i = length(random); i > 0; --i) b += char(byte(random));
        return b;
    }

    // Faults name a block by its command name ("SPOR").
    QString requestName(const QByteArray& request) const override { return describe(request).section(QLatin1Char(' '), 0, 0); }
    // A reply block for a unit nobody asks about: valid, and an answer to nothing.
    QByteArray floodUnit(quint64 i) const override
    {
        JeolCommandBlock b;
        b.name = QStringLiteral("SPOS");
        b.unitNumber = 9;
        b.data << qint32(i);
        b.byteNumber = kHeaderBytes + 4;
        return JeolEncodeBlock(b);
    }

    QString describe(const QByteArray& bytes) const override
    {
        QByteArray copy = bytes;
        JeolControl control;
        QByteArray body;
        QVector<JeolCommandBlock> blocks;
        QString error;
        if (JeolTakeBlock(copy, control, body) != JeolTake::Block) return QStringLiteral("(bad control block)");
        if (body.size() == kHeaderBytes) body = withDummyValue(body);
        if (!JeolSplitBlocks(body, blocks, error)) return QStringLiteral("(bad block: %1)").arg(error);
        QStringList parts;
        for (const JeolCommandBlock& b : blocks) {
            QString t = QStringLiteral("%1 %2%3 error %4").arg(b.name).arg(QLatin1Char(b.unitName)).arg(b.unitNumber).arg(b.errorCode);
            if (bytes.size() > kControlBytes + kHeaderBytes) {
                QStringList values;
                for (qint32 v : b.data) values << QString::number(v);
                t += QStringLiteral(" data ") + values.join(QLatin1Char(' '));
            }
            parts << t;
        }
        return parts.join(QStringLiteral("; "));
    }

    QByteArray handle(const QByteArray& request) override
    {
        QByteArray copy = request;
        JeolControl control;
        QByteArray body;
        if (JeolTakeBlock(copy, control, body) != JeolTake::Block || body.size() < kHeaderBytes) return {};
        QVector<JeolCommandBlock> blocks;
        QString error;
        if (!JeolSplitBlocks(withDummyValue(body.left(kHeaderBytes)), blocks, error)) return {};
        const JeolCommandBlock& q = blocks.first();
        JeolCommandBlock r = q;
        r.data.clear();
        const SimDescription& d = sim.description();
        if (q.name == QLatin1String("SPOR") && q.unitName == 'P' && q.unitNumber >= 1 && q.unitNumber <= d.tunableSpecs) {
            r.data << steps(d.motorOfSpectrometer(d.fixedSpecs + q.unitNumber));
        } else if (q.name == QLatin1String("GPOR") && q.unitName == 'G' && d.stageMotors > 0) {
            for (int a = 1; a <= std::min(d.stageMotors, 3); ++a) r.data << steps(d.tunableSpecs + a);
        } else {
            const QByteArray text = (QStringLiteral("Jeol: command not implemented: ") + q.name + QLatin1Char('\n')).toLocal8Bit();
            fwrite(text.constData(), 1, size_t(text.size()), stderr);
            r.errorCode = 1;
            r.data << 0;
        }
        return JeolEncodeBlock(r);
    }

private:
    // A request carries no data values: its header is decoded as a block of
    // one value (its length field made 20, a value 0 after it).
    static QByteArray withDummyValue(const QByteArray& header)
    {
        QByteArray b = JeolConvertInteger(kHeaderBytes + 4, 2) + header.mid(2, kHeaderBytes - 2);
        return b + JeolConvertInteger(0, 4);
    }

    qint32 steps(int motor)
    {
        const double perUnit = sim.description().motors[size_t(motor)].stepsPerUnit;
        return qint32(std::lround(sim.motorPosition(motor) * (perUnit > 0.0 ? perUnit : 1.0)));
    }
};

const SimFrontEndRegistration kJeol({
    2,
    QStringLiteral("Jeol 8900 socket"),
    SimLink::Tcp,
    [](SimInstrument& sim) { return std::make_unique<JeolFrontEnd>(sim); },
    [](SimProgramSettings& s, const QString& endpoint) {
        s.set(QStringLiteral("Hardware"), QStringLiteral("InterfaceType"), QStringLiteral("2"));
        s.set(QStringLiteral("Hardware"), QStringLiteral("WDS_IPAddress"), endpoint.section(QLatin1Char(':'), 0, 0));
        s.set(QStringLiteral("Hardware"), QStringLiteral("WDS_ServicePort"), endpoint.section(QLatin1Char(':'), 1));
    },
    9,      // units are numbered by the spectrometer
    3,      // no W (rotation) motor
    false,  // no fixed spectrometers
});

}  // namespace

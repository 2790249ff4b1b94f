// The SESAME spectrometer and stage controller (interface type 3): text
// commands ended by a carriage return on a serial line; the inquiries are
// answered with one line ended by a carriage return, every other command
// silently.
//
// Spectrometers are addressed by their motor label ("Sp2SP 41000.0000",
// "Sp2INQ SP") or number ("2PRTIME 10.00", "2INQ XTAL", "STATUS 2"); the
// parameter commands (XTAL, WINDOW, GAIN, BIAS, DEDTIM, SPIDLE, SPRPOS) act on
// the spectrometer chosen with "DEFSP n". Stage axes are addressed by label
// ("X 50.0000", "INQ X"; "DEFST X" then "STRPOS 50"); their STATUS number is
// 5 + the axis (X 6, Y 7, Z 8).
//
// Replies: positions and currents as plain numbers; "INQ X" as "POS X       ="
// and the number from the 14th character; "INQ PRTIME" (the preset time) as
// "PRTIME Sp2 =" and the time from the 12th character; "INQ PRCNT" with the
// counts in the last 8 characters; "INQ XTAL" the crystal name in the first 6;
// "INQ AUTOBL" Y or N; STATUS 0 idle, 1 moving, 2 counting, 3 changing
// crystal, 4 searching a peak, a negative number for an error (-1 a limit
// switch, -2 a crystal that is not mounted, -3 no peak found, -9 no such
// spectrometer or axis).
#include "sim/SimFrontEnd.h"
#include "sim/SimInstrument.h"

#include "config/Model.h"

#include <QRegularExpression>
#include <QStringList>
#include <array>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kStageStatusBase = 5;

class SesameFrontEnd : public SimFrontEnd {
public:
    using SimFrontEnd::SimFrontEnd;

    qsizetype requestLength(const QByteArray& buffer) const override
    {
        const qsizetype cr = buffer.indexOf('\r');
        return cr < 0 ? 0 : cr + 1;
    }

    QByteArray garbage(std::mt19937_64& random) const override
    {
        // Printable noise that is no number, sometimes longer than a reply may be.
        static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz#$%&*/:;<=>?@[]^_{|}~";
        std::uniform_int_distribution<int> length(1, 60), pick(0, int(sizeof kChars) - 2);
        QByteArray b;
        for (int i = length(random); i > 0; --i) b += kChars[pick(random)];
        return b + '\r';
    }

    // The fault "busy": every STATUS answers that the operation still runs.
    QByteArray busyReply(const QByteArray& request) override
    {
        return request.trimmed().startsWith("STATUS ") ? QByteArray("1\r") : QByteArray();
    }

    void reset() override
    {
        spectrometer_ = 1;
        stage_ = 0;
    }

    QByteArray handle(const QByteArray& request) override
    {
        QString t = QString::fromLatin1(request);
        t.remove(QLatin1Char('\r'));
        t = t.trimmed();
        if (t.isEmpty()) return {};
        const QString reply = answer(t);
        if (reply.isNull()) return {};
        return reply.toLatin1() + '\r';
    }

private:
    // Null when the command has no reply.
    QString answer(const QString& t)
    {
        static const QRegularExpression number(QStringLiteral("^[-+]?(\\d+\\.?\\d*|\\.\\d+)([eE][-+]?\\d+)?$"));
        auto num = [&](const QString& s, double& v) {
            const QString x = s.trimmed();
            if (!number.match(x).hasMatch()) return false;
            v = x.toDouble();
            return true;
        };
        auto is = [&](const char* s) { return t.compare(QLatin1String(s), Qt::CaseInsensitive) == 0; };
        auto starts = [&](const char* s) { return t.startsWith(QLatin1String(s), Qt::CaseInsensitive); };
        auto rest = [&](const char* s) { return t.mid(qsizetype(qstrlen(s))); };
        double v = 0.0;

        if (is("INQ AUTOBL")) return sim.autoBlank() ? QStringLiteral("Y") : QStringLiteral("N");
        if (starts("AUTOBL ")) {
            const QString c = rest("AUTOBL ").trimmed().toUpper();
            if (c == QLatin1String("Y") || c == QLatin1String("N")) sim.setAutoBlank(c == QLatin1String("Y"));
            else unknown(t);
            return {};
        }
        if (starts("DEFSP ")) {
            const int n = rest("DEFSP ").trimmed().toInt();
            if (spectrometerNumber(n) > 0) spectrometer_ = n;
            else unknown(t);
            return {};
        }
        if (starts("DEFST ")) {
            const int m = sim.motorByLabel(rest("DEFST "));
            if (m > 0 && !sim.description().motors[size_t(m)].spectrometer) stage_ = m;
            else unknown(t);
            return {};
        }
        if (starts("STRPOS ") && num(rest("STRPOS "), v)) {
            if (stage_ > 0) sim.setMotorPosition(stage_, v);
            return {};
        }
        if (starts("SPIDLE ") || starts("BLANK ")) return {};  // idle currents, screen blanking
        if (is("EXIT") || is("SPECT") || is("PRESET")) return {};  // the controller's menus
        if (starts("DEDTIM ") && num(rest("DEDTIM "), v)) {
            if (const int s = spectrometerNumber(spectrometer_)) sim.deadtimeCorrection(s) = v / 1e6;
            return {};
        }
        if (starts("STATUS ")) return QString::number(status(rest("STATUS ").trimmed().toInt()));
        if (is("STOP ALL")) {
            sim.stopAll();
            return {};
        }
        if (is("IN") || is("OUT")) {
            sim.setFaradayIn(is("IN"));
            return {};
        }
        if (is("INQ BECUR1")) return QString::number(sim.faradayReading(), 'f', 4);
        if (is("INQ BECUR2")) return QString::number(sim.absorbedReading(), 'f', 4);
        if (starts("XTAL ")) {
            if (const int s = spectrometerNumber(spectrometer_)) sim.changeCrystal(s, rest("XTAL "));
            return {};
        }
        if (starts("WINDOW") && num(rest("WINDOW"), v)) return setPha(&SimPha::window, v);
        if (starts("GAIN") && num(rest("GAIN"), v)) return setPha(&SimPha::gain, v);
        if (starts("BIAS") && num(rest("BIAS"), v)) return setPha(&SimPha::bias, v);
        if (starts("INQ ")) {
            const QString what = rest("INQ ").trimmed().toUpper();
            const int s = spectrometerNumber(spectrometer_);
            if (s > 0) {
                const SimPha& p = sim.pha(s);
                if (what == QLatin1String("BASELI")) return QString::number(p.baseline, 'f', 2);
                if (what == QLatin1String("WINDOW")) return QString::number(p.window, 'f', 2);
                if (what == QLatin1String("GAIN")) return QString::number(p.gain, 'f', 2);
                if (what == QLatin1String("BIAS")) return QString::number(p.bias, 'f', 2);
                if (what == QLatin1String("DEDTIM")) return QString::number(sim.deadtimeCorrection(s) * 1e6, 'f', 2);
            }
            const int m = sim.motorByLabel(what);
            if (m > 0 && !sim.description().motors[size_t(m)].spectrometer)
                return (QStringLiteral("POS ") + sim.description().motors[size_t(m)].label).leftJustified(12, QLatin1Char(' '), true) +
                       QLatin1Char('=') + QString::number(sim.motorPosition(m), 'f', 4);
        }
        // Spectrometer number first: "2PRTIME 10.00", "2INQ XTAL".
        static const QRegularExpression numbered(QStringLiteral("^(\\d+)(PRTIME |INQ XTAL$)(.*)$"),
                                                 QRegularExpression::CaseInsensitiveOption);
        if (const auto mt = numbered.match(t); mt.hasMatch()) {
            const int s = spectrometerNumber(mt.captured(1).toInt());
            if (s == 0) return unknown(t);
            if (mt.captured(2).startsWith(QLatin1String("INQ"), Qt::CaseInsensitive))
                return sim.crystal(s).leftJustified(6, QLatin1Char(' '), true);
            if (num(mt.captured(3), v)) preset_[s] = v;
            else unknown(t);
            return {};
        }
        // Label first: a spectrometer ("Sp2SP 41000", "Sp2INQ SP" ...) or a stage axis ("X 50").
        for (int m = 1; m <= sim.motorCount(); ++m) {
            const SimDescription::Motor& mo = sim.description().motors[size_t(m)];
            if (!t.startsWith(mo.label, Qt::CaseInsensitive)) continue;
            const QString r = t.mid(mo.label.size());
            if (!mo.spectrometer) {
                if (r.startsWith(QLatin1Char(' ')) && num(r, v)) {
                    sim.moveMotor(m, v);
                    return {};
                }
                continue;
            }
            const int s = sim.description().spectrometerOfMotor(m);
            auto after = [&](const char* k) { return r.startsWith(QLatin1String(k), Qt::CaseInsensitive); };
            const QString value = r.section(QLatin1Char(' '), 1).trimmed();
            if (after("SP ") && num(value, v)) {
                sim.moveMotor(m, v);
                return {};
            }
            if (r.compare(QLatin1String("INQ SP"), Qt::CaseInsensitive) == 0)
                return QString::number(sim.motorPosition(m), 'f', 4);
            if (after("SPRPOS ") && num(value, v)) {
                sim.setMotorPosition(m, v);
                return {};
            }
            if (r.compare(QLatin1String("PREXEC"), Qt::CaseInsensitive) == 0) {
                sim.startCount(s, preset_[s]);
                return {};
            }
            if (r.compare(QLatin1String("INQ PRTIME"), Qt::CaseInsensitive) == 0)
                return (QStringLiteral("PRTIME ") + mo.label).leftJustified(10, QLatin1Char(' '), true) +
                       QLatin1Char('=') + QString::number(sim.countPreset(s), 'f', 2);
            if (r.compare(QLatin1String("INQ PRCNT"), Qt::CaseInsensitive) == 0) {
                const double counts = std::min(99999999.0, std::floor(sim.counts(s)));
                return (QStringLiteral("PRCNT ") + mo.label).leftJustified(10, QLatin1Char(' '), true) +
                       QLatin1Char('=') + QString::number(qint64(counts)).rightJustified(8);
            }
            if (after("BASELI") && num(r.mid(6), v)) {
                sim.pha(s).baseline = v;
                return {};
            }
            if (r.compare(QLatin1String("PEAK"), Qt::CaseInsensitive) == 0) {
                sim.startPeakSearch(s);
                return {};
            }
        }
        return unknown(t);
    }

    QString unknown(const QString& t)
    {
        const QByteArray b = (QStringLiteral("SESAME: command not understood: ") + t + QLatin1Char('\n')).toLocal8Bit();
        fwrite(b.constData(), 1, size_t(b.size()), stderr);
        return {};
    }

    // The scaler of tunable spectrometer n; 0 when there is none.
    int spectrometerNumber(int n) const
    {
        const SimDescription& d = sim.description();
        return n >= 1 && n <= d.tunableSpecs ? d.fixedSpecs + n : 0;
    }

    QString setPha(double SimPha::*field, double v)
    {
        if (const int s = spectrometerNumber(spectrometer_)) sim.pha(s).*field = v;
        return {};
    }

    int status(int n)
    {
        const SimDescription& d = sim.description();
        if (const int s = n < kStageStatusBase + 1 ? spectrometerNumber(n) : 0) {
            if (const int e = sim.spectrometerError(s)) return e;
            if (sim.peakSearching(s)) return 4;
            if (sim.crystalChanging(s)) return 3;
            if (sim.counting(s)) return 2;
            return sim.motorMoving(d.motorOfSpectrometer(s)) ? 1 : 0;
        }
        const int m = d.tunableSpecs + n - kStageStatusBase;
        if (n <= kStageStatusBase || m > sim.motorCount()) return -9;
        if (const int e = sim.motorError(m)) return e;
        return sim.motorMoving(m) ? 1 : 0;
    }

    int spectrometer_ = 1;  // DEFSP
    int stage_ = 0;         // DEFST (motor number)
    std::array<double, MAXSPEC + 1> preset_{};  // PRTIME per scaler
};

const SimFrontEndRegistration kSesame({
    3,
    QStringLiteral("SESAME"),
    SimLink::Serial,
    [](SimInstrument& sim) { return std::make_unique<SesameFrontEnd>(sim); },
    [](SimProgramSettings& s, const QString& endpoint) {
        s.set(QStringLiteral("Hardware"), QStringLiteral("InterfaceType"), QStringLiteral("3"));
        s.set(QStringLiteral("Serial"), QStringLiteral("SerialDevice"), endpoint);
    },
    5,      // STATUS numbers 1 to 5 are the spectrometers, 6 and up the stage axes
    3,      // no W (rotation) motor
    false,  // no fixed spectrometers
});

}  // namespace

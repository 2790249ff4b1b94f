// The JEOL 8900 control workstation reached over rlogin (interface type 7):
// a TCP listener that speaks the rlogin protocol and behaves like a shell.
//
// Login: the client's handshake ("\0" local user "\0" remote user "\0"
// terminal "\0") is acknowledged with a zero byte, followed by the urgent byte
// 0x80 that asks for the window size (answered with the 12-byte window-size
// message) and "Password: ". The password (SimLoginOptions, --password) is
// not echoed; a wrong one gives "Login incorrect" and "login: ". Then a
// banner (whose words "denied" and "incorrect" refuse nothing) and the
// shell's prompt "eos]%> " ended by CR LF (set up so that the
// prompt stands inside a complete line).
//
// Every line typed is echoed. Structured commands, "xm_command NAME OPTION
// [UNIT] [DATA...]" (the unit only for the spc_ commands), answer after the
// prompt on the same line ("eos]%> spc_posit READ 2 2 45.8"): NAME, SET or
// READ, the number of data items and the items; an error gives its negative
// code and the unit ("spc_posit SET -2 2"). The count ("spc_xrcnt") answers
// on a line of its own when the count ends. Codes: -1 a stage position or
// crystal number out of range, -2 a spectrometer position out of range, -6
// no such spectrometer.
//
// Plain commands print their output before the prompt: "eos_cmd KEY" prints
// "KEY VALUE" (ACC the kilovolts, PCD ON/OFF the Faraday cup, PD the beam
// size, the other keys of the column condition files as text), "eos_cmd KEY
// VALUE" sets it, "auto_mda -v AMPERES" sets the beam current ("AUTO PROBE
// CURRENT"), "caf_focus" focuses ("STAGE FOCUS"), "pksk -c K ..." runs the
// peak search on spectrometer K (progress lines, then "PKSK XMGET" with the
// peak's position); a line beginning with "#" is a comment (only the prompt
// follows); anything else is "Command not found".
//
// Faults name the requests "connect" (the handshake), "login" (the password),
// "window" (the window size), the structured command's name ("spc_posit")
// and a shell command's first word ("eos_cmd", "#"); "notfound" answers as a
// shell without the command: "-bash: WORD: command not found" and the prompt.
#include "sim/SimFrontEnd.h"
#include "sim/SimInstrument.h"

#include <QMap>
#include <QStringList>
#include <cmath>
#include <map>

namespace {

const QString kPrompt = QStringLiteral("eos]%> ");

// What the workstation keeps apart from the instrument, shared by the six logins.
struct Workstation {
    QMap<QString, QString> keys;  // eos_cmd values other than acc, pcd and pd
    std::map<int, int> phaMode;   // per spectrometer: 0 integral, 1 differential
};

Workstation& workstation(const SimInstrument& sim)
{
    static std::map<const SimInstrument*, Workstation> all;
    auto it = all.find(&sim);
    if (it == all.end()) {
        Workstation w;
        const QStringList keys{QStringLiteral("LAMP"), QStringLiteral("OPTV"), QStringLiteral("OM"),
                               QStringLiteral("OML"),  QStringLiteral("SB"),   QStringLiteral("SC"),
                               QStringLiteral("COL"),  QStringLiteral("SD"),   QStringLiteral("EM"),
                               QStringLiteral("OLP"),  QStringLiteral("MG"),   QStringLiteral("IMS"),
                               QStringLiteral("IS"),   QStringLiteral("SHFT"), QStringLiteral("PB"),
                               QStringLiteral("ST"),   QStringLiteral("SM"),   QStringLiteral("SP"),
                               QStringLiteral("SW"),   QStringLiteral("SS"),   QStringLiteral("PS"),
                               QStringLiteral("SGSP"), QStringLiteral("CC"),   QStringLiteral("CF"),
                               QStringLiteral("OC"),   QStringLiteral("OF"),   QStringLiteral("GS"),
                               QStringLiteral("GT"),   QStringLiteral("GB"),   QStringLiteral("ACCS"),
                               QStringLiteral("FS")};
        for (const QString& k : keys) w.keys[k] = QStringLiteral("0");
        w.keys[QStringLiteral("MG")] = QStringLiteral("1000");
        w.keys[QStringLiteral("IMS")] = QStringLiteral("SEI");
        w.keys[QStringLiteral("OM")] = QStringLiteral("OFF");
        w.keys[QStringLiteral("PB")] = QStringLiteral("ON");
        w.keys[QStringLiteral("ACCS")] = QStringLiteral("ON");
        w.keys[QStringLiteral("FS")] = QStringLiteral("50");
        it = all.emplace(&sim, w).first;
    }
    return it->second;
}

QString num(double v, int decimals) { return QString::number(v, 'f', decimals); }

class JeolRloginFrontEnd : public SimFrontEnd {
public:
    using SimFrontEnd::SimFrontEnd;

    qsizetype requestLength(const QByteArray& b) const override
    {
        if (b.isEmpty()) return 0;
        if (stage_ == Stage::Handshake) {
            int nuls = 0;
            for (qsizetype i = 0; i < b.size(); ++i)
                if (b[i] == '\0' && ++nuls == 4) return i + 1;
            return 0;
        }
        if (b.startsWith("\xff\xffss")) return b.size() >= 12 ? 12 : 0;
        for (qsizetype i = 0; i < b.size(); ++i) {
            if (b[i] == '\n') return i + 1;
            if (b[i] == '\r') {
                if (i + 1 == b.size()) return 0;  // its line feed may follow
                return b[i + 1] == '\n' ? i + 2 : i + 1;
            }
        }
        return 0;
    }

    QByteArray garbage(std::mt19937_64& random) const override
    {
        // Noise lines, or a reply that begins like one and cannot be read.
        static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789#$%&*/:;<=>?@[]^_{|}~";
        std::uniform_int_distribution<int> kind(0, 2), length(1, 60), pick(0, int(sizeof kChars) - 2);
        QByteArray b;
        switch (kind(random)) {
        case 0: b = "spc_posit READ 2 x7 ?"; break;
        case 1: b = "stg_posit READ -x"; break;
        default:
            for (int i = length(random); i > 0; --i) b += kChars[pick(random)];
        }
        return b + "\r\n";
    }

    QString describe(const QByteArray& bytes) const override
    {
        // The password never reaches the transcript.
        if (stage_ == Stage::Password && !bytes.startsWith("\xff\xff")) return QStringLiteral("********");
        return SimFrontEnd::describe(bytes);
    }

    QString requestName(const QByteArray& request) const override
    {
        if (stage_ == Stage::Handshake) return QStringLiteral("connect");
        if (request.startsWith("\xff\xffss")) return QStringLiteral("window");
        if (stage_ != Stage::Shell) return QStringLiteral("login");
        const QStringList t = tokens(QString::fromLatin1(request).trimmed());
        if (t.isEmpty()) return QStringLiteral("enter");
        if (t[0].startsWith(QLatin1Char('#'))) return QStringLiteral("#");
        if (t[0].compare(QLatin1String("xm_command"), Qt::CaseInsensitive) == 0 && t.size() > 1) return t[1].toLower();
        return t[0].toLower();
    }

    QByteArray notFound(const QByteArray& request) override
    {
        if (stage_ != Stage::Shell) return {};
        QString line = QString::fromLatin1(request);
        line.remove(QLatin1Char('\r'));
        line.remove(QLatin1Char('\n'));
        const QStringList t = tokens(line);
        if (t.isEmpty()) return {};
        return (line + QStringLiteral("\r\n-bash: ") + t[0] + QStringLiteral(": command not found\r\n") + kPrompt +
                QStringLiteral("\r\n"))
            .toLatin1();
    }

    int takeUrgent() override
    {
        const int u = urgent_;
        urgent_ = -1;
        return u;
    }

    QByteArray handle(const QByteArray& request) override
    {
        if (stage_ == Stage::Handshake) return handshake(request);
        if (request.startsWith("\xff\xffss")) return {};  // the window size: nothing to say
        QString line = QString::fromLatin1(request);
        line.remove(QLatin1Char('\r'));
        line.remove(QLatin1Char('\n'));
        switch (stage_) {
        case Stage::Password: return password(line);
        case Stage::LoginName:
            user_ = line.trimmed();
            stage_ = Stage::Password;
            return "\r\nPassword: ";
        default: break;
        }
        return (line + QStringLiteral("\r\n") + shell(line.trimmed())).toLatin1();
    }

    QByteArray poll() override
    {
        QByteArray out;
        for (auto it = counting_.begin(); it != counting_.end();) {
            const int unit = it->first, s = it->second;
            if (sim.counting(s)) {
                ++it;
                continue;
            }
            out += QStringLiteral("spc_xrcnt READ 3 %1 %2 %3\r\n")
                       .arg(unit)
                       .arg(num(sim.countPreset(s), 3), num(std::round(sim.counts(s)), 0))
                       .toLatin1();
            it = counting_.erase(it);
        }
        if (searching_ > 0 && !sim.peakSearching(searching_)) {
            const int k = searching_;
            searching_ = 0;
            const int m = sim.description().motorOfSpectrometer(k);  // the spectrometer's motor
            out += sim.spectrometerError(k) != 0
                       ? QByteArray("pksk: ERROR no peak found\r\n")
                       : QStringLiteral("PKSK XMGET %1\r\n").arg(num(sim.motorPosition(m), 4)).toLatin1();
            out += kPrompt.toLatin1() + "\r\n";
        }
        return out;
    }

private:
    enum class Stage { Handshake, Password, LoginName, Shell };

    QByteArray handshake(const QByteArray& request)
    {
        const QList<QByteArray> parts = request.split('\0');  // "", local, remote, terminal, ""
        user_ = parts.size() > 2 ? QString::fromLatin1(parts[2]) : QString();
        stage_ = Stage::Password;
        urgent_ = 0x80;  // asks for the window size
        return QByteArray(1, '\0') + "Password: ";
    }

    QByteArray password(const QString& typed)
    {
        const SimLogin& login = SimLoginOptions();
        if (typed != login.password || user_ != login.user) {
            stage_ = Stage::LoginName;
            return "\r\nLogin incorrect\r\nlogin: ";
        }
        stage_ = Stage::Shell;
        // The banner says "denied" and "incorrect" too: only the login's own answer decides.
        return ("\r\nLast login: on the simulated JEOL 8900 workstation\r\n"
                "Logins outside group jeol are denied; report incorrect column readings to the lab\r\n" +
                kPrompt + "\r\n")
            .toLatin1();
    }

    static QStringList tokens(const QString& line) { return line.split(QLatin1Char(' '), Qt::SkipEmptyParts); }

    QString shell(const QString& line)
    {
        const QString done = kPrompt + QStringLiteral("\r\n");
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) return done;
        const QStringList t = tokens(line);
        const QString cmd = t[0].toLower();
        if (cmd == QLatin1String("xm_command")) return structured(t);
        if (cmd == QLatin1String("eos_cmd")) return eos(t) + done;
        if (cmd == QLatin1String("auto_mda")) {
            bool ok = false;
            const double amps = t.size() > 2 && t[1] == QLatin1String("-v") ? t[2].toDouble(&ok) : 0.0;
            if (!ok || amps <= 0.0) return QStringLiteral("auto_mda: ERROR usage auto_mda -v AMPERES\r\n") + done;
            sim.setColumn(sim.kilovolts(), amps * 1e9, sim.beamSize());
            return QStringLiteral("AUTO PROBE CURRENT %1 nA\r\n").arg(num(amps * 1e9, 2)) + done;
        }
        if (cmd == QLatin1String("caf_focus")) return QStringLiteral("STAGE FOCUS done\r\n") + done;
        if (cmd == QLatin1String("pksk")) return pksk(t, done);
        return t[0] + QStringLiteral(": Command not found.\r\n") + done;
    }

    QString eos(const QStringList& t)
    {
        if (t.size() < 2) return QStringLiteral("eos_cmd: ERROR no key\r\n");
        const QString key = t[1].toUpper();
        const bool set = t.size() > 2;
        const QString value = t.mid(2).join(QLatin1Char(' '));
        bool ok = false;
        const double v = value.toDouble(&ok);
        if (key == QLatin1String("ACC")) {
            if (!set) return QStringLiteral("ACC %1\r\n").arg(num(sim.kilovolts(), 1));
            if (!ok || v <= 0.0 || v > 40.0) return QStringLiteral("eos_cmd: ERROR bad accelerating voltage\r\n");
            sim.setColumn(v, sim.beamCurrent(), sim.beamSize());
            return {};
        }
        if (key == QLatin1String("PCD")) {
            if (!set) return QStringLiteral("PCD %1\r\n").arg(sim.faradayIn() ? QStringLiteral("ON") : QStringLiteral("OFF"));
            sim.setFaradayIn(value.compare(QLatin1String("on"), Qt::CaseInsensitive) == 0);
            return {};
        }
        if (key == QLatin1String("PD")) {
            if (!set) return QStringLiteral("PD %1\r\n").arg(num(sim.beamSize(), 1));
            if (!ok || v < 0.0) return QStringLiteral("eos_cmd: ERROR bad probe diameter\r\n");
            sim.setColumn(sim.kilovolts(), sim.beamCurrent(), v);
            return {};
        }
        Workstation& w = workstation(sim);
        if (!w.keys.contains(key)) return QStringLiteral("eos_cmd: ERROR unknown key ") + key + QStringLiteral("\r\n");
        if (!set) return key + QLatin1Char(' ') + w.keys[key] + QStringLiteral("\r\n");
        w.keys[key] = value;
        return {};
    }

    QString pksk(const QStringList& t, const QString& done)
    {
        const int c = t.indexOf(QStringLiteral("-c"));
        const int k = c >= 0 && c + 1 < t.size() ? t[c + 1].toInt() : 0;
        if (k < 1 || k > sim.description().tunableSpecs)
            return QStringLiteral("pksk: ERROR no spectrometer\r\n") + done;
        const int s = sim.description().spectrometerOfMotor(k);
        sim.startPeakSearch(s);
        searching_ = s;
        return QStringLiteral("pksk: searching the peak on spectrometer %1\r\n").arg(k);
    }

    // One structured command: the echo is already written; the prompt and, when
    // it is ready, the reply follow.
    QString structured(const QStringList& t)
    {
        if (t.size() < 3) return kPrompt + QStringLiteral("xm_command: ERROR usage\r\n");
        const QString name = t[1].toLower();
        const int option = t[2].toInt();
        const bool spc = name.startsWith(QLatin1String("spc_"));
        int unit = 0;
        qsizetype first = 3;
        if (spc) {
            unit = t.size() > 3 ? t[3].toInt() : 0;
            first = 4;
        }
        const QStringList data = t.mid(first);
        const QString word = option == 1 ? QStringLiteral("SET") : QStringLiteral("READ");
        const QString reply = answer(name, option, word, unit, data);
        return kPrompt + reply + QStringLiteral("\r\n");
    }

    QString error(const QString& name, const QString& word, int code, int unit)
    {
        return QStringLiteral("%1 %2 %3 %4").arg(name, word).arg(code).arg(unit);
    }
    static QString items(const QString& name, const QString& word, const QStringList& d)
    {
        return QStringLiteral("%1 %2 %3").arg(name, word).arg(d.size()) +
               (d.isEmpty() ? QString() : QLatin1Char(' ') + d.join(QLatin1Char(' ')));
    }

    QString answer(const QString& name, int option, const QString& word, int unit, const QStringList& data)
    {
        const SimDescription& d = sim.description();
        auto value = [&](int i) { return data.value(i).toDouble(); };
        const bool spc = name.startsWith(QLatin1String("spc_"));
        if (spc && (unit < 1 || unit > d.tunableSpecs)) return error(name, word, -6, unit);
        const int s = spc ? d.spectrometerOfMotor(unit) : 0;
        const QString u = QString::number(unit);
        if (name == QLatin1String("spc_posit")) {
            if (option == 1) {
                const double p = value(0);
                const SimDescription::Motor& m = d.motors[size_t(unit)];
                if (data.isEmpty() || p < m.low || p > m.high) return error(name, word, -2, unit);
                sim.moveMotor(unit, p);
                return items(name, word, {u});
            }
            return items(name, word, {u, num(sim.motorPosition(unit), 4)});
        }
        if (name == QLatin1String("spc_cryst")) {
            const QStringList& crystals = d.spectrometers[size_t(s)].crystals;
            if (option == 1) {
                const int p = int(value(0));
                if (p < 1 || p > crystals.size() || !sim.changeCrystal(s, crystals[p - 1])) return error(name, word, -1, unit);
                return items(name, word, {u});
            }
            int p = 0;
            for (int i = 0; i < crystals.size(); ++i)
                if (crystals[i].compare(sim.crystal(s), Qt::CaseInsensitive) == 0) p = i + 1;
            return items(name, word, {u, QString::number(p)});
        }
        if (name == QLatin1String("spc_cryname")) {
            const QStringList& crystals = d.spectrometers[size_t(s)].crystals;
            const int p = int(value(0));
            if (p < 1 || p > crystals.size()) return error(name, word, -1, unit);
            return items(name, word, {u, QString::number(p), crystals[p - 1].toUpper()});
        }
        if (name == QLatin1String("spc_pha")) {
            SimPha& pha = sim.pha(s);
            int& mode = workstation(sim).phaMode[s];
            if (option == 1) {
                if (data.size() < 5) return error(name, word, -3, unit);
                pha.baseline = value(0) / 10.0;
                mode = int(value(2)) != 0 ? 1 : 0;
                pha.window = mode ? value(1) / 10.0 : pha.maxVolts - pha.baseline;
                pha.gain = value(3);
                pha.bias = value(4);
                windowSet_[s] = value(1) / 10.0;
                return items(name, word, {u});
            }
            const double window = windowSet_.count(s) ? windowSet_[s] : pha.window;
            return items(name, word, {u, num(pha.baseline * 10.0, 0), num(window * 10.0, 0), QString::number(mode),
                                      num(pha.gain, 0), num(pha.bias, 0)});
        }
        if (name == QLatin1String("spc_xrcnt")) {
            if (data.isEmpty() || value(0) <= 0.0) return error(name, word, -3, unit);
            sim.startCount(s, value(0));
            counting_[unit] = s;
            return QString();  // the result comes when the count ends
        }
        if (name == QLatin1String("stg_posit") || name == QLatin1String("stg_displ")) {
            const int first = d.tunableSpecs + 1;
            if (option == 2) {
                QStringList xyz;
                for (int a = 0; a < 3; ++a) xyz << num(a < d.stageMotors ? sim.motorPosition(first + a) : 0.0, 4);
                return items(name, word, xyz);
            }
            if (data.size() < 3) return error(name, word, -1, 0);
            // A relative move leaves an axis with no displacement alone (it may
            // still be on its way to an earlier target).
            const bool relative = name == QLatin1String("stg_displ");
            double to[3];
            bool moves[3];
            for (int a = 0; a < 3; ++a) {
                to[a] = value(a);
                moves[a] = a < d.stageMotors && !(relative && to[a] == 0.0);
                if (relative && moves[a]) to[a] += sim.motorPosition(first + a);
                if (moves[a]) {
                    const SimDescription::Motor& m = d.motors[size_t(first + a)];
                    if (to[a] < m.low || to[a] > m.high) return error(name, word, -1, 0);
                }
            }
            for (int a = 0; a < 3; ++a)
                if (moves[a]) sim.moveMotor(first + a, to[a]);
            return items(name, word, {});
        }
        if (name == QLatin1String("stg_bmcur")) {
            const double nA = sim.faradayIn() ? sim.faradayReading() : sim.absorbedReading();
            return items(name, word, {QStringLiteral("0"), QString::number(nA * 1e-9, 'E', 6)});
        }
        if (name == QLatin1String("eos_pcd")) {
            sim.setFaradayIn(value(0) != 0.0);
            return items(name, word, {});
        }
        return QStringLiteral("xm_command: ERROR unknown command ") + name;
    }

    Stage stage_ = Stage::Handshake;
    QString user_;
    int urgent_ = -1;
    std::map<int, int> counting_;  // unit → spectrometer counting
    std::map<int, double> windowSet_;
    int searching_ = 0;
};

const SimFrontEndRegistration kJeolRlogin({
    7,
    QStringLiteral("JEOL 8900 workstation (rlogin)"),
    SimLink::Tcp,
    [](SimInstrument& sim) { return std::make_unique<JeolRloginFrontEnd>(sim); },
    [](SimProgramSettings& s, const QString& endpoint) {
        const SimLogin& login = SimLoginOptions();
        s.set(QStringLiteral("Hardware"), QStringLiteral("InterfaceType"), QStringLiteral("7"));
        s.set(QStringLiteral("Hardware"), QStringLiteral("Rlogin_IPAddress"), endpoint);
        s.set(QStringLiteral("Hardware"), QStringLiteral("Rlogin_Login"), login.user);
        s.set(QStringLiteral("Hardware"), QStringLiteral("Rlogin_Password"), login.inSettings ? login.password : QString());
    },
    5,      // connections 1 to 5 carry the spectrometers
    3,      // X, Y, Z; no W (rotation) motor
    false,  // no fixed spectrometers
});

}  // namespace

// The TRACOR TN-5600 automation controller (interface type 4): binary frames
// on a serial line (backends/tracor/TracorFrame.h): 170, the byte count, the
// command number and its parameters.
//
// Commands with an immediate answer: 1 echo (answer: 1, status, the byte
// sent, the version 5 60), 2 remote (1) or local (0) mode (answer: 2), 5
// variable read (5, status, the value), 6 variable write (6, status), 7 the
// Faraday cup, 1 in and 2 out (7, status), 9 stop everything (9). Commands 3
// and 4 are not implemented (status 255).
//
// Axis commands (16 + stage axis - 1, 23 + spectrometer) have no immediate
// answer: the axis reports (command number, status ...) when it has finished,
// with whatever answer goes out next. Moves (stage subtype 1, spectrometer
// subtype 7: backlash byte, target, 7) report (cmd, status); a count (subtype
// 1: preset seconds) reports (cmd, status, counts, seconds); a crystal change
// (subtype 2: crystal code) reports (cmd, status), 132 at once for a crystal
// that is not mounted; the peak search (subtype 3: half-width, seconds per
// point, least counts) reports (cmd, status, peak position, points), status
// 255 when it finds no peak. A move that runs into a limit switch reports 254
// (lower) or 252 (upper). In local mode every axis command reports 255 at once
// and variable writes answer 255. A new command on an axis drops the report of
// its last one if it has not gone out yet.
//
// Variables: type 0 index 1 absorbed, 2 Faraday current (nA); type 255 index
// 3 the accelerating voltage (kV), 10 remote mode, 14 stop (any write); an
// axis (its command number): 1 position, 2 state (0 running, else the status
// of the last operation), 3 crystal code, 4 and 5 counts and seconds of the
// last count, 6 dead time (s), 7 to 10 baseline, window, gain, bias, 11 window
// mode (1 differential, 0 integral: the window opened to the analyser's
// maximum), 12 points of the last peak search, 100 + i and 200 + i the
// position and counts of point i. Anything else: status 255.
#include "sim/SimFrontEnd.h"
#include "sim/SimInstrument.h"

#include "backends/tracor/TracorFrame.h"

#include <QStringList>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>

using namespace tracor;

namespace {

class TracorFrontEnd : public SimFrontEnd {
public:
    // The controller has no auto-blank: the beam reaches the sample whenever
    // the Faraday cup is out.
    explicit TracorFrontEnd(SimInstrument& instrument) : SimFrontEnd(instrument) { sim.setAutoBlank(false); }

    qsizetype requestLength(const QByteArray& buffer) const override
    {
        if (buffer.isEmpty()) return 0;
        if (byte(buffer, 0) != kStart) return 1;  // noise: dropped byte by byte
        if (buffer.size() < 2) return 0;
        const int n = byte(buffer, 1);
        if (n < 1 || n > kMaxCount) return 2;
        return buffer.size() >= n + 2 ? n + 2 : 0;
    }

    QString describe(const QByteArray& bytes) const override { return TRACORConvertASCII(bytes); }

    // Faults name a frame by its command number ("5" a variable read).
    QString requestName(const QByteArray& request) const override
    {
        return request.size() >= 3 && byte(request, 0) == kStart ? QString::number(byte(request, 2)) : QString();
    }
    // A frame of a command the program never sends (8): valid, and an answer to nothing.
    QByteArray floodUnit(quint64) const override { return TRACORFrame(bytes({8, 0})); }
    // The fault "busy": an axis' state variable reads 0 (still running), and
    // no report goes out with it.
    QByteArray busyReply(const QByteArray& request) override
    {
        if (request.size() == 5 && byte(request, 2) == CmdVariableRead && byte(request, 3) >= CmdFirstStage &&
            byte(request, 4) == VarState)
            return TRACORFrame(bytes({CmdVariableRead, 1}) + real(0.0));
        return {};
    }

    // A new line: the program knows nothing of what ran before.
    void reset() override { axes_.clear(); }

    QByteArray handle(const QByteArray& request) override
    {
        collectReports();
        QByteArray reply;
        if (request.size() >= 3 && byte(request, 0) == kStart) reply = carryOut(request.mid(2));
        else complain(QStringLiteral("noise on the line: ") + describe(request));
        // The axis reports that are due go out first.
        QByteArray out;
        for (auto& [command, axis] : axes_)
            if (!axis.report.isEmpty()) {
                out += TRACORFrame(axis.report);
                axis.report.clear();
            }
        if (!reply.isEmpty()) out += TRACORFrame(reply);
        return out;
    }

private:
    enum class Op { None, Move, Count, Crystal, Peak };
    struct Axis {
        Op op = Op::None;
        bool downwards = false;  // of the last move
        int state = 1;           // variable 2
        QByteArray report;       // waiting to go out
        double lastCounts = 0.0, lastTime = 0.0;
        int windowMode = 1;
        double window = -1.0;    // as the program set it (-1: not yet)
        std::vector<double> peakPositions, peakCounts;
    };

    static int byte(const QByteArray& b, qsizetype i) { return static_cast<unsigned char>(b.at(i)); }
    static QByteArray bytes(std::initializer_list<int> v)
    {
        QByteArray b;
        for (int x : v) b += char(x & 0xFF);
        return b;
    }
    static QByteArray real(double v)
    {
        QByteArray b;
        QString error;
        if (!TRACORConvertReal(float(v), b, error)) TRACORConvertReal(0.0f, b, error);
        return b;
    }
    static bool real(const QByteArray& field, double& v)
    {
        float f = 0.0f;
        QString error;
        if (!TRACORConvertReal(field, f, error)) return false;
        v = f;
        return true;
    }
    void complain(const QString& text) const
    {
        const QByteArray b = (QStringLiteral("TRACOR: ") + text + QLatin1Char('\n')).toLocal8Bit();
        fwrite(b.constData(), 1, size_t(b.size()), stderr);
    }

    // The motor and the scaler (0 for a stage axis) of an axis command number; motor 0: none.
    bool axisOf(int command, int& motor, int& scaler) const
    {
        const SimDescription& d = sim.description();
        motor = scaler = 0;
        if (command >= CmdFirstSpectrometer && command <= CmdLastAxis) {
            const int k = command - CmdFirstSpectrometer + 1;
            if (k > d.tunableSpecs) return false;
            scaler = d.fixedSpecs + k;
            motor = d.motorOfSpectrometer(scaler);
        } else if (command >= CmdFirstStage && command < CmdFirstSpectrometer) {
            motor = d.tunableSpecs + command - CmdFirstStage + 1;
            if (motor > d.tunableSpecs + d.stageMotors) motor = 0;
        }
        return motor > 0;
    }

    // Operations that have ended leave their reports.
    void collectReports()
    {
        for (auto& [command, a] : axes_) {
            if (a.op == Op::None) continue;
            int m = 0, s = 0;
            axisOf(command, m, s);
            QByteArray report;
            switch (a.op) {
            case Op::Move:
                if (sim.motorMoving(m)) continue;
                report = bytes({command, sim.motorError(m) ? (a.downwards ? 254 : 252) : 1});
                break;
            case Op::Count:
                if (sim.counting(s)) continue;
                a.lastCounts = std::floor(sim.counts(s));
                a.lastTime = sim.countElapsed(s);
                report = bytes({command, 1}) + real(a.lastCounts) + real(a.lastTime);
                break;
            case Op::Crystal:
                if (sim.crystalChanging(s)) continue;
                report = bytes({command, 1});
                break;
            case Op::Peak: {
                if (sim.peakSearching(s) || sim.motorMoving(m)) continue;
                sim.peakSearchPoints(s, a.peakPositions, a.peakCounts);
                const bool found = sim.spectrometerError(s) == SimInstrument::NoError;
                report = bytes({command, found ? 1 : 255}) + real(sim.motorPosition(m)) +
                         bytes({int(a.peakPositions.size())});
                break;
            }
            case Op::None: break;
            }
            a.op = Op::None;
            a.state = byte(report, 1);
            a.report = report;
        }
    }

    QByteArray carryOut(const QByteArray& p)
    {
        const int command = byte(p, 0);
        switch (command) {
        case CmdEcho:
            return p.size() == 2 ? bytes({CmdEcho, 1, byte(p, 1), 5, 60}) : bytes({CmdEcho, 128, 0, 0, 0});
        case CmdRemote:
            if (p.size() == 2) remote_ = byte(p, 1) == 1;
            return bytes({CmdRemote});
        case CmdVariableRead: {
            double v = 0.0;
            const bool ok = p.size() == 3 && read(byte(p, 1), byte(p, 2), v);
            return bytes({CmdVariableRead, ok ? 1 : 255}) + real(ok ? v : 0.0);
        }
        case CmdVariableWrite: {
            double v = 0.0;
            const bool ok = remote_ && p.size() == 7 && real(p.mid(3, 4), v) && write(byte(p, 1), byte(p, 2), v);
            return bytes({CmdVariableWrite, ok ? 1 : 255});
        }
        case CmdFaraday:
            if (p.size() != 2 || (byte(p, 1) != 1 && byte(p, 1) != 2)) return bytes({CmdFaraday, 128});
            sim.setFaradayIn(byte(p, 1) == 1);
            return bytes({CmdFaraday, 1});
        case CmdStopAll:
            stopAll();
            return bytes({CmdStopAll});
        default: break;
        }
        int m = 0, s = 0;
        if (!axisOf(command, m, s)) {
            complain(QStringLiteral("command not implemented: ") + describe(p));
            return bytes({command, 255});
        }
        Axis& a = axis(command, s);
        a.report.clear();  // superseded
        a.op = Op::None;
        auto refuse = [&](int status) {
            a.state = status;
            a.report = bytes({command, status});
            return QByteArray();
        };
        if (!remote_) return refuse(255);
        const int subtype = p.size() > 1 ? byte(p, 1) : 0;
        double v = 0.0;
        const bool move = s == 0 ? subtype == SubStageMove : subtype == SubSpectrometerMove;
        if (move && p.size() == 8 && real(p.mid(3, 4), v) && byte(p, 7) == kMoveTrailer) {
            a.downwards = v < sim.motorPosition(m);
            sim.moveMotor(m, v);
            a.op = Op::Move;
        } else if (s > 0 && subtype == SubCount && p.size() == 6 && real(p.mid(2, 4), v) && v > 0.0) {
            sim.startCount(s, v);
            a.op = Op::Count;
        } else if (s > 0 && subtype == SubCrystal && p.size() == 3) {
            if (!sim.changeCrystal(s, TRACORCrystalName(byte(p, 2)))) return refuse(132);
            a.op = Op::Crystal;
        } else if (s > 0 && subtype == SubPeakSearch && p.size() == 14) {
            sim.startPeakSearch(s);
            a.op = Op::Peak;
        } else {
            return refuse(128);
        }
        a.state = 0;
        return {};
    }

    Axis& axis(int command, int scaler)
    {
        Axis& a = axes_[command];
        if (a.window < 0.0) a.window = scaler > 0 ? sim.pha(scaler).window : 0.0;
        return a;
    }

    void stopAll()
    {
        sim.stopAll();
        collectReports();
    }

    bool read(int type, int index, double& v)
    {
        if (type == VarBeam) {
            if (index == VarAbsorbedCurrent) v = sim.absorbedReading();
            else if (index == VarFaradayCurrent) v = sim.faradayReading();
            else return false;
            return true;
        }
        if (type == VarController) {
            if (index == VarConditions) v = sim.kilovolts();
            else if (index == VarRemote) v = remote_ ? 1.0 : 0.0;
            else return false;
            return true;
        }
        int m = 0, s = 0;
        if (!axisOf(type, m, s)) return false;
        Axis& a = axis(type, s);
        if (index == VarPosition) v = sim.motorPosition(m);
        else if (index == VarState) v = a.state;
        else if (s == 0) return false;
        else if (index == VarCrystalCode) v = TRACORCrystalCode(sim.crystal(s));
        else if (index == VarLastCounts) v = a.lastCounts;
        else if (index == VarLastCountTime) v = a.lastTime;
        else if (index == VarDeadtime) v = sim.deadtimeCorrection(s);
        else if (index == VarBaseline) v = sim.pha(s).baseline;
        else if (index == VarWindow) v = a.windowMode ? sim.pha(s).window : a.window;
        else if (index == VarGain) v = sim.pha(s).gain;
        else if (index == VarBias) v = sim.pha(s).bias;
        else if (index == VarWindowMode) v = a.windowMode;
        else if (index == VarPeakPoints) v = double(a.peakPositions.size());
        else if (index > VarPeakPosition && index <= VarPeakPosition + int(a.peakPositions.size()))
            v = a.peakPositions[size_t(index - VarPeakPosition - 1)];
        else if (index > VarPeakCounts && index <= VarPeakCounts + int(a.peakCounts.size()))
            v = a.peakCounts[size_t(index - VarPeakCounts - 1)];
        else return false;
        return true;
    }

    bool write(int type, int index, double v)
    {
        if (type == VarController) {
            if (index == VarConditions) sim.setColumn(v, sim.beamCurrent(), sim.beamSize());
            else if (index == VarStop) stopAll();
            else return false;
            return true;
        }
        int m = 0, s = 0;
        if (!axisOf(type, m, s)) return false;
        if (index == VarPosition) {
            sim.setMotorPosition(m, v);
            return true;
        }
        if (s == 0) return false;
        Axis& a = axis(type, s);
        SimPha& pha = sim.pha(s);
        switch (index) {
        case VarDeadtime: sim.deadtimeCorrection(s) = v; break;
        case VarBaseline: pha.baseline = v; break;
        case VarWindow: a.window = v; break;
        case VarGain: pha.gain = v; break;
        case VarBias: pha.bias = v; break;
        case VarWindowMode: a.windowMode = v != 0.0 ? 1 : 0; break;
        default: return false;
        }
        // Integral mode opens the window from the baseline to the analyser's maximum.
        pha.window = a.windowMode ? a.window : pha.maxVolts - pha.baseline;
        return true;
    }

    bool remote_ = false;
    std::map<int, Axis> axes_;
};

const SimFrontEndRegistration kTracor({
    4,
    QStringLiteral("TRACOR"),
    SimLink::Serial,
    [](SimInstrument& sim) { return std::make_unique<TracorFrontEnd>(sim); },
    [](SimProgramSettings& s, const QString& endpoint) {
        s.set(QStringLiteral("Hardware"), QStringLiteral("InterfaceType"), QStringLiteral("4"));
        s.set(QStringLiteral("Serial"), QStringLiteral("SerialDevice"), endpoint);
        s.set(QStringLiteral("Serial"), QStringLiteral("HandShaking"), QStringLiteral("0"));  // the controller has none
    },
    8,      // command numbers 24 to 31 are the spectrometers
    3,      // no W (rotation) motor
    false,  // no fixed spectrometers
});

}  // namespace

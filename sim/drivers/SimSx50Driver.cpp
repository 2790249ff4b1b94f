// The simulated SX50 driver library. Spectrometer k is the instrument's
// spectrometer and motor k, stage axis a its motor NumberOfTunableSpecs + a;
// positions are in the instrument's steps, which are the motor units of the
// program's configuration (the back end refuses any other steps per unit than
// 1). PHA values are 16-bit: baseline and window in millivolts, gain as it
// is, bias in volts. The two text channels understand the command lines the
// back end sends; every command is answered by an acknowledgement line "OK",
// a PRIN command first by its value in quotes.
#include "backends/common/DriverLibrary.h"
#include "backends/sx50/Sx50Driver.h"
#include "config/CodeMISC.h"
#include "config/IniFile.h"
#include "shell/Context.h"
#include "sim/SimFrontEnd.h"
#include "sim/SimProgramDir.h"
#include "sim/drivers/SimInProcess.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <optional>

namespace {

// The only handle SX_Initialize hands out; handled() accepts it or 0 and rejects any other handle
// with error 3.
constexpr int32_t kHandle = 5050;
constexpr int kSetupSeconds = 3;       // a column set-up's duration
// Simulated seconds that SX_ReadAutoFocusStatus keeps reporting busy after SX_StartAutoFocus.
constexpr double kAutoFocusSeconds = 2.0;
constexpr double kMillivolts = 1000.0;  // PHA baseline and window units per volt

class SimSx50Driver : public Sx50Driver {
public:
    // The driver keeps the column's set values and each spectrometer's dead time and inter/diff
    // setting itself. Every other reading comes from the in-process instrument, so later calls see
    // motion, counting and PHA changes only through sim_.
    explicit SimSx50Driver(Context& c)
    {
        SimDriverFaults::fromEnvironment();
        SimOptions o;
        sim_ = SimInProcessInstrument(c, o);
        const SimDescription& d = sim_->description();
        tunable_ = d.tunableSpecs;
        kv_ = d.kilovolts;
        nA_ = d.beamCurrent;
        size_ = d.beamSize;
        // One slot more than the spectrometer count, so the 1-based spectrometer number k indexes
        // these vectors directly and slot 0 stays unused.
        size_t n = size_t(sim_->spectrometerCount()) + 1;
        interDiff_.assign(n, 0);
        // Dead time starts at 1 and inter/diff at 0 for every spectrometer. Only SX_SetPHA changes
        // them, and only SX_ReadPha reads them back.
        deadtime_.assign(n, 1);
        // One empty target per motor, indexed by motor number (stage axes included), until a Load
        // call fills it.
        pending_.assign(size_t(sim_->motorCount()) + 1, std::nullopt);
        preset_.assign(n, 0.0);
        // The analysers start on the program's default settings, in volts.
        for (int k = 1; k <= tunable_ && k <= c.model.numberOfScalers(); ++k) {
            // The scaler row is found through scalerOfMotor(k), not by k itself. The loop stops at
            // whichever is smaller, the tunable count or the scaler count.
            const ScalerRow& r = c.model.scalers[size_t(c.model.scalerOfMotor(k))];
            SimPha& pha = sim_->pha(k);
            pha.baseline = r.phaBaseline;
            pha.window = r.phaWindow;
            pha.gain = r.phaGain;
            pha.bias = r.phaBias;
        }
    }

    // Failure returns the fault's code if it has one, otherwise -1. On success config[1] decides
    // between handle 0 and kHandle, and both pass handled() later.
    int32_t SX_Initialize(const int32_t* config, const char* sem, const char* wds) override
    {
        if (!begin("SX_Initialize", QStringLiteral("%1 %2 %3 %4").arg(config[1]).arg(config[9]).arg(QString::fromLatin1(sem), QString::fromLatin1(wds))))
            return fault_.hasCode ? fault_.code : -1;
        return config[1] == 0 ? 0 : kHandle;
    }
    // Besides logging, only the handle is checked; nothing is released.
    int32_t SX_Close(int32_t h) override { return handled("SX_Close", h, QString()) ? 1 : 0; }
    // begin() clears lastError_ at the start of every driver call, so this reports only the last
    // call. It calls begin() itself, so asking does not clear it.
    int32_t SX_GetError() override { return lastError_; }
    // Lock and Unlock take no handle, so only the fault check applies.
    int32_t SX_Lock(int32_t t) override { return begin("SX_Lock", QString::number(t)) ? 1 : 0; }
    int32_t SX_Unlock() override { return begin("SX_Unlock", QString()) ? 1 : 0; }

    // The unnamed argument is ignored. Each channel has its own reply queue, so SEM replies are
    // read only by SX_ReadSEM and WDS replies only by SX_ReadWDS.
    int32_t SX_WriteSEM(int32_t h, int32_t, const char* text) override { return write(h, "SX_WriteSEM", sem_, text); }
    int32_t SX_WriteWDS(int32_t h, int32_t, const char* text) override { return write(h, "SX_WriteWDS", wds_, text); }
    int32_t SX_ReadSEM(int32_t h, int32_t size, char* buffer) override { return read(h, "SX_ReadSEM", sem_, size, buffer); }
    int32_t SX_ReadWDS(int32_t h, int32_t size, char* buffer) override { return read(h, "SX_ReadWDS", wds_, size, buffer); }

    // Loading only stores the target; nothing moves until SX_StartSpectro. No handle is checked. A
    // second load before the start replaces the first.
    int32_t SX_LoadSpectroAbs(int32_t k, double steps) override
    {
        if (!begin("SX_LoadSpectroAbs", QStringLiteral("%1 %2").arg(k).arg(steps, 0, 'f', 0))) return 0;
        if (!spectrometer(k)) return 0;
        pending_[size_t(k)] = steps;
        return 1;
    }
    int32_t SX_LoadStageAbs(int32_t a, double steps) override
    {
        if (!begin("SX_LoadStageAbs", QStringLiteral("%1 %2").arg(a).arg(steps, 0, 'f', 0))) return 0;
        if (!stage(a)) return 0;
        // Axis a is motor tunable_ + a: with 5 tunable spectrometers, axis 2 is motor 7.
        pending_[size_t(tunable_ + a)] = steps;
        return 1;
    }
    int32_t SX_StartSpectro(int32_t h, int32_t k) override
    {
        // The && chain stops at the first failing check, which has already set its own error code.
        // start() runs last, so a bad handle or number leaves the loaded target in place.
        return handled("SX_StartSpectro", h, QString::number(k)) && spectrometer(k) && start(k) ? 1 : 0;
    }
    int32_t SX_StartSpectroExt(int32_t h, int32_t k, int32_t code) override
    {
        // The code must lie in 1..127 or the call fails with error 9; otherwise it does not change
        // the move.
        return handled("SX_StartSpectroExt", h, QStringLiteral("%1 %2").arg(k).arg(code)) && spectrometer(k) &&
                       range(code >= 1 && code <= 127) && start(k)
                   ? 1
                   : 0;
    }
    int32_t SX_StartStage(int32_t h, int32_t a) override
    {
        return handled("SX_StartStage", h, QString::number(a)) && stage(a) && start(tunable_ + a) ? 1 : 0;
    }
    int32_t SX_StopSpectro(int32_t h, int32_t k) override
    {
        if (!handled("SX_StopSpectro", h, QString::number(k)) || !spectrometer(k)) return 0;
        // Stopping is a move to the motor's present position, which ends any motion in progress.
        sim_->moveMotor(k, sim_->motorPosition(k));
        return 1;
    }
    int32_t SX_StopStage(int32_t h, int32_t a) override
    {
        if (!handled("SX_StopStage", h, QString::number(a)) || !stage(a)) return 0;
        sim_->moveMotor(tunable_ + a, sim_->motorPosition(tunable_ + a));
        return 1;
    }
    int32_t SX_ReadSpectroPos(int32_t h, int32_t k, double* steps) override
    {
        // A Garbage fault makes corrupt() return position × 1.5 + 12345 instead of the true
        // position.
        if (!handled("SX_ReadSpectroPos", h, QString::number(k)) || !spectrometer(k)) return 0;
        *steps = corrupt(position(k));
        return 1;
    }
    int32_t SX_ReadStagePos(int32_t h, int32_t a, double* steps) override
    {
        if (!handled("SX_ReadStagePos", h, QString::number(a)) || !stage(a)) return 0;
        *steps = corrupt(position(tunable_ + a));
        return 1;
    }
    // what selects the condition: 0 counting, 1 moving, 2 peak search, 3 crystal change. A Garbage
    // fault forces busy to 1 whatever the state.
    int32_t SX_ReadSpectroStatus(int32_t h, int32_t k, int32_t what, int16_t* busy) override
    {
        if (!handled("SX_ReadSpectroStatus", h, QStringLiteral("%1 %2").arg(k).arg(what)) || !spectrometer(k)) return 0;
        bool b = false;
        switch (what) {
        case 0: b = sim_->counting(k); break;
        case 1: b = sim_->motorMoving(k); break;
        case 2: b = sim_->peakSearching(k); break;
        case 3: b = sim_->crystalChanging(k); break;
        // Any other selector fails with error 9 and leaves *busy unwritten.
        default: return range(false);
        }
        *busy = b || garbage() ? 1 : 0;
        return 1;
    }
    int32_t SX_ReadStageStatus(int32_t h, int32_t a, int32_t what, int16_t* busy) override
    {
        if (!handled("SX_ReadStageStatus", h, QStringLiteral("%1 %2").arg(a).arg(what)) || !stage(a)) return 0;
        *busy = sim_->motorMoving(tunable_ + a) || garbage() ? 1 : 0;
        return 1;
    }

    // maxCount is logged but ignored; only a positive time is stored.
    int32_t SX_LoadCounter(int32_t h, int32_t k, float seconds, int32_t maxCount) override
    {
        if (!handled("SX_LoadCounter", h, QStringLiteral("%1 %2 %3").arg(k).arg(double(seconds)).arg(maxCount)) ||
            !spectrometer(k) || !range(seconds > 0.0f))
            return 0;
        // The preset stays until the next load, so every SX_StartTimer repeats it.
        preset_[size_t(k)] = seconds;
        return 1;
    }
    int32_t SX_StartTimer(int32_t h, int32_t k) override
    {
        if (!handled("SX_StartTimer", h, QString::number(k)) || !spectrometer(k)) return 0;
        // A preset still at 0.0 means no successful SX_LoadCounter yet, so the start fails with
        // error 10.
        if (preset_[size_t(k)] <= 0.0) return error(10);
        sim_->startCount(k, preset_[size_t(k)]);
        return 1;
    }
    int32_t SX_StopTimer(int32_t h, int32_t k) override
    {
        if (!handled("SX_StopTimer", h, QString::number(k)) || !spectrometer(k)) return 0;
        // The instrument stops its counters together.
        if (sim_->counting(k)) sim_->stopCounters();
        return 1;
    }
    int32_t SX_ReadTimer(int32_t h, int32_t k, float* seconds) override
    {
        if (!handled("SX_ReadTimer", h, QString::number(k)) || !spectrometer(k)) return 0;
        *seconds = float(corrupt(sim_->countElapsed(k)));
        return 1;
    }
    int32_t SX_ReadCounter(int32_t h, int32_t k, int32_t* counts) override
    {
        // The rounding adds 0.5 before truncating: 99.5 counts read as 100.
        if (!handled("SX_ReadCounter", h, QString::number(k)) || !spectrometer(k)) return 0;
        *counts = int32_t(corrupt(sim_->counts(k)) + 0.5);
        return 1;
    }

    int32_t SX_SetFaraday(int32_t h, int32_t mode) override
    {
        if (!handled("SX_SetFaraday", h, QString::number(mode))) return 0;
        // Any nonzero mode puts the cup in; 0 takes it out.
        sim_->setFaradayIn(mode != 0);
        return 1;
    }
    // With the cup in, the reading is the cup's reading; otherwise it is the beam current.
    int32_t SX_ReadCurrent(int32_t h, float* nanoamps) override
    {
        if (!handled("SX_ReadCurrent", h, QString())) return 0;
        *nanoamps = float(corrupt(sim_->faradayIn() ? sim_->faradayReading() : sim_->beamCurrent()));
        return 1;
    }

    // p selects: 0 bias, 1 gain, 2 dead time, 3 baseline, 4 window, 5 inter/diff. Baseline and
    // window arrive in millivolts and are stored in volts, so v = 250 gives 0.25. The crystal text
    // is only logged.
    int32_t SX_SetPHA(int32_t h, int32_t k, const char* crystal, int32_t p, int16_t v) override
    {
        if (!handled("SX_SetPHA", h, QStringLiteral("%1 %2 %3 %4").arg(k).arg(QString::fromLatin1(crystal)).arg(p).arg(v)) ||
            !spectrometer(k))
            return 0;
        SimPha& pha = sim_->pha(k);
        switch (p) {
        case 0: pha.bias = v; break;
        case 1: pha.gain = v; break;
        case 2: deadtime_[size_t(k)] = v; break;
        case 3: pha.baseline = v / kMillivolts; break;
        case 4: pha.window = v / kMillivolts; break;
        case 5: interDiff_[size_t(k)] = v; break;
        default: return range(false);
        }
        return 1;
    }
    int32_t SX_ReadPha(int32_t h, int32_t k, const char* crystal, int32_t p, int16_t* v) override
    {
        if (!handled("SX_ReadPha", h, QStringLiteral("%1 %2 %3").arg(k).arg(QString::fromLatin1(crystal)).arg(p)) ||
            !spectrometer(k))
            return 0;
        // Reading reverses SX_SetPHA: a 0.25 V baseline becomes lround(250.0) = 250. A selector
        // outside 0..5 fails with error 9.
        const SimPha& pha = sim_->pha(k);
        switch (p) {
        case 0: *v = int16_t(std::lround(pha.bias)); break;
        case 1: *v = int16_t(std::lround(pha.gain)); break;
        case 2: *v = int16_t(deadtime_[size_t(k)]); break;
        case 3: *v = int16_t(std::lround(pha.baseline * kMillivolts)); break;
        case 4: *v = int16_t(std::lround(pha.window * kMillivolts)); break;
        case 5: *v = int16_t(interDiff_[size_t(k)]); break;
        default: return range(false);
        }
        return 1;
    }
    // The code is matched against the first four characters of each crystal name, trimmed and
    // upper-cased. The code itself is only trimmed, so it matches only when it is already upper
    // case. The first match decides; a refused change or no match is error 9.
    int32_t SX_SetXtal(int32_t h, int32_t k, const char* code) override
    {
        const QString c = QString::fromLatin1(code);
        if (!handled("SX_SetXtal", h, QStringLiteral("%1 %2").arg(k).arg(c)) || !spectrometer(k)) return 0;
        for (const QString& name : sim_->description().spectrometers[size_t(k)].crystals)
            if (name.left(4).trimmed().toUpper() == c.trimmed()) return sim_->changeCrystal(k, name) ? 1 : range(false);
        return range(false);
    }

    // setColumn takes all three values, so each column setter stores its own value and resends the
    // full triple.
    int32_t SX_SetAccVol(int32_t h, float v) override
    {
        if (!handled("SX_SetAccVol", h, QString::number(double(v))) || !range(v > 0.0f)) return 0;
        kv_ = v;
        sim_->setColumn(kv_, nA_, size_);
        return 1;
    }
    int32_t SX_SetCurrent(int32_t h, float v) override
    {
        if (!handled("SX_SetCurrent", h, QString::number(double(v))) || !range(v > 0.0f)) return 0;
        nA_ = v;
        sim_->setColumn(kv_, nA_, size_);
        return 1;
    }
    int32_t SX_SetSize(int32_t h, float v) override
    {
        // Unlike voltage and current, a beam size of zero is accepted.
        if (!handled("SX_SetSize", h, QString::number(double(v))) || !range(v >= 0.0f)) return 0;
        size_ = v;
        sim_->setColumn(kv_, nA_, size_);
        return 1;
    }

    // Codes 0..4 pass; the code does not change the search.
    int32_t SX_StartPeak(int32_t h, int32_t k, int32_t code) override
    {
        if (!handled("SX_StartPeak", h, QStringLiteral("%1 %2").arg(k).arg(code)) || !spectrometer(k) ||
            !range(code >= 0 && code <= 4))
            return 0;
        sim_->startPeakSearch(k);
        return 1;
    }
    int32_t SX_StartAutoFocus(int32_t h) override
    {
        if (!handled("SX_StartAutoFocus", h, QString())) return 0;
        // The end time is on the instrument's simulated clock, which ReadAutoFocusStatus compares
        // against.
        focusEnd_ = sim_->now() + kAutoFocusSeconds;
        return 1;
    }
    int32_t SX_ReadAutoFocusStatus(int32_t h, int16_t* busy) override
    {
        if (!handled("SX_ReadAutoFocusStatus", h, QString())) return 0;
        *busy = sim_->now() < focusEnd_ || garbage() ? 1 : 0;
        return 1;
    }
    int32_t SX_ShutMachineDown(int32_t h) override { return handled("SX_ShutMachineDown", h, QString()) ? 1 : 0; }

private:
    using Channel = std::deque<QByteArray>;

    // Records the call and meets its fault; false (with error 13, or the
    // fault's code) when the call fails.
    bool begin(const char* function, const QString& args)
    {
        // Cleared first so a call that succeeds leaves error 0 for SX_GetError.
        lastError_ = 0;
        // One log entry per call, "name args". read() appends its reply to this same entry.
        SimDriverCalls() << (QString::fromLatin1(function) + (args.isEmpty() ? QString() : QLatin1Char(' ') + args));
        fault_ = SimDriverFaults::hit(function);
        // Only a Fail fault stops the call. Garbage and Silence let it go on; garbage(), corrupt()
        // and read() act on them later.
        if (fault_.kind != SimDriverFaults::Fail) return true;
        lastError_ = fault_.hasCode ? fault_.code : 13;
        return false;
    }
    // Every call that carries a handle goes through here: the fault check first, then the handle.
    bool handled(const char* function, int32_t h, const QString& args)
    {
        if (!begin(function, args)) return false;
        if (h != kHandle && h != 0) return error(3) != 0;
        return true;
    }
    // Looks only at the fault drawn for the current call by begin().
    bool garbage() const { return fault_.kind == SimDriverFaults::Garbage; }
    // A reading as a corrupted reply would give it.
    double corrupt(double v) const { return garbage() ? v * 1.5 + 12345.0 : v; }
    // Returns 0 so callers can write return error(n) and give the failure result in one step.
    int32_t error(int n)
    {
        lastError_ = n;
        return 0;
    }
    // Returns 1 when ok; otherwise 0 with error 9.
    int32_t range(bool ok) { return ok ? 1 : error(9); }
    // Numbers from 1 to tunable_ pass; any other number sets error 11 and yields false.
    bool spectrometer(int32_t k) { return k >= 1 && k <= tunable_ ? true : error(11) != 0; }
    bool stage(int32_t a)
    {
        // The axis must map to an existing motor: with 5 tunable spectrometers and 8 motors, only
        // axes 1 to 3 pass; others set error 12.
        return a >= 1 && tunable_ + a <= sim_->motorCount() ? true : error(12) != 0;
    }
    double position(int m) { return sim_->motorPosition(m); }
    bool start(int m)
    {
        // Starting without a loaded target is error 10. The target is cleared once the move is
        // sent, so each load starts exactly one move.
        if (!pending_[size_t(m)]) return error(10) != 0;
        sim_->moveMotor(m, *pending_[size_t(m)]);
        pending_[size_t(m)].reset();
        return true;
    }

    int32_t write(int32_t h, const char* function, Channel& channel, const char* text)
    {
        QString line = QString::fromLatin1(text);
        // A trailing carriage return is dropped before the line is logged and parsed.
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (!handled(function, h, line)) return 0;
        // Reply lines are queued before "OK", so after a PRIN command the first read returns the
        // value and the second returns the acknowledgement.
        for (const QByteArray& reply : answer(line)) channel.push_back(reply);
        channel.push_back("OK");
        return 1;
    }
    // Each successful read takes one queued line, copies at most size bytes, writes no terminator
    // and returns the byte count.
    int32_t read(int32_t h, const char* function, Channel& channel, int32_t size, char* buffer)
    {
        if (!handled(function, h, QString())) return 0;
        if (fault_.kind == SimDriverFaults::Silence) {
            // Silence throws away everything queued and reports error 4, as if nothing had
            // arrived.
            channel.clear();
            return error(4);
        }
        QByteArray reply;
        if (fault_.kind == SimDriverFaults::Garbage) {
            channel.clear();
            // Garbage also empties the queue; the caller gets this fixed text in place of any
            // queued line.
            reply = "#~?x";
        } else {
            if (channel.empty()) return error(4);  // the computer said nothing: the driver's character time-out
            reply = channel.front();
            channel.pop_front();
        }
        // A reply longer than the buffer is cut off: an 8-byte reply read with size 4 copies 4
        // bytes, and the rest is lost.
        const int n = std::min<int>(int(reply.size()), size);
        std::memcpy(buffer, reply.constData(), size_t(n));
        SimDriverCalls().last() += QStringLiteral(" -> ") + QString::fromLatin1(reply.left(n));
        return n;
    }

    // Three decimals inside double quotes: 15 becomes "15.000".
    static QByteArray quoted(double v) { return '"' + QByteArray::number(v, 'f', 3) + '"'; }

    // The lines a command line is answered with before its acknowledgement.
    std::vector<QByteArray> answer(const QString& line)
    {
        const QString t = line.trimmed();
        // Commands are compared in upper case, so lower-case commands are understood too.
        const QString u = t.toUpper();
        static const QRegularExpression xnam(QStringLiteral("^PRIN 1 XNAM\\$\\[(\\d+)\\]$"));
        if (u == QLatin1String("PRIN 1 HV%")) return {quoted(sim_->kilovolts())};
        if (u == QLatin1String("PRIN 1 CURR")) return {quoted(sim_->beamCurrent())};
        if (u == QLatin1String("PRIN 1 MAGN#")) return {quoted(magnification_)};
        // Returns the seconds of set-up left, never negative: a set-up begun at 10 s ends at 13 s,
        // and WAIT at 11.5 s answers "1.500". Tested before the general SETU case so that WAIT
        // does not start a new set-up.
        if (u == QLatin1String("SETU WAIT")) return {quoted(std::max(0.0, setupEnd_ - sim_->now()))};
        if (u.startsWith(QLatin1String("SETU "))) {
            setupEnd_ = sim_->now() + kSetupSeconds;
            // A set-up named hvNN sets NN kilovolts.
            static const QRegularExpression hv(QStringLiteral("^HV(\\d+)$"));
            // After "SETU " the name is matched upper-cased, so "SETU hv20" sets 20 kV. Any other
            // name only starts the timer.
            const auto m = hv.match(u.mid(5).trimmed());
            if (m.hasMatch()) {
                kv_ = m.captured(1).toDouble();
                sim_->setColumn(kv_, nA_, size_);
            }
            return {};
        }
        if (u.startsWith(QLatin1String("MAGN "))) {
            // Text that is not a number sets the magnification to 0.
            magnification_ = u.mid(5).trimmed().toDouble();
            return {};
        }
        const auto m = xnam.match(u);
        if (m.hasMatch()) {
            const int k = m.captured(1).toInt();
            // The crystal name of spectrometer k in quotes. A number outside 1..tunable_ gives
            // empty quotes.
            return {k >= 1 && k <= tunable_ ? '"' + sim_->crystal(k).toLatin1() + '"' : QByteArray("\"\"")};
        }
        // Unknown commands get no reply line, only the "OK" that write() adds.
        return {};
    }

    std::shared_ptr<SimInstrument> sim_;
    int tunable_ = 0;
    int32_t lastError_ = 0;
    SimDriverFaults::Hit fault_;
    // Indexed by motor number; holds the target of a Load call until its Start call.
    std::vector<std::optional<double>> pending_;
    // Counting time per spectrometer, in seconds; 0.0 until SX_LoadCounter succeeds.
    std::vector<double> preset_;
    std::vector<int> interDiff_, deadtime_;
    Channel sem_, wds_;
    double kv_ = 15.0, nA_ = 20.0, size_ = 1.0;  // the column's set values
    // The two end times are on the simulated clock; the magnification is changed only by MAGN and
    // read by PRIN 1 MAGN#.
    double setupEnd_ = 0.0, focusEnd_ = 0.0, magnification_ = 400.0;
};

// Built during static initialisation, so the factory returns this simulation before any driver is
// created.
const struct Registration {
    Registration()
    {
        SimulatedDriverFactory<Sx50Driver>() = [](Context& c) -> std::unique_ptr<Sx50Driver> {
            return std::make_unique<SimSx50Driver>(c);
        };
    }
} kRegistration;

}  // namespace

namespace {

// The simulated SX50's stage counts micrometres.
constexpr double kStageStepsPerMm = 1000.0;

// Parses the text, multiplies it and writes it back with 12 significant digits. Text that is not a
// number becomes 0.
QString scaled(const QString& value, double factor) { return QString::number(value.toDouble() * factor, 'g', 12); }

// Every stored stage position of the position database, times factor (X, Y, Z).
bool scalePositionDatabase(const QString& path, double factor, QString& error)
{
    // A missing database counts as success; there is nothing to scale.
    if (!QFileInfo::exists(path)) return true;
    // A fresh connection name for each call, so the connection never clashes with another one Qt
    // already holds.
    const QString name = QStringLiteral("sx50-fit-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // All three updates run in one transaction; a failure skips the later statements and the
        // commit.
        ok = db.open() && db.transaction();
        const QString f = QString::number(factor, 'g', 12);
        for (const QString& statement :
             {QStringLiteral("UPDATE Position SET StageX = StageX * %1, StageY = StageY * %1, StageZ = StageZ * %1"),
              QStringLiteral("UPDATE Digitize SET StageX = StageX * %1, StageY = StageY * %1, StageZ = StageZ * %1"),
              QStringLiteral("UPDATE Sample SET BeamCenterX = BeamCenterX * %1, BeamCenterY = BeamCenterY * %1, "
                             "BeamCenterZ = BeamCenterZ * %1")}) {
            // After a failure, the remaining statements are skipped.
            if (!ok) break;
            QSqlQuery q(db);
            ok = q.exec(statement.arg(f));
            if (!ok) error = q.lastError().text() + QStringLiteral(": ") + path;
        }
        if (ok) ok = db.commit();
        // Only the first error is kept; a failed statement's message is not overwritten by the
        // commit's.
        if (!ok && error.isEmpty()) error = db.lastError().text() + QStringLiteral(": ") + path;
        db.close();
    }
    // The QSqlDatabase object is gone with the block above, so the connection can be removed
    // without Qt still holding it.
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// A fresh program directory as an SX50 laboratory keeps it: every position in
// the instrument's steps (steps per unit 1; the stage in micrometres, with the
// Faraday cup position, the stage maps and the stored positions to match), and
// PHA factors that give the 16-bit baseline and window values in millivolts.
bool fitSx50(const QString& dir, QString& error)
{
    const SimProgramCounts n = SimReadCounts(dir);
    const QString& ini = n.ini;
    const IniFile settings(ini);
    const int fixed = n.fixed, tunable = n.tunable, stage = n.stage;
    QList<int> all;
    // Every tunable and stage motor column is edited.
    for (int i = 0; i < tunable + stage; ++i) all << i;
    const auto motors = [&](int line, QStringList& v) {
        for (int i = 0; i < v.size(); ++i) {
            // The first three stage columns after the tunable ones are X, Y and Z.
            const bool xyz = i >= tunable && i < tunable + 3;
            if (line == 4) v[i] = QStringLiteral("1");
            if (!xyz) continue;
            if (line == 2 || line == 3 || line == 19) v[i] = scaled(v[i], kStageStepsPerMm);
            if (line == 5) v[i] = scaled(v[i], 1.0 / kStageStepsPerMm);  // microns per stage unit
        }
    };
    QList<int> scalers;
    for (int i = 0; i < fixed + tunable; ++i) scalers << i;
    const auto factors = [](int line, QStringList& v) {
        if (line == 28 || line == 29)
            for (QString& f : v) f = QString::number(kMillivolts);
    };
    // The first failed edit stops the fitting, with its message in error.
    if (!SimEditColumns(MiscFindFile(dir, QStringLiteral("MOTORS.DAT")), 19, tunable + stage, all, motors, error) ||
        !SimEditColumns(MiscFindFile(dir, QStringLiteral("SCALERS.DAT")), 35, fixed + tunable, scalers, factors, error))
        return false;
    // Each Faraday position is scaled only if the key is present.
    for (const char* key : {"FaradayStagePositionsX", "FaradayStagePositionsY", "FaradayStagePositionsZ"}) {
        QString value;
        if (settings.find(QStringLiteral("Faraday"), QLatin1String(key), &value) &&
            !IniSetKey(ini, QStringLiteral("Faraday"), QLatin1String(key), scaled(value, kStageStepsPerMm), error))
            return false;
    }
    for (const char* key : {"StageBitMapXmin", "StageBitMapXmax", "StageBitMapYmin", "StageBitMapYmax"}) {
        QString value;
        if (!settings.find(QStringLiteral("Standards"), QLatin1String(key), &value)) continue;
        QStringList list = value.split(QLatin1Char(','));
        // Each comma-separated entry is scaled on its own and rejoined without spaces: "-10, 10"
        // becomes "-10000,10000".
        for (QString& v : list) v = scaled(v.trimmed(), kStageStepsPerMm);
        if (!IniSetKey(ini, QStringLiteral("Standards"), QLatin1String(key), list.join(QLatin1Char(',')), error))
            return false;
    }
    // The stored positions get the same factor as the stage columns, so they stay in the new
    // units.
    return scalePositionDatabase(MiscFindFile(dir, QStringLiteral("POSITION.MDB")), kStageStepsPerMm, error);
}

// telvoran-sim --type 6 --configure: the program drives the simulated library itself.
const SimFrontEndRegistration kSx50Type({
    6,
    QStringLiteral("SX50"),
    SimLink::InProcess,
    nullptr,
    [](SimProgramSettings& s, const QString& library) {
        // Interface type 6 together with the library path makes the program load the simulated
        // driver library itself.
        s.set(QStringLiteral("Hardware"), QStringLiteral("InterfaceType"), QStringLiteral("6"));
        s.set(QStringLiteral("Hardware"), QStringLiteral("SX50DriverLibrary"), library);
    },
    9,
    3,      // no W (rotation) motor
    false,  // no fixed spectrometers
    fitSx50,
});

}  // namespace

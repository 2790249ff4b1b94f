/*
 * JournalUi and ScriptedBackend both append to the one QStringList owned by RealTimeBench, which
 * they hold by reference. The bench builds a small model on a virtual clock with every motor at
 * mid-travel. script() then installs a backend whose readings start at those positions. A test
 * sets readings, status or failing on that backend, runs real-time code, and checks the journal
 * with indexOf and count.
 */
#pragma once
// Fixture for the real-time layer: a context whose message interface writes
// every box and beep into a shared journal, and a scripted back end that writes
// every call into the same journal, so tests can see what happened in which
// order (the beam blanked before a refusal was shown, what was sent).
#include "TestSupport.h"
#include "realtime/Backend.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeIO.h"

#include <QStringList>
#include <QTemporaryDir>
#include <array>
#include <functional>
#include <map>

// Each box is journaled before the scripted answer is taken, so its entry comes before anything
// that answer leads to.
class JournalUi : public ScriptedUi {
public:
    explicit JournalUi(QStringList& journal) : journal_(journal) {}
    int msgBox(const QString& text, int style, const QString& title) override
    {
        journal_.append(QStringLiteral("box ") + title + QStringLiteral(": ") + text);
        return ScriptedUi::msgBox(text, style, title);
    }
    void beep() override
    {
        // A beep is only counted and journaled; it is not passed on to ScriptedUi.
        ++beeps;
        journal_.append(QStringLiteral("beep"));
    }
    int beeps = 0;

private:
    // Refers to RealTimeBench::journal, which must outlive this object.
    QStringList& journal_;
};

// A stand-in instrument. Positions read are taken from `readings` (or from the
// `reading` function when set); a call whose name is in `failing` reports
// "Instrument error" with the title "Script" + name and sets the error flag.
class ScriptedBackend : public Backend {
public:
    // Every motor starts stopped, so a status poll reports a move as ended at once unless a test
    // clears an entry or sets status.
    ScriptedBackend(QStringList& journal, bool direct) : journal_(journal), direct_(direct) { stopped.fill(true); }

    QString prefix() const override { return QStringLiteral("Script"); }
    bool directlyAttached() const override { return direct_; }
    bool readsPositionWithStatus() const override { return followWithStatus; }

    std::array<float, MAXMOTOR + 1> readings{};
    std::function<float(int motor)> reading;
    std::array<bool, MAXMOTOR + 1> stopped{};
    std::function<bool(int motor)> status;  // overrides `stopped` when set
    QStringList failing;
    int mode = 0;
    float velocity = 0.0f;
    bool followWithStatus = false;
    // Without this function, RecoverOutOfLimits still journals the attempt but always returns
    // false.
    std::function<bool(int motor, int attempt)> recover;
    QString crystalInPlace = QStringLiteral("PET");
    Context* ctx = nullptr;  // for the busy flag and clock in the journal
    // Keyed by the first word of the entry, so calls with different arguments add to one count.
    std::map<QString, int> busyCalls;  // calls made with the interface-busy flag set
    QList<double> readTimes;           // virtual time of each position read

    void InitInterface(Context& c) override { call(c, QStringLiteral("InitInterface")); }
    void CloseInterface(Context& c) override { call(c, QStringLiteral("CloseInterface")); }
    void MoveMotor(Context& c, int motor, float target) override
    {
        call(c, QStringLiteral("MoveMotor %1 %2").arg(motor).arg(double(target)));
    }
    void MoveStageMotors(Context& c, int wSkip, float x, float y, float z, float w) override
    {
        call(c, QStringLiteral("MoveStageMotors %1 %2 %3 %4 %5")
                    .arg(wSkip).arg(double(x)).arg(double(y)).arg(double(z)).arg(double(w)));
    }
    void GetMotorPosition(Context& c, int motor, float& position) override
    {
        // The time is taken before the failure check, so a read that fails is still timed.
        readTimes.append(c.clock().now());
        if (!call(c, QStringLiteral("GetMotorPosition %1").arg(motor))) return;
        // When reading is set, it is used in place of readings for every motor.
        position = reading ? reading(motor) : readings[motor];
    }
    void GetStageMotorPositions(Context& c, float& x, float& y, float& z, float& w) override
    {
        // Readings are looked up through the model's stage motor numbers. Z and w are left as the
        // caller passed them when the model has fewer than three or four stage motors.
        if (!call(c, QStringLiteral("GetStageMotorPositions"))) return;
        const Model& m = c.model;
        x = readings[m.xMotor];
        y = readings[m.yMotor];
        if (m.numberOfStageMotors >= 3) z = readings[m.zMotor];
        if (m.numberOfStageMotors >= 4) w = readings[m.wMotor];
    }
    void GetMotorStatus(Context& c, int motor, bool& s) override
    {
        if (!call(c, QStringLiteral("GetMotorStatus %1").arg(motor))) return;
        s = status ? status(motor) : stopped[motor];
    }
    void SetMotor(Context& c, int motor, float position) override
    {
        call(c, QStringLiteral("SetMotor %1 %2").arg(motor).arg(double(position)));
    }
    void StopAllMotors(Context& c) override { call(c, QStringLiteral("StopAllMotors")); }
    float GetVelocity(Context& c, int motor) override
    {
        call(c, QStringLiteral("GetVelocity %1").arg(motor));
        // The velocity is returned even when the call is set to fail, alongside the error flag.
        return velocity;
    }
    int GetOperatingMode(Context& c, int motor) override
    {
        call(c, QStringLiteral("GetOperatingMode %1").arg(motor));
        return mode;
    }
    void SetOperatingMode(Context& c, int motor, int m) override
    {
        call(c, QStringLiteral("SetOperatingMode %1 %2").arg(motor).arg(m));
    }
    bool RecoverOutOfLimits(Context& c, int motor, int attempt) override
    {
        call(c, QStringLiteral("Recover %1 %2").arg(motor).arg(attempt));
        return recover && recover(motor, attempt);
    }
    void StartCounts(Context& c, int scaler, float, qint32, int, const Sample&) override
    {
        call(c, QStringLiteral("StartCounts %1").arg(scaler));
    }
    bool GetCounts(Context& c, int scaler, int, float&, float&) override
    {
        // Reports true whenever the call does not fail, and leaves the count outputs untouched.
        return call(c, QStringLiteral("GetCounts %1").arg(scaler));
    }
    void Faraday(Context& c, int m) override { call(c, QStringLiteral("Faraday %1").arg(m)); }
    void StartFaraday(Context& c, float, float) override { call(c, QStringLiteral("StartFaraday")); }
    void StartAbsorbed(Context& c, float, float) override { call(c, QStringLiteral("StartAbsorbed")); }
    bool GetFaraday(Context& c, float&, float&) override { return call(c, QStringLiteral("GetFaraday")); }
    bool GetAbsorbed(Context& c, float&, float&) override { return call(c, QStringLiteral("GetAbsorbed")); }
    void ChangeCrystal(Context& c, int motor, const QString&) override
    {
        call(c, QStringLiteral("ChangeCrystal %1").arg(motor));
    }
    bool GetCrystalStatus(Context& c, int motor) override
    {
        // The crystal change counts as ended as soon as the call succeeds.
        return call(c, QStringLiteral("GetCrystalStatus %1").arg(motor));
    }
    void GetCrystalPosition(Context& c, int motor, QString& crystal) override
    {
        if (call(c, QStringLiteral("GetCrystalPosition %1").arg(motor))) crystal = crystalInPlace;
    }

    // Number of journal entries that begin with the text.
    int count(const QString& prefix) const
    {
        // Scans the whole journal, including box and beep entries, so count("box") counts the
        // dialogs shown.
        int n = 0;
        for (const QString& e : journal_)
            if (e.startsWith(prefix)) ++n;
        return n;
    }

protected:
    bool call(Context& c, const QString& what)
    {
        // The error flag is cleared first, so after each call the flag reflects only that call.
        c.ierror = false;
        journal_.append(what);
        // For example, "GetMotorPosition 3" gives "GetMotorPosition", so failing and busyCalls
        // match call names whatever the arguments.
        const QString name = what.section(QLatin1Char(' '), 0, 0);
        // Counted before the failure check, so calls that fail are included.
        if (c.flags.interfaceBusy) ++busyCalls[name];
        if (failing.contains(name)) {
            IOWarning(c, QStringLiteral("Script") + name, QStringLiteral("Instrument error"));
            return false;
        }
        return true;
    }

private:
    QStringList& journal_;
    bool direct_;
};

struct RealTimeBench {
    // The defaults build a model with 0 fixed, 2 tunable and 4 stage motors.
    explicit RealTimeBench(int fixed = 0, int tunable = 2, int stage = 4)
    {
        auto u = std::make_unique<JournalUi>(journal);
        ui = u.get();
        // The Context takes the UI, so ui stays a non-owning pointer that is valid only while ctx
        // lives.
        ctx = std::make_unique<Context>(std::move(u), new VirtualClock(1.7e9, 0.001), true);
        // All paths point into the temporary directory, so the files a test writes are removed
        // along with the bench.
        ctx->paths.programDir = dir.path() + QLatin1Char('/');
        ctx->paths.errorFile = dir.filePath(QStringLiteral("MIRANTEX.ERR"));
        ctx->paths.userData = dir.path();
        ctx->paths.exeName = QStringLiteral("telvoran");
        FillSmallModel(*ctx, fixed, tunable, stage);
        for (int m = 1; m <= ctx->model.numberOfMotors(); ++m) {
            MotorRow& r = ctx->model.motors[m];
            // Each motor is placed at mid-travel; for example, limits of 0 and 100 give a position
            // of 50.
            r.position = r.lowLimit + (r.highLimit - r.lowLimit) / 2;
        }
        ctx->flags.interfaceEnabled = true;
    }
    // Installs a scripted back end (instrument-like, or directly attached like the demonstration).
    ScriptedBackend& script(bool direct = false)
    {
        auto b = std::make_unique<ScriptedBackend>(journal, direct);
        b->ctx = ctx.get();
        // Copying the model's positions means the first read returns the position the model
        // already holds for each motor.
        for (int m = 1; m <= MAXMOTOR; ++m) b->readings[m] = ctx->model.motors[m].position;
        ScriptedBackend& ref = *b;
        // Any earlier backend is replaced and destroyed, so a reference returned by an earlier
        // script() call must not be used afterwards.
        ctx->rt.backend = std::move(b);
        return ref;
    }
    Context& c() { return *ctx; }
    VirtualClock& clock() { return *ctx->virtualClock(); }
    QString logText()
    {
        // The log is dumped to its view before the text is read.
        IODumpLog(*ctx);
        return ctx->log.view->text();
    }
    int indexOf(const QString& prefix) const
    {
        // Returns the index of the first entry with the prefix, or -1 if there is none. Comparing
        // two results checks the order in which things happened.
        for (int i = 0; i < journal.size(); ++i)
            if (journal[i].startsWith(prefix)) return i;
        return -1;
    }
    QTemporaryDir dir;
    // Declared before ctx, so the journal is destroyed after the context and after the UI and
    // backend that refer to it.
    QStringList journal;
    JournalUi* ui = nullptr;
    std::unique_ptr<Context> ctx;
};

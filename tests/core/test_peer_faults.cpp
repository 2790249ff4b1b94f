// Peers that misbehave, for every back end that talks to one (SESAME 3,
// TRACOR 4, the JEOL workstation over rlogin 7, the HX column's serial line 1,
// the JEOL socket 2) at each moment where it talks (start-up, a move, a
// count, a beam reading, the column): a flood of lines (or valid frames) in
// place of the answer, stray bytes before the answer, text without a line end.
// Every run ends within its limit however much the peer sends, and after a
// failure the beam is blanked (the instrument says so, and so do the program's
// beam-on flag and PROCESS.DAT) or the message says that it could not be.
#include "SimPeerProcess.h"
#include "TestSupport.h"
#include "backends/hx/CodeHX.h"
#include "counting/CodeCOUNT.h"
#include "realtime/CodeREALTIME.h"
#include "sim/SimInstrument.h"
#include "sim/SimProgramDir.h"
#include "sim/drivers/SimDrivers.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

namespace {

enum class Moment { StartUp, Move, Count, Beam, Column };

// Simulated seconds a second of the JEOL workstation (and of the program's clock with it).
constexpr double kRloginSpeed = 10.0;

struct PeerFault {
    int type;
    const char* kind;  // flood, noise, longline
    Moment moment;
};

const char* momentName(Moment m)
{
    switch (m) {
    case Moment::StartUp: return "StartUp";
    case Moment::Move: return "Move";
    case Moment::Count: return "Count";
    case Moment::Beam: return "Beam";
    case Moment::Column: return "Column";
    }
    return "";
}

class PeerFaults : public ::testing::TestWithParam<PeerFault> {
protected:
    TestBench bench;
    SimPeerProcess peer;
    QElapsedTimer wall;
    Context& c() { return bench.c(); }

    void SetUp() override
    {
        const int type = GetParam().type;
        SimDriverOptionsOf() = SimDriverOptions{};
        CopyProgramFiles(bench.dir.path());
        ASSERT_TRUE(SimPeerProcess::fit(type, bench.dir.path()));
        QString error;
        ASSERT_TRUE(SimLoadProgramDir(bench.dir.path(), c().model, c().settings, error)) << error.toStdString();
        Settings& s = c().settings;
        c().model.interfaceType = s.InterfaceType = type;
        // Short limits: every wait ends after a few seconds.
        s.SerialTimeout = 1.0f;
        s.WDS_Timeout = 1.0f;
        // The logins keep their own limit (a loaded machine logs in slowly);
        // the workstation's other waits get 2 s (run).
        s.Rlogin_ReplyTimeout = GetParam().moment == Moment::StartUp ? 2.0f : 0.0f;
        s.HandShaking = 0;
        s.Rlogin_Login = QStringLiteral("probe");
        s.Rlogin_Password = QStringLiteral("telvoran-sim");
        s.UserDataDirectory = bench.dir.path();
        if (type == 1) {
            s.MotionControllerLibrary = s.CounterTimerLibrary = s.PHALibrary = QStringLiteral("simulated");
            s.CounterTimerType = 0;
            s.OperatingVoltagePresent = true;
            s.OperatingVoltageType = 1;
        }
        c().flags.interfaceEnabled = true;
    }
    void TearDown() override
    {
        if (c().rt.backend) c().rt.backend->CloseInterface(c());
        peer.stop();
    }

    // Where the fault meets the program: the request of that moment.
    QString where() const
    {
        const PeerFault& k = GetParam();
        const int tunable = c_const().model.numberOfTunableSpecs;
        switch (k.type) {
        case 7:
            switch (k.moment) {
            case Moment::StartUp: return QStringLiteral("login:1");       // the first shell prompt
            case Moment::Move: return QStringLiteral("spc_posit:1/3");    // spectrometer 2's connection
            case Moment::Count: return QStringLiteral("spc_xrcnt:1/2");
            default: return QStringLiteral("stg_bmcur:1");
            }
        case 3:
            switch (k.moment) {
            case Moment::StartUp: return QStringLiteral("INQ:1");  // INQ AUTOBL
            case Moment::Beam: return QStringLiteral("INQ:2");     // INQ BECUR1
            default: return QStringLiteral("STATUS:1");
            }
        case 4:
            switch (k.moment) {
            case Moment::StartUp: return QStringLiteral("5:1");   // the remote mode's variable read
            case Moment::Move: return QStringLiteral("25:1");     // spectrometer 2's move
            case Moment::Count: return QStringLiteral("24:1");    // spectrometer 1's count
            default: return QStringLiteral("5:%1").arg(tunable + 3);  // after the start-up's reads (remote twice, crystals)
            }
        case 1: return k.moment == Moment::StartUp ? QStringLiteral("ACCS:1") : QStringLiteral("ACC:1");
        default: return QStringLiteral("SPOR:1");
        }
    }
    const Context& c_const() const { return *bench.ctx; }

    void startPeer()
    {
        const PeerFault& k = GetParam();
        QStringList extra{QStringLiteral("--fault"), QString::fromLatin1(k.kind) + QLatin1Char('@') + where(),
                          QStringLiteral("--flood-rate"), QStringLiteral("20000")};
        if (k.type == 7) extra << QStringLiteral("--speed") << QString::number(kRloginSpeed);
        QString error;
        ASSERT_TRUE(peer.start(k.type, bench.dir.path(), bench.path(QStringLiteral("transcript")), extra, error))
            << error.toStdString();
        Settings& s = c().settings;
        if (k.type == 7) {
            s.Rlogin_IPAddress = peer.endpoint;
            // The program's clock follows the peer's speed.
            VirtualClock& clock = bench.clock();
            clock.setStep(0.0);
            wall.start();
            const double start = clock.now();
            clock.onYield = [this, &clock, start] {
                QThread::usleep(200);
                const double t = start + double(wall.nsecsElapsed()) * 1e-9 * kRloginSpeed;
                if (t > clock.now()) clock.advance(t - clock.now());
            };
        } else if (k.type == 2) {
            s.WDS_IPAddress = peer.endpoint.section(QLatin1Char(':'), 0, 0);
            s.WDS_ServicePort = peer.endpoint.section(QLatin1Char(':'), 1);
        } else {
            s.SerialDevice = peer.endpoint;
        }
    }

    QString messages() const
    {
        QString all;
        for (const ScriptedUi::Prompt& p : bench.ctx->scriptedUi()->prompts)
            all += p.title + QStringLiteral(": ") + p.text + QLatin1Char('\n');
        return all;
    }

    // Runs the moment; the wall-clock time it took.
    qint64 run()
    {
        const PeerFault& k = GetParam();
        QElapsedTimer took;
        took.start();
        Sample sample;
        bool done = false;
        c().settings.Rlogin_ReplyTimeout = 2.0f;
        switch (k.moment) {
        case Moment::StartUp: RealTimeInitInterface(c()); break;
        case Moment::Move:
            if (k.type == 2) {
                RealTimeGetMotorPosition(c(), 2);
                break;
            }
            RealTimeMoveMotor(c(), 2, (c().model.motors[2].lowLimit + c().model.motors[2].highLimit) / 2.0f);
            while (!c().ierror && !done && took.elapsed() < 60000) {
                c().clock().yield();  // one poll a tick of the position timer
                RealTimeGetMotorStatus(c(), 2, done);
            }
            break;
        case Moment::Count:
            RealTimeStartCounts(c(), 1, 1.0f, 100000, 1, sample);
            while (!c().ierror && !done && took.elapsed() < 60000) {
                c().clock().yield();
                RealTimeGetCounts(c(), 1, 1, done);
            }
            break;
        case Moment::Beam: {
            float nA = 0.0f, t = 0.0f;
            c().rt.backend->GetFaraday(c(), nA, t);
            break;
        }
        case Moment::Column:
            dynamic_cast<HXInterface&>(*c().rt.backend).HXJEOLSetOperatingVoltage(c(), 15.0f, true);
            break;
        }
        return took.elapsed();
    }
};

TEST_P(PeerFaults, EndsInItsLimitWithTheBeamBlankedOrTheMessageSaying)
{
    const PeerFault& k = GetParam();
    startPeer();
    if (k.moment != Moment::StartUp) {
        RealTimeInitInterface(c());
        ASSERT_FALSE(c().ierror) << messages().toStdString();
        RealTimeFaraday(c(), 2);  // the beam on the sample
        ASSERT_FALSE(c().ierror) << messages().toStdString();
    }
    const qint64 took = run();
    // Each wait is a few seconds long here; the rest is room for a loaded machine.
    EXPECT_LT(took, 30000) << messages().toStdString();
    const bool failed = c().ierror;
    const QString text = messages();
    // Flood and longline answer nothing: the operation fails. (Stray bytes may
    // be read past; a TRACOR axis command has no answer to withhold, and its
    // report comes through a flood of other frames.)
    const bool answerWithheld = !(k.type == 4 && (k.moment == Moment::Move || k.moment == Moment::Count));
    if (QLatin1String(k.kind) == QLatin1String("longline") ||
        (QLatin1String(k.kind) == QLatin1String("flood") && answerWithheld)) {
        EXPECT_TRUE(failed) << text.toStdString();
    }
    if (!failed) return;
    EXPECT_FALSE(text.isEmpty());
    if (k.moment == Moment::StartUp) return;  // nothing was on the sample yet
    if (k.type == 2) {
        EXPECT_TRUE(text.contains(QStringLiteral("does not blank the beam"))) << text.toStdString();
        return;
    }
    const bool told = text.contains(QStringLiteral("could not be blanked"));
    bool blanked = false;
    if (k.type == 1) {
        const auto sim = SimDriverInstrument(c());
        blanked = sim->blanked() || sim->faradayIn();
    } else {
        if (c().rt.backend) c().rt.backend->CloseInterface(c());
        c().rt.backend.reset();
        // SESAME's "IN" has no answer: the program has sent it when it says
        // nothing more; a loaded machine may relay it to the peer late.
        if (k.type == 3 && !told) peer.requestsWith(QStringLiteral("IN"));
        peer.stop();
        ASSERT_FALSE(peer.finalState.isEmpty());
        blanked = peer.finalState.last().contains(QStringLiteral("Faraday cup in"));
    }
    EXPECT_TRUE(blanked || told) << text.toStdString();
    if (blanked && !told) {
        // One truth for the beam state: the process timer reads PROCESS.DAT back.
        CountProcessTimer(c());
        EXPECT_FALSE(c().flags.beamOn);
    }
}

std::vector<PeerFault> table()
{
    std::vector<PeerFault> t;
    for (const char* kind : {"flood", "noise", "longline"}) {
        for (Moment m : {Moment::StartUp, Moment::Move, Moment::Count, Moment::Beam}) {
            t.push_back({7, kind, m});
            t.push_back({3, kind, m});
            t.push_back({4, kind, m});
        }
        t.push_back({1, kind, Moment::StartUp});
        t.push_back({1, kind, Moment::Column});
        t.push_back({2, kind, Moment::Move});  // the socket's only exchange: a position read
    }
    return t;
}

INSTANTIATE_TEST_SUITE_P(Table, PeerFaults, ::testing::ValuesIn(table()), [](const ::testing::TestParamInfo<PeerFault>& i) {
    return "Type" + std::to_string(i.param.type) + "_" + i.param.kind + "_" + momentName(i.param.moment);
});

}  // namespace

#pragma once
// A protocol front end of the simulated instrument: it speaks one interface
// type's protocol to the program and carries each request out on the
// instrument (SimInstrument). One class per interface type, in a file of its
// own under sim/frontends/, registered with a SimFrontEndRegistration; the
// peer program (SimPeer) does the framing, counting, faults and transcript.
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <random>
#include <vector>

class SimInstrument;
struct SimDescription;

class SimFrontEnd {
public:
    explicit SimFrontEnd(SimInstrument& instrument) : sim(instrument) {}
    virtual ~SimFrontEnd() = default;

    // Length of the first complete request at the start of the bytes received
    // so far; 0 while it is incomplete.
    virtual qsizetype requestLength(const QByteArray& buffer) const = 0;
    // Carries one request out; the reply bytes (empty when the protocol sends none).
    virtual QByteArray handle(const QByteArray& request) = 0;
    // What the fault "garbage" sends in place of a reply.
    virtual QByteArray garbage(std::mt19937_64& random) const;
    // A new connection or line: forget what the last one selected.
    virtual void reset() {}
    // A request or reply as one line of the transcript (default: the printable
    // text, other bytes as \xNN).
    virtual QString describe(const QByteArray& bytes) const;
    // Output the front end sends of its own accord, later than the reply to a
    // request (an rlogin shell prints a count's result when the count ends);
    // the peer asks every 20 ms. Empty: nothing to send.
    virtual QByteArray poll() { return {}; }
    // A byte the peer sends as TCP urgent data right after the reply just
    // returned by handle (rlogin's control bytes); -1: none.
    virtual int takeUrgent() { return -1; }

    // ---- faults (SimPeer) ----
    // The name a fault gives a request ("KIND@NAME:N"): by default its first
    // word (a command of a text protocol).
    virtual QString requestName(const QByteArray& request) const;
    // One unit of the chatter of the fault "flood": a line (or a frame) that
    // answers nothing asked; i counts them.
    virtual QByteArray floodUnit(quint64 i) const;
    // What the fault "longline" sends without end: text that never ends a line.
    virtual QByteArray longlineUnit() const { return QByteArray(64, 'x'); }
    // The stray bytes the fault "noise" puts before a reply.
    virtual QByteArray noise(std::mt19937_64& random) const;
    // The fault "notfound": a shell's answer to a command it does not know
    // (the command is not carried out). Empty: the interface has no shell.
    virtual QByteArray notFound(const QByteArray&) { return {}; }
    // The fault "busy": the answer to a status inquiry saying that the
    // operation still runs. Empty: the request is served as it is.
    virtual QByteArray busyReply(const QByteArray&) { return {}; }

protected:
    SimInstrument& sim;
};

// How the program reaches a front end. InProcess: the interface is a driver
// library that the program loads; its simulated implementation drives the
// simulated instrument inside the program (sim/drivers/), so there is no peer
// and the type only configures a program directory.
enum class SimLink { Serial, Tcp, InProcess };

// What a program directory must say so that the program talks to the peer.
struct SimProgramSettings {
    struct Key {
        QString section, key, value;
    };
    std::vector<Key> keys;
    void set(const QString& section, const QString& key, const QString& value) { keys.push_back({section, key, value}); }
};

struct SimFrontEndType {
    int interfaceType = 0;
    QString name;
    SimLink link = SimLink::Serial;
    std::function<std::unique_ptr<SimFrontEnd>(SimInstrument&)> make;
    // The settings keys for the program to reach the peer at the endpoint (a
    // device path for a serial line, host:port for TCP).
    std::function<void(SimProgramSettings&, const QString& endpoint)> settings;
    // What the interface can drive (a fresh program directory is cut down to it).
    int maxTunableSpecs = 9;
    int maxStageMotors = 4;
    bool fixedSpecs = true;
    // Further cuts of a fresh program directory, before the limits above are
    // checked (the Elionix interface keeps one spectrometer); may be empty.
    std::function<bool(const QString& dir, QString& error)> fit = nullptr;
    // The fit above sets the peaking start and stop sizes itself (positions
    // that are not the spectrometer units of the crystal table's conversion).
    bool fitsPeakingSizes = false;
};

// The registered front ends, by interface type.
const SimFrontEndType* SimFindFrontEnd(int interfaceType);
std::vector<const SimFrontEndType*> SimFrontEndTypes();

// The login of front ends that ask for one (the rlogin workstation): the
// password the peer accepts, and whether --configure writes it into the
// program's settings (else the program asks for it).
struct SimLogin {
    QString user = QStringLiteral("probe");
    QString password = QStringLiteral("telvoran-sim");
    bool inSettings = true;
};
SimLogin& SimLoginOptions();

struct SimFrontEndRegistration {
    explicit SimFrontEndRegistration(SimFrontEndType type);
};

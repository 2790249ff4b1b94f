#pragma once
// The peer side of the program's links: a serial line (a pty pair made with
// socat, or a real device) or a loopback TCP listener that takes any number of
// connections (one front end each, all on the same instrument). It cuts the
// bytes it receives into requests with the front end's framing, counts them
// as exchanges, lets the front end carry each one out and sends the reply,
// and injects the requested fault from a chosen exchange on. Every exchange
// can be written to a transcript file.
#include "sim/SimFrontEnd.h"

#include <QFile>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <deque>
#include <list>
#include <memory>
#include <random>

class QIODevice;
class QProcess;
class QSerialPort;
class QTcpServer;
class QTimer;
class SimInstrument;

// A fault of the peer. It hits every exchange after the first N (KIND@N), or
// the N-th request of one name alone (KIND@NAME:N, the name as
// SimFrontEnd::requestName gives it: "spc_posit", "eos_cmd", "login",
// "STATUS", "5" ...: a fault at a chosen moment); with /C only those of the
// C-th connection made.
//   drop      the link (or that connection) is cut
//   garbage   noise in place of the reply
//   silence   no reply
//   slow      the reply comes slowDelay seconds late
//   flood     no reply; the connection chatters without end (floodRate units a second)
//   noise     stray bytes before one reply (the first the fault hits)
//   longline  no reply; the connection sends text without a line end, without end
//   notfound  a shell's "command not found" and its prompt (rlogin); not carried out
//   busy      a status inquiry answers that the operation still runs (SESAME, TRACOR)
// Once a fault has hit a connection, what its front end sends of its own
// accord (a count's result) goes the same way.
struct SimFault {
    enum Kind { None, Drop, Garbage, Silence, Slow, Flood, Noise, Longline, NotFound, Busy };
    Kind kind = None;
    int after = 0;              // KIND@N: exchanges served normally before the fault starts
    QString request;            // KIND@NAME:N: the name of the request it hits ...
    int nth = 0;                // ... the N-th of them (1: the first)
    int connection = 0;         // 0: every connection; C: only the C-th connection made (its own exchanges count)
    double slowSeconds = 10.0;  // delay of every reply under the fault "slow"
    double floodRate = 3000.0;  // lines (frames, 64-byte pieces) a second of "flood" and "longline"
    // "drop@3", "garbage@0", "silence@5/2", "flood@eos_cmd:1", "notfound@spc_cryst:1/2" ...;
    // an empty text is no fault.
    static bool parse(const QString& text, SimFault& fault, QString& error);
    static QString name(Kind kind);
};

class SimPeer : public QObject {
    Q_OBJECT
public:
    SimPeer(const SimFrontEndType& type, SimInstrument& instrument, SimFault fault, quint64 seed,
            QObject* parent = nullptr);
    ~SimPeer() override;

    // A pty pair through socat: the program's end is dir/line (the endpoint).
    bool openPty(const QString& dir, QString& error);
    // An existing serial device (a USB adapter wired to the program's machine).
    bool openSerial(const QString& device, QString& error);
    // Listens on 127.0.0.1 (port 0: any free port); the endpoint is host:port.
    bool listenTcp(quint16 port, QString& error);
    QString endpoint() const { return endpoint_; }

    bool setTranscript(const QString& path, QString& error);
    int exchanges() const { return exchanges_; }
    bool dropped() const { return dropped_; }

signals:
    // The fault "drop" cut the link.
    void linkDropped();

private:
    struct Connection {
        QIODevice* io = nullptr;
        std::unique_ptr<SimFrontEnd> fe;
        QByteArray buffer;
        int number = 0;     // in the transcript, when there are several
        int exchanges = 0;  // served on this connection
        int named = 0;      // requests of the fault's name served on it
        bool dropped = false;
        bool hit = false;   // the fault hit one of its requests
        SimFault::Kind stream = SimFault::None;  // flood or longline running on it
        quint64 streamed = 0;                    // units sent so far
        double streamDue = 0.0;                  // units due and not yet sent
    };
    struct Delayed {
        qint64 due;  // nanoseconds on the peer's monotonic clock
        Connection* to;
        QByteArray bytes;
    };
    Connection& attach(QIODevice* io);
    void onReadyRead(Connection& k);
    void serve(Connection& k, const QByteArray& request);
    // Sends a reply or a front end's own output, as the fault in force makes it.
    void deliver(Connection& k, QByteArray reply, bool faulty);
    // The fault hits this request (of that name) on k.
    bool hits(Connection& k, const QString& name);
    // What k's front end sends of its own accord goes the fault's way.
    bool faulty(const Connection& k) const;
    void stream(Connection& k, double seconds);
    // Sends a reply at due (nanoseconds), after whatever k still has waiting.
    void later(Connection& k, const QByteArray& reply, qint64 due);
    void dropConnection(Connection& k);
    void pollFrontEnds();
    void sendDue();
    void drop();
    void note(const Connection& k, const QString& line);

    const SimFrontEndType& type_;
    SimInstrument& sim_;
    SimFault fault_;
    std::mt19937_64 random_;
    QString endpoint_;
    QSerialPort* serial_ = nullptr;
    QProcess* socat_ = nullptr;
    QTcpServer* server_ = nullptr;
    QTimer* slowTimer_ = nullptr;
    QElapsedTimer clock_;
    QTimer* pollTimer_ = nullptr;
    std::list<Connection> connections_;
    int connectionCount_ = 0;
    int exchanges_ = 0;
    int named_ = 0;            // requests of the fault's name served
    bool noiseUsed_ = false;   // "noise" is one hiccup
    qint64 lastPoll_ = 0;      // nanoseconds, of the last poll
    bool dropped_ = false;
    std::deque<Delayed> delayed_;
    QFile transcript_;
};

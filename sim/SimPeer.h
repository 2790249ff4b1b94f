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

struct SimFault {
    enum Kind { None, Drop, Garbage, Silence, Slow };
    Kind kind = None;
    int after = 0;              // exchanges served normally before the fault starts
    int connection = 0;         // 0: every connection; C: only the C-th connection made (its own exchanges count)
    double slowSeconds = 10.0;  // delay of every reply under the fault "slow"
    // "drop@3", "garbage@0", "silence@5/2" ...: KIND@N or KIND@N/C; an empty text is no fault.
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
        bool dropped = false;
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
    bool faulty(const Connection& k) const;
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
    bool dropped_ = false;
    std::deque<Delayed> delayed_;
    QFile transcript_;
};

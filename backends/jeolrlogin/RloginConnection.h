#pragma once
// One rlogin connection (RFC 1282) over a QTcpSocket: the client's
// handshake ("\0" local user "\0" remote user "\0" terminal/speed "\0"), the
// server's acknowledgement (a zero byte; a one byte and a text refuses), and
// the server's urgent control byte asking for the window size, answered with
// the window-size message. Received text collects in the receive buffer;
// nothing here waits: the owner polls (pump) inside its own bounded waits.
//
// The client takes a privileged source port (1023 down to 512) when the
// system lets it, as rlogin servers expect, and an ordinary one otherwise.
//
// The trace (debug mode) writes every byte sent and received to a file; the
// secret (the password) is blanked wherever it would appear.
#include "backends/jeolrlogin/JeolRloginText.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <memory>

class QTcpSocket;

class RloginConnection {
public:
    enum class State { Closed, Connecting, Handshake, Open, Refused, Lost };

    explicit RloginConnection(int index);
    ~RloginConnection();
    RloginConnection(const RloginConnection&) = delete;
    RloginConnection& operator=(const RloginConnection&) = delete;

    // Starts connecting (returns at once; pump() moves it on).
    void open(const QString& host, quint16 port, const QString& localUser, const QString& remoteUser);
    // Ends the connection (the server sees it closed).
    void close();
    // Reads what has arrived, answers the server's control bytes, notes a lost
    // connection. Returns the state.
    State pump();
    State state() const { return state_; }
    bool isOpen() const { return state_ == State::Open; }
    bool isConnected() const { return state_ == State::Handshake || state_ == State::Open; }
    // Writes text (Latin-1); false when the connection is not open. An empty
    // text is ignored. secret: the trace shows stars in place of the text.
    bool send(const QString& text, bool secret = false);

    // The receive buffer: complete lines are taken from its front.
    RloginReceiveBuffer buffer;

    // Why the connection is refused or lost (the server's text, the socket's error).
    QString reason() const { return reason_; }
    // The socket's last error as "code: text", once per new error (empty when
    // nothing new): the owner logs it as the connection's error event.
    QString takeError();
    // The source port actually used and whether it is a privileged one.
    quint16 localPort() const;
    bool privilegedPort() const { return privileged_; }

    // The trace file (debug mode); the secret is never written to it.
    bool startTrace(const QString& path, QString& error);
    void setSecret(const QString& secret) { secret_ = secret; }

    // The window size sent when the server asks for it.
    static constexpr int kRows = 24, kColumns = 255;

private:
    void trace(const char* direction, const QByteArray& bytes, bool secret = false);
    void fail(State state, const QString& reason);
    void handleUrgent();

    int index_;
    int fd_ = -1;  // the socket while it connects
    std::unique_ptr<QTcpSocket> socket_;
    State state_ = State::Closed;
    QByteArray handshake_;
    QString reason_;
    QString lastError_;
    int lastErrorCode_ = 0;
    bool errorTaken_ = true;
    bool privileged_ = false;
    QFile trace_;
    QString secret_;
};

#pragma once
// A real mail server on loopback for the tests of the e-mail notices: Debian's
// python3-aiosmtpd run by tests/support/smtp_server.py. It can take every
// message, refuse every recipient or stay silent.
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

class LoopbackSmtp {
public:
    enum Mode { Accept, Refuse, Silent };
    explicit LoopbackSmtp(Mode mode);
    ~LoopbackSmtp();
    LoopbackSmtp(const LoopbackSmtp&) = delete;
    LoopbackSmtp& operator=(const LoopbackSmtp&) = delete;

    // Empty when the server listens; else why it does not.
    QString error() const { return error_; }
    int port() const { return port_; }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    // The messages taken so far, oldest first, each as the server stored it:
    // "X-Envelope-From:" and "X-Envelope-To:" lines, then the message itself.
    QStringList messages() const;
    // Waits (real time, at most seconds) until count messages have arrived.
    bool waitFor(int count, double seconds = 30.0) const;

private:
    QProcess proc_;
    QTemporaryDir dir_;
    int port_ = 0;
    QString error_;
};

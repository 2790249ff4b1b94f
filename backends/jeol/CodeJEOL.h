#pragma once
// The JEOL 8900 socket back end (interface type 2): one TCP connection
// carrying binary command blocks (JeolBlock.h). Of the instrument operations
// only the position read is defined. The others accept their call and do
// nothing (AcceptingBackend), except where the answer would be invented:
// - the status routines (motor, crystal, count, peak search) answer "not
//   finished" and say that this interface cannot tell, so that nothing waits
//   for an end that never comes;
// - counts, beam currents and PHA values are refused rather than read as 0;
// - the Faraday routine changes nothing, and the layer keeps the beam shown as
//   on (blanksBeam).
//
// Replies are filed in mailboxes by name and unit number and taken by the
// request that waits for them. Every wait on the socket (connecting, sending,
// a reply) ends after WDS_Timeout seconds; after a time-out or a bad block the
// connection is reset, so a late reply can never answer a later request, and
// the next request connects again.
#include "backends/common/AcceptingBackend.h"
#include "backends/jeol/JeolBlock.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QString>
#include <memory>

class QTcpSocket;

class JeolInterface : public AcceptingBackend {
public:
    JeolInterface();
    ~JeolInterface() override;

    // ---- the socket ------------------------------------------------------------------
    void Socket2InitSocket(Context& c);
    // Connects to the system name or address and the service name or port.
    void Socket2OpenSocket(Context& c, const QString& host, const QString& service);
    void Socket2SendData(Context& c, const QByteArray& bytes);
    // Appends what has arrived to the receive buffer.
    void Socket2BufferData(Context& c);
    // Takes every complete block off the receive buffer and files its replies.
    void Socket2GetData(Context& c);
    void Socket2CloseSocket(Context& c);

    // ---- blocks -----------------------------------------------------------------------
    void JeolSendCommand(Context& c, const jeol::JeolCommandBlock& block);
    // Decodes the bytes of one control block and files each reply.
    void JeolGetResponse(Context& c, const QByteArray& body);

    // ---- the routines -------------------------------------------------------------------
    void JeolInitInterface(Context& c);
    void JeolCloseInterface(Context& c);
    void JeolGetMotorPosition(Context& c, int motor, float& position);

    QString prefix() const override { return QStringLiteral("Jeol"); }
    bool blanksBeam() const override { return false; }
    void InitInterface(Context& c) override { JeolInitInterface(c); }
    void CloseInterface(Context& c) override { JeolCloseInterface(c); }
    void GetMotorPosition(Context& c, int motor, float& position) override { JeolGetMotorPosition(c, motor, position); }
    void GetMotorStatus(Context& c, int motor, bool& status) override;
    bool GetCounts(Context& c, int scaler, int row, float& counts, float& time) override;
    bool GetFaraday(Context& c, float& current, float& countTime) override;
    bool GetAbsorbed(Context& c, float& current, float& countTime) override;
    void GetPHAParameters(Context& c, int scaler, float&, float&, float&, float&, int&, float&) override;
    bool GetCrystalStatus(Context& c, int motor) override;
    bool ROMWaitPeak(Context& c, int motor) override;

private:
    // The Faraday routine of this interface does nothing: the failure is
    // reported with a reminder that the beam was not blanked.
    void fail(Context& c, const QString& routine, const QString& text);
    // A question this interface cannot answer: refused under routine, saying
    // what cannot be known.
    void unknowable(Context& c, const QString& routine, const QString& what);
    // Drops the connection and what it had received.
    void reset();
    // Connects when there is no connection (after a reset).
    bool connected(Context& c);
    // Sends the request and waits for the reply of that name and unit.
    bool request(Context& c, const jeol::JeolCommandBlock& block, jeol::JeolCommandBlock& reply);
    QDeadlineTimer deadline(Context& c) const;
    QString endpoint() const;

    std::unique_ptr<QTcpSocket> socket_;
    QByteArray buffer_;
    QString host_, service_;
    quint16 port_ = 0;
    // Replies by name, then unit number.
    QHash<QString, QHash<int, jeol::JeolCommandBlock>> mailbox_;
};

#pragma once
// State of the e-mail notices (one member of Context): the time-out of one
// message and the messages still on their way. The SMTP conversation of a
// message runs on a worker thread of its own, which sees only a copy of what
// it sends; the context stays on the user-interface thread.
#include <QString>
#include <memory>
#include <vector>

class QTimer;
struct MailJob;

struct MailState {
    MailState();
    ~MailState();
    MailState(const MailState&) = delete;
    MailState& operator=(const MailState&) = delete;

    // Longest time one message may take, from the connection to the server's
    // last reply, in seconds.
    double timeout = 20.0;
    // Notices queued without waiting (IOQueueEMail), until their result has
    // been written to the log.
    std::vector<std::shared_ptr<MailJob>> pending;
    // Looks at the pending notices from the event loop while there are any.
    std::unique_ptr<QTimer> poll;
    bool heartbeatSending = false;  // a heartbeat notice is waiting for its server
    long sent = 0;                  // messages the server accepted in this run
};

#pragma once
// The instrument's end of a serial line, answering from a script: a pty pair
// whose program end (device()) a back end opens as its serial device. A thread
// reads the program's requests, cut by the protocol's framing, and answers each
// request that takes an answer with the next reply of the script. When the
// replies are used up, the next such request finds the line hung up, so every
// later wait of the back end ends at once with a line error. (A back end sends
// a request only once what came before was read or discarded, so nothing that
// was sent is lost by hanging up.)
//
// The back-end tests use it for replies the simulated instrument never gives;
// the fuzz targets (fuzz/) feed it their inputs.
//
// Header only: the fuzz targets include it without the test support library.
#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

class ScriptedSerialPeer {
public:
    struct Protocol {
        // Length of the complete request at the front of the bytes, 0 while incomplete.
        std::function<qsizetype(const QByteArray&)> requestLength;
        // Whether the request takes the next reply.
        std::function<bool(const QByteArray&)> answered;
    };
    // Requests ended by a carriage return, each taking a reply.
    static Protocol lines()
    {
        return {[](const QByteArray& b) { return b.indexOf('\r') + 1; }, [](const QByteArray&) { return true; }};
    }

    ScriptedSerialPeer(Protocol protocol, QList<QByteArray> replies)
        : protocol_(std::move(protocol)), replies_(std::move(replies))
    {
        char name[128] = {};
        termios raw{};
        cfmakeraw(&raw);
        int master = -1;
        if (openpty(&master, &slave_, name, &raw, nullptr) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
            error_ = QStringLiteral("no pty pair: ") + QString::fromLocal8Bit(strerror(errno));
            return;
        }
        master_ = master;
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        device_ = QString::fromLocal8Bit(name);
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedSerialPeer()
    {
        stop_ = true;
        const char wake = 0;
        if (wake_[1] >= 0) (void)!::write(wake_[1], &wake, 1);
        if (thread_.joinable()) thread_.join();
        for (int fd : {master_.load(), slave_, wake_[0], wake_[1]})
            if (fd >= 0) ::close(fd);
    }
    ScriptedSerialPeer(const ScriptedSerialPeer&) = delete;
    ScriptedSerialPeer& operator=(const ScriptedSerialPeer&) = delete;

    // Empty when the line is ready, else why not.
    QString error() const { return error_; }
    QString device() const { return device_; }
    // The requests received so far.
    QList<QByteArray> requests() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    // Whether every reply has been given.
    bool exhausted() const { return exhausted_; }

    // Waits until every request the program has written is answered and the
    // answer is on its way (the program must not be writing meanwhile), so that
    // what the program then finds waiting does not depend on timing. Polling a
    // pty end moves what the other end wrote into it first, so a poll that
    // finds nothing to read, with nothing read left to answer, means all is done.
    void settle()
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        int quiet = 0;
        while (!hungUp_ && thread_.joinable() && quiet < 2 && std::chrono::steady_clock::now() < limit) {
            pollfd p{master_, POLLIN, 0};
            const bool readable = ::poll(&p, 1, 0) != 0;
            quiet = readable || busy_ ? 0 : quiet + 1;
            if (quiet < 2) std::this_thread::yield();
        }
    }

private:
    void run()
    {
        const int master = master_;
        QByteArray in, out;
        qsizetype next = 0;
        char buffer[4096];
        while (!stop_) {
            pollfd p[2] = {{master, short(POLLIN | (out.isEmpty() ? 0 : POLLOUT)), 0}, {wake_[0], POLLIN, 0}};
            if (::poll(p, 2, 100) < 0 && errno != EINTR) return;
            busy_ = true;
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) in.append(buffer, n);
            for (qsizetype length; (length = protocol_.requestLength(in)) > 0;) {
                const QByteArray request = in.left(length);
                in.remove(0, length);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    requests_ << request;
                }
                if (!protocol_.answered(request)) continue;
                if (next < replies_.size()) {
                    out += replies_[next++];
                    exhausted_ = next == replies_.size();
                    continue;
                }
                // Nothing left to say: hang up.
                exhausted_ = true;
                hungUp_ = true;
                master_ = -1;
                ::close(master);
                return;
            }
            if (!out.isEmpty()) {
                const ssize_t w = ::write(master, out.constData(), size_t(out.size()));
                if (w > 0) out.remove(0, w);
            }
            busy_ = !out.isEmpty();
        }
    }

    Protocol protocol_;
    QList<QByteArray> replies_;
    std::atomic<int> master_{-1};
    int slave_ = -1;
    int wake_[2] = {-1, -1};  // ends the thread's wait when it is to stop
    QString device_, error_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> exhausted_{false};
    std::atomic<bool> busy_{false};  // holds bytes it has read and not yet answered or sent
    std::atomic<bool> hungUp_{false};
    mutable std::mutex mutex_;
    QList<QByteArray> requests_;
    std::thread thread_;
};

// The control socket: the round trip of a status request, and log events at
// 10,000 lines per second (and as fast as the program writes them). The program
// is started on the demonstration instrument with its position timer ticking on
// the real clock; the client is a plain socket in a thread of its own.
#include "BenchSupport.h"
#include "shell/CodeCONTROL.h"
#include "shell/CodeIO.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A blocking client: one line out, lines in.
class Client {
public:
    explicit Client(const QString& path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        std::memcpy(a.sun_path, p.constData(), size_t(p.size()));
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { ::close(fd_); }
    bool ok() const { return ok_; }
    void send(const std::string& line)
    {
        const std::string l = line + "\n";
        size_t done = 0;
        while (done < l.size()) {
            const ssize_t n = ::write(fd_, l.data() + done, l.size() - done);
            if (n <= 0) return;
            done += size_t(n);
        }
    }
    // The next line; empty at the end of the connection.
    std::string line()
    {
        for (;;) {
            const size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            char chunk[65536];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0) return std::string();
            buffer_.append(chunk, size_t(n));
        }
    }
    // The reply to a request (events before it are counted and skipped).
    std::string reply(long* events = nullptr)
    {
        for (;;) {
            std::string l = line();
            if (l.empty() || l.find("\"event\"") == std::string::npos) return l;
            if (events) ++*events;
        }
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::string buffer_;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Runs the event loop until done is set.
void serveUntil(const std::atomic<bool>& done)
{
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir runtime, dir;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    if (!BenchPrepareProgramDir(dir.path())) return 1;
    std::unique_ptr<Context> c = BenchStartDemo(dir.path(), false);
    if (!c) return 1;
    ControlStart(*c);
    if (!ControlServing(*c)) {
        std::printf("the control socket could not be opened\n");
        return 1;
    }
    const QString path = c->control.path;

    // 1. status: the round trip, idle and while the position timer ticks.
    {
        std::atomic<bool> done{false};
        std::vector<double> ms;
        std::thread client([&] {
            Client k(path);
            for (int i = 0; i < 3000 && k.ok(); ++i) {
                QElapsedTimer t;
                t.start();
                k.send("{\"id\": 1, \"cmd\": \"status\"}");
                if (k.reply().empty()) break;
                if (i >= 100) ms.push_back(double(t.nsecsElapsed()) / 1e6);  // after a warm-up
            }
            done = true;
        });
        serveUntil(done);
        client.join();
        std::printf("status round trip: median %.3f ms, 99th percentile %.3f ms (%zu requests, idle program, "
                    "position timer at %.1f s)\n",
                    median(ms), percentile(ms, 0.99), ms.size(), double(c->settings.RealTimeInterval));
    }

    // 2. log events at 10,000 lines per second for 5 seconds: the program writes
    // 100 lines every 10 ms (each flush goes out as events); a subscriber reads
    // them, and meanwhile asks for status.
    // rate: lines per second (0: as fast as the program writes them, in bursts of 100).
    auto stream = [&](long total, int rate, const char* label) {
        std::atomic<bool> done{false}, subscribed{false};
        std::atomic<long> received{0};
        std::vector<double> rtt;
        std::thread client([&] {
            Client k(path);
            k.send("{\"id\": 1, \"cmd\": \"subscribe\", \"args\": [\"log\"]}");
            k.reply();
            subscribed = true;
            long events = 0;
            while (!done) {
                const std::string l = k.line();
                if (l.empty()) break;
                if (l.find("\"event\":\"log\"") != std::string::npos) received = ++events;
            }
        });
        std::thread asker([&] {
            Client k(path);
            while (!subscribed) QThread::msleep(1);
            while (!done) {
                QElapsedTimer t;
                t.start();
                k.send("{\"id\": 2, \"cmd\": \"status\"}");
                if (k.reply().empty()) break;
                rtt.push_back(double(t.nsecsElapsed()) / 1e6);
                QThread::msleep(20);
            }
        });
        while (!subscribed) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const long droppedBefore = ControlStatistics(*c).droppedEvents;
        const QString text = QStringLiteral("Spectrometer 2 point 17 at 41234.5, 1532.4 cps, beam 30.02 nA");
        QElapsedTimer all;
        all.start();
        long written = 0;
        while (written < total) {
            const long due = rate > 0 ? std::min(total, long(double(all.nsecsElapsed()) / 1e9 * rate)) : written + 100;
            for (; written < std::min(due, total); ++written) IOWriteLog(*c, text);
            IODumpLog(*c);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
        const double writeSeconds = double(all.nsecsElapsed()) / 1e9;
        // What is still on its way.
        QElapsedTimer drain;
        drain.start();
        auto dropped = [&] { return ControlStatistics(*c).droppedEvents - droppedBefore; };
        while (received < written - dropped() && drain.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double lag = double(drain.nsecsElapsed()) / 1e6;
        const double seconds = double(all.nsecsElapsed()) / 1e9;
        done = true;
        // One more line wakes the reader; both threads end.
        IOWriteLog(*c, QStringLiteral("end"));
        IODumpLog(*c);
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        client.join();
        asker.join();
        std::printf("%s: %ld lines written in %.2f s (%.0f lines/s); %ld events received (%.0f/s), %ld dropped, "
                    "the last %.0f ms after the last line was written; status meanwhile: median %.3f ms, "
                    "99th percentile %.3f ms (%zu requests)\n",
                    label, written, writeSeconds, double(written) / writeSeconds, long(received),
                    double(received) / seconds, dropped(), lag, median(rtt), percentile(rtt, 0.99), rtt.size());
    };
    stream(50000, 10000, "log events at 10,000 lines/s for 5 s");
    stream(200000, 0, "log events as fast as the program writes lines");
    ControlStop(*c);
    InitShutdown(*c);
    return 0;
}

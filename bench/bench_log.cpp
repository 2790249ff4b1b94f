// IOWriteLog throughput with the log window attached.
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/FormMAIN.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto c = Context::forTest();
    FormMAIN w(*c);
    c->log.bufferSize = 512000;
    const int lines = 200000;
    const QString line = QString(58, QLatin1Char('x'));
    QElapsedTimer all;
    all.start();
    qint64 longest = 0;
    long lastFlushes = 0;
    QElapsedTimer one;
    for (int i = 0; i < lines; ++i) {
        one.start();
        IOWriteLog(*c, line);
        if (c->log.flushes != lastFlushes) {
            longest = qMax(longest, one.nsecsElapsed());
            lastFlushes = c->log.flushes;
        }
    }
    IODumpLog(*c);
    const double secs = all.nsecsElapsed() / 1e9;
    std::printf("IOWriteLog: %d lines of 60 characters in %.3f s = %.0f lines/s\n", lines, secs, lines / secs);
    std::printf("flushes: %ld, longest single flush: %.3f ms\n", c->log.flushes, longest / 1e6);
    std::printf("log window: %lld characters (buffer %d)\n", static_cast<long long>(c->log.view->length()),
                int(c->log.bufferSize));
    return 0;
}

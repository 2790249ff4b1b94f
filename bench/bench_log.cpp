// IOWriteLog throughput with the log window attached and shown, as during an
// acquisition: bursts of lines, each followed by a turn of the event loop (the
// window shows what was flushed and paints). The figures count the whole cost:
// the calls, the flushes and the window's turns.
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/FormMAIN.h"
#include "shell/UiLogView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto c = Context::forTest();
    FormMAIN w(*c);
    w.show();
    QApplication::processEvents();
    c->log.bufferSize = 512000;
    const int lines = 200000;
    const int burst = 100;  // lines written between two turns of the event loop
    const QString line = QString(58, QLatin1Char('x'));
    QElapsedTimer all;
    all.start();
    qint64 longestFlush = 0, longestTurn = 0;
    long lastFlushes = 0;
    QElapsedTimer one;
    for (int i = 0; i < lines; ++i) {
        one.start();
        IOWriteLog(*c, line);
        if (c->log.flushes != lastFlushes) {
            longestFlush = qMax(longestFlush, one.nsecsElapsed());
            lastFlushes = c->log.flushes;
        }
        if ((i + 1) % burst == 0) {
            one.start();
            QApplication::processEvents();
            longestTurn = qMax(longestTurn, one.nsecsElapsed());
        }
    }
    // The explicit flush at the end puts everything still collected into the
    // window: its first part at once, the rest over the next turns of the
    // event loop.
    one.start();
    IODumpLog(*c);
    const qint64 lastFlush = one.nsecsElapsed();
    longestFlush = qMax(longestFlush, lastFlush);
    auto* view = dynamic_cast<TextEditLogView*>(c->log.view.get());
    qint64 longestRest = 0;
    int turns = 0;
    QElapsedTimer rest;
    rest.start();
    while (view && view->behind() && turns < 100000) {
        one.start();
        QApplication::processEvents();
        longestRest = qMax(longestRest, one.nsecsElapsed());
        ++turns;
    }
    const qint64 restTime = rest.nsecsElapsed();
    const qsizetype shown = w.logBox()->document()->characterCount() - 1;
    const double secs = all.nsecsElapsed() / 1e9;
    std::printf("IOWriteLog: %d lines of 60 characters in %.3f s = %.0f lines/s (window shown, event loop every %d lines)\n",
                lines, secs, lines / secs, burst);
    std::printf("flushes: %ld, longest single flush: %.3f ms (the final explicit one %.3f ms), longest event-loop turn: %.3f ms\n",
                c->log.flushes, longestFlush / 1e6, lastFlush / 1e6, longestTurn / 1e6);
    std::printf("after the explicit flush the window took the rest in %d turns of the event loop, the longest %.3f ms "
                "(%.3f ms from the flush to the whole window)\n",
                turns, longestRest / 1e6, (lastFlush + restTime) / 1e6);
    std::printf("log window: %lld characters (buffer %d)\n", static_cast<long long>(shown), int(c->log.bufferSize));
    return 0;
}

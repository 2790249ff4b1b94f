// An overnight-sized automation on the demonstration instrument as the program
// ships it, on the virtual clock: wavescans one after another (100 points,
// 0.5 s per point, five spectrometers, RealTimeInterval 0.1 s), each followed
// by the return to the peaks, with the log window of the main window taking
// every line (debug mode on, so that the window fills and trims) and the
// event loop turned after every tick or check.
//
//   bench_longrun [SCANS]   (default 50)
//
// Prints the process's memory after the first tenth of the scans and after
// the last (heap in use and resident size), the CPU time per tick or check in
// each tenth of the run (flat when nothing grows with the run), and the log
// window's size. It prints figures only.
#include "BenchSupport.h"
#include "counting/CodeWAVE.h"
#include "peaking/CodeWAVESCAN.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeINIT.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/FormMAIN.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextDocument>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <vector>

namespace {

constexpr int kPoints = 100;
constexpr float kSeconds = 0.5f;

struct Memory {
    double heapMiB = 0;      // allocated and in use (malloc)
    double residentMiB = 0;  // resident set size
};

Memory memoryNow()
{
    Memory m;
    const struct mallinfo2 mi = mallinfo2();
    m.heapMiB = double(mi.uordblks + mi.hblkhd) / (1024.0 * 1024.0);
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (!line.startsWith("VmRSS:")) continue;
            m.residentMiB = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    return m;
}

struct Tenth {
    long steps = 0;  // ticks and checks
    double cpu = 0;  // CPU seconds
    double virtualSeconds = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int scans = argc > 1 ? std::atoi(argv[1]) : 50;
    if (scans < 10) {
        std::fprintf(stderr, "at least 10 scans\n");
        return 2;
    }
    const QString cwd = QDir::currentPath();
    QTemporaryDir dir;
    if (!dir.isValid() || !BenchPrepareProgramDir(dir.path())) {
        std::fprintf(stderr, "cannot prepare a program directory\n");
        return 1;
    }
    auto c = BenchStartDemo(dir.path(), true);
    if (!c) {
        std::fprintf(stderr, "the start-up failed\n");
        return 1;
    }
    RealTimeStopPositionTimer(*c);
    FormMAIN window(*c);
    window.show();
    QApplication::processEvents();
    c->flags.debugMode = true;
    BenchSetWavescan(*c, kPoints, kSeconds);

    std::printf("%d wavescans, 5 spectrometers, %d points, %.2f s per point, RealTimeInterval 0.1 s, virtual clock, "
                "debug log into the main window's log\n",
                scans, kPoints, double(kSeconds));
    const double v0 = c->clock().now();
    std::vector<Tenth> tenths(10);
    Memory afterTenth, afterRun;
    int completed = 0;
    for (int i = 0; i < scans; ++i) {
        Tenth& t = tenths[size_t(i * 10 / scans)];
        const long steps0 = c->rt.schedule.ticks + c->rt.schedule.checks;
        const double cpu0 = BenchCpuSeconds();
        const double clock0 = c->clock().now();
        WaveStartWavescanButton(*c);
        if (c->ierror) {
            std::fprintf(stderr, "scan %d did not start\n", i + 1);
            return 1;
        }
        for (long n = 0; c->flags.anyAcquisition() && n < 10000000; ++n) {
            RealTimeVirtualTick(*c);
            QApplication::processEvents();
        }
        if (c->peak.scan.completed) ++completed;
        t.steps += c->rt.schedule.ticks + c->rt.schedule.checks - steps0;
        t.cpu += BenchCpuSeconds() - cpu0;
        t.virtualSeconds += c->clock().now() - clock0;
        if (i + 1 == scans / 10) {
            IODumpLog(*c);
            QApplication::processEvents();
            afterTenth = memoryNow();
        }
    }
    IODumpLog(*c);
    QApplication::processEvents();
    afterRun = memoryNow();
    const double hours = (c->clock().now() - v0) / 3600.0;

    std::printf("%d of %d scans complete, %.2f h on the virtual clock\n", completed, scans, hours);
    std::printf("memory after the first tenth (%d scans): heap in use %.2f MiB, resident %.1f MiB\n", scans / 10,
                afterTenth.heapMiB, afterTenth.residentMiB);
    std::printf("memory after the run (%d scans):        heap in use %.2f MiB, resident %.1f MiB "
                "(heap %+.1f %%, resident %+.1f %%)\n",
                scans, afterRun.heapMiB, afterRun.residentMiB, 100.0 * (afterRun.heapMiB / afterTenth.heapMiB - 1.0),
                100.0 * (afterRun.residentMiB / afterTenth.residentMiB - 1.0));
    std::printf("CPU per tick or check, by tenth of the run:");
    for (const Tenth& t : tenths) std::printf(" %.1f", 1e6 * t.cpu / double(std::max(1L, t.steps)));
    std::printf(" us\n");
    std::printf("ticks and checks per scan, by tenth:       ");
    for (size_t k = 0; k < tenths.size(); ++k) {
        const int n = int((k + 1) * size_t(scans) / 10 - k * size_t(scans) / 10);
        std::printf(" %.0f", double(tenths[k].steps) / std::max(1, n));
    }
    std::printf("\n");
    QPlainTextEdit* box = window.logBox();
    std::printf("log window: %lld characters in %d lines (buffer %d), %d undo steps kept; %ld flushes\n",
                static_cast<long long>(box->document()->characterCount() - 1), box->document()->blockCount(),
                int(c->log.bufferSize), box->document()->availableUndoSteps(), c->log.flushes);
    c->flags.debugMode = false;
    InitShutdown(*c);
    QDir::setCurrent(cwd);
    return 0;
}

// Wavescans on the demonstration instrument, ticks driven by hand: the point
// positions always run from the backlash side; a scan across Fe Ka on LIF
// peaks where the demonstration centres its peak, returns to the peak and
// exports a file that reads back to the charted values; a stop in the middle,
// a failing counter and refused ranges each end cleanly with the beam safe and
// no flag left set; the data file is written whole or not at all; the x-ray
// line overlay lists the lines of the line database in the chart's range.
#include "PeakBench.h"
#include "peaking/CodeWAVESCAN.h"
#include "shell/CodeRESULTS.h"
#include "shell/CodeSCRIPT.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Reads a data file back: per line the numbers, header line apart.
struct DataFile {
    QString header;
    QVector<QVector<double>> rows;
};

DataFile readData(const QString& path)
{
    DataFile d;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return d;
    const QStringList lines = QString::fromLatin1(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    d.header = lines.value(0);
    for (int i = 1; i < lines.size(); ++i) {
        QVector<double> row;
        for (const QString& w : lines[i].split(QLatin1Char(' '), Qt::SkipEmptyParts)) row << w.toDouble();
        d.rows << row;
    }
    return d;
}

// Sets a spectrometer up for a scan of points from start to stop and selects only it.
void scanRange(Context& c, int m, float start, float stop, int points, float seconds)
{
    WaveRow& r = c.count.wave.rows[m];
    r.start = start;
    r.stop = stop;
    r.points = points;
    r.countTime = seconds;
}

QString processFlag2(PeakBench& b) { return b.processFlag2(); }

// Seconds from the end of each point's count (its count time after the start
// the back end took) to the moment its point was taken, by the results row
// the point writes (a check may come a tenth of a millisecond early).
void watchPointTimes(Context& c, int scaler, std::vector<double>& late)
{
    c.results.observer = [&c, scaler, &late](const QString& kind, const ResultsColumns&, const QVariantList&) {
        if (kind == QStringLiteral("wavescan")) late.push_back(c.rawClock().monotonic() - c.rt.counting[scaler].endsAt);
    };
}

// Starts the wavescan and runs the position timer on the virtual clock to its
// end; the results observer is removed afterwards.
void scanOnTheVirtualClock(Context& c)
{
    WaveStartWavescan(c, c.count.sample);
    ASSERT_FALSE(c.ierror);
    for (int n = 0; c.flags.anyAcquisition() && n < 100000; ++n) RealTimeVirtualTick(c);
    c.results.observer = nullptr;
    EXPECT_TRUE(c.peak.scan.completed);
}

}  // namespace

// ---- point positions ----------------------------------------------------------------

struct PointCase {
    double start, stop;
    int points;
    double backlash;
    std::vector<double> expected;
};

class WavescanPoints : public ::testing::TestWithParam<PointCase> {};

// Whatever order start and stop were entered in, the scan runs from the
// larger end downwards with a positive backlash factor, from the smaller end
// upwards with a negative one.
TEST_P(WavescanPoints, RunFromTheBacklashSide)
{
    const PointCase& k = GetParam();
    std::vector<double> got;
    for (int i = 1; i <= k.points; ++i) got.push_back(WavescanPointPosition(k.start, k.stop, k.points, i, k.backlash));
    ASSERT_EQ(got.size(), k.expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], k.expected[i], 1e-9) << "point " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WavescanPoints,
    ::testing::Values(PointCase{50000, 40000, 11, 1.0, {50000, 49000, 48000, 47000, 46000, 45000, 44000, 43000, 42000, 41000, 40000}},
                      PointCase{50000, 40000, 11, -1.0, {40000, 41000, 42000, 43000, 44000, 45000, 46000, 47000, 48000, 49000, 50000}},
                      PointCase{40000, 50000, 3, 1.0, {50000, 45000, 40000}},
                      PointCase{40000, 50000, 3, -1.0, {40000, 45000, 50000}},
                      PointCase{1.5, 0.5, 2, -0.5, {0.5, 1.5}}));

TEST(WavescanMarkers, LargerUpToFiftyPoints)
{
    EXPECT_EQ(WavescanMarkerStyle(50), 5);
    EXPECT_EQ(WavescanMarkerStyle(51), 4);
}

// ---- a scan on the demonstration instrument ------------------------------------------

// A scan across Fe Ka on LIF (spectrometer 2): its highest point lies within
// one step of the on-peak position, where the demonstration centres its peak;
// every point was approached from the backlash side; at the end the flags are
// clear, the beam is off again, the spectrometer is back on its peak and the
// exported file reads back to the charted values.
TEST(Wavescan, AcrossFeKaPeaksOnThePeakAndExports)
{
    PeakBench b({}, 7);
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    const int m = 2;
    ASSERT_EQ(c.model.motors[m].crystal.trimmed(), QStringLiteral("LIF"));
    float onPeak = 0.0f;
    ASSERT_TRUE(ScriptLinePosition(c, m, QStringLiteral("Fe"), QStringLiteral("ka"), onPeak));
    WaveSetOnPeak(c, m, onPeak);
    b.select({m});
    const WaveRow row = c.count.wave.rows[m];
    scanRange(c, m, row.start, row.stop, 41, 1.0f);
    const double step = std::fabs(row.stop - row.start) / 40.0;
    const QString results = b.bench.path(QStringLiteral("run.csv"));
    ASSERT_TRUE(ResultsOpen(c, results));

    WaveStartWavescan(c, c.count.sample);
    ASSERT_FALSE(c.ierror) << b.bench.ui().lastText().toStdString();
    EXPECT_TRUE(c.flags.wavescan);
    EXPECT_TRUE(c.flags.beamOn);
    EXPECT_EQ(processFlag2(b), QStringLiteral("1"));
    b.tickUntilIdle();

    EXPECT_FALSE(c.flags.anyAcquisition());
    EXPECT_TRUE(c.peak.scan.completed);
    EXPECT_FALSE(c.peak.scan.failed);
    EXPECT_FALSE(c.flags.beamOn);  // DefaultBlankBeamFlag
    EXPECT_FALSE(c.rt.statusVisible);
    EXPECT_EQ(processFlag2(b), QStringLiteral("0"));
    EXPECT_NEAR(c.model.motors[m].position, onPeak, onPeak / 5000.0);  // back on the peak

    const WavescanChart& g = c.peak.scan.charts[m];
    ASSERT_EQ(g.measuredCount(), 41);
    EXPECT_EQ(g.crystal.trimmed(), QStringLiteral("LIF"));
    int best = 0;
    for (int i = 0; i < 41; ++i) {
        if (g.y[i] > g.y[best]) best = i;
        // From the backlash side: each point beyond the one before in the scan's direction.
        if (i > 0) {
            if (c.model.motors[m].backlashFactor > 0) EXPECT_LT(g.x[i], g.x[i - 1]);
            else EXPECT_GT(g.x[i], g.x[i - 1]);
        }
    }
    EXPECT_NEAR(g.x[best], onPeak, step) << "highest point " << best + 1;
    EXPECT_GT(g.y[best], 20.0 * std::max(g.y[0], g.y[40]));  // a peak well above the ends
    EXPECT_TRUE(b.logLines().join('\n').contains(QStringLiteral("Wavescan on motor  2 (LIF): 41 points")));

    // The export reads back to the charted values (within the file's 8-character format).
    const QString file = b.bench.path(QStringLiteral("scan.dat"));
    WavescanWriteData(c, file);
    ASSERT_FALSE(c.ierror);
    const DataFile d = readData(file);
    EXPECT_EQ(d.header, QStringLiteral("    1Pos      Cps     2Pos      Cps     3Pos      Cps     4Pos      Cps     5Pos      Cps "));
    ASSERT_EQ(d.rows.size(), 41);
    for (int i = 0; i < 41; ++i) {
        ASSERT_EQ(d.rows[i].size(), 10);
        EXPECT_NEAR(d.rows[i][2], g.x[i], 0.5);
        EXPECT_NEAR(d.rows[i][3], g.y[i], std::max(0.5, g.y[i] * 1e-6));
        EXPECT_EQ(d.rows[i][0], 0.0);  // spectrometer 1 took no part
    }
    // The results file has one row per point.
    QFile f(results);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()).count(QStringLiteral("\nwavescan,")), 41);
}

// A stop request in the middle ends the scan at once: flags clear, the beam
// blanked, the status window gone, the points measured so far kept and
// exported alone, the spectrometers left where they stopped.
TEST(Wavescan, StopInTheMiddleEndsCleanly)
{
    PeakBench b;
    Context& c = b.c();
    b.select({1, 3});
    scanRange(c, 1, 30000, 32000, 21, 1.0f);
    scanRange(c, 3, 40000, 44000, 21, 1.0f);
    WaveStartWavescan(c, c.count.sample);
    ASSERT_FALSE(c.ierror);
    int ticks = 0;
    while (c.peak.scan.charts[1].measuredCount() < 5 && ticks++ < 10000) RealTimeTick(c);
    c.flags.stopRequest = true;
    RealTimeTick(c);
    EXPECT_FALSE(c.flags.anyAcquisition());
    EXPECT_FALSE(c.flags.stopRequest);
    EXPECT_TRUE(c.peak.scan.failed);
    EXPECT_FALSE(c.peak.scan.completed);
    EXPECT_FALSE(c.flags.beamOn);
    EXPECT_FALSE(c.rt.statusVisible);
    EXPECT_EQ(processFlag2(b), QStringLiteral("0"));
    const int done = c.peak.scan.charts[1].measuredCount();
    EXPECT_GE(done, 5);
    EXPECT_LT(done, 21);
    // No return to the peaks after a stop, and no further point afterwards.
    RealTimeTick(c);
    EXPECT_EQ(c.peak.scan.charts[1].measuredCount(), done);
    EXPECT_FALSE(c.flags.moving);
    const QString file = b.bench.path(QStringLiteral("part.dat"));
    WavescanWriteData(c, file);
    ASSERT_FALSE(c.ierror);
    EXPECT_EQ(readData(file).rows.size(), std::max(done, c.peak.scan.charts[3].measuredCount()));
}

// A counter that fails in the middle ends the scan as a failure: the beam is
// blanked although the default beam state is on.
TEST(Wavescan, FailingCounterBlanksTheBeam)
{
    PeakBench b([](const QString& ini) {
        SetIniKey(ini, QStringLiteral("Faraday"), QStringLiteral("DefaultBlankBeamFlag"), QStringLiteral("0"));
    });
    Context& c = b.c();
    b.select({2});
    scanRange(c, 2, 40000, 41000, 11, 1.0f);
    b.peak->failCountStart = 4;
    WaveStartWavescan(c, c.count.sample);
    ASSERT_FALSE(c.ierror);
    b.tickUntilIdle();
    EXPECT_FALSE(c.flags.anyAcquisition());
    EXPECT_TRUE(c.peak.scan.failed);
    EXPECT_FALSE(c.flags.beamOn);
    EXPECT_EQ(c.peak.scan.charts[2].measuredCount(), 3);
    EXPECT_EQ(processFlag2(b), QStringLiteral("0"));
}

// Ranges that cannot be scanned are refused before anything moves or the
// beam comes on.
TEST(Wavescan, RefusedRangesChangeNothing)
{
    struct Case {
        float start, stop;
        int points;
        bool select;
        const char* message;
    } const cases[] = {
        {40000, 41000, 0, true, "Insufficient number of points on motor  2"},
        {40000, 41000, 1, true, "Insufficient number of points on motor  2"},
        {40000, 40000, 11, true, "The wavescan start and stop positions are the same on motor  2 (40000.0)"},
        {-1000, 41000, 11, true, "Wavescan position-1000 is out of range for motor  2"},
        {40000, 100000, 11, true, "Wavescan position 100000 is out of range for motor  2 (must be between  20000 and  88000)"},
        {40000, 41000, 11, false, "There are no spectrometers currently selected for the wavescan."},
    };
    PeakBench b;
    Context& c = b.c();
    for (const Case& k : cases) {
        b.select({});
        if (k.select) b.select({2});
        scanRange(c, 2, k.start, k.stop, k.points, 1.0f);
        const float before = c.model.motors[2].position;
        WaveStartWavescan(c, c.count.sample);
        EXPECT_TRUE(c.ierror) << k.message;
        EXPECT_TRUE(b.bench.ui().lastText().startsWith(QString::fromLatin1(k.message))) << b.bench.ui().lastText().toStdString();
        EXPECT_FALSE(c.flags.anyAcquisition());
        EXPECT_FALSE(c.flags.beamOn);
        b.tickUntilIdle(10);
        EXPECT_EQ(c.model.motors[2].position, before);
    }
}

// ---- the data file ----------------------------------------------------------------------

// Two spectrometers of 10 and 20 points: 20 lines, the first one's columns
// zero from line 11 on.
TEST(WavescanData, ShorterChartsWriteZeros)
{
    PeakBench b;
    Context& c = b.c();
    WavescanInitGraph(c, 1, 10, 100, 200, QStringLiteral("TAP"));
    WavescanInitGraph(c, 2, 20, 300, 400, QStringLiteral("LIF"));
    for (int i = 1; i <= 10; ++i) WavescanUpdateGraph(c, true, 1, i, 100 + i, 1000 + i, 0);
    for (int i = 1; i <= 20; ++i) WavescanUpdateGraph(c, true, 2, i, 300 + i, 2000 + i, 0);
    const QString file = b.bench.path(QStringLiteral("two.dat"));
    WavescanWriteData(c, file);
    ASSERT_FALSE(c.ierror);
    const DataFile d = readData(file);
    ASSERT_EQ(d.rows.size(), 20);
    EXPECT_EQ(d.rows[9][0], 110.0);
    EXPECT_EQ(d.rows[9][1], 1010.0);
    for (int i = 10; i < 20; ++i) {
        EXPECT_EQ(d.rows[i][0], 0.0);
        EXPECT_EQ(d.rows[i][1], 0.0);
        EXPECT_EQ(d.rows[i][2], 301.0 + i);
    }
    // The lines as written: each value in 8 characters and a blank.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    EXPECT_EQ(lines[1], QByteArray(" 101.000  1001.00  301.000  2001.00  .000000  .000000  .000000  .000000  .000000  .000000 \r"));
}

// No points: nothing written; a disk that fills up: the old file stays as it
// was, nothing is left beside it and the reason is reported; a folder that is
// not there: the reason.
TEST(WavescanData, FailuresLeaveNoHalfFile)
{
    PeakBench b;
    Context& c = b.c();
    const QString file = b.bench.path(QStringLiteral("none.dat"));
    WavescanWriteData(c, file);
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.bench.ui().lastText(), QStringLiteral("No graph data to write to disk"));
    EXPECT_FALSE(QFileInfo::exists(file));

    WavescanInitGraph(c, 1, 20, 100, 200, QStringLiteral("TAP"));
    for (int i = 1; i <= 20; ++i) WavescanUpdateGraph(c, true, 1, i, 100 + 5 * i, 7 * i, 0);
    const QString old = b.bench.path(QStringLiteral("scan.dat"));
    b.bench.write(QStringLiteral("scan.dat"), "old contents\r\n");
    const QStringList before = QDir(b.bench.dir.path()).entryList(QDir::Files);
    {
        FileSizeLimit full(100);  // the disk fills up after 100 bytes
        ASSERT_TRUE(full.active());
        WavescanWriteData(c, old);
    }
    EXPECT_TRUE(c.ierror);
    EXPECT_TRUE(b.bench.ui().lastText().startsWith(QStringLiteral("Unable to write "))) << b.bench.ui().lastText().toStdString();
    EXPECT_EQ(b.bench.read(QStringLiteral("scan.dat")), QByteArray("old contents\r\n"));
    EXPECT_EQ(QDir(b.bench.dir.path()).entryList(QDir::Files), before);  // no half file left beside it

    WavescanWriteData(c, b.bench.path(QStringLiteral("gone/scan.dat")));
    EXPECT_TRUE(c.ierror);
    EXPECT_TRUE(b.bench.ui().lastText().endsWith(QStringLiteral("No such file or directory")));
}

// ---- the line overlay --------------------------------------------------------------------

// The lines drawn over a chart of spectrometer 2 (LIF) around Fe Ka are the
// rows the line database lists for the range in angstroms, each at the
// position whose wavelength it has.
// Which lines an enlarged chart shows: the set-up line always, then the
// strongest first-order lines (every order when asked), edges last, at most
// the limit; the set-up line is the strongest first-order line near the
// on-peak position.
TEST(WavescanLines, TheSetupLineThenTheStrongestFirstOrderLines)
{
    auto line = [](const char* label, double position, double intensity, int order = 1, bool edge = false) {
        WavescanLine l;
        l.label = QString::fromLatin1(label);
        l.position = position;
        l.intensity = intensity;
        l.order = order;
        l.edge = edge;
        return l;
    };
    QVector<WavescanLine> lines{line("Mn Kb1", 47000, 17),      line("Fe Ka1", 48100, 100),   line("Fe Ka2", 48200, 50),
                                line("Sn La1 II", 48150, 100, 2), line("Fe K", 44000, 0, 1, true), line("Co Ka1", 45000, 100),
                                line("Ba Lb1 III", 46000, 90, 3)};
    WavescanMarkSetupLine(lines, 48160.0, 200.0);
    ASSERT_TRUE(lines[1].setup);  // Fe Ka1: the strongest first-order line near the on-peak position
    for (int i : {0, 2, 3, 4, 5, 6}) EXPECT_FALSE(lines[i].setup) << i;
    struct Case {
        int limit;
        bool higherOrders;
        QVector<int> chosen;
    };
    const Case cases[] = {
        {3, false, {1, 5, 2}},                  // the set-up line, then Co Ka1 (100), Fe Ka2 (50)
        {10, false, {1, 5, 2, 0, 4}},           // every first-order line, the edge last
        {3, true, {1, 3, 5}},                   // Sn La1 II (100) before Co Ka1 (100: listed later)
        {10, true, {1, 3, 5, 6, 2, 0, 4}},
        {0, false, {1}},                        // the set-up line beyond the limit
    };
    for (const Case& k : cases)
        EXPECT_EQ(WavescanOverlayChoice(lines, k.limit, k.higherOrders), k.chosen) << k.limit << " " << k.higherOrders;
    // No on-peak position, or none near: no set-up line.
    WavescanMarkSetupLine(lines, 0.0, 200.0);
    for (const WavescanLine& l : lines) EXPECT_FALSE(l.setup);
    WavescanMarkSetupLine(lines, 60000.0, 200.0);
    for (const WavescanLine& l : lines) EXPECT_FALSE(l.setup);
}

TEST(WavescanLines, TheLineDatabaseRowsOfTheRange)
{
    PeakBench b;
    Context& c = b.c();
    const int m = 2;
    float onPeak = 0.0f;
    ASSERT_TRUE(ScriptLinePosition(c, m, QStringLiteral("Fe"), QStringLiteral("ka"), onPeak));
    const QVector<WavescanLine> lines = WavescanLoadLines(c, m, onPeak - 2000.0, onPeak + 2000.0);
    ASSERT_FALSE(c.ierror) << b.bench.ui().lastText().toStdString();
    ASSERT_EQ(lines.size(), c.xray.view.rows.size());
    bool ka1 = false;
    for (const WavescanLine& l : lines) {
        EXPECT_GT(l.position, onPeak - 2000.0) << l.label.toStdString();
        EXPECT_LT(l.position, onPeak + 2000.0) << l.label.toStdString();
        EXPECT_NEAR(XrayConvert(c, m, float(l.position), 0.0f), l.lambda, 1e-4);
        if (l.label == QStringLiteral("Fe Ka1")) {
            ka1 = true;
            EXPECT_NEAR(l.position, onPeak, 20.0);
        }
    }
    EXPECT_TRUE(ka1);
    // The line database window was loaded with the range in angstroms.
    EXPECT_NEAR(c.xray.view.startAngstroms.toDouble(), XrayConvert(c, m, onPeak - 2000.0f, 0.0f), 1e-3);
}

// ---- when a point is taken ----------------------------------------------------------

// A count's end is known from its count time and the start the back end took:
// on the virtual clock's position timer each point is taken at that moment (a
// check between two ticks), never before it and not at the next tick. (The
// back end here does not say when its moves end, so every count starts at a
// tick: the demonstration credits a whole interval of count time to each poll,
// and a count started between two ticks may end at a tick before its time.)
TEST(WavescanTiming, EachPointIsTakenWhenItsCountEnds)
{
    PeakBench b;
    ASSERT_TRUE(b.started);
    b.peak->saysMoveEnds = false;
    Context& c = b.c();
    const int m = 2;
    b.select({m});
    const double interval = c.settings.RealTimeInterval;
    scanRange(c, m, 40000, 40400, 5, float(interval * 1.25));  // each count ends between two ticks
    std::vector<double> late;
    watchPointTimes(c, c.model.scalerOfMotor(m), late);
    const long checks = c.rt.schedule.checks;
    scanOnTheVirtualClock(c);
    ASSERT_EQ(late.size(), 5u);
    for (size_t i = 0; i < late.size(); ++i) {
        EXPECT_GE(late[i], -2e-4) << "point " << i + 1;
        EXPECT_LT(late[i], 1e-3) << "point " << i + 1;
    }
    EXPECT_GE(c.rt.schedule.checks - checks, 5);
}

// A back end that says how long a move takes (the demonstration) has each move
// looked at when it ends: every point's count starts by then, between two
// ticks, not at the tick after the move. The first point's count follows its backlash pass.
TEST(WavescanTiming, EachCountStartsWhenItsMoveEnds)
{
    PeakBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    const int m = 2, s = c.model.scalerOfMotor(m);
    b.select({m});
    const double interval = c.settings.RealTimeInterval;
    const float countTime = float(interval * 1.25);
    scanRange(c, m, 40000, 40400, 5, countTime);
    // At each point: its count's start less the end of the move before it.
    std::vector<double> after;
    c.results.observer = [&](const QString& kind, const ResultsColumns&, const QVariantList&) {
        if (kind == QStringLiteral("wavescan"))
            after.push_back(c.rt.counting[size_t(s)].endsAt - double(countTime) - c.rt.moveEndsAt[size_t(m)]);
    };
    scanOnTheVirtualClock(c);
    ASSERT_EQ(after.size(), 5u);
    for (size_t i = 1; i < after.size(); ++i) {
        // (before it when a tick's poll already found the motor there)
        EXPECT_LT(after[i], 1e-3) << "point " << i + 1;
    }
}

// The program's own position timer on the wall clock runs such a check too:
// with counts far shorter than the interval every point is read at its
// count's end, between two ticks (the interval leaves a loaded machine wide
// room to run the check before the next tick).
TEST(WavescanTiming, ThePositionTimerLooksWhenACountEnds)
{
    PeakBench b([](const QString& ini) {
        SetIniKey(ini, QStringLiteral("Software"), QStringLiteral("RealTimeInterval"), QStringLiteral("0.5"));
        SetIniKey(ini, QStringLiteral("Hardware"), QStringLiteral("SpecBacklashFlag"), QStringLiteral("0"));
    });
    ASSERT_TRUE(b.started);
    b.peak->saysMoveEnds = false;
    Context& c = b.c();
    c.setClock(new RealClock, true);
    const int m = 2;
    b.select({m});
    const float from = c.model.motors[m].position;
    scanRange(c, m, from, from + 200.0f, 3, 0.1f);
    std::vector<double> late;
    watchPointTimes(c, c.model.scalerOfMotor(m), late);
    const long checks = c.rt.schedule.checks;
    WaveStartWavescan(c, c.count.sample);
    ASSERT_FALSE(c.ierror);
    QEventLoop loop;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (!c.flags.wavescan) loop.quit();
    });
    watch.start(10);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    RealTimeStartPositionTimer(c);
    loop.exec();
    RealTimeStopPositionTimer(c);
    c.results.observer = nullptr;
    EXPECT_TRUE(c.peak.scan.completed);
    ASSERT_EQ(late.size(), 3u);
    for (double d : late) EXPECT_GE(d, -2e-4);
    EXPECT_EQ(c.rt.schedule.checks - checks, 3);
}

// Count acquisition on the demonstration instrument, ticks driven by hand:
// net intensities against the simulated peak and background, beam drift
// correction, stopping, cycling, the spreadsheet rows, the count times.
#include "CountBench.h"
#include "shell/CodeEXCEL.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <array>
#include <cmath>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// The numbers of a result line.
QVector<double> numbers(const QString& line)
{
    QVector<double> v;
    for (const QString& t : line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) v << t.toDouble();
    return v;
}

// Reads PROCESS.DAT and collapses its whitespace, so that section(' ', n, n) picks the n-th field.
// Field 0 drives the beam flag (2 is on, 1 is off) and field 1 drives the counting flag, as the
// process-timer test below shows.
QString processFlags(CountBench& b) { return QString::fromLatin1(b.bench.read(QStringLiteral("PROCESS.DAT"))).simplified(); }


TEST(Count, StateNamesAsTheStatusWindowShowsThem)
{
    // State numbers are the ones the status window uses; 13 lies past the last state and gives an
    // empty name instead of an error.
    EXPECT_EQ(CountStateName(1), QStringLiteral("Move On Peak"));
    EXPECT_EQ(CountStateName(4), QStringLiteral("Wait On Count"));
    EXPECT_EQ(CountStateName(7), QStringLiteral("Start Hi Count"));
    EXPECT_EQ(CountStateName(12), QStringLiteral("Wait Lo Count"));
    EXPECT_TRUE(CountStateName(13).isEmpty());
}

// The two off-peak switches; the suite runs all four combinations, and only both set together
// makes the background get subtracted.
struct CycleCase {
    bool moveOff;
    bool measureOff;
};

class CountCycle : public ::testing::TestWithParam<CycleCase> {};

// One full count cycle on all five spectrometers: the net intensity is the
// simulated peak (10000 cps) plus background (10 cps) on peak, less the
// background measured off peak when off-peaks are measured.
TEST_P(CountCycle, NetIntensitiesAgreeWithTheSimulatedPeakAndBackground)
{
    CountBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    // Moving to off-peaks without measuring them must still visit the positions but leave the net
    // intensity equal to the on-peak counts.
    c.modes.moveToOffPeaks = GetParam().moveOff;
    c.modes.measureOffPeaks = GetParam().measureOff;
    CountStartButton(c);
    // On failure, prints the last message text and the first prompt's title, so a refused start
    // shows its reason in the test output.
    ASSERT_FALSE(c.ierror) << b.bench.ui().lastText().toStdString() << " / " << b.bench.ui().prompts.value(0).title.toStdString();
    EXPECT_TRUE(c.flags.counting);
    EXPECT_TRUE(c.flags.beamOn);
    EXPECT_TRUE(c.rt.statusVisible);
    // Where each spectrometer has been.
    std::array<QSet<float>, 6> visited;
    // tickUntilIdle calls the lambda once per tick and returns the number of ticks taken;
    // recording every position lets the test prove which off-peak positions were visited.
    const int ticks = b.tickUntilIdle(100000, [&] {
        for (int m = 1; m <= 5; ++m) visited[m].insert(c.model.motors[m].position);
    });
    EXPECT_FALSE(c.flags.counting);
    EXPECT_FALSE(c.ierror);
    EXPECT_FALSE(c.rt.statusVisible);
    EXPECT_FALSE(c.flags.beamOn);  // DefaultBlankBeamFlag: the cup goes back in
    // 10 s on peak at 0.2 s per poll; with off-peaks 5 s more on each side.
    EXPECT_GE(ticks, GetParam().moveOff && GetParam().measureOff ? 100 : 50);

    const QStringList log = b.newLog();
    ASSERT_EQ(log.size(), 1) << log.join('\n').toStdString();
    const QVector<double> v = numbers(log[0]);
    ASSERT_EQ(v.size(), 1 + 5 + 1);  // beam, five spectrometers, absorbed current
    EXPECT_NEAR(v[0], 20.0, 1e-4);   // the Faraday cup reads the 20 nA beam
    // Subtraction needs both modes; with moveOff alone the spectrometers travel but nothing is
    // measured there, so the net is the on-peak value.
    const bool offPeaks = GetParam().moveOff && GetParam().measureOff;
    for (int s = 1; s <= 5; ++s) {
        // On peak the simulated rate is 10000 cps of peak plus 10 cps of background over 10 s; off
        // peak only the 10 cps background is seen, over 5 s.
        const double on = b.expectedCounts(s, 10010.0, 10.0);
        const double off = b.expectedCounts(s, 10.0, 5.0);
        const double net = offPeaks ? on - off : on;
        EXPECT_NEAR(v[s], net, 1.0) << "scaler " << s;
        EXPECT_NEAR(c.count.sample.onPeakCounts[s], on, 0.5);
        if (offPeaks) {
            EXPECT_NEAR(c.count.sample.hiPeakCounts[s], off, 0.01);
            EXPECT_NEAR(c.count.sample.loPeakCounts[s], off, 0.01);
        }
        // The spectrometer visited its off-peak positions only when asked to,
        // and is back on its peak at the end.
        const Sample& smp = c.count.sample;
        // The set holds exact float positions, so this works only if the motor reports exactly the
        // stored off-peak position once it has arrived.
        EXPECT_EQ(visited[s].contains(smp.hiPeaks[s]), GetParam().moveOff) << s;
        EXPECT_EQ(visited[s].contains(smp.loPeaks[s]), GetParam().moveOff) << s;
        EXPECT_FLOAT_EQ(c.model.motors[s].position, smp.onPeaks[s]);
    }
    // Each value is 8 characters wide and followed by one blank.
    EXPECT_EQ(log[0].size(), 9 * 6 + 8);
    // Field 1 of the process flags, the acquisition flag, must be lowered again once the count
    // ends.
    EXPECT_EQ(processFlags(b).section(' ', 1, 1), QStringLiteral("0"));
}

INSTANTIATE_TEST_SUITE_P(OffPeaks, CountCycle,
                         ::testing::Values(CycleCase{false, false}, CycleCase{false, true}, CycleCase{true, false},
                                           CycleCase{true, true}));

TEST(Count, NormalisedToCountsPerSecond)
{
    CountBench b;
    Context& c = b.c();
    c.modes.moveToOffPeaks = true;
    c.modes.measureOffPeaks = true;
    // With normalisation each value is counts per second, so the expectation uses a one-second
    // time on and off peak and a tighter tolerance.
    c.count.settings.normalize = true;
    CountStartButton(c);
    b.tickUntilIdle();
    const QStringList log = b.newLog();
    ASSERT_EQ(log.size(), 1);
    const QVector<double> v = numbers(log[0]);
    for (int s = 1; s <= 5; ++s)
        EXPECT_NEAR(v[s], b.expectedCounts(s, 10010.0, 1.0) - b.expectedCounts(s, 10.0, 1.0), 0.06);
    // One digit, a point, one digit and a blank: the normalised values are printed with a single
    // decimal.
    EXPECT_TRUE(log[0].contains(QRegularExpression(QStringLiteral("\\d\\.\\d "))));  // "######.0"
}

TEST(Count, WithoutACupTheBeamIsReadWhileTheSpectrometersCount)
{
    // The ini hook runs before start-up and removes the Faraday cup, so the beam has to be read
    // alongside the counting instead of after it.
    CountBench b([](const QString& ini) { SetIniKey(ini, QStringLiteral("Faraday"), QStringLiteral("FaradayCupPresent"), QStringLiteral("0")); });
    Context& c = b.c();
    CountStartButton(c);
    // Two ticks are enough for the beam reading to finish while the spectrometers are still
    // counting.
    RealTimeTick(c);
    RealTimeTick(c);
    EXPECT_TRUE(c.rt.faraday.done);
    EXPECT_NEAR(c.count.sample.faradayBeam, 20.0, 1e-4);
    EXPECT_TRUE(c.flags.counting);
    b.tickUntilIdle();
    EXPECT_EQ(b.newLog().size(), 1);
}

TEST(Count, WithACupTheStatusShowsTheStatesUntilTheLastScalerThenTheBeam)
{
    // Records every status text in order, so the test can check the sequence of states and not
    // just the last one.
    struct Statuses : IWindows {
        void statusShow(const QString& t) override { texts << t; }
        QStringList texts;
    };
    auto w = std::make_shared<Statuses>();
    CountBench b({}, w);
    Context& c = b.c();
    CountStartButton(c);
    b.tickUntilIdle();
    // indexOf gives -1 when the text never appeared; the ASSERT_GT below also rules out the beam
    // message being the very first text.
    const int beam = int(w->texts.indexOf(QStringLiteral("Measuring faraday beam current...")));
    ASSERT_GT(beam, 0) << w->texts.join('|').toStdString();
    // The state list in plain words, one entry per running scaler by its
    // label, up to the last count.
    const int first = int(w->texts.indexOf(QStringLiteral(
        "Sp1 moving to on-peak, Sp2 moving to on-peak, Sp3 moving to on-peak, Sp4 moving to on-peak, Sp5 moving to on-peak")));
    ASSERT_GT(first, 0) << w->texts.join('|').toStdString();
    EXPECT_LT(first, beam);
    // The entry two before the beam message must still show on-peak counting, so the beam is
    // measured only after the last scaler.
    EXPECT_TRUE(w->texts[beam - 2].contains(QStringLiteral("counting on-peak"))) << w->texts.mid(beam - 3, 5).join('|').toStdString();
    // Once the beam measurement has begun, no later status text names a Wait state.
    for (int i = beam; i < w->texts.size(); ++i) EXPECT_FALSE(w->texts[i].contains(QStringLiteral("Wait")));
}

TEST(Count, AbsorbedCurrentIsMeasuredBeforeTheFaradayCurrent)
{
    CountBench b;
    Context& c = b.c();
    c.modes.measureAbsorbed = true;
    CountStartButton(c);
    b.tickUntilIdle();
    const QStringList log = b.newLog();
    ASSERT_EQ(log.size(), 1);
    const QVector<double> v = numbers(log[0]);
    // The simulated absorbed current is 0.789 of the 20 nA beam, 15.78 nA, and it is the last
    // number on the line, after the spectrometers.
    EXPECT_NEAR(v.last(), 20.0 * 0.789, 1e-4);
    EXPECT_NEAR(v[0], 20.0, 1e-4);
}

// The nominal beam starts at 0: the first reading becomes the nominal beam
// (factor 1). A later count at twice the beam current counts twice as much
// and is corrected back.
TEST(Count, BeamDriftCorrectionWithANominalBeamOfZero)
{
    CountBench b;
    Context& c = b.c();
    c.count.settings.driftCorrection = true;
    // The test relies on a fresh bench having a nominal beam of exactly zero.
    ASSERT_EQ(c.count.settings.nominalBeam, 0.0f);
    CountStartButton(c);
    b.tickUntilIdle();
    // The first reading, 20 nA, became the nominal beam, so the first line is uncorrected (factor
    // 1).
    EXPECT_NEAR(c.count.settings.nominalBeam, 20.0, 1e-4);
    // Doubling the column current doubles the simulated rates; the correction factor 20/40 then
    // halves the second count.
    c.model.column.beamCurrent = 40.0f;
    CountStartButton(c);
    b.tickUntilIdle();
    const QStringList log = b.newLog();
    ASSERT_EQ(log.size(), 2);
    const QVector<double> first = numbers(log[0]);
    const QVector<double> second = numbers(log[1]);
    EXPECT_NEAR(second[0], 40.0, 1e-4);
    for (int s = 1; s <= 5; ++s) {
        EXPECT_NEAR(first[s], b.expectedCounts(s, 10010.0, 10.0), 1.0);
        // twice the rate before the deadtime loss, halved by the correction
        EXPECT_NEAR(second[s], b.expectedCounts(s, 20020.0, 10.0) / 2.0, 1.0);
    }
}

TEST(Count, DriftCorrectionNeedsABeamReading)
{
    CountBench b;
    Context& c = b.c();
    c.count.settings.driftCorrection = true;
    c.count.settings.nominalBeam = 10.0f;
    // With the Faraday measurement switched off, the beam column reads 0 and the drift correction
    // is skipped, not divided by zero.
    c.modes.measureFaraday = false;  // no reading: no correction
    CountStartButton(c);
    b.tickUntilIdle();
    const QVector<double> v = numbers(b.newLog().value(0));
    ASSERT_EQ(v.size(), 7);
    EXPECT_EQ(v[0], 0.0);
    EXPECT_NEAR(v[1], b.expectedCounts(1, 10010.0, 10.0), 1.0);
}

TEST(Count, StopRequestInTheMiddleRestoresTheBeamAndLeavesNoFlagSet)
{
    CountBench b;
    Context& c = b.c();
    c.modes.moveToOffPeaks = true;
    c.modes.measureOffPeaks = true;
    c.modes.cycleCounters = true;
    CountStartButton(c);
    // Thirty ticks put the count in the middle of its cycle; the acquisition flag in PROCESS.DAT
    // is then raised.
    for (int i = 0; i < 30; ++i) RealTimeTick(c);
    ASSERT_TRUE(c.flags.counting);
    ASSERT_EQ(processFlags(b).section(' ', 1, 1), QStringLiteral("1"));
    c.flags.stopRequest = true;  // Escape in the status window
    // A single tick after the request is enough to end everything, even with cycling on.
    RealTimeTick(c);
    EXPECT_FALSE(c.flags.counting);
    EXPECT_FALSE(c.flags.stopRequest);
    EXPECT_FALSE(c.ierror);
    EXPECT_FALSE(c.flags.beamOn);
    EXPECT_FALSE(c.rt.statusVisible);
    EXPECT_FALSE(c.flags.anyAcquisition());
    // Field 0 of 1 means beam off and field 1 of 0 means not acquiring, matching beamOn and
    // counting being false.
    EXPECT_EQ(processFlags(b).section(' ', 0, 1), QStringLiteral("1 0"));
    // No result line; one line saying what stopped and where the motors stand.
    const QStringList log = b.newLog();
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("Count acquisition stopped on request; motors at Sp1 "))) << log[0].toStdString();
    EXPECT_TRUE(log[0].contains(QStringLiteral(", X "))) << log[0].toStdString();
    // Nothing runs on afterwards.
    for (int i = 0; i < 5; ++i) RealTimeTick(c);
    EXPECT_FALSE(c.flags.counting);
}

// A start that fails once the beam is on the sample (here the process flags
// file cannot be read when the acquisition flag is raised) ends the count at
// once: no counting flag, the beam left as DefaultBlankBeamFlag says, and no
// result line from later ticks.
TEST(Count, AStartThatFailsAfterTheBeamWentOnEndsTheCount)
{
    CountBench b;
    Context& c = b.c();
    ASSERT_TRUE(b.started);
    ASSERT_TRUE(c.settings.DefaultBlankBeamFlag);
    bool spoiled = false;
    // The clock yields during CountStartButton's own waits; the hook corrupts PROCESS.DAT once, as
    // soon as the counting flag is up, so the failure happens after the beam went on.
    b.bench.clock().onYield = [&] {
        if (!spoiled && c.flags.counting) {
            spoiled = true;
            b.bench.write(QStringLiteral("PROCESS.DAT"), "damaged");
        }
    };
    CountStartButton(c);
    // The hook is cleared before the bench ticks again, so later yields do not run it.
    b.bench.clock().onYield = nullptr;
    ASSERT_TRUE(spoiled);
    EXPECT_TRUE(c.ierror);
    EXPECT_FALSE(c.flags.counting);
    EXPECT_FALSE(c.flags.beamOn);
    // Further ticks must not produce a result line from a count that has already ended.
    b.tickUntilIdle(2000);
    EXPECT_TRUE(b.newLog().isEmpty());
}

TEST(Count, StopRequestDuringTheBeamMeasurementEndsTheCount)
{
    CountBench b;
    Context& c = b.c();
    CountStartButton(c);
    // The Faraday cup goes in after the last scaler; the operator stops then.
    bool pressed = false;
    // Presses stop once, at the first yield after the cup's start is no longer pending, which
    // means during the beam measurement.
    b.bench.clock().onYield = [&c, &pressed] {
        if (!pressed && !c.rt.faraday.startPending) c.flags.stopRequest = pressed = true;
    };
    // The step that sees the stop fails (the count ends as a stopped count,
    // not as a finished one), and the position timer stops it once.
    ActivityRoutines& a = c.rt.activities[AcqCounting];
    // Keeps the original routines so the wrappers below can call them; only the counting
    // activity's step and stop are intercepted.
    const auto step = a.step;
    const auto stop = a.stop;
    bool stepFailed = false;
    int stops = 0;
    a.step = [&](Context& ctx) {
        const bool before = pressed;
        step(ctx);
        // Records the error state only for the step during which the press happened, so an earlier
        // or later step cannot mask it.
        if (!before && pressed) stepFailed = ctx.ierror;
    };
    a.stop = [&](Context& ctx) {
        ++stops;
        stop(ctx);
    };
    b.tickUntilIdle(2000);
    b.bench.clock().onYield = nullptr;
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(stepFailed);
    // Exactly one stop: the failed step and the stop request together must not stop the count
    // twice.
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(c.flags.counting);
    EXPECT_FALSE(c.flags.stopRequest);
    const QStringList log = b.newLog();
    ASSERT_EQ(log.size(), 1);  // the stop, not a result line
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("Count acquisition stopped on request; motors at "))) << log[0].toStdString();
}

// A failing spreadsheet link ends only the report; any other failure of the
// result line (here the disk log that cannot take it) ends the count, even a
// cycling one.
TEST(Count, AFailingResultLineEndsTheCountAFailingSpreadsheetOnlyItsRow)
{
    // Writes to /dev/full fail with no space left, which makes the disk log fail for real; without
    // it the test cannot run.
    if (!QFileInfo::exists(QStringLiteral("/dev/full"))) GTEST_SKIP() << "no /dev/full";
    struct Case {
        const char* what;
        std::function<void(Context&)> spoil;
        const char* reporter;
        bool goesOn;
    };
    const Case cases[] = {
        {"spreadsheet closed by hand",
         [](Context& c) {
             ExcelCreateSpreadsheet(c);
             // The sheet exists but is marked not running, so sending the next row's labels fails.
             c.excel.sheet->setRunning(false);
         },
         "ExcelSendLabelToSpreadsheet", true},
        {"disk log full",
         [](Context& c) {
             auto f = std::make_unique<QFile>(QStringLiteral("/dev/full"));
             ASSERT_TRUE(f->open(QIODevice::WriteOnly | QIODevice::Append));
             c.log.diskFile = std::move(f);
             c.log.diskLogOpen = true;
             c.log.diskLogPath = QStringLiteral("/dev/full");
             // The pending text is close enough to the flush threshold that adding the result line
             // makes the log write out to the full device.
             c.log.pending = QString(490, QLatin1Char('-'));  // the result line makes the log flush
         },
         "IODumpLog", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CountBench b;
        Context& c = b.c();
        c.modes.cycleCounters = true;
        CountStartButton(c);
        ASSERT_FALSE(c.ierror);
        // The failure is set up only after a successful start, so it hits the first result line
        // and not the start itself.
        k.spoil(c);
        int ticks = 0;
        while (c.count.resultLines < 1 && ticks++ < 5000) RealTimeTick(c);
        // Exactly one result line was attempted; the first prompt's title names the routine that
        // reported the failure.
        ASSERT_EQ(c.count.resultLines, 1);
        EXPECT_EQ(b.bench.ui().prompts.value(0).title, QString::fromLatin1(k.reporter));
        // Twenty more ticks decide whether the count is still running: a spreadsheet failure
        // leaves it running, a log failure ends it.
        for (int i = 0; i < 20; ++i) RealTimeTick(c);
        EXPECT_EQ(c.flags.counting, k.goesOn);
        if (k.goesOn) {
            while (c.count.resultLines < 2 && ticks++ < 10000) RealTimeTick(c);
            EXPECT_EQ(c.count.resultLines, 2);  // the next cycle's line
        } else {
            b.tickUntilIdle(5000);
            EXPECT_EQ(c.count.resultLines, 1);
            EXPECT_FALSE(c.flags.beamOn);  // stopped as a count stops: the beam as the settings say
            EXPECT_EQ(processFlags(b).section(' ', 1, 1), QStringLiteral("0"));
        }
        // Cycling is switched off so the bench can reach idle before the next case builds a new
        // bench.
        c.modes.cycleCounters = false;
        b.tickUntilIdle(5000);
    }
}

TEST(Count, CyclingStopsAfterTheCurrentLineWhenAsked)
{
    CountBench b;
    Context& c = b.c();
    c.modes.cycleCounters = true;
    CountStartButton(c);
    int ticks = 0;
    // Ticks until two result lines exist; cycling then starts a third cycle at once.
    while (b.newLog().size() < 2 && ticks < 100000) {
        RealTimeTick(c);
        ++ticks;
    }
    ASSERT_TRUE(c.flags.counting);  // the third cycle has begun
    for (int i = 0; i < 10; ++i) RealTimeTick(c);
    // Clearing cycling mid-cycle lets the current cycle finish its line and then stops, so three
    // lines in total.
    c.modes.cycleCounters = false;
    b.tickUntilIdle();
    EXPECT_EQ(b.newLog().size(), 3);
    EXPECT_FALSE(c.flags.counting);
}

TEST(Count, RefusedCountTimeEndsTheCountWithTheBeamBlanked)
{
    CountBench b;
    Context& c = b.c();
    // The start itself still succeeds; the refusal comes from the instrument during the ticks.
    c.settings.OnPeakCountTime = 0.001f;  // below the instrument's minimum
    CountStartButton(c);
    ASSERT_FALSE(c.ierror);
    b.tickUntilIdle(200);
    EXPECT_FALSE(c.flags.counting);
    EXPECT_FALSE(c.flags.beamOn);
    // The refusal is shown as a question containing "is smaller than", and no result line is
    // written.
    EXPECT_TRUE(b.bench.ui().asked(QStringLiteral("is smaller than")));
    EXPECT_TRUE(b.newLog().isEmpty());
}

TEST(Count, FixedSpectrometerCountsInPlace)
{
    CountBench b;
    Context& c = b.c();
    // A fixed spectrometer (Fe ka on TAP) before the five tunable ones.
    Model& md = c.model;
    // Runs downwards so that each entry is copied before it is overwritten, moving the five
    // tunable scalers into slots 2 to 6 and freeing slot 1.
    for (int s = 6; s >= 2; --s) md.scalers[s] = md.scalers[s - 1];
    md.scalers[1].fixedElement = QStringLiteral("Fe");
    md.scalers[1].fixedXray = QStringLiteral("ka");
    md.numberOfFixedSpecs = 1;
    c.modes.moveToOffPeaks = true;
    c.modes.measureOffPeaks = true;
    // The wavelengths and the sample are rebuilt after the scalers changed, so that slot 1 has no
    // motor and slot 2 has motor 1.
    WaveLoad(c);
    WaveMakeSample(c, c.count.sample);
    ASSERT_FALSE(c.ierror) << b.bench.ui().lastText().toStdString();
    // Motor 0 marks the fixed spectrometer, which never moves; the crystal name comes from the
    // loaded wavelength data.
    EXPECT_EQ(c.count.sample.motorNumbers[1], 0);
    EXPECT_EQ(c.count.sample.elsyms[1], QStringLiteral("Fe"));
    EXPECT_EQ(c.count.sample.crystalNames[1], QStringLiteral("TAP"));
    EXPECT_EQ(c.count.sample.motorNumbers[2], 1);
    CountStartButton(c);
    b.tickUntilIdle();
    const QVector<double> v = numbers(b.newLog().value(0));
    // Eight numbers now: beam, six spectrometers, absorbed current.
    ASSERT_EQ(v.size(), 8);
    // no off-peak subtraction on the fixed spectrometer
    EXPECT_NEAR(v[1], b.expectedCounts(1, 10010.0, 10.0), 1.0);
    for (int s = 2; s <= 6; ++s)
        EXPECT_NEAR(v[s], b.expectedCounts(s, 10010.0, 10.0) - b.expectedCounts(s, 10.0, 5.0), 1.0) << s;
}

// A tick that comes in while a step waits (the backlash pass, the cup's
// settling time) leaves the count alone: the result is that of an undisturbed run.
TEST(Count, TicksDuringAWaitDoNotStepTheCountAgain)
{
    CountBench b;
    Context& c = b.c();
    c.modes.moveToOffPeaks = true;
    c.modes.measureOffPeaks = true;
    CountStartButton(c);
    bool inside = false;
    int nested = 0;
    // Simulates the position timer firing inside a wait; the inside guard stops the nested tick
    // from nesting again through its own yields.
    b.bench.clock().onYield = [&] {
        if (inside || !c.flags.counting) return;
        inside = true;
        RealTimeTick(c);  // the position timer firing inside the wait
        ++nested;
        inside = false;
    };
    b.tickUntilIdle();
    b.bench.clock().onYield = nullptr;
    // At least one nested tick must really have happened, or the test would prove nothing.
    EXPECT_GT(nested, 0);
    const QStringList log = b.newLog();
    ASSERT_EQ(log.size(), 1);
    const QVector<double> v = numbers(log[0]);
    for (int s = 1; s <= 5; ++s)
        EXPECT_NEAR(v[s], b.expectedCounts(s, 10010.0, 10.0) - b.expectedCounts(s, 10.0, 5.0), 1.0) << s;
}

TEST(Count, IntegratedIntensitiesOnPeak)
{
    CountBench b;
    Context& c = b.c();
    c.modes.moveToOffPeaks = true;
    c.modes.measureOffPeaks = true;
    c.count.settings.integrated = true;
    c.settings.OnPeakCountTime = 1.0f;  // per point
    CountStartButton(c);
    b.tickUntilIdle();
    const QStringList log = b.newLog();
    ASSERT_EQ(log.size(), 1);
    const Sample& s = c.count.sample;
    const QVector<double> v = numbers(log[0]);
    for (int k = 1; k <= 5; ++k) {
        // The last index 1 is the on-peak scan; the points must be more than five for the area to
        // mean anything.
        const int n = s.integratedPoints[k][1];
        ASSERT_GT(n, 5) << k;
        QVector<double> x, y;
        for (int i = 1; i <= n; ++i) {
            x << s.integratedPositions[i][k][1];
            // Intensity is per second, so multiplying it by each point's count time gives the
            // counts that were integrated.
            y << double(s.integratedIntensities[i][k][1]) * s.integratedCountTimes[i][k][1];
        }
        // The on-peak value is the area under the points and must agree to 0.1 %.
        EXPECT_NEAR(s.onPeakCounts[k], ModelCalculateAreaIntegrated(n, x, y), 1e-3 * s.onPeakCounts[k]);
        // The background is the mean of the two off-peak counts times the width between the
        // off-peak positions, the same span the peak was integrated over.
        const double background = (s.hiPeakCounts[k] + s.loPeakCounts[k]) / 2.0 * std::fabs(s.hiPeaks[k] - s.loPeaks[k]);
        EXPECT_NEAR(v[k], s.onPeakCounts[k] - background, 1.0);
        EXPECT_GT(v[k], 0.0);
    }
}

TEST(Count, TimeStampEndsTheLine)
{
    CountBench b;
    Context& c = b.c();
    c.modes.useTimeStamp = true;
    CountStartButton(c);
    b.tickUntilIdle();
    const QString line = b.newLog().value(0);
    // Two blanks, then M/d/yyyy h:mm:ss AM or PM at the very end of the line.
    EXPECT_TRUE(line.contains(QRegularExpression(QStringLiteral("  \\d{1,2}/\\d{1,2}/\\d{4} \\d{1,2}:\\d\\d:\\d\\d [AP]M$"))))
        << line.toStdString();
}

TEST(Count, SpreadsheetRowsWrittenByTheCountDisplay)
{
    CountBench b;
    Context& c = b.c();
    ExcelCreateSpreadsheet(c);
    ASSERT_TRUE(ExcelSheetIsOpen(c));
    for (int i = 0; i < 2; ++i) {
        CountStartButton(c);
        b.tickUntilIdle();
    }
    const SheetModel& sh = *c.excel.sheet;
    // Row 1 holds the title and row 2 the labels, followed by one row per count; cells are
    // 1-based.
    EXPECT_EQ(sh.rowCount(), 4);  // one header (title, labels), two data rows
    EXPECT_EQ(sh.cell(1, 1).toString(), QStringLiteral("\"Telvoran Sample\""));
    const QStringList labels{"Beam", "1", "2", "3", "4", "5", "Absorbed"};
    // Text cells are stored with their surrounding double quotes.
    for (int i = 0; i < labels.size(); ++i) EXPECT_EQ(sh.cell(2, i + 1).toString(), QLatin1Char('"') + labels[i] + QLatin1Char('"'));
    const QVector<double> v = numbers(b.newLog().value(0));
    for (int row : {3, 4}) {
        EXPECT_NEAR(sh.cell(row, 1).toDouble(), 20.0, 1e-4);
        for (int s = 1; s <= 5; ++s) EXPECT_NEAR(sh.cell(row, s + 1).toDouble(), v[s], 0.5);
        // The absorbed current was not measured, so its column holds 0.
        EXPECT_EQ(sh.cell(row, 7).toDouble(), 0.0);
    }
    // Queues a No answer for the bench's next question.
    b.bench.ui().queue(QStringLiteral("No"));
}

TEST(Count, ButtonsFollowTheActivity)
{
    CountBench b;
    Context& c = b.c();
    CountButtons idle = CountGetButtons(c);
    EXPECT_TRUE(idle.startCount && idle.countTimes && idle.peakScanOptions && idle.pha && idle.move &&
                idle.analyticalConditions && idle.startPeakCenter && idle.traverse && idle.startWavescan);
    // Member pointers let one loop raise each activity flag alone; any single one disables every
    // button.
    for (bool Flags::*running : {&Flags::counting, &Flags::phaScanning, &Flags::peaking, &Flags::wavescan}) {
        c.flags.*running = true;
        CountButtons busy = CountGetButtons(c);
        EXPECT_FALSE(busy.startCount || busy.countTimes || busy.peakScanOptions || busy.pha || busy.move ||
                     busy.analyticalConditions || busy.startPeakCenter || busy.traverse || busy.startWavescan);
        c.flags.*running = false;
    }
    // With only fixed spectrometers, counting is still possible but peaking and wavescans are not;
    // with none at all, counting, count times and PHA are off too.
    c.model.numberOfTunableSpecs = 0;
    c.model.numberOfFixedSpecs = 2;
    CountButtons fixedOnly = CountGetButtons(c);
    EXPECT_TRUE(fixedOnly.startCount);
    EXPECT_FALSE(fixedOnly.peakScanOptions);
    EXPECT_FALSE(fixedOnly.startPeakCenter);
    EXPECT_FALSE(fixedOnly.startWavescan);
    c.model.numberOfFixedSpecs = 0;
    EXPECT_FALSE(CountGetButtons(c).startCount);
    EXPECT_FALSE(CountGetButtons(c).countTimes);
    EXPECT_FALSE(CountGetButtons(c).pha);
}

TEST(Count, DisplayRowsInEightCharacterColumns)
{
    CountBench b;
    Context& c = b.c();
    CountStartButton(c);
    b.tickUntilIdle();
    const CountDisplayRows r = RealTimeLoadPositionCount(c);
    // Nine motor columns of 8 characters: five spectrometers, then X, Y, Z and W.
    EXPECT_EQ(r.motorLabels, QStringLiteral("     Sp1     Sp2     Sp3     Sp4     Sp5       X       Y       Z       W"));
    EXPECT_EQ(r.positions.size(), 9 * 8);
    EXPECT_EQ(r.countLabels, QStringLiteral(" Faraday     Sp1     Sp2     Sp3     Sp4     Sp5"));
    // The first column is the Faraday time (1.00), then the five 10 s on-peak times, all with two
    // decimals.
    EXPECT_EQ(r.countTimes, QStringLiteral("    1.00   10.00   10.00   10.00   10.00   10.00"));
    EXPECT_TRUE(r.counts.startsWith(QStringLiteral(" 20.0000"))) << r.counts.toStdString();
    EXPECT_EQ(r.counts.size(), 6 * 8);
    // Every cell ends on its column's last character: right-aligned in 8.
    for (int i = 8; i < r.counts.size(); i += 8) EXPECT_NE(r.counts[i - 1], QLatin1Char(' ')) << i;
    // Whole counts without a lone point, W as the move window shows it (a whole number).
    for (int i = 16; i <= r.counts.size(); i += 8) EXPECT_NE(r.counts[i - 1], QLatin1Char('.')) << r.counts.toStdString();
    EXPECT_FALSE(r.positions.right(8).contains(QLatin1Char('.'))) << r.positions.toStdString();
    // W is rounded to a whole number, as the move window shows it.
    EXPECT_EQ(r.positions.right(8).trimmed(), QString::number(std::lround(c.model.motors[c.model.wMotor].position)));
}

// The log's result lines get the console's heading (names and units) before
// the first line and whenever the columns change; a current that was not
// measured is "-", not ".000000"; Plot Count Data reads such a block (the
// heading skipped, "-" as no value).
TEST(Count, TheLogHasTheHeadingAndNoZeroForACurrentNotMeasured)
{
    CountBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    // The absorbed current exists on this instrument but is not measured, so its column must show
    // "-" and not zero.
    ASSERT_TRUE(c.settings.AbsorbedCurrentPresent);
    c.modes.measureAbsorbed = false;
    auto countOnce = [&] {
        CountStartButton(c);
        b.tickUntilIdle();
    };
    countOnce();
    countOnce();
    QStringList log = b.newLog(true);
    const QStringList heading = CountResultHeader(c);
    // Two identical counts share one heading: the heading is written before the first line and not
    // repeated while the columns stay the same.
    ASSERT_EQ(log.count(heading[0]), 1) << log.join(QLatin1Char('\n')).toStdString();
    const int at = int(log.indexOf(heading[0]));
    EXPECT_EQ(log.value(at + 1), heading[1]);
    QStringList results;
    for (const QString& l : log)
        if (l.startsWith(QStringLiteral(" 20.0000"))) results << l;
    ASSERT_EQ(results.size(), 2);
    for (const QString& l : results) {
        // The dash is right-aligned in the 8-character column.
        EXPECT_TRUE(l.endsWith(QStringLiteral("       -"))) << l.toStdString();
        EXPECT_FALSE(l.contains(QStringLiteral(".000000"))) << l.toStdString();
    }
    // Other columns: the heading again.
    c.modes.useTimeStamp = true;
    // Adding the time stamp changes the columns, so a new heading is written before the next line.
    countOnce();
    const QStringList more = b.newLog(true);
    EXPECT_EQ(more.count(CountResultHeader(c)[0]), 1) << more.join(QLatin1Char('\n')).toStdString();
    c.modes.useTimeStamp = false;

    // Plot Count Data on the heading and the two lines.
    CountLoadData(c, heading.join(QLatin1Char('\n')) + QLatin1Char('\n') + results.join(QLatin1Char('\n')));
    ASSERT_FALSE(c.ierror) << b.bench.ui().lastText().toStdString();
    const CountDataTable& t = c.count.data;
    ASSERT_EQ(t.rows, 2);
    EXPECT_NEAR(t.data[0][0], 20.0, 1e-3);
    EXPECT_TRUE(std::isnan(t.data[0][t.columns - 1]));  // the absorbed current, not measured
    CountPlot plot;
    // Arguments: first and last row, first and last column, and a cell count that equals rows
    // times columns in every call here.
    CountPlotData(c, 0, 1, t.columns - 1, t.columns - 1, 2, plot);
    ASSERT_EQ(plot.series.size(), 1);
    EXPECT_TRUE(plot.series[0].y.isEmpty());  // no point for a value not measured
}

TEST(Count, AreaUnderIntegratedPoints)
{
    // One point has no width, so the area is zero.
    EXPECT_EQ(ModelCalculateAreaIntegrated(1, {5.0}, {100.0}), 0.0);
    // Trapezoids: width 2 with mean 15, then width 1 with mean 10, giving 40.
    EXPECT_DOUBLE_EQ(ModelCalculateAreaIntegrated(3, {0.0, 2.0, 3.0}, {10.0, 20.0, 0.0}), 2.0 * 15.0 + 1.0 * 10.0);
    // positions in either direction
    EXPECT_DOUBLE_EQ(ModelCalculateAreaIntegrated(2, {3.0, 1.0}, {4.0, 4.0}), 8.0);
}

// ---- count times ----------------------------------------------------------------------------

TEST(CountTimes, LoadShowsTheSettings)
{
    TestBench b;
    Context& c = b.c();
    c.settings.OnPeakCountTime = 10;
    c.settings.OffPeakCountTime = 2.5f;
    c.settings.FaradayCountTime = 3;
    CountLoad(c);
    const CountTimesView& v = c.count.timesView;
    // Count times are shown with two decimals; the maximum count shown is the default 100000000.
    EXPECT_EQ(v.onPeak, QStringLiteral("10.00"));
    EXPECT_EQ(v.offPeak, QStringLiteral("2.50"));
    EXPECT_EQ(v.maxCount, QStringLiteral("100000000"));
    EXPECT_EQ(v.nominalBeamLabel, QStringLiteral("Nominal beam (nA)"));
    EXPECT_EQ(v.beamCountLabel, QStringLiteral("Beam Averages"));
    // For interface type 0 the beam entry is a number of averages, shown as a whole number.
    EXPECT_EQ(v.beamCountTime, QStringLiteral("3"));  // no bare point
    // For interface type 1 the beam entry becomes a count time with two decimals, and the nominal
    // beam label takes the limits' beam unit.
    c.model.interfaceType = 1;
    c.model.limits.beamUnit = QStringLiteral("cps");
    CountLoad(c);
    EXPECT_EQ(c.count.timesView.beamCountLabel, QStringLiteral("Beam Count Time"));
    EXPECT_EQ(c.count.timesView.beamCountTime, QStringLiteral("3.00"));
    EXPECT_EQ(c.count.timesView.nominalBeamLabel, QStringLiteral("Nominal beam (cps)"));
}

// onStored and offStored are the values left in the settings: fields are stored one by one, so a
// bad field leaves the fields checked before it already saved.
struct SaveCase {
    const char* on;
    const char* off;
    const char* max;
    const char* beam;
    const char* message;   // warning text, empty when accepted
    float onStored;        // OnPeakCountTime afterwards
    float offStored;
};

class CountTimesSave : public ::testing::TestWithParam<SaveCase> {};

TEST_P(CountTimesSave, ChecksInOrderAndKeepsWhatWasStored)
{
    TestBench b;
    Context& c = b.c();
    c.settings.OnPeakCountTime = 1;
    c.settings.OffPeakCountTime = 1;
    CountLoad(c);
    CountTimesView v = c.count.timesView;
    v.onPeak = QString::fromLatin1(GetParam().on);
    v.offPeak = QString::fromLatin1(GetParam().off);
    v.maxCount = QString::fromLatin1(GetParam().max);
    v.beamCountTime = QString::fromLatin1(GetParam().beam);
    v.nominalBeam = QStringLiteral("15");
    CountSave(c, v);
    const QString message = QString::fromLatin1(GetParam().message);
    EXPECT_EQ(c.ierror, !message.isEmpty());
    if (message.isEmpty()) {
        EXPECT_TRUE(b.ui().prompts.isEmpty());
        // Only an accepted save stores the maximum count and the nominal beam; the rejected cases
        // do not check them.
        EXPECT_EQ(c.count.settings.maxCount, 250000);
        EXPECT_EQ(c.count.settings.nominalBeam, 15.0f);
    } else {
        ASSERT_EQ(b.ui().prompts.size(), 1);
        EXPECT_EQ(b.ui().prompts[0].text, message);
        EXPECT_EQ(b.ui().prompts[0].title, QStringLiteral("CountSave"));
        EXPECT_EQ(b.ui().prompts[0].style, Mb::Exclamation);
    }
    EXPECT_EQ(c.settings.OnPeakCountTime, GetParam().onStored);
    EXPECT_EQ(c.settings.OffPeakCountTime, GetParam().offStored);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, CountTimesSave,
    ::testing::Values(SaveCase{"20", "8", "250000", "2", "", 20, 8},
                      SaveCase{"0", "8", "250000", "2", "Invalid count time", 1, 1},
                      SaveCase{"20", "-1", "250000", "2", "Invalid count time", 20, 1},
                      SaveCase{"20", "8", "0", "2", "Invalid maximum count", 20, 8},
                      SaveCase{"20", "8", "250000", "0", "Invalid count time", 20, 8},
                      SaveCase{"abc", "8", "250000", "2", "On Peak Time: \"abc\" is not a number", 1, 1},
                      SaveCase{"20", "8s", "250000", "2", "Off Peak Time: \"8s\" is not a number", 20, 1},
                      SaveCase{"20", "8", "25OOOO", "2", "Max Count: \"25OOOO\" is not a number", 20, 8},
                      SaveCase{"20", "8", "250000", "", "Beam Averages: \"\" is not a number", 20, 8}));

TEST(CountTimes, NominalBeamZeroWithDriftCorrectionInformsAndSaves)
{
    TestBench b;
    Context& c = b.c();
    CountLoad(c);
    CountTimesView v = c.count.timesView;
    v.nominalBeam = QStringLiteral("0");
    v.driftCorrection = true;
    // A zero nominal beam with drift correction only informs: the save succeeds and drift
    // correction stays on.
    CountSave(c, v);
    EXPECT_FALSE(c.ierror);
    ASSERT_EQ(b.ui().prompts.size(), 1);
    EXPECT_EQ(b.ui().prompts[0].text,
              QStringLiteral("Nominal Beam is zero. The program will be unable to perform a beam drift correction"));
    EXPECT_EQ(b.ui().prompts[0].style, Mb::Information);
    EXPECT_TRUE(c.count.settings.driftCorrection);
}

// ---- process timer ----------------------------------------------------------------------------

TEST(CountProcess, FlagsFileIntoTheBeamAndExternalCountingFlags)
{
    CountBench b;
    Context& c = b.c();
    // Field 0 of 2 turns the beam flag on and field 1 of 1 turns external counting on; the
    // remaining fields do not matter here.
    b.bench.write(QStringLiteral("PROCESS.DAT"), "2 1 0 0 0 0 0 0 0 0 0 0\n");
    CountProcessTimer(c);
    EXPECT_TRUE(c.flags.beamOn);
    EXPECT_TRUE(c.flags.externalCounting);
    b.bench.write(QStringLiteral("PROCESS.DAT"), "1 0 0 0 0 0 0 0 0 0 0 0\n");
    CountProcessTimer(c);
    EXPECT_FALSE(c.flags.beamOn);
    EXPECT_FALSE(c.flags.externalCounting);
    // Skipped while the interface is busy.
    b.bench.write(QStringLiteral("PROCESS.DAT"), "2 1 0 0 0 0 0 0 0 0 0 0\n");
    c.flags.interfaceBusy = true;
    // While the interface is busy the file is not read, so the beam flag keeps its last value,
    // off.
    CountProcessTimer(c);
    EXPECT_FALSE(c.flags.beamOn);
    c.flags.interfaceBusy = false;
}

// ---- log-data display --------------------------------------------------------------------------

TEST(CountData, SelectedLinesBecomeRowsAndColumns)
{
    CountBench b;
    Context& c = b.c();
    // An empty selection is refused with a message asking the user to select lines.
    CountLoadData(c, QString());
    EXPECT_TRUE(c.ierror);
    EXPECT_TRUE(b.bench.ui().lastText().startsWith(QStringLiteral("No data selected. Please click and drag")));

    QString text;
    for (int i = 1; i <= 4; ++i)
        text += QStringLiteral(" 20.0000    %1.    %2.     3.     4.     5.  15.7800\r\n").arg(100 * i).arg(200 * i);
    // The trailing " 20.0" is an incomplete line and must be dropped, leaving 4 rows of 7 columns.
    CountLoadData(c, text + QStringLiteral(" 20.0"));  // a partly selected last line is dropped
    ASSERT_FALSE(c.ierror);
    const CountDataTable& t = c.count.data;
    EXPECT_EQ(t.rows, 4);
    EXPECT_EQ(t.columns, 7);
    EXPECT_EQ(t.headings, (QStringList{"Beam", "1", "2", "3", "4", "5", "Absorbed"}));
    EXPECT_EQ(t.x, (QVector<double>{1, 2, 3, 4}));
    // Data is indexed row first from zero: row 2 is the third line, so column 1 holds 300.
    EXPECT_EQ(t.data[2][1], 300.0);
    EXPECT_EQ(t.data[3][6], 15.78);
    // The selection is also written to TEMP.DAT in the program folder.
    EXPECT_TRUE(QFile::exists(b.bench.path(QStringLiteral("TEMP.DAT"))));

    CountPlot plot;
    // Rows 0 to 3 of column 1 give four points against the measurement number, with marker style
    // 5.
    CountPlotData(c, 0, 3, 1, 1, 4, plot);
    ASSERT_FALSE(c.ierror);
    EXPECT_EQ(plot.bottomTitle, QStringLiteral("Measurement Number"));
    EXPECT_EQ(plot.leftTitle, QStringLiteral("Spec 1 Counts"));
    ASSERT_EQ(plot.series.size(), 1);
    EXPECT_EQ(plot.series[0].y, (QVector<double>{100, 200, 300, 400}));
    EXPECT_EQ(plot.markerStyle, 5);
    CountPlotData(c, 0, 3, 6, 6, 4, plot);
    EXPECT_EQ(plot.leftTitle, QStringLiteral("Absorbed current (nA)"));  // a current, not counts
    // Two columns share the axis, so the left title falls back to plain Counts and the right title
    // stays empty.
    CountPlotData(c, 0, 3, 1, 2, 8, plot);
    EXPECT_EQ(plot.series.size(), 2);
    EXPECT_EQ(plot.leftTitle, QStringLiteral("Counts"));
    EXPECT_TRUE(plot.rightTitle.isEmpty());
    // A single cell is not enough to plot and is refused.
    CountPlotData(c, 1, 1, 1, 1, 1, plot);
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.bench.ui().lastText(),
              QStringLiteral("No grid data selected, please select additional rows and/or columns and try again"));
}

TEST(CountData, TimeStampsGiveElapsedHoursAndAtMost1999Rows)
{
    CountBench b;
    Context& c = b.c();
    c.modes.useTimeStamp = true;
    QString text;
    for (int i = 0; i < 2500; ++i) {
        // Lines are 90 s apart, so 40 lines make one hour: x[40] must be exactly 1.0 elapsed hours
        // from the first stamp.
        const QDateTime t = QDateTime(QDate(2024, 5, 14), QTime(13, 0)).addSecs(i * 90);
        text += QStringLiteral(" 20.0000 1 2 3 4 5 .000000  ") + QLocale::c().toString(t, QStringLiteral("M/d/yyyy h:mm:ss AP")) +
                QStringLiteral("\n");
    }
    CountLoadData(c, text);
    ASSERT_FALSE(c.ierror) << b.bench.ui().lastText().toStdString();
    // Of the 2500 lines, only the first 1999 are kept.
    EXPECT_EQ(c.count.data.rows, 1999);
    EXPECT_EQ(c.count.data.x[0], 0.0);
    EXPECT_DOUBLE_EQ(c.count.data.x[40], 1.0);
    CountPlot plot;
    CountPlotData(c, 0, 1998, 0, 0, 1999, plot);
    EXPECT_EQ(plot.bottomTitle, QStringLiteral("Elasped Time (hours)"));
    EXPECT_EQ(plot.leftTitle, QStringLiteral("Beam current (nA)"));  // a current, not counts
    // With time stamps the marker style is 4 and the bottom axis shows elapsed hours.
    EXPECT_EQ(plot.markerStyle, 4);
}

TEST(CountData, ThreeStandardDeviations)
{
    TestBench b;
    double up = 0, low = 0;
    // Mean 12; the sample standard deviation is √((4 + 0 + 4)/2) = 2, so the limits are 18 and 6.
    ASSERT_TRUE(CountDraw3SD(b.c(), {10, 12, 14}, up, low));
    EXPECT_DOUBLE_EQ(up, 12 + 3 * 2);
    EXPECT_DOUBLE_EQ(low, 12 - 3 * 2);
    // No values give no mean; one value gives a mean but no sample standard deviation. Each
    // failure reports its own message.
    EXPECT_FALSE(CountDraw3SD(b.c(), {}, up, low));
    EXPECT_EQ(b.ui().lastText(), QStringLiteral("Bad mean returned from graph control"));
    EXPECT_FALSE(CountDraw3SD(b.c(), {5}, up, low));
    EXPECT_EQ(b.ui().lastText(), QStringLiteral("Bad standard deviation returned from graph control"));
}

}  // namespace

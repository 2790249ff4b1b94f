// The wavescan window offscreen on the demonstration instrument: "Start
// Wavescan" in the count window, the charts drawn as the points come in, the
// read-outs under the mouse, enlarging a chart with the x-ray line overlay,
// printing to a PDF file, "Export Data", and the refusal to close during a
// scan. Pictures go to test-output/ in the build directory.
#include "PeakBench.h"
#include "counting/FormCOUNT.h"
#include "counting/UiCountWindows.h"
#include "motion/UiMotionWindows.h"
#include "peaking/CodeWAVESCAN.h"
#include "peaking/FormWAVESCAN.h"
#include "peaking/UiPeakWindows.h"
#include "shell/CodeSCRIPT.h"
#include "xray/FormXRAY.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineSeries>
#include <QPrinter>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QValueAxis>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <gtest/gtest.h>

namespace {

QString outDir()
{
    const QString d = QStringLiteral(TELVORAN_BINARY_DIR "/test-output");
    QDir().mkpath(d);
    return d;
}

QLineSeries* lineOf(QChart* chart)
{
    for (QAbstractSeries* s : chart->series())
        if (auto* l = qobject_cast<QLineSeries*>(s); l && s->type() == QAbstractSeries::SeriesTypeLine) return l;
    return nullptr;
}

struct WavescanForms : ::testing::Test {
    void SetUp() override
    {
        b = std::make_unique<PeakBench>();
        Context& c = b->c();
        auto count = std::make_shared<CountWindows>(c, std::make_shared<MotionWindows>(c));
        peak = std::make_shared<PeakWindows>(c, count);
        c.setWindows(peak);
        c.windows().showCountWindow();
        RealTimeStopPositionTimer(c);
        form = count->countWindow();
        ASSERT_NE(form, nullptr);
    }
    void TearDown() override
    {
        delete FormXRAY::current();
        b->c().setWindows(nullptr);
        peak.reset();
        b.reset();
    }
    Context& c() { return b->c(); }
    std::unique_ptr<PeakBench> b;
    std::shared_ptr<PeakWindows> peak;
    FormCOUNT* form = nullptr;
};

}  // namespace

TEST_F(WavescanForms, ScanDrawEnlargeOverlayPrintExport)
{
    // Spectrometer 2 across Fe Ka on LIF, spectrometer 3 over its own range.
    const int m = 2;
    float onPeak = 0.0f;
    ASSERT_TRUE(ScriptLinePosition(c(), m, QStringLiteral("Fe"), QStringLiteral("ka"), onPeak));
    WaveSetOnPeak(c(), m, onPeak);
    b->select({2, 3});
    for (int s : {2, 3}) {
        c().count.wave.rows[s].points = 31;
        c().count.wave.rows[s].countTime = 1.0f;
    }
    QPushButton* start = form->button(QStringLiteral("Start Wavescan"));
    ASSERT_TRUE(start->isEnabled());
    start->click();
    ASSERT_TRUE(c().flags.wavescan) << b->bench.ui().lastText().toStdString();
    EXPECT_FALSE(start->isEnabled());
    FormWAVESCAN* w = peak->wavescanWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Wavescan Acquisition (click graph to toggle size)"));

    // Closing during the scan is refused, and the status window comes back.
    c().windows().statusHide();
    c().rt.statusVisible = false;
    w->close();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(b->bench.ui().lastText(),
              QStringLiteral("Please cancel the wavescan or peakscan acquisition before closing the wavescan window"));
    EXPECT_TRUE(c().rt.statusVisible);
    EXPECT_TRUE(c().flags.wavescan);

    // The charts fill as the points come in.
    for (int i = 0; i < 200 && c().peak.scan.charts[m].measuredCount() < 3; ++i) RealTimeTick(c());
    EXPECT_EQ(lineOf(w->chart(m))->count(), c().peak.scan.charts[m].measuredCount());
    b->tickUntilIdle();
    EXPECT_TRUE(start->isEnabled());
    EXPECT_TRUE(c().peak.scan.completed);
    for (int s : {2, 3}) EXPECT_EQ(lineOf(w->chart(s))->count(), 31) << s;
    EXPECT_EQ(lineOf(w->chart(1))->count(), 0);
    // Five tunable spectrometers: five charts shown, the sixth hidden.
    for (int s = 1; s <= 6; ++s) EXPECT_EQ(w->view(s)->isVisible(), s <= 5) << s;
    auto* x = qobject_cast<QValueAxis*>(w->chart(m)->axes(Qt::Horizontal).value(0));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->titleText().trimmed(), QStringLiteral("LIF"));
    const WaveRow& row = c().count.wave.rows[m];
    EXPECT_DOUBLE_EQ(x->min(), std::min(row.start, row.stop));
    EXPECT_DOUBLE_EQ(x->max(), std::max(row.start, row.stop));
    w->grab().save(outDir() + QStringLiteral("/formwavescan.png"));

    // The read-outs under the mouse: position, its wavelength and the counts.
    w->track(m, onPeak, 1234.5);
    EXPECT_EQ(w->readPosition()->text(), MiscAutoFormat(onPeak).trimmed());
    EXPECT_EQ(w->readCounts()->text(), QStringLiteral("1234.50"));
    EXPECT_EQ(w->readAngstroms()->text(), MiscAutoFormat(XrayConvert(c(), m, onPeak, 0.0f)).trimmed());
    EXPECT_NEAR(w->readAngstroms()->text().toDouble(), 1.936, 0.01);  // Fe Ka

    // Print is offered only while a chart is enlarged.
    EXPECT_FALSE(w->printButton()->isVisible());
    // A click on the chart enlarges it with the lines of its range over it.
    w->loadXray()->setChecked(true);
    QTest::mouseClick(w->view(m)->viewport(), Qt::LeftButton, {}, w->view(m)->viewport()->rect().center());
    EXPECT_EQ(w->enlarged(), m);
    EXPECT_TRUE(w->printButton()->isVisible());
    for (int s = 1; s <= 6; ++s) EXPECT_EQ(w->view(s)->isVisible(), s == m) << s;
    const QVector<WavescanLine> all = WavescanLoadLines(c(), m, x->min(), x->max());
    ASSERT_FALSE(all.isEmpty());
    // Not all of them: the set-up line (Fe Ka1, at the on-peak position) first,
    // then the strongest first-order lines, 12 in all.
    QStringList labels;
    for (int i : WavescanOverlayChoice(all, WAVESCAN_OVERLAY_LINES, false)) labels << all[i].label;
    EXPECT_EQ(w->lineLabels(), labels);
    EXPECT_LE(labels.size(), WAVESCAN_OVERLAY_LINES);
    ASSERT_FALSE(w->lines().isEmpty());
    EXPECT_TRUE(w->lines()[0].setup);
    EXPECT_EQ(w->lines()[0].label, QStringLiteral("Fe Ka1"));
    for (const WavescanLine& l : w->lines()) EXPECT_EQ(l.order, 1) << l.label.toStdString();
    EXPECT_TRUE(w->lineLabels(true).contains(QStringLiteral("Fe Ka1")));  // the set-up line is labelled
    // More lines, higher orders too, when asked.
    w->higherOrders()->setChecked(true);
    w->lineCount()->setValue(40);
    bool higher = false;
    for (const WavescanLine& l : w->lines()) higher = higher || l.order > 1;
    EXPECT_EQ(higher, std::any_of(all.begin(), all.end(), [](const WavescanLine& l) { return l.order > 1; }));
    EXPECT_GE(w->lines().size(), labels.size());
    w->grab().save(outDir() + QStringLiteral("/formwavescan-enlarged-all.png"));
    w->higherOrders()->setChecked(false);
    w->lineCount()->setValue(WAVESCAN_OVERLAY_LINES);
    EXPECT_EQ(w->lineLabels(), labels);
    ASSERT_NE(FormXRAY::current(), nullptr);
    EXPECT_TRUE(FormXRAY::current()->isVisible());
    w->grab().save(outDir() + QStringLiteral("/formwavescan-enlarged.png"));

    // Print: the enlarged chart on a whole page (to a PDF file here).
    const QString pdf = b->bench.path(QStringLiteral("wavescan.pdf"));
    b->bench.ui().queue(pdf);
    w->printButton()->click();
    EXPECT_FALSE(c().ierror);
    QFile printed(pdf);
    ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
    EXPECT_TRUE(printed.read(5) == "%PDF-");
    EXPECT_GT(QFileInfo(pdf).size(), 1000);

    // A second click restores every chart and removes the overlay.
    QTest::mouseClick(w->view(m)->viewport(), Qt::LeftButton, {}, w->view(m)->viewport()->rect().center());
    EXPECT_EQ(w->enlarged(), 0);
    EXPECT_TRUE(w->lineLabels().isEmpty());
    EXPECT_FALSE(w->printButton()->isVisible());

    // "Export Data" asks for the file name and writes the data file.
    const QString dat = b->bench.path(QStringLiteral("export.dat"));
    b->bench.ui().queue(dat);
    w->exportButton()->click();
    EXPECT_FALSE(c().ierror) << b->bench.ui().lastText().toStdString();
    EXPECT_EQ(QFile(dat).size(), WavescanDataText(c()).size());

    // Closed after the scan: every chart reset.
    w->close();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(c().peak.scan.charts[m].measuredCount(), 0);
}

TEST_F(WavescanForms, PrintWithoutDataIsRefused)
{
    c().windows().showWavescanWindow();
    FormWAVESCAN* w = peak->wavescanWindow();
    ASSERT_NE(w, nullptr);
    w->toggleGraph(true, 1);
    w->printButton()->click();
    EXPECT_TRUE(c().ierror);
    EXPECT_EQ(b->bench.ui().lastText(), QStringLiteral("No wavescan data to print"));
    w->close();
}

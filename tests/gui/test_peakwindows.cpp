// The peak centering windows offscreen on the demonstration instrument: "Start
// Peak Center" in the count window, the "Peak Center Plot" window opened from
// a motor number of the acquisition setup window (points, labels, zoom,
// print), the alignment parameters window and the alignment chart. Pictures
// go to test-output/ in the build directory.
#include "PeakBench.h"
#include "counting/FormCOUNT.h"
#include "counting/FormWAVE.h"
#include "counting/UiCountWindows.h"
#include "motion/UiMotionWindows.h"
#include "peaking/CodeALIGN.h"
#include "peaking/FormALIGN.h"
#include "peaking/FormALIGNPLOT.h"
#include "peaking/FormPEAKPLOT.h"
#include "peaking/UiPeakWindows.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGraphicsSimpleTextItem>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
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

QValueAxis* axis(QChart* chart, Qt::Orientation o)
{
    return qobject_cast<QValueAxis*>(chart->axes(o).value(0));
}

// The program's window hooks: peaking in front of counting in front of motion.
struct PeakForms : ::testing::Test {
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
        b->c().setWindows(nullptr);
        peak.reset();
        b.reset();
    }
    Context& c() { return b->c(); }
    FormWAVE* options()
    {
        form->button(QStringLiteral("Peak/Scan Options"))->click();
        return form->waveWindow();
    }
    std::unique_ptr<PeakBench> b;
    std::shared_ptr<PeakWindows> peak;
    FormCOUNT* form = nullptr;
};

}  // namespace

TEST_F(PeakForms, StartPeakCenterThenThePlotOfASpectrometer)
{
    b->select({2});
    QPushButton* start = form->button(QStringLiteral("Start Peak Center"));
    ASSERT_TRUE(start->isEnabled());
    start->click();
    EXPECT_TRUE(c().flags.peaking);
    EXPECT_FALSE(start->isEnabled());  // every acquisition button waits for the run
    EXPECT_FALSE(form->button(QStringLiteral("Start Count"))->isEnabled());
    b->tickUntilIdle();
    EXPECT_TRUE(start->isEnabled());
    ASSERT_TRUE(c().peak.results.value(0).peaked);

    FormWAVE* w = options();
    ASSERT_NE(w, nullptr);
    w->rows[2].motor->click();
    FormPEAKPLOT* plot = peak->peakPlot();
    ASSERT_NE(plot, nullptr);
    EXPECT_TRUE(plot->isVisible());
    EXPECT_EQ(plot->windowTitle(), QStringLiteral("Peak Center Plot"));
    EXPECT_TRUE(plot->isModal());
    QValueAxis* x = axis(plot->chart(), Qt::Horizontal);
    QValueAxis* y = axis(plot->chart(), Qt::Vertical);
    EXPECT_EQ(x->titleText(), QStringLiteral("Spectrometer 2"));
    // Counts per second, as the log's peak center lines give them.
    EXPECT_EQ(y->titleText(), QStringLiteral("Counts per second"));
    // Every point numbered in the order counted.
    QStringList numbers;
    for (QGraphicsItem* i : plot->chart()->childItems())
        if (auto* t = dynamic_cast<QGraphicsSimpleTextItem*>(i)) numbers << t->text();
    EXPECT_EQ(numbers, QStringList({"1", "2", "3", "4"}));
    plot->grab().save(outDir() + QStringLiteral("/formpeakplot.png"));

    // Zoom into the box dragged from the upper left to the lower right; Zoom Full undoes it.
    const double x0 = x->min(), x1 = x->max();
    const PeakSpectrometer& s = c().peak.specs[2];
    const double mid = s.pointPositions[1];
    plot->zoomPress(mid - 10.0, s.pointCounts[1] + 100.0);
    plot->zoomTrack(mid + 10.0, 0.0);
    EXPECT_EQ(plot->readX()->text(), MiscAutoFormat(float(mid + 10.0)).trimmed());
    plot->zoomRelease(mid + 10.0, -50.0);
    EXPECT_DOUBLE_EQ(x->min(), mid - 10.0);
    EXPECT_DOUBLE_EQ(x->max(), mid + 10.0);
    EXPECT_DOUBLE_EQ(y->min(), -50.0);  // negative values are allowed on this plot
    plot->zoomFull()->click();
    EXPECT_DOUBLE_EQ(x->min(), x0);
    EXPECT_DOUBLE_EQ(x->max(), x1);

    // Print: the chart on the whole page (to a PDF file here).
    const QString pdf = b->bench.path(QStringLiteral("peak.pdf"));
    plot->printDialog = [&pdf](QPrinter& p) {
        p.setOutputFormat(QPrinter::PdfFormat);
        p.setOutputFileName(pdf);
        return true;
    };
    plot->print()->click();
    EXPECT_GT(QFileInfo(pdf).size(), 1000);
    plot->close();
}

TEST_F(PeakForms, AlignmentParametersWindow)
{
    FormWAVE* w = options();
    ASSERT_TRUE(w->alignParameters->isEnabled());
    w->alignParameters->click();
    FormALIGN* a = w->findChild<FormALIGN*>();
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->isVisible());
    EXPECT_EQ(a->windowTitle(), QStringLiteral("Alignment Peak Center Parameters"));
    const float z = c().model.motors[c().model.zMotor].position;
    EXPECT_EQ(a->zStart->text(), MiscAutoFormat(z).trimmed());  // 0 takes the present Z
    EXPECT_EQ(a->intervals->text(), QStringLiteral("10"));
    a->grab().save(outDir() + QStringLiteral("/formalign.png"));
    a->zStart->setText(QStringLiteral("9.5"));
    a->zStop->setText(QStringLiteral("10.5"));
    a->intervals->setText(QStringLiteral("1"));
    a->ok->click();
    EXPECT_TRUE(a->isVisible());
    EXPECT_EQ(b->bench.ui().lastText(), QStringLiteral("Z intervals is out of range (must be between 2 and  50)"));
    a->intervals->setText(QStringLiteral("5"));
    a->ok->click();
    EXPECT_FALSE(a->isVisible());
    EXPECT_EQ(c().peak.align.zStart, 9.5f);
    EXPECT_EQ(c().peak.align.zStop, 10.5f);
    EXPECT_EQ(c().peak.align.intervals, 5);
}

// An alignment run from the count window: the chart beside the table shows
// peak position and intensity against Z for each spectrometer.
TEST_F(PeakForms, AlignmentChart)
{
    b->select({2, 3});
    WaveAlignSave(c(), AlignView{QStringLiteral("9.6"), QStringLiteral("10.4"), QStringLiteral("5")});
    FormWAVE* w = options();
    w->align->setChecked(true);
    w->ok->click();
    ASSERT_TRUE(c().count.wave.alignPeakCenter);
    // A spectrometer whose peak moves with Z, so the chart has something to show.
    const float start = c().count.wave.rows[2].onPeak;
    b->peak->rate = [&](int m, float x) {
        const double zNow = c().model.motors[c().model.zMotor].position;
        const double centre = (m == 2 ? start : c().count.wave.rows[3].onPeak) + (m == 2 ? 60.0 * (zNow - 10.0) : 0.0);
        const double s = b->sigma(m, float(centre));
        return 9000.0 * std::exp(-0.5 * std::pow((x - centre) / s, 2)) * (1.0 - 0.5 * std::pow(zNow - 10.0, 2)) + 10.0;
    };
    form->button(QStringLiteral("Start Peak Center"))->click();
    ASSERT_TRUE(c().flags.peaking);
    b->tickUntilIdle(400000);
    EXPECT_TRUE(c().peak.align.completed);
    FormALIGNPLOT* chart = peak->alignPlot();
    ASSERT_NE(chart, nullptr);
    EXPECT_TRUE(chart->isVisible());
    EXPECT_EQ(chart->caption()->text(), QStringLiteral("Alignment completed: 5 Z positions"));
    ASSERT_EQ(chart->charts().size(), 2);
    QChart* two = chart->charts()[0]->chart();
    EXPECT_EQ(two->title(), QStringLiteral("Spectrometer 2 (%1)").arg(c().model.motors[2].crystal.trimmed()));
    EXPECT_EQ(two->series().size(), 4);
    EXPECT_EQ(two->axes(Qt::Vertical).size(), 2);  // position on the left, intensity on the right
    chart->grab().save(outDir() + QStringLiteral("/formalignplot.png"));
}

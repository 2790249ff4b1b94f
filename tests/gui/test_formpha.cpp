// The "PHA Parameters" window offscreen on the demonstration instrument,
// opened from the count window's "PHA": its columns and buttons, a refused
// entry, a PHA scan from "Graph PHA" into the "Display Data" window, and
// "Cancel" stopping a scan. Pictures go to test-output/ in the build directory.
#include "CountBench.h"
#include "counting/FormCOUNT.h"
#include "counting/FormDISPLAY.h"
#include "counting/UiCountWindows.h"
#include "motion/UiMotionWindows.h"
#include "peaking/CodePHA.h"
#include "peaking/FormPHA.h"

#include <QApplication>
#include <QChartView>
#include <QGraphicsTextItem>
#include <QChart>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QValueAxis>
#include <gtest/gtest.h>

namespace {

QString outDir()
{
    const QString d = QStringLiteral(TELVORAN_BINARY_DIR "/test-output");
    QDir().mkpath(d);
    return d;
}

// The texts drawn on the chart (titles, axis labels) that are visible.
QStringList sceneTexts(FormDISPLAY* d)
{
    QStringList texts;
    for (QGraphicsItem* item : d->chartView()->scene()->items())
        if (auto* t = dynamic_cast<QGraphicsTextItem*>(item); t && t->isVisible()) texts << t->toPlainText();
    return texts;
}

struct PHAForm : ::testing::Test {
    void SetUp() override
    {
        b = std::make_unique<CountBench>();
        Context& c = b->c();
        hooks = std::make_shared<CountWindows>(c, std::make_shared<MotionWindows>(c));
        c.setWindows(hooks);
        c.windows().showCountWindow();
        RealTimeStopPositionTimer(c);
        count = hooks->countWindow();
        ASSERT_NE(count, nullptr);
    }
    void TearDown() override
    {
        b->c().setWindows(nullptr);
        hooks.reset();
        b.reset();
    }
    Context& c() { return b->c(); }
    FormPHA* open()
    {
        QPushButton* pha = count->button(QStringLiteral("PHA"));
        EXPECT_TRUE(pha->isEnabled());
        pha->click();
        FormPHA* f = count->phaWindow();
        EXPECT_NE(f, nullptr);
        return f;
    }
    // The same baseline and window on every spectrometer, typed in.
    static void type(FormPHA* f, const char* baseline, const char* window)
    {
        for (int i = 1; i <= 5; ++i) {
            f->rows[size_t(i)].baseline->setText(QString::fromLatin1(baseline));
            f->rows[size_t(i)].window->setText(QString::fromLatin1(window));
        }
    }
    void tickUntilIdle()
    {
        for (int i = 0; i < 100000 && c().flags.anyAcquisition(); ++i) RealTimeTick(c());
        QApplication::processEvents();
    }

    std::unique_ptr<CountBench> b;
    std::shared_ptr<CountWindows> hooks;
    FormCOUNT* count = nullptr;
};

TEST_F(PHAForm, ColumnsButtonsAndARefusedEntry)
{
    FormPHA* f = open();
    ASSERT_TRUE(f->isVisible());
    EXPECT_EQ(f->windowTitle(), QStringLiteral("PHA Parameters"));
    EXPECT_EQ(f->windowModality(), Qt::ApplicationModal);
    // Five scalers: rows 6 to 9 are not shown; the deadtime and slit position
    // columns follow their presence settings (off in the demonstration set-up).
    EXPECT_TRUE(f->rows[5].baseline->isEnabled());
    EXPECT_TRUE(f->rows[5].baseline->isVisible());
    EXPECT_FALSE(f->rows[6].baseline->isEnabled());
    for (int i = 6; i <= 9; ++i) EXPECT_FALSE(f->rows[i].label->isVisible() || f->rows[i].baseline->isVisible()) << i;
    // The demonstration instrument says that its scan is flat.
    EXPECT_TRUE(f->demoNote->isVisible());
    EXPECT_TRUE(f->demoNote->text().contains(QStringLiteral("no pulse-height distribution")));
    EXPECT_FALSE(f->rows[1].deadtime->isEnabled());
    EXPECT_FALSE(f->rows[1].slitPosition->isEnabled());
    EXPECT_TRUE(f->rows[1].slitSize->isEnabled());
    EXPECT_EQ(f->rows[1].slitSize->currentText(), QStringLiteral("Wide"));
    EXPECT_EQ(f->rows[2].deadtime->text(), QStringLiteral("3.20"));
    EXPECT_EQ(f->rows[1].bias->text(), QStringLiteral("1700"));  // no lone point
    for (QPushButton* on : {f->setPHA, f->getPHA, f->graphPHA, f->ok, f->cancel}) EXPECT_TRUE(on->isEnabled()) << on->text().toStdString();
    // Enter sends the settings ("OK"); no key starts a scan.
    EXPECT_TRUE(f->ok->isDefault());
    EXPECT_FALSE(f->graphPHA->isDefault() || f->graphPHA->autoDefault());
    f->grab().save(outDir() + QStringLiteral("/formpha.png"));

    // Text in a number field: refused with its message, the window stays open.
    f->rows[2].gain->setText(QStringLiteral("3O"));
    f->ok->click();
    EXPECT_TRUE(c().ierror);
    EXPECT_EQ(b->bench.ui().lastText(),
              QStringLiteral("Invalid PHA gain on scaler  2 (must be between 0 and 1000): \"3O\" is not a number"));
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(c().model.scalers[2].phaGain, 32.0f);
    f->rows[2].gain->setText(QStringLiteral("30"));
    f->ok->click();
    EXPECT_FALSE(c().ierror);
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(c().model.scalers[2].phaGain, 30.0f);

    // Write-only PHA hardware: nothing to read back.
    c().settings.WriteOnlyPHAHardware = true;
    f = open();
    EXPECT_FALSE(f->getPHA->isEnabled());
    f->reject();
}

TEST_F(PHAForm, GraphPHAScansIntoDisplayData)
{
    FormPHA* f = open();
    type(f, "1.0", "4.0");
    f->intervals->setText(QStringLiteral("10"));
    f->graphPHA->click();
    ASSERT_FALSE(c().ierror) << b->bench.ui().lastText().toStdString();
    ASSERT_TRUE(c().flags.phaScanning);
    // While it runs only "Cancel" is live, and the count window's buttons are off.
    for (int i = 0; i < 4; ++i) RealTimeTick(c());
    QApplication::processEvents();
    for (QPushButton* off : {f->setPHA, f->getPHA, f->graphPHA, f->ok}) EXPECT_FALSE(off->isEnabled()) << off->text().toStdString();
    EXPECT_TRUE(f->cancel->isEnabled());
    EXPECT_FALSE(f->rows[1].baseline->isEnabled());
    EXPECT_FALSE(count->button(QStringLiteral("Start Count"))->isEnabled());
    // Which interval, how far and the time left.
    EXPECT_TRUE(f->progress->text().startsWith(QStringLiteral("Counting interval 2 of 10... 1")))
        << f->progress->text().toStdString();
    EXPECT_TRUE(f->progress->text().endsWith(QStringLiteral(" s left"))) << f->progress->text().toStdString();
    f->grab().save(outDir() + QStringLiteral("/formpha-scanning.png"));

    tickUntilIdle();
    EXPECT_FALSE(c().flags.phaScanning);
    EXPECT_TRUE(f->graphPHA->isEnabled());
    EXPECT_TRUE(f->progress->text().isEmpty());
    EXPECT_FALSE(c().flags.beamOn);

    // The result: a grid of volts and counts, and its chart.
    FormDISPLAY* d = FormDISPLAY::current();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isVisible());
    QTableWidget* g = d->grid();
    EXPECT_EQ(g->rowCount(), 11);
    EXPECT_EQ(g->columnCount(), 7);
    EXPECT_EQ(g->item(0, 1)->text(), QStringLiteral("Volts"));
    EXPECT_EQ(g->item(0, 2)->text(), QStringLiteral("1"));
    EXPECT_EQ(g->item(2, 1)->text().trimmed(), QStringLiteral("1.40000"));
    QChart* chart = d->chart();
    EXPECT_EQ(chart->series().size(), 5);
    ASSERT_FALSE(chart->axes(Qt::Horizontal).isEmpty());
    EXPECT_EQ(chart->axes(Qt::Horizontal).first()->titleText(), QStringLiteral("Volts"));
    d->grab().save(outDir() + QStringLiteral("/formdisplay-pha.png"));
    // One spectrometer: its crystal, gain and bias in the title.
    g->clearSelection();
    g->setRangeSelected(QTableWidgetSelectionRange(1, 3, 10, 3), true);
    d->graphButton()->click();
    EXPECT_EQ(chart->title(), c().model.motors[2].crystal + QStringLiteral(" Gain 32 Bias 1700"));
    QApplication::processEvents();
    // Drawn once: the axes of the first graph are not left behind.
    EXPECT_EQ(sceneTexts(d).count(QStringLiteral("Volts")), 1);
    EXPECT_EQ(sceneTexts(d).count(QStringLiteral("Spec 2 Counts")), 1);
    d->grab().save(outDir() + QStringLiteral("/formdisplay-pha-one.png"));
    d->close();
    f->reject();
}

TEST_F(PHAForm, CancelStopsTheScan)
{
    FormPHA* f = open();
    type(f, "1.0", "4.0");
    f->graphPHA->click();
    ASSERT_TRUE(c().flags.phaScanning);
    for (int i = 0; i < 4; ++i) RealTimeTick(c());
    f->cancel->click();
    EXPECT_FALSE(f->isVisible());
    EXPECT_TRUE(c().flags.stopRequest);
    RealTimeTick(c());
    EXPECT_FALSE(c().flags.phaScanning);
    EXPECT_FALSE(c().flags.stopRequest);
    EXPECT_FALSE(c().flags.beamOn);
    EXPECT_EQ(c().rt.inteDiffMode[1], 0);
    EXPECT_TRUE(count->button(QStringLiteral("PHA"))->isEnabled());
    // Cancel with nothing running leaves no stop request behind.
    f = open();
    f->cancel->click();
    EXPECT_FALSE(c().flags.stopRequest);
}

}  // namespace

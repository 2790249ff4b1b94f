// The calibration windows offscreen on the demonstration instrument with the
// multiple-peak calibration on: the calibration window opened from the
// acquisition setup, filled by picking and saved with OK; the chart of a fit;
// the automation confirm window's countdown. Pictures go to test-output/ in
// the build directory.
#include "PeakBench.h"
#include "counting/FormCOUNT.h"
#include "counting/FormWAVE.h"
#include "counting/UiCountWindows.h"
#include "motion/UiMotionWindows.h"
#include "peaking/CodeCALIBRATE.h"
#include "peaking/FormAUTOCONFIRM.h"
#include "peaking/FormCALIBRATE.h"
#include "peaking/FormCALPLOT.h"
#include "peaking/UiCalibrateWindows.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScatterSeries>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <gtest/gtest.h>

namespace {

// Tests the spectrometer calibration windows offscreen and saves pictures of them to a test-output
// folder, which outDir creates when it is missing. The fixture starts a PeakBench whose settings
// turn on the multiple-peak calibration offset. It stacks CountWindows on MotionWindows and
// CalibrateWindows on those, installs the calibration layer as the context's windows, shows the
// count window and keeps that form. The tests open the calibration form from the Peak/Scan Options
// window, fill it by picking elements and standards, and check the calibration file that OK
// writes. They also check the fit chart of a CalibrationPlot and the countdown, pause and cancel
// of the automation confirm window.
QString outDir()
{
    const QString d = QStringLiteral(TELVORAN_BINARY_DIR "/test-output");
    QDir().mkpath(d);
    return d;
}

// The fixture is built fresh for each test, so every test starts from the files the bench's
// start-up made.
struct CalibrateForms : ::testing::Test {
    void SetUp() override
    {
        b = std::make_unique<PeakBench>([](const QString& ini) {
            SetIniKey(ini, QStringLiteral("Software"), QStringLiteral("UseMultiplePeakCalibrationOffset"), QStringLiteral("1"));
        });
        Context& c = b->c();
        auto count = std::make_shared<CountWindows>(c, std::make_shared<MotionWindows>(c));
        cal = std::make_shared<CalibrateWindows>(c, count);
        // The count window is requested through the context and then fetched from count, so the
        // request must reach the count windows that cal was built on.
        c.setWindows(cal);
        c.windows().showCountWindow();
        RealTimeStopPositionTimer(c);
        form = count->countWindow();
        ASSERT_NE(form, nullptr);
    }
    // Tear-down runs in the reverse of set-up: the context drops its windows before they and then
    // the bench are destroyed, so no window outlives the context it refers to.
    void TearDown() override
    {
        b->c().setWindows(nullptr);
        cal.reset();
        b.reset();
    }
    Context& c() { return b->c(); }
    std::unique_ptr<PeakBench> b;
    std::shared_ptr<CalibrateWindows> cal;
    FormCOUNT* form = nullptr;
};

}  // namespace

TEST_F(CalibrateForms, OpenedFromTheSetupFilledByPickingAndSaved)
{
    form->button(QStringLiteral("Peak/Scan Options"))->click();
    FormWAVE* options = form->waveWindow();
    ASSERT_NE(options, nullptr);
    // Both calibration buttons must be enabled on the demonstration instrument before the
    // parameters window can be opened.
    EXPECT_TRUE(options->calibrate->isEnabled());
    ASSERT_TRUE(options->calibrateParameters->isEnabled());
    options->calibrateParameters->click();
    auto* w = options->findChild<FormCALIBRATE*>();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Calibrate Spectrometers (multiple peak method)"));
    EXPECT_EQ(w->rows[1].label->text(), QStringLiteral("1 TAP"));
    // Row 6's first element box is disabled, so that row cannot be filled.
    EXPECT_FALSE(w->rows[6].entries[1].element->isEnabled());
    EXPECT_TRUE(w->series[0]->isChecked());

    // Picking Mg sets its line and start position and checks the row's box.
    FormCALIBRATE::Entry& mg = w->rows[1].entries[1];
    mg.element->setEditText(QStringLiteral("Mg"));
    // elementPicked is called by hand after the text is set, standing in for a pick from the list;
    // it fills the line and start position and checks the row's box.
    w->elementPicked(1, 1);
    EXPECT_EQ(mg.xray->currentText(), QStringLiteral("ka"));
    EXPECT_FALSE(mg.start->text().isEmpty());
    EXPECT_TRUE(w->rows[1].calibrate->isChecked());
    // findData returns -1 when standard 113 is not listed, and the ASSERT_GT also excludes index
    // 0, so a real standard must be selected.
    mg.standard->setCurrentIndex(mg.standard->findData(113));
    ASSERT_GT(mg.standard->currentIndex(), 0);
    FormCALIBRATE::Entry& si = w->rows[1].entries[2];
    si.element->setEditText(QStringLiteral("Si"));
    w->elementPicked(1, 2);
    si.standard->setCurrentIndex(si.standard->findData(115));
    w->grab().save(outDir() + QStringLiteral("/formcalibrate.png"));

    b->bench.ui().prompts.clear();
    w->ok->click();  // the Ka file the start-up made holds no entries: no question
    EXPECT_TRUE(b->bench.ui().prompts.isEmpty()) << b->bench.ui().lastText().toStdString();
    EXPECT_FALSE(c().ierror) << b->bench.ui().lastText().toStdString();
    const QByteArray file = b->bench.read(QStringLiteral("MIRANTEX-KA.CAL"));
    // The file's spectrometer line gives number, crystal and entry count, so "1 TAP 2" follows
    // from the Mg and Si entries, with Mg's line next.
    EXPECT_TRUE(file.contains("1\t\"TAP\"\t2\r\n\"Mg\"\t\"ka\"\t")) << file.constData();
    EXPECT_TRUE(c().cal.specs[1].calibrate);
}

// One question per decision, and nothing lost on Cancel: on a fresh program
// directory the first OK writes the file the start-up made empty without
// asking; once the file holds entries OK asks once, and Cancel keeps the
// window open with every entry. The boxes name the spectrometers by label,
// and an element typed in lower case is stored as the element table writes it.
TEST_F(CalibrateForms, OneQuestionPerDecisionAndEntriesKeptOnCancel)
{
    // The helper opens the options window and then the calibration form, and finds the form as the
    // active modal widget, so it works only while that form is modal.
    auto open = [&] {
        form->button(QStringLiteral("Peak/Scan Options"))->click();
        FormWAVE* options = form->waveWindow();
        EXPECT_NE(options, nullptr);
        // The cast gives both return statements the same type, which the lambda's deduced return
        // type requires.
        if (!options) return static_cast<FormCALIBRATE*>(nullptr);
        options->calibrateParameters->click();
        return qobject_cast<FormCALIBRATE*>(QApplication::activeModalWidget());
    };
    FormCALIBRATE* w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->rows[1].calibrate->text(), QStringLiteral("Calibrate Sp1"));
    b->bench.ui().prompts.clear();
    FormCALIBRATE::Entry& mg = w->rows[1].entries[1];
    mg.element->setEditText(QStringLiteral("mg"));  // typed in lower case
    w->elementPicked(1, 1);
    mg.standard->setCurrentIndex(mg.standard->findData(113));
    ASSERT_GT(mg.standard->currentIndex(), 0);
    w->ok->click();
    EXPECT_TRUE(b->bench.ui().prompts.isEmpty()) << b->bench.ui().lastText().toStdString();
    EXPECT_FALSE(w->isVisible());
    QByteArray file = b->bench.read(QStringLiteral("MIRANTEX-KA.CAL"));
    // Only Mg was entered, so the spectrometer line reads "1 TAP 1".
    EXPECT_TRUE(file.contains("1\t\"TAP\"\t1\r\n\"Mg\"\t\"ka\"\t")) << file.constData();
    // Pending deleteLater calls are flushed so that the first form is gone before the second one
    // is opened.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (QWidget* options = form->waveWindow()) options->close();

    // The file holds an entry now: OK asks once; Cancel keeps everything.
    w = open();
    ASSERT_NE(w, nullptr);
    // Reopened, the form reads the file back, and the lower-case "mg" typed earlier now shows as
    // "Mg".
    EXPECT_EQ(w->rows[1].entries[1].element->currentText(), QStringLiteral("Mg"));
    FormCALIBRATE::Entry& si = w->rows[1].entries[2];
    si.element->setEditText(QStringLiteral("Si"));
    w->elementPicked(1, 2);
    si.standard->setCurrentIndex(si.standard->findData(115));
    b->bench.ui().prompts.clear();
    b->bench.ui().queue(QStringLiteral("Cancel"));
    w->ok->click();
    // Exactly one question is asked, and Cancel leaves the window open, the Si entry intact and
    // the file byte for byte as before.
    ASSERT_EQ(b->bench.ui().prompts.size(), 1);
    EXPECT_EQ(b->bench.ui().prompts[0].title, QStringLiteral("Calibration File"));
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->rows[1].entries[2].element->currentText(), QStringLiteral("Si"));
    EXPECT_EQ(w->rows[1].entries[2].standard->currentData().toInt(), 115);
    EXPECT_EQ(b->bench.read(QStringLiteral("MIRANTEX-KA.CAL")), file);
    w->grab().save(outDir() + QStringLiteral("/formcalibrate-kept.png"));
    // OK again, answered OK: written.
    b->bench.ui().queue(QStringLiteral("OK"));
    w->ok->click();
    EXPECT_FALSE(w->isVisible());
    file = b->bench.read(QStringLiteral("MIRANTEX-KA.CAL"));
    EXPECT_TRUE(file.contains("\"Si\"\t\"ka\"")) << file.constData();
}

TEST_F(CalibrateForms, TheFitChartShowsEachLineAndTheCurve)
{
    CalibrationPlot plot;
    plot.series = QStringLiteral("Ka");
    // Motors 1 and 3 each get three measured points and a second-order fit.
    for (int m : {1, 3}) {
        CalibrationPlot::Spectrometer s;
        s.motor = m;
        s.crystal = m == 1 ? QStringLiteral("TAP") : QStringLiteral("PET");
        s.order = 2;
        s.fitted = true;
        s.measured = {27600.0, 38300.0, 61000.0};
        s.coefficients = {95.0f, -1.2e-3f, m == 1 ? 0.0f : 1.0e-8f};
        // Each offset is the fitted curve plus a residual, +12 above 60000 and -4 below it, so the
        // points lie off the curve.
        for (double x : s.measured) s.offset << WaveCalibrateOffsetAt(s.coefficients, x) + (x > 60000.0 ? 12.0 : -4.0);
        s.labels = {QStringLiteral("Si ka"), QStringLiteral("Mg ka"), QStringLiteral("Ca ka")};
        plot.spectrometers << s;
    }
    c().windows().showCalibrationPlot(plot);
    FormCALPLOT* p = cal->plot();
    ASSERT_NE(p, nullptr);
    // The plot window holds one chart per spectrometer.
    ASSERT_EQ(p->charts().size(), 2);
    QChart* chart = p->charts()[0]->chart();
    EXPECT_EQ(chart->title(), QStringLiteral("Spectrometer 1 (TAP), order 2"));
    QStringList names;
    for (QAbstractSeries* s : chart->series()) names << s->name();
    // The fit curve is the first series, then one series per measured point, named by its label.
    EXPECT_EQ(names, (QStringList{QStringLiteral("Fit"), QStringLiteral("Si ka"), QStringLiteral("Mg ka"), QStringLiteral("Ca ka")}));
    p->resize(900, 480);
    p->grab().save(outDir() + QStringLiteral("/formcalplot.png"));
}

TEST_F(CalibrateForms, TheConfirmWindowCountsDownAndPauses)
{
    c().settings.AutomateConfirmDelay = 0.3f;
    FormAUTOCONFIRM w(c(), QStringLiteral("St 113 Mg2SiO4"));
    // The delay shows as 8 characters with two decimals; each tick takes 0.1 off, so 0.30 becomes
    // 0.20.
    EXPECT_EQ(w.time->text(), QStringLiteral("     .30"));
    w.show();
    w.grab().save(outDir() + QStringLiteral("/formautoconfirm.png"));
    w.tick();
    EXPECT_EQ(w.time->text(), QStringLiteral("     .20"));
    w.pause->click();
    // Once paused, further ticks do not close the window.
    for (int i = 0; i < 5; ++i) w.tick();
    EXPECT_TRUE(w.isVisible());
    FormAUTOCONFIRM run(c(), QStringLiteral("St 115 CaMgSi2O6"));
    run.show();
    // Three ticks bring 0.3 s to zero, and the window accepts itself.
    for (int i = 0; i < 3; ++i) run.tick();
    EXPECT_EQ(run.result(), QDialog::Accepted);
    FormAUTOCONFIRM stop(c(), QStringLiteral("St 115 CaMgSi2O6"));
    stop.show();
    stop.cancel->click();
    EXPECT_TRUE(c().flags.stopRequest);
    // The stop request is cleared so that it does not carry over into later work on this context.
    c().flags.stopRequest = false;
}

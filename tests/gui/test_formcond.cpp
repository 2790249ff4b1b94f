// The "Analytical Conditions" window opened from the count window, and the
// "Faraday Cup Stage" window opened from the main window, offscreen on the
// demonstration instrument: fill, type, press, and check what was stored and
// sent. Pictures go to test-output/ in the build directory.
#include "CountBench.h"
#include "counting/FormCOUNT.h"
#include "counting/UiCountWindows.h"
#include "motion/CodeFARADAYSTAGE.h"
#include "motion/FormCOND.h"
#include "motion/FormFARADAYSTAGE.h"
#include "motion/UiMotionWindows.h"
#include "shell/FormMAIN.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

namespace {

QString outDir()
{
    const QString d = QStringLiteral(TELVORAN_BINARY_DIR "/test-output");
    QDir().mkpath(d);
    return d;
}

struct CondWindow : ::testing::Test {
    void SetUp() override
    {
        b = std::make_unique<CountBench>([](const QString& ini) {
            SetIniKey(ini, QStringLiteral("Hardware"), QStringLiteral("ColumnConditionPresent"), QStringLiteral("1"));
        });
        ASSERT_TRUE(b->started);
        hooks = std::make_shared<CountWindows>(c(), std::make_shared<MotionWindows>(c()));
        c().setWindows(hooks);
        c().windows().showCountWindow();
        RealTimeStopPositionTimer(c());
        form = hooks->countWindow();
        b->bench.write(QStringLiteral("COLUMN.DAT"), "Ti15kV      52.5    25      100     0.5     \r\n");
    }
    void TearDown() override
    {
        c().setWindows(nullptr);
        hooks.reset();
        b.reset();
    }
    Context& c() { return b->c(); }
    FormCOND* open()
    {
        form->button(QStringLiteral("Analytical Conditions"))->click();
        return form->conditionsWindow();
    }
    std::unique_ptr<CountBench> b;
    std::shared_ptr<CountWindows> hooks;
    FormCOUNT* form = nullptr;
};

TEST_F(CondWindow, NameFillsTheValuesAndOKSetsTheColumn)
{
    FormCOND* w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->isModal());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Analytical Conditions"));
    // From the shipped settings.
    EXPECT_EQ(w->kilovolts->text(), QStringLiteral("15"));
    EXPECT_EQ(w->takeoff->text(), QStringLiteral("40"));
    EXPECT_EQ(w->beamCurrent->text(), QStringLiteral("20"));
    EXPECT_EQ(w->beamSize->text(), QStringLiteral("1"));
    EXPECT_FALSE(w->takeoff->isEnabled());  // only as "Tormeka"
    EXPECT_TRUE(w->kilovolts->isEnabled());
    EXPECT_TRUE(w->forceSize->isEnabled());
    EXPECT_TRUE(w->useConditions->isChecked());
    EXPECT_TRUE(w->useString->isVisibleTo(w));
    EXPECT_TRUE(w->columnString->isEnabled());
    EXPECT_FALSE(w->preAcquire->isEnabled());  // demonstration without a pre-acquire string
    EXPECT_TRUE(w->ok->isDefault());
    w->grab().save(outDir() + QStringLiteral("/formcond.png"));

    // The keystroke that completes a known name (any case) fills the boxes.
    w->columnString->setText(QStringLiteral("ti15k"));
    EXPECT_EQ(w->kilovolts->text(), QStringLiteral("15"));
    w->columnString->setText(QStringLiteral("ti15kV"));
    EXPECT_EQ(w->kilovolts->text(), QStringLiteral("25"));
    EXPECT_EQ(w->takeoff->text(), QStringLiteral("52.5"));
    EXPECT_EQ(w->beamCurrent->text(), QStringLiteral("100"));
    EXPECT_EQ(w->beamSize->text(), QStringLiteral("0.5"));
    w->grab().save(outDir() + QStringLiteral("/formcond-name.png"));

    // A refusal keeps the window open with what was typed.
    w->kilovolts->setText(QStringLiteral("0.5"));
    w->ok->click();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(b->bench.ui().lastText(), QStringLiteral("0.5 kilovolts is out of range!"));
    EXPECT_EQ(w->kilovolts->text(), QStringLiteral("0.5"));
    EXPECT_FLOAT_EQ(c().settings.KiloVolts, 15);

    w->kilovolts->setText(QStringLiteral("25"));
    w->useString->setChecked(true);
    w->forceSize->setChecked(true);
    w->ok->click();
    QApplication::processEvents();
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(c().ierror) << b->bench.ui().lastText().toStdString();
    EXPECT_FALSE(c().flags.windowCancelled);
    EXPECT_EQ(c().settings.ColumnConditionMethod, 1);
    EXPECT_EQ(c().settings.ColumnConditionString, QStringLiteral("ti15kV"));
    EXPECT_FLOAT_EQ(c().settings.KiloVolts, 25);
    EXPECT_FLOAT_EQ(c().model.column.beamCurrent, 100);
    EXPECT_TRUE(c().rt.forceBeamSize);
    // Applied: the demonstration column took the named condition.
    EXPECT_EQ(c().rt.lastConditionMethod, 1);
    EXPECT_EQ(b->demo->column.condition, QStringLiteral("ti15kV"));
    EXPECT_FALSE(c().rt.statusVisible);
    // The table kept its one record (same name), rewritten with the values typed.
    EXPECT_EQ(b->bench.read(QStringLiteral("COLUMN.DAT")), QByteArray("Ti15kV      52.5    25      100     0.5     \r\n"));
}

// Opened on a name the table knows, the window shows that record's values;
// OK without touching anything keeps the record as it is.
TEST_F(CondWindow, OpensOnAKnownNameWithItsRecord)
{
    c().settings.ColumnConditionString = QStringLiteral("TI15KV");
    c().settings.ColumnConditionMethod = 1;
    FormCOND* w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->columnString->text(), QStringLiteral("TI15KV"));
    EXPECT_EQ(w->kilovolts->text(), QStringLiteral("25"));
    EXPECT_EQ(w->takeoff->text(), QStringLiteral("52.5"));
    EXPECT_EQ(w->beamCurrent->text(), QStringLiteral("100"));
    EXPECT_EQ(w->beamSize->text(), QStringLiteral("0.5"));
    w->grab().save(outDir() + QStringLiteral("/formcond-open-known.png"));
    w->ok->click();
    QApplication::processEvents();
    EXPECT_FALSE(w->isVisible()) << b->bench.ui().lastText().toStdString();
    EXPECT_FLOAT_EQ(c().settings.KiloVolts, 25);
    EXPECT_EQ(b->bench.read(QStringLiteral("COLUMN.DAT")), QByteArray("Ti15kV      52.5    25      100     0.5     \r\n"));
}

TEST_F(CondWindow, CancelSetsTheFlagAndChangesNothing)
{
    FormCOND* w = open();
    ASSERT_NE(w, nullptr);
    w->kilovolts->setText(QStringLiteral("30"));
    w->cancel->click();
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(c().flags.windowCancelled);
    EXPECT_FLOAT_EQ(c().settings.KiloVolts, 15);
    EXPECT_EQ(c().rt.lastConditionMethod, 0);
    // Opened again: filled from the settings, the flag cleared.
    w = open();
    EXPECT_FALSE(c().flags.windowCancelled);
    EXPECT_EQ(w->kilovolts->text(), QStringLiteral("15"));
    w->reject();
}

TEST_F(CondWindow, DamagedTableReportedOnceWhileTyping)
{
    b->bench.write(QStringLiteral("COLUMN.DAT"), "Ti15kV 52.5 25 100 0.5\r\n");
    FormCOND* w = open();
    ASSERT_NE(w, nullptr);
    b->bench.ui().prompts.clear();
    w->columnString->setText(QStringLiteral("T"));
    w->columnString->setText(QStringLiteral("Ti"));
    ASSERT_EQ(b->bench.ui().prompts.size(), 1);
    EXPECT_EQ(b->bench.ui().prompts[0].title, QStringLiteral("CondLoadColumn"));
    EXPECT_TRUE(b->bench.ui().lastText().endsWith(b->bench.path(QStringLiteral("COLUMN.DAT"))));
    w->reject();
}

// ---- the Faraday cup stage window ------------------------------------------------------------

TEST(FormFARADAYSTAGE, OpenedFromTheMainWindow)
{
    CountBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    FormMAIN main(c);
    QAction* command = main.action(QStringLiteral("Faraday Cup Stage Position"));
    ASSERT_NE(command, nullptr);
    EXPECT_TRUE(command->isEnabled());
    command->trigger();
    auto* w = main.findChild<FormFARADAYSTAGE*>();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->isModal());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Faraday Cup Stage"));
    // The shipped cup position: X 50, Y 50, Z 10, W 0.
    EXPECT_EQ(w->box(0)->text(), MiscAutoFormat(50));
    EXPECT_EQ(w->box(2)->text(), MiscAutoFormat(10));
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(w->box(i)->isEnabled()) << i;
    w->grab().save(outDir() + QStringLiteral("/formfaradaystage.png"));

    // "Update": where the stage stands now; nothing stored yet.
    const Model& m = c.model;
    w->update->click();
    EXPECT_EQ(w->box(0)->text(), MiscAutoFormat(m.motors[m.xMotor].position));
    EXPECT_EQ(w->box(1)->text(), MiscAutoFormat(m.motors[m.yMotor].position));
    EXPECT_FLOAT_EQ(c.settings.FaradayStagePositionsX, 50);

    // A box that is not a number keeps the window open.
    w->box(1)->setText(QStringLiteral("12,5"));
    w->ok->click();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(b.bench.ui().lastText(), QStringLiteral("Y Axis: \"12,5\" is not a number"));

    // "Measure" stores the boxes, then reads the beam and shows it.
    w->box(0)->setText(QStringLiteral("40"));
    w->box(1)->setText(QStringLiteral("60"));
    w->measure->click();
    EXPECT_FALSE(c.ierror) << b.bench.ui().lastText().toStdString();
    EXPECT_FLOAT_EQ(c.settings.FaradayStagePositionsX, 40);
    EXPECT_FLOAT_EQ(c.settings.FaradayStagePositionsY, 60);
    EXPECT_EQ(b.bench.ui().prompts.last().title, QStringLiteral("FaradayStageMeasure"));
    EXPECT_TRUE(b.bench.ui().lastText().startsWith(QStringLiteral("Faraday (stage) measurement: ")));
    EXPECT_TRUE(b.bench.ui().lastText().endsWith(QStringLiteral(" nA")));

    // "Cancel" after "Measure" keeps what "Measure" stored.
    w->box(0)->setText(QStringLiteral("45"));
    w->cancel->click();
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(c.flags.windowCancelled);
    EXPECT_FLOAT_EQ(c.settings.FaradayStagePositionsX, 40);

    // Opened again: "OK" stores and closes.
    command->trigger();
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(c.flags.windowCancelled);
    EXPECT_EQ(w->box(0)->text(), MiscAutoFormat(40));
    w->box(5)->setText(QStringLiteral("360"));
    w->ok->click();
    EXPECT_FALSE(w->isVisible());
    EXPECT_FLOAT_EQ(c.settings.FaradayStagePositionsR, 360);
}

TEST(FormFARADAYSTAGE, TwoAxisStageDisablesZAndW)
{
    CountBench b([](const QString& ini) {
        SetIniKey(ini, QStringLiteral("Hardware"), QStringLiteral("NumberOfStageMotors"), QStringLiteral("2"));
    });
    ASSERT_TRUE(b.started) << b.bench.ui().lastText().toStdString();
    QWidget parent;
    FormFARADAYSTAGE* w = FormFARADAYSTAGE::display(b.c(), &parent);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->box(1)->isEnabled());
    EXPECT_FALSE(w->box(2)->isEnabled());
    EXPECT_FALSE(w->box(3)->isEnabled());
    EXPECT_TRUE(w->box(4)->isEnabled());
    w->grab().save(outDir() + QStringLiteral("/formfaradaystage-xy.png"));
    w->reject();
}

}  // namespace

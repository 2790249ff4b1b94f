// The position window, its edit window, the linear traverse window and the
// stage map window, offscreen, on the demonstration instrument of the shipped
// configuration with its sample position database and stage map: fill, press,
// check what the operations received, and grab each window to a PNG.
#include "MotionBench.h"
#include "PositionTestData.h"
#include "positions/CodeDIGITIZE.h"
#include "positions/CodePOSITION.h"
#include "positions/FormDIGITIZE.h"
#include "positions/FormPOSITION.h"
#include "positions/FormPOSITIONEDIT.h"
#include "positions/FormSTAGEMAP.h"
#include "positions/UiPositionWindows.h"
#include "realtime/PeriodicTimer.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

constexpr int X = 6, Y = 7, Z = 8, W = 9;

struct WindowBench : MotionBench {
    WindowBench() { c().setWindows(std::make_shared<PositionWindows>(c(), c().windowsShared())); }
    // The position window as the move window's "Positions" opens it, on the samples of a type.
    FormPOSITION* openWindow(int type)
    {
        c().windows().showPositionWindow();
        FormPOSITION* w = FormPOSITION::current();
        if (w) w->typeOption(type)->click();
        return w;
    }
    ~WindowBench()
    {
        delete FormPOSITION::current();
        delete FormSTAGEMAP::current();
    }
};

QString shot(const QString& name) { return QStringLiteral(TELVORAN_BINARY_DIR "/") + name; }

TEST(FormPOSITION, ListsShowsDrivesAndReorders)
{
    WindowBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    c.windows().showPositionWindow();
    FormPOSITION* w = FormPOSITION::current();
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    // The most recently added sample of the shipped database is a wavescan.
    EXPECT_TRUE(w->typeOption(PositionWavescan)->isChecked());
    EXPECT_EQ(w->list()->count(), 1);
    EXPECT_TRUE(w->spinUp()->isEnabled());  // wavescans may be reordered
    w->typeOption(PositionUnknown)->click();
    ASSERT_EQ(w->list()->count(), 3);
    EXPECT_TRUE(w->spinUp()->isEnabled());
    EXPECT_EQ(w->list()->currentRow(), 2);  // the last item is shown
    EXPECT_EQ(w->list()->item(0)->text(), QStringLiteral("Un    1 Fid  1 Basalt BHV-1 thin section"));
    // The shown sample's positions, and those of every sample listed.
    EXPECT_EQ(w->countLabel()->text(), QStringLiteral("Number of Positions = 2 (all listed: 11)"));
    w->list()->setCurrentRow(0);
    EXPECT_EQ(w->countLabel()->text(), QStringLiteral("Number of Positions = 5 (all listed: 11)"));
    EXPECT_EQ(w->grid()->rowCount(), 5);
    EXPECT_EQ(w->grid()->horizontalHeaderItem(5)->text(), QStringLiteral("Grain #"));
    EXPECT_EQ(w->conditionsLabel()->text(), QStringLiteral("KiloVolts =  15     Beam Current =  20     Beam Size =  5"));
    EXPECT_EQ(w->multipleLabel()->text(), QStringLiteral("Multiple Setups =  4,  5"));
    EXPECT_TRUE(w->stageButton()->isEnabled());  // a stage map is configured
    EXPECT_TRUE(w->grab().save(shot(QStringLiteral("FormPOSITION.png"))));

    // Enter starts no move: "Go" is not the default button.
    w->grid()->setCurrentCell(3, 0);
    EXPECT_FALSE(w->goButton()->isDefault());
    for (QWidget* on : {static_cast<QWidget*>(w), static_cast<QWidget*>(w->grid())}) QTest::keyClick(on, Qt::Key_Return);
    EXPECT_FALSE(c.flags.moving);
    ASSERT_TRUE(w->isVisible());

    // "Go" on the fourth grid row drives the stage there.
    const PositionPoint target = c.positions.view.points[3];
    w->goButton()->click();
    ASSERT_TRUE(c.flags.moving);
    EXPECT_FALSE(w->goButton()->isEnabled());  // nothing else starts while the stage moves
    b.run();
    EXPECT_NEAR(b.position(X), target.stage[0], 0.002);
    EXPECT_NEAR(b.position(Y), target.stage[1], 0.002);
    EXPECT_TRUE(w->goButton()->isEnabled());

    // Spin down on the first unknown: it becomes number 2 and stays selected.
    w->spinDown()->click();
    EXPECT_FALSE(c.ierror);
    EXPECT_EQ(w->list()->currentRow(), 1);
    EXPECT_EQ(w->list()->item(1)->text(), QStringLiteral("Un    2 Fid  1 Basalt BHV-1 thin section"));

    w->typeOption(PositionStandard)->click();
    EXPECT_EQ(w->list()->count(), 9);
    EXPECT_FALSE(w->spinUp()->isEnabled());
    EXPECT_FALSE(w->spinDown()->isEnabled());
}

TEST(FormPOSITION, TheEditWindowSavesOrStaysOpen)
{
    WindowBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    PositionLoadType(c, PositionUnknown);
    const int row = c.positions.view.items[0].row;
    PositionEditView v;
    ASSERT_TRUE(PositionEditLoad(c, row, v));
    FormPOSITIONEDIT w(c, row, v);
    w.show();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Edit Position Sample"));
    EXPECT_FALSE(w.field(QStringLiteral("TextTakeoff"))->isEnabled());
    EXPECT_EQ(w.fiducialSets()->count(), 2);  // none, set 1
    EXPECT_EQ(w.field(QStringLiteral("TextMultipleSetups"))->text(), QStringLiteral("4, 5"));
    EXPECT_TRUE(w.grab().save(shot(QStringLiteral("FormPOSITIONEDIT.png"))));
    w.field(QStringLiteral("TextKilovolts"))->setText(QStringLiteral("60"));
    w.okButton()->click();
    EXPECT_EQ(b.ui().lastText(), QStringLiteral("60 kilovolts is out of range!"));
    EXPECT_EQ(w.result(), int(QDialog::Rejected));
    EXPECT_TRUE(w.isVisible());
    w.field(QStringLiteral("TextKilovolts"))->setText(QStringLiteral("20"));
    w.field(QStringLiteral("TextName"))->setText(QStringLiteral("Basalt, second mount"));
    w.okButton()->click();
    EXPECT_EQ(w.result(), int(QDialog::Accepted));
    PositionSample s;
    ASSERT_TRUE(PositionGetSample(c, row, s));
    EXPECT_EQ(s.name, QStringLiteral("Basalt, second mount"));
    EXPECT_FLOAT_EQ(s.kilovolts, 20.0f);
}

// Positions -> a standard -> Edit -> OK, with or without a change: saved with
// nothing reported (the program never locks itself out of its own database),
// the edit window closes, and the list and the sample show the saved values
// at once, the edited sample still selected.
TEST(FormPOSITION, EditingTheShownSampleSavesAndTheListShowsIt)
{
    WindowBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    FormPOSITION* w = b.openWindow(PositionStandard);
    ASSERT_TRUE(w);
    ASSERT_GE(w->list()->count(), 3);
    w->list()->setCurrentRow(1);
    const int row = c.positions.view.shownRow;
    ASSERT_NE(row, 0);
    b.ui().prompts.clear();
    for (const QString& name : {QString(), QStringLiteral("Standard, new mount")}) {
        SCOPED_TRACE(name.isEmpty() ? "OK without a change" : "OK with a new name");
        w->editButton()->click();
        auto* edit = qobject_cast<FormPOSITIONEDIT*>(QApplication::activeModalWidget());
        ASSERT_TRUE(edit);
        ASSERT_TRUE(edit->isVisible());
        if (!name.isEmpty()) {
            edit->field(QStringLiteral("TextName"))->setText(name);
            EXPECT_TRUE(edit->grab().save(shot(QStringLiteral("FormPOSITIONEDIT-rename.png"))));
        }
        edit->okButton()->click();
        EXPECT_TRUE(b.ui().prompts.isEmpty()) << b.ui().lastText().toStdString();
        EXPECT_FALSE(c.ierror);
        EXPECT_FALSE(edit->isVisible());
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    PositionSample s;
    ASSERT_TRUE(PositionGetSample(c, row, s));
    EXPECT_EQ(s.name, QStringLiteral("Standard, new mount"));
    ASSERT_GE(w->list()->currentRow(), 0);
    EXPECT_TRUE(w->list()->currentItem()->text().endsWith(QStringLiteral(" Standard, new mount")))
        << w->list()->currentItem()->text().toStdString();
    EXPECT_EQ(c.positions.view.shownRow, row);
    EXPECT_FALSE(b.read(QStringLiteral("MIRANTEX.ERR")).contains("locked"));
    EXPECT_TRUE(w->grab().save(shot(QStringLiteral("FormPOSITION-after-edit.png"))));
}

// "Update" shifts every stored position of the sample: its tooltip says so,
// and its question states the shift of each axis and how many positions move,
// with No the default. No shifts nothing; Yes shifts them all.
TEST(FormPOSITION, UpdateStatesTheShiftBeforeAnythingMoves)
{
    WindowBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    FormPOSITION* w = b.openWindow(PositionUnknown);
    ASSERT_TRUE(w);
    w->list()->setCurrentRow(0);  // the basalt: five positions
    const QVector<PositionPoint> before = c.positions.view.points;
    ASSERT_EQ(before.size(), 5);
    w->grid()->setCurrentCell(1, 0);
    // The stage where stored position 2 now lies: 0.5 right of it, 1 below,
    // Z and W as stored.
    b.place({{X, before[1].stage[0] + 0.5f}, {Y, before[1].stage[1] - 1.0f}, {Z, before[1].stage[2]},
             {W, before[1].stage[3]}});
    EXPECT_EQ(w->updateButton()->text(), QStringLiteral("Update"));
    EXPECT_TRUE(w->updateButton()->toolTip().startsWith(QStringLiteral("Shift every stored position"))) << w->updateButton()->toolTip().toStdString();

    b.ui().queue(QStringLiteral("No"));
    w->updateButton()->click();
    ASSERT_EQ(b.ui().prompts.size(), 1);
    const ScriptedUi::Prompt q = b.ui().prompts[0];
    EXPECT_EQ(q.title, QStringLiteral("Shift Sample Positions"));
    EXPECT_EQ(q.style, Mb::YesNo + Mb::Question + Mb::DefaultButton2);
    EXPECT_TRUE(q.text.contains(QStringLiteral("all 5 stored positions"))) << q.text.toStdString();
    EXPECT_TRUE(q.text.contains(QStringLiteral("X +0.5, Y -1, Z 0, W 0"))) << q.text.toStdString();
    EXPECT_TRUE(q.text.contains(QStringLiteral("stored position 2"))) << q.text.toStdString();
    EXPECT_EQ(PositionGetPositions(c, c.positions.view.shownRow).value(0).stage, before[0].stage);

    b.ui().queue(QStringLiteral("Yes"));
    w->updateButton()->click();
    EXPECT_FALSE(c.ierror) << b.ui().lastText().toStdString();
    const QVector<PositionPoint> after = PositionGetPositions(c, c.positions.view.shownRow);
    ASSERT_EQ(after.size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(after[i].stage[0], before[i].stage[0] + 0.5f, 0.001) << i;
        EXPECT_NEAR(after[i].stage[1], before[i].stage[1] - 1.0f, 0.001) << i;
    }
    EXPECT_TRUE(w->grab().save(shot(QStringLiteral("FormPOSITION-shift.png"))));
}

TEST(FormDIGITIZE, FollowsTheChosenModeAndStoresOnOK)
{
    WindowBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    b.place({{X, 10}, {Y, 20}});
    TraverseView v;
    DigitizeLoadTraverse(c, v);
    FormDIGITIZE w(c, v);
    w.show();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Linear Traverse Parameters"));
    EXPECT_TRUE(w.pointsOption()->isChecked());
    EXPECT_TRUE(w.pointsText()->isEnabled());
    EXPECT_FALSE(w.stepText()->isEnabled());
    EXPECT_EQ(w.startText(0)->text(), QStringLiteral("10"));
    // One point or zero length: refused, the window stays open.
    w.okButton()->click();
    EXPECT_EQ(b.ui().lastText(), QStringLiteral("Traverse is zero distance in length"));
    w.stopText(0)->setText(QStringLiteral("13"));
    w.stopText(1)->setText(QStringLiteral("24"));
    EXPECT_EQ(w.totalDistance()->text(), QStringLiteral("5"));
    EXPECT_EQ(w.micronDistance()->text(), QStringLiteral("5000"));
    w.pointsText()->setText(QStringLiteral("1"));
    w.okButton()->click();
    EXPECT_EQ(b.ui().lastText(), QStringLiteral("Must have at least two points in a traverse"));
    EXPECT_EQ(c.positions.traverse.points, 0);
    // Step-size mode: the points follow the step.
    w.stepOption()->click();
    EXPECT_TRUE(w.stepText()->isEnabled());
    EXPECT_FALSE(w.pointsText()->isEnabled());
    QTest::keyClicks(w.stepText(), QStringLiteral("300"));
    EXPECT_EQ(w.pointsText()->text(), QStringLiteral("17"));
    EXPECT_EQ(w.micronsRemaining()->text(), QStringLiteral("200"));
    EXPECT_TRUE(w.grab().save(shot(QStringLiteral("FormDIGITIZE.png"))));
    w.okButton()->click();
    EXPECT_EQ(w.result(), int(QDialog::Accepted));
    EXPECT_EQ(c.positions.traverse.points, 17);
    EXPECT_FLOAT_EQ(c.positions.traverse.stop[1], 24.0f);
    EXPECT_TRUE(c.positions.traverse.stepMode);
}

TEST(FormSTAGEMAP, DrawsTheMapMarksTheStageAndMovesItOnAClick)
{
    WindowBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    b.place({{X, 72}, {Y, 75}});  // the centre of mount 1
    c.windows().showStageMapWindow();
    FormSTAGEMAP* w = FormSTAGEMAP::current();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Stage Map (click to move)"));
    EXPECT_TRUE(w->hasPicture());
    EXPECT_EQ(w->mapList()->currentText(), QStringLiteral("STAGEMAP.WMF"));
    EXPECT_EQ(w->frame()->title(), QStringLiteral("Stage Bit Map"));
    EXPECT_EQ(w->height(), w->width());  // X and Y both cover 100 mm
    EXPECT_EQ(w->timer()->interval(), 1000);
    EXPECT_TRUE(w->timer()->isActive());
    EXPECT_EQ(w->beamButton()->text(), QStringLiteral("Remove Faraday"));
    // The shared guard of the periodic timers: no tick while the interface is busy.
    c.positions.stageMap.haveMarker = false;
    c.flags.interfaceBusy = true;
    EXPECT_FALSE(w->timer()->fire());
    EXPECT_FALSE(c.positions.stageMap.haveMarker);
    c.flags.interfaceBusy = false;
    EXPECT_TRUE(w->timer()->fire());
    const StageMapState& m = c.positions.stageMap;
    ASSERT_TRUE(m.haveMarker);
    EXPECT_NEAR(m.markerX, 0.72 * w->width(), 0.5);
    EXPECT_NEAR(m.markerY, 0.25 * w->height(), 0.5);
    const QImage image = w->grab().toImage();
    EXPECT_TRUE(image.save(shot(QStringLiteral("FormSTAGEMAP.png"))));
    // The marker is red; the standard block (upper left) is drawn from the map.
    const QColor marker = image.pixelColor(int(m.markerX + m.markerRadius), int(m.markerY));
    EXPECT_GT(marker.red(), 180);
    EXPECT_LT(marker.green(), 90);
    const QColor block = image.pixelColor(int(0.25 * w->width()), int(0.3 * w->height()));
    EXPECT_NE(block, image.pixelColor(int(0.5 * w->width()), int(0.05 * w->height())));

    // The pointer's stage coordinates, then a click: the stage goes there.
    const QPoint at(int(0.25 * w->width()), int(0.73 * w->height()));
    QMouseEvent move(QEvent::MouseMove, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
    double x = at.x(), y = at.y(), sx = 0, sy = 0;
    MoveStageMapConvert(c, 1, w->width(), w->height(), x, y, sx, sy);
    EXPECT_EQ(w->xReadout()->text(), MiscStr(float(sx)).trimmed());
    EXPECT_EQ(w->yReadout()->text(), MiscStr(float(sy)).trimmed());
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_TRUE(c.flags.moving);
    b.run();
    EXPECT_NEAR(b.position(X), sx, 0.002);
    EXPECT_NEAR(b.position(Y), sy, 0.002);

    // The frame can be dragged; a click on it does not move the stage.
    const QPoint before = w->frame()->pos();
    QTest::mousePress(w->frame(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    QMouseEvent drag(QEvent::MouseMove, QPointF(120, 90), w->frame()->mapToGlobal(QPointF(120, 90)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w->frame(), &drag);
    QTest::mouseRelease(w->frame(), Qt::LeftButton, Qt::NoModifier, QPoint(120, 90));
    EXPECT_EQ(w->frame()->pos(), before + QPoint(100, 80));
    EXPECT_FALSE(c.flags.moving);

    w->close();
    EXPECT_FALSE(FormSTAGEMAP::current() && FormSTAGEMAP::current()->timer()->isActive());
}

TEST(FormSTAGEMAP, AMapThatCannotBeDrawnLeavesAnEmptyWindowAndAMessage)
{
    WindowBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    b.write(QStringLiteral("BROKEN.WMF"), "this is not a metafile");
    c.settings.StageBitMapCount = 2;
    c.settings.StageBitMapFiles = {QStringLiteral("BROKEN.WMF"), QStringLiteral("STAGEMAP.WMF")};
    c.settings.StageBitMapXmin = {0, 0};
    c.settings.StageBitMapXmax = {100, 100};
    c.settings.StageBitMapYmin = {0, 0};
    c.settings.StageBitMapYmax = {50, 100};
    c.windows().showStageMapWindow();
    FormSTAGEMAP* w = FormSTAGEMAP::current();
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->hasPicture());
    EXPECT_TRUE(b.ui().lastText().startsWith(QStringLiteral("Stage map file ")));
    EXPECT_EQ(w->height() * 2, w->width());
    w->mapList()->setCurrentIndex(1);
    EXPECT_TRUE(w->hasPicture());
    EXPECT_EQ(w->height(), w->width());
    EXPECT_EQ(c.positions.stageMap.current, 2);
}

}  // namespace

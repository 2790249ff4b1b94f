// The "Move Motors and Crystals" and "Confirm Motors and Crystal Positions"
// windows, offscreen, on the demonstration instrument of the shipped
// configuration: fill, type, press, and check what the move engine received.
#include "MotionBench.h"
#include "motion/CodeMOVEFORM.h"
#include "motion/CodeRECALB.h"
#include "motion/FormMOVE.h"
#include "motion/FormMOVE2.h"
#include "motion/UiMotionWindows.h"
#include "xray/CodeXRAY.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QApplication>
#include <QKeyEvent>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Indices of the X, Y and W stage motors in c.model.motors, c.motion.request and the bench
// positions; spectrometer motors start at 1, so specTarget(0) is checked against motors[1].
constexpr int X = 6, Y = 7, W = 9;

// MotionBench with the motion windows installed in its context, so that showMoveWindow creates a
// FormMOVE that FormMOVE::current() can return.
struct WindowBench : MotionBench {
    explicit WindowBench(const std::function<void(const QString&)>& configure = {}) : MotionBench(configure)
    {
        // The windows must be set before open(), because open() reaches the move window only
        // through c().windows().
        c().setWindows(std::make_shared<MotionWindows>(c()));
    }
    // Deletes whatever move window is left so that no test sees the previous test's window;
    // deleting a null pointer does nothing, which covers tests that closed it.
    ~WindowBench() { delete FormMOVE::current(); }
    // Returns null if the window was not created, which is why every test checks the pointer
    // before using it.
    FormMOVE* open()
    {
        c().windows().showMoveWindow();
        return FormMOVE::current();
    }
};

// Pictures grabbed from the windows go straight into the build directory under the given name.
QString shot(const QString& name) { return QStringLiteral(TELVORAN_BINARY_DIR "/") + name; }

TEST(FormMOVE, FillsItselfFromTheInstrument)
{
    WindowBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    FormMOVE* w = b.open();
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Move Motors and Crystals"));
    const char* stage[] = {"X", "Y", "Z", "W"};
    // Stage columns 0 to 3 carry the labels X, Y, Z and W in that order.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(w->stageLabel(i)->text(), QString::fromLatin1(stage[i]));
    // Targets as text boxes show numbers: no leading blanks, a zero before the point.
    EXPECT_EQ(w->stageTarget(0)->text(), MiscTextBox(MiscAutoFormat(c.model.motors[X].position)));
    EXPECT_EQ(w->stageTarget(3)->text(), QStringLiteral("2"));  // W as a whole number (2.5 cut)
    EXPECT_EQ(w->specLabel(0)->text(), QStringLiteral("Sp1"));
    // Spectrometer column 0 shows motor 1, formatted the same way as the stage targets.
    EXPECT_EQ(w->specTarget(0)->text(), MiscTextBox(MiscAutoFormat(c.model.motors[1].position)));
    // Five spectrometers: the sixth column is disabled.
    EXPECT_TRUE(w->specTarget(4)->isEnabled());
    EXPECT_FALSE(w->specTarget(5)->isEnabled());
    EXPECT_FALSE(w->crystalList(5)->isEnabled());
    EXPECT_FALSE(w->elementCombo(5)->isEnabled());
    // Sp1 offers four crystals and starts on TAP; Sp3 starts on PET.
    EXPECT_EQ(w->crystalList(0)->count(), 4);
    EXPECT_EQ(w->crystalList(0)->currentText(), QStringLiteral("TAP"));
    EXPECT_EQ(w->crystalList(2)->currentText(), QStringLiteral("PET"));
    EXPECT_TRUE(w->crystalList(0)->isEnabled());  // flip flag 1
    // Element and line blank until chosen (the targets are plain positions);
    // lists of 100 elements and 6 lines.
    EXPECT_EQ(w->elementCombo(1)->currentText(), QString());
    EXPECT_EQ(w->xrayCombo(1)->currentText(), QString());
    EXPECT_EQ(w->elementCombo(1)->count(), 100);
    EXPECT_EQ(w->xrayCombo(1)->count(), 6);
    EXPECT_EQ(w->incrementText()->text(), QStringLiteral("0.05000"));  // X 0..100 / 2000
    EXPECT_EQ(w->beamButton()->text(), QStringLiteral("Remove Faraday"));  // cup in after start-up
    EXPECT_TRUE(w->stageBacklash()->isChecked());
    EXPECT_TRUE(w->specBacklash()->isChecked());
    EXPECT_FALSE(w->goButton()->isDefault());  // Enter never starts a move
    EXPECT_TRUE(w->stageButton()->isEnabled());  // the demonstration stage map
    EXPECT_TRUE(w->positionsButton()->isEnabled());
    // EXPECT_TRUE fails the test if the picture cannot be written.
    EXPECT_TRUE(w->grab().save(shot(QStringLiteral("FormMOVE.png"))));
}

TEST(FormMOVE, GoSendsTheTargetsAndCrystalsToTheEngine)
{
    WindowBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    // W as an indexed rotation of four positions (the shipped configuration
    // gives it 0..360, which an index rotation never travels).
    c.model.motors[W].lowLimit = 1;
    c.model.motors[W].highLimit = 4;
    c.model.motors[W].position = 2;
    b.demo->target[W] = 2;
    b.demo->lastW = 2;
    FormMOVE* w = b.open();
    EXPECT_EQ(w->stageTarget(3)->text(), QStringLiteral("2"));
    w->specTarget(0)->setText(QStringLiteral("30000"));
    w->crystalList(0)->setCurrentIndex(1);  // LDE1
    w->stageTarget(0)->setText(QStringLiteral("25.5"));
    w->stageTarget(3)->setText(QStringLiteral("2.5"));
    w->goButton()->click();
    ASSERT_FALSE(c.ierror);
    const auto& r = c.motion.request;
    EXPECT_TRUE(r[1].requested);
    EXPECT_FLOAT_EQ(r[1].target, 30000);
    EXPECT_EQ(r[1].targetCrystal, QStringLiteral("LDE1"));
    EXPECT_FALSE(r[2].requested);  // its text is the present position
    EXPECT_TRUE(r[X].requested);
    EXPECT_FLOAT_EQ(r[X].target, 25.5);
    EXPECT_FALSE(r[Y].requested);
    EXPECT_TRUE(r[W].requested);
    EXPECT_FLOAT_EQ(r[W].target, 3);  // rounded half up
    // The click only starts the move; it is still running here, which is why the commands below
    // are checked as disabled.
    EXPECT_TRUE(c.flags.moving);
    EXPECT_FALSE(c.motion.quiet);

    // While moving the commands wait.
    EXPECT_FALSE(w->goButton()->isEnabled());
    EXPECT_FALSE(w->updateButton()->isEnabled());
    EXPECT_FALSE(w->jogStageButton()->isEnabled());
    EXPECT_FALSE(w->beamButton()->isEnabled());
    EXPECT_FALSE(w->xUp()->isEnabled());
    EXPECT_TRUE(w->freeButton()->isEnabled());
    EXPECT_TRUE(w->closeButton()->isEnabled());
    EXPECT_TRUE(w->grab().save(shot(QStringLiteral("FormMOVE-moving.png"))));

    // Ticks the engine until the move ends, after which the window is refilled from the model: the
    // crystal LDE1, 30000 and 25.5 reformatted, and W showing 3.
    b.run();
    EXPECT_FALSE(c.flags.moving);
    EXPECT_FALSE(c.ierror);
    EXPECT_TRUE(w->goButton()->isEnabled());
    EXPECT_EQ(c.model.motors[1].crystal, QStringLiteral("LDE1"));
    EXPECT_EQ(w->crystalList(0)->currentText(), QStringLiteral("LDE1"));
    EXPECT_EQ(w->specTarget(0)->text(), MiscTextBox(MiscAutoFormat(30000)));
    EXPECT_EQ(w->stageTarget(0)->text(), MiscTextBox(MiscAutoFormat(25.5f)));
    EXPECT_EQ(w->stageTarget(3)->text(), QStringLiteral("3"));
}

TEST(FormMOVE, GoWithNothingChangedMovesNothing)
{
    WindowBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    FormMOVE* w = b.open();
    w->goButton()->click();
    ASSERT_FALSE(c.ierror);
    // Texts that still show the present positions request nothing, so none of motors 1 to 9 is
    // marked.
    for (int m = 1; m <= 9; ++m) EXPECT_FALSE(c.motion.request[m].requested) << m;
    EXPECT_EQ(b.run(), 2);  // every motor done on the first tick, the move ends on the second
    // With no motor requested, nothing is recorded under "Move".
    EXPECT_TRUE(b.entries(QStringLiteral("Move")).isEmpty());
}

TEST(FormMOVE, ElementAndLineGiveTheSpectrometerTarget)
{
    WindowBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    FormMOVE* w = b.open();
    // Sp2 carries LIF: Fe Ka lies within its travel.
    const QString before1 = w->specTarget(0)->text();
    ASSERT_EQ(w->elementCombo(1)->currentText(), QString());  // blank until chosen
    w->elementCombo(1)->setEditText(QStringLiteral("Fe"));
    EXPECT_EQ(w->xrayCombo(1)->currentText(), QStringLiteral("ka"));
    QString xray = QStringLiteral("ka");
    float kev = 0, lambda = 0;
    // The expected Sp2 target is worked out separately through XrayGetKevLambda and
    // XrayCalculatePositions for Fe ka. It is then compared with the window's text as MiscStr
    // writes it, trimmed.
    XrayGetKevLambda(c, QStringLiteral("Fe"), xray, kev, lambda);
    const float expected = XrayCalculatePositions(c, 0, 2, 1, 4.0267f, 0.0000584f, lambda);
    EXPECT_EQ(w->specTarget(1)->text(), MiscStr(expected).trimmed());
    // Sanity band: the target must lie within 1500 of 48000.
    EXPECT_NEAR(w->specTarget(1)->text().toFloat(), 48000, 1500);
    EXPECT_EQ(w->specNote()->text(), QString());
    // Sp1 carries TAP: Fe Ka would lie below its travel, the text stays and
    // the window says why.
    w->elementCombo(0)->setEditText(QStringLiteral("Fe"));
    EXPECT_EQ(w->xrayCombo(0)->currentText(), QStringLiteral("ka"));
    // A line outside the travel leaves Sp1's text as it was before and only fills specNote.
    EXPECT_EQ(w->specTarget(0)->text(), before1);
    EXPECT_TRUE(w->specNote()->text().startsWith(QStringLiteral("Fe ka on TAP ")))
        << w->specNote()->text().toStdString();
    EXPECT_TRUE(w->specNote()->text().contains(QStringLiteral("outside the travel of Sp1")))
        << w->specNote()->text().toStdString();
    // Another line on Sp2.
    w->elementCombo(1)->setEditText(QStringLiteral("Ba"));
    EXPECT_EQ(w->xrayCombo(1)->currentText(), QStringLiteral("la"));
    const float la = w->specTarget(1)->text().toFloat();
    EXPECT_GT(la, 20000);
    EXPECT_LT(la, 88000);
    // Choosing Ba gives its default line la, and the Sp2 target changes away from the Fe value.
    EXPECT_NE(w->specTarget(1)->text(), MiscStr(expected).trimmed());
}

TEST(FormMOVE, IncrementAndStageSpins)
{
    WindowBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    // Widening X to a span of 40000 makes the increment 40000 / 2000 = 20, shown as "20.00000".
    c.model.motors[X].lowLimit = -20000;
    c.model.motors[X].highLimit = 20000;
    FormMOVE* w = b.open();
    EXPECT_EQ(w->incrementText()->text(), QStringLiteral("20.00000"));
    // Up multiplies by 1.1 (20 to 22), and down by 0.9 (22 to 19.8).
    w->incrementUp()->click();
    EXPECT_EQ(w->incrementText()->text(), QStringLiteral("22.00000"));
    w->incrementDown()->click();
    EXPECT_EQ(w->incrementText()->text(), QStringLiteral("19.80000"));

    w->incrementText()->setText(QStringLiteral("2.5"));
    const float x0 = b.position(X);
    const float y0 = b.position(Y);
    // The click waits for its move: X has already gone up by the typed increment of 2.5 when it
    // returns.
    w->xUp()->click();
    EXPECT_FLOAT_EQ(b.position(X), x0 + 2.5f);
    EXPECT_TRUE(w->xUp()->isEnabled());
    EXPECT_EQ(w->stageTarget(0)->text(), MiscTextBox(MiscAutoFormat(x0 + 2.5f)));
    // With reversed polarity, X-up subtracts the increment, bringing X back to x0.
    c.settings.JoyStickXPolarity = true;  // reversed: up moves down
    w->xUp()->click();
    EXPECT_FLOAT_EQ(b.position(X), x0);
    w->yDown()->click();
    EXPECT_FLOAT_EQ(b.position(Y), y0 - 2.5f);
}

// The spin button is disabled while its move waits; afterwards it follows the
// enables of that moment, not those of the press, also when the wait ended
// early: here another program of the suite began counting during the wait and
// the operator then pressed Escape.
TEST(FormMOVE, SpinButtonAfterItsMoveFollowsThePresentEnables)
{
    // Each case builds a fresh bench so that flags and the window from the first pass do not carry
    // into the second.
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "wait ended by Escape" : "move completed");
        WindowBench b;
        ASSERT_TRUE(b.started);
        Context& c = b.c();
        FormMOVE* w = b.open();
        w->incrementText()->setText(QStringLiteral("2.5"));
        bool disabledDuringTheWait = false;
        int yields = 0;
        // Runs on every clock yield during the spin move's wait. It records whether X-up was
        // disabled, starts external counting, and in the Escape case raises a stop request on the
        // third yield.
        b.clock().onYield = [&] {
            disabledDuringTheWait = disabledDuringTheWait || !w->xUp()->isEnabled();
            c.flags.externalCounting = true;
            if (escape && ++yields == 3) c.flags.stopRequest = true;
        };
        w->xUp()->click();
        // Clearing the hook keeps later yields from touching w and the loop's locals once this
        // pass ends.
        b.clock().onYield = nullptr;
        // An error is reported only when the wait was ended by the stop request.
        EXPECT_EQ(c.ierror, escape);
        EXPECT_TRUE(disabledDuringTheWait);
        // External counting is still set, so the enables of this moment keep X-up and Go off, even
        // though the move that disabled them has ended.
        EXPECT_FALSE(w->xUp()->isEnabled());
        EXPECT_FALSE(w->goButton()->isEnabled());
        c.flags.externalCounting = false;
        c.flags.stopRequest = false;
        // Once the flags are cleared, refresh re-enables X-up: the button follows the present
        // state, not the state at the press.
        w->refresh();
        EXPECT_TRUE(w->xUp()->isEnabled());
    }
}

TEST(FormMOVE, StageFollowsTheStageMapsAndWaitsForActivities)
{
    WindowBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    FormMOVE* w = b.open();
    const struct {
        int maps;
        bool busy;
        bool enabled;
    } cases[] = {{2, false, true}, {0, false, false}, {1, true, false}};
    for (const auto& k : cases) {
        c.settings.StageBitMapCount = k.maps;
        c.flags.externalCounting = k.busy;
        w->refresh();
        EXPECT_EQ(w->stageButton()->isEnabled(), k.enabled) << k.maps << k.busy;
        // The Positions button stays enabled in every case.
        EXPECT_TRUE(w->positionsButton()->isEnabled());
    }
    // Returns the flag to idle for the rest of the bench.
    c.flags.externalCounting = false;
}

TEST(FormMOVE, BeamButtonToggles)
{
    WindowBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    FormMOVE* w = b.open();
    ASSERT_EQ(w->beamButton()->text(), QStringLiteral("Remove Faraday"));
    // Each press flips beamOn and swaps the button text between Remove and Insert.
    w->beamButton()->click();
    EXPECT_TRUE(c.flags.beamOn);
    EXPECT_EQ(w->beamButton()->text(), QStringLiteral("Insert Faraday"));
    w->beamButton()->click();
    EXPECT_FALSE(c.flags.beamOn);
    EXPECT_EQ(w->beamButton()->text(), QStringLiteral("Remove Faraday"));
    // Above the safe beam current the operator is asked; Cancel keeps the cup in.
    c.model.column.beamCurrent = 800;
    b.ui().queue(QStringLiteral("Cancel"));
    w->beamButton()->click();
    EXPECT_FALSE(c.flags.beamOn);
    EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("Remove the Faraday Cup"));
    // Only the two answered presses reach the journal; the cancelled third press adds nothing.
    EXPECT_EQ(b.journal, (QStringList{"Faraday 2", "Faraday 1"}));
}

TEST(FormMOVE, BeamButtonDisabledWithAFaradayStage)
{
    WindowBench b;
    ASSERT_TRUE(b.started);
    b.c().settings.FaradayStagePresent = true;
    FormMOVE* w = b.open();
    // The Faraday stage setting is changed after the window opens, so refresh is needed to apply
    // it.
    w->refresh();
    EXPECT_FALSE(w->beamButton()->isEnabled());
}

TEST(FormMOVE, FreeClearAsksFirst)
{
    WindowBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    FormMOVE* w = b.open();
    // The file has to exist first, so that its removal shows that Yes really cleared.
    const QString process = b.path(QStringLiteral("PROCESS.DAT"));
    ASSERT_TRUE(QFileInfo::exists(process));
    // Answering No keeps the file and records nothing.
    b.ui().queue(QStringLiteral("No"));
    w->freeButton()->click();
    EXPECT_EQ(b.ui().prompts.last().text,
              QStringLiteral("Are you sure you want to clear the interface buffers and stop all motor motion?"));
    EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("Free/Clear"));
    EXPECT_TRUE(QFileInfo::exists(process));
    EXPECT_TRUE(b.journal.isEmpty());
    // Yes removes PROCESS.DAT, stops every motor once, and leaves neither a stop request nor an
    // error behind.
    b.ui().queue(QStringLiteral("Yes"));
    w->freeButton()->click();
    EXPECT_FALSE(QFileInfo::exists(process));
    EXPECT_EQ(b.journal, QStringList{QStringLiteral("StopAllMotors")});
    EXPECT_FALSE(c.flags.stopRequest);
    EXPECT_FALSE(c.ierror);
}

TEST(FormMOVE, EscapeRequestsAStopAndKeepsTheWindow)
{
    WindowBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    FormMOVE* w = b.open();
    // Starts a move of motor 1 toward 70000 through the engine directly, and ticks once so that
    // the move is under way.
    MoveLoadCurrent(c);
    MoveLoadMotor(c, 1, 70000);
    MoveStartMove(c, false);
    RealTimeTick(c);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Escape is sent to a text box inside the window; the window handles it as a stop request and
    // does not close.
    QApplication::sendEvent(w->specTarget(0), &escape);
    EXPECT_TRUE(c.flags.stopRequest);
    EXPECT_TRUE(w->isVisible());
    // The next tick honours the stop, so motor 1 halts short of 70000 and Go comes back.
    RealTimeTick(c);
    EXPECT_FALSE(c.flags.moving);
    EXPECT_LT(b.position(1), 70000.0f);
    EXPECT_TRUE(w->goButton()->isEnabled());
}

TEST(FormMOVE, ClosingUnloadsTheWindow)
{
    WindowBench b;
    ASSERT_TRUE(b.started);
    FormMOVE* w = b.open();
    // Changing the increment first shows that reopening does not keep it.
    w->incrementText()->setText(QStringLiteral("7"));
    w->incrementUp()->click();
    w->closeButton()->click();
    // Closing only schedules deletion; flushing DeferredDelete makes current() return null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(FormMOVE::current(), nullptr);
    w = b.open();
    EXPECT_EQ(w->incrementText()->text(), QStringLiteral("0.05000"));  // worked out again
}

// ---- the confirm window -----------------------------------------------------------------------------

TEST(FormMOVE2, ShowsThePositionsAndDeclaresWhatTheOperatorConfirms)
{
    WindowBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    // The stored position has more digits than the text box shows: MiscAutoFormat gives "
    // 41234.6".
    c.model.motors[3].position = 41234.56f;
    // Built directly rather than through the windows; load() must succeed before the window is
    // shown.
    FormMOVE2 w(c);
    ASSERT_TRUE(w.load());
    w.show();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Confirm Motors and Crystal Positions"));
    EXPECT_EQ(w.stageLabel(1)->text(), QStringLiteral("Y"));
    EXPECT_EQ(w.specText(2)->text(), MiscTextBox(MiscAutoFormat(41234.56f)));
    EXPECT_EQ(w.crystalList(0)->currentText(), QStringLiteral("TAP"));
    EXPECT_FALSE(w.specText(5)->isEnabled());
    EXPECT_FALSE(w.crystalList(5)->isEnabled());
    EXPECT_TRUE(w.okButton()->isDefault());
    EXPECT_TRUE(w.grab().save(shot(QStringLiteral("FormMOVE2.png"))));

    // A value out of range stops at that motor: the ones before it are set.
    w.specText(0)->setText(QStringLiteral("30000"));
    w.stageText(0)->setText(QStringLiteral("60"));
    w.stageText(1)->setText(QStringLiteral("150"));
    w.crystalList(1)->setCurrentIndex(1);  // PET on Sp2
    w.okButton()->click();
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.ui().lastText(),
              QStringLiteral("Motor position  150 is out of range for motor Y (must be between  0 and  100)"));
    EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("MoveSave"));
    // Motors are set in order up to the bad one: Sp1 and X have moved, while Sp2's crystal is
    // still LIF and the dialog stays open with result 0.
    EXPECT_FLOAT_EQ(b.position(1), 30000);
    EXPECT_FLOAT_EQ(b.position(X), 60);
    EXPECT_EQ(c.model.motors[2].crystal, QStringLiteral("LIF"));  // not applied
    EXPECT_EQ(w.result(), 0);

    // Corrected: declared and saved; an untouched text declares the number
    // it shows (what the operator sees is what is declared).
    w.stageText(1)->setText(QStringLiteral("40"));
    w.okButton()->click();
    EXPECT_FALSE(c.ierror);
    EXPECT_EQ(w.result(), int(QDialog::Accepted));
    EXPECT_FLOAT_EQ(b.position(Y), 40);
    EXPECT_EQ(MiscAutoFormat(41234.56f), QStringLiteral(" 41234.6"));
    // The untouched Sp3 text declares 41234.6, the shown value, not the stored 41234.56.
    EXPECT_EQ(c.model.motors[3].position, 41234.6f);
    EXPECT_EQ(c.model.motors[2].crystal, QStringLiteral("PET"));
    // The saved MIRANTEX.COR starts with Sp1's 30000 and lists the crystals TAP, PET, PET for Sp1
    // to Sp3.
    const QByteArray cor = b.read(QStringLiteral("MIRANTEX.COR"));
    EXPECT_TRUE(cor.startsWith(" 30000\r\n"));
    EXPECT_TRUE(cor.contains("\"TAP\"\r\n\"PET\"\r\n\"PET\""));
}

TEST(FormMOVE2, CancelEndsTheStartUp)
{
    WindowBench b;
    ASSERT_TRUE(b.started);
    FormMOVE2 w(b.c());
    ASSERT_TRUE(w.load());
    w.show();
    // Cancel rejects the dialog and sets ierror, which ends the start-up.
    w.cancelButton()->click();
    EXPECT_TRUE(b.c().ierror);
    EXPECT_EQ(w.result(), int(QDialog::Rejected));
}

TEST(FormMOVE2, WithoutAPersonThePositionsAreAcceptedAsTheyAre)
{
    WindowBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    const QByteArray before = b.read(QStringLiteral("MIRANTEX.COR"));
    // Called with no operator at the bench's interface, it accepts the positions as they are.
    // Nothing is asked, nothing reaches the journal, and MIRANTEX.COR stays byte for byte the
    // same.
    RecalbConfirmCrystalMotorPositions(c);
    EXPECT_FALSE(c.ierror);
    EXPECT_TRUE(b.ui().prompts.isEmpty());
    EXPECT_TRUE(b.journal.isEmpty());
    EXPECT_EQ(b.read(QStringLiteral("MIRANTEX.COR")), before);
}

}  // namespace

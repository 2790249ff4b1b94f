// The automation status window, offscreen: shown through the window hooks,
// its buttons and keys reach the real-time layer.
#include "RealTimeBench.h"
#include "realtime/FormSTATUS.h"
#include "realtime/UiStatusWindows.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// Adds the status-window hooks to the real-time bench; because they are registered in the context,
// RealTimeInitStatus and RealTimeStatusShow reach the form through them and not through the test.
struct StatusBench : RealTimeBench {
    StatusBench()
    {
        hooks = std::make_shared<StatusWindows>(*ctx);
        ctx->setWindows(hooks);
    }
    // The form belongs to the hooks, so it is reached through them rather than held by the bench.
    FormSTATUS& form() { return hooks->statusWindow(); }
    std::shared_ptr<StatusWindows> hooks;
};

// The initialisation step number picks what the window does: step 1 shows it with the interface
// text, step 2 hides it, and step 3 shows it again with the state text.
TEST(FormSTATUS, ShownAndHiddenByTheInitialisationSteps)
{
    StatusBench b;
    Context& c = b.c();
    RealTimeInitStatus(c, 1);
    FormSTATUS& f = b.form();
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Automation Status"));
    EXPECT_EQ(f.textLabel()->text(), QStringLiteral("Please wait while Demonstration (Internal) interface is initialized..."));
    EXPECT_EQ(f.cancelButton()->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(f.pauseButton()->text(), QStringLiteral("Pause"));
    f.grab().save(QStringLiteral(TELVORAN_BINARY_DIR "/formstatus.png"));
    RealTimeInitStatus(c, 2);
    EXPECT_FALSE(f.isVisible());
    // Paused is set before step 3, so the pause button is captioned from the flag each time the
    // window is shown and reads Continue.
    c.flags.paused = true;
    RealTimeInitStatus(c, 3);
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(f.textLabel()->text(), QStringLiteral("Setting default instrument state..."));
    EXPECT_EQ(f.pauseButton()->text(), QStringLiteral("Continue"));
}

// StatusAlwaysOnTop is read again on every show, so changing it between shows adds and then
// removes the hint. Qt hides a widget when its window flags change, so the final visibility check
// confirms the show ran after the flags were changed.
TEST(FormSTATUS, StaysOnTopWhenConfigured)
{
    StatusBench b;
    b.c().settings.StatusAlwaysOnTop = true;
    RealTimeStatusShow(b.c(), QStringLiteral("x"));
    EXPECT_TRUE(b.form().windowFlags() & Qt::WindowStaysOnTopHint);
    b.c().settings.StatusAlwaysOnTop = false;
    RealTimeStatusShow(b.c(), QStringLiteral("y"));
    EXPECT_FALSE(b.form().windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(b.form().isVisible());
}

// With no automation running, the pause button flips c.flags.paused and its caption together, and
// asks nothing.
TEST(FormSTATUS, PauseTogglesTheStateAndItsCaption)
{
    StatusBench b;
    Context& c = b.c();
    RealTimeStatusShow(c, QStringLiteral("Moving..."));
    b.form().pauseButton()->click();
    EXPECT_TRUE(c.flags.paused);
    EXPECT_EQ(b.form().pauseButton()->text(), QStringLiteral("Continue"));
    b.form().pauseButton()->click();
    EXPECT_FALSE(c.flags.paused);
    EXPECT_EQ(b.form().pauseButton()->text(), QStringLiteral("Pause"));
}

// With no automation, Cancel sets the stop at once and asks nothing. With automation running it
// asks "Cancel Automation" first. Answering No changes nothing, and answering Yes both stops the
// run and ends the pause.
TEST(FormSTATUS, CancelWithAndWithoutAutomation)
{
    StatusBench b;
    Context& c = b.c();
    RealTimeStatusShow(c, QStringLiteral("Counting..."));
    b.form().cancelButton()->click();
    EXPECT_TRUE(c.flags.stopRequest);
    EXPECT_TRUE(b.ui->prompts.isEmpty());

    // Cleared so that the second half sees only what the answers do.
    c.flags.stopRequest = false;
    c.flags.automationRunning = true;
    c.flags.paused = true;
    b.ui->queue(QStringLiteral("No"));
    b.form().cancelButton()->click();
    EXPECT_FALSE(c.flags.stopRequest);
    EXPECT_TRUE(c.flags.paused);
    ASSERT_EQ(b.ui->prompts.size(), 1);
    EXPECT_EQ(b.ui->prompts[0].title, QStringLiteral("Cancel Automation"));

    b.ui->queue(QStringLiteral("Yes"));
    b.form().cancelButton()->click();
    EXPECT_TRUE(c.flags.stopRequest);
    EXPECT_FALSE(c.flags.paused);
}

// Cancelling a paused automation ends the pause: the button reads "Pause" again.
TEST(FormSTATUS, CancelWhilePausedRestoresThePauseCaption)
{
    StatusBench b;
    Context& c = b.c();
    c.flags.automationRunning = true;
    RealTimeStatusShow(c, QStringLiteral("Calibrating..."));
    b.form().pauseButton()->click();
    ASSERT_EQ(b.form().pauseButton()->text(), QStringLiteral("Continue"));
    b.ui->queue(QStringLiteral("Yes"));
    b.form().cancelButton()->click();
    EXPECT_FALSE(c.flags.paused);
    EXPECT_TRUE(c.flags.stopRequest);
    EXPECT_EQ(b.form().pauseButton()->text(), QStringLiteral("Pause"));
}

// Escape only requests the stop. The window stays open and nothing is asked.
TEST(FormSTATUS, EscapeRequestsAStop)
{
    StatusBench b;
    RealTimeStatusShow(b.c(), QStringLiteral("Peaking..."));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&b.form(), &press);
    EXPECT_TRUE(b.c().flags.stopRequest);
    EXPECT_TRUE(b.form().isVisible());
    EXPECT_TRUE(b.ui->prompts.isEmpty());
}

// A close during a count asks first. No keeps the window open with no stop, while Yes closes it,
// requests the stop and clears rt.statusVisible.
TEST(FormSTATUS, ClosingWhileCountingAsksFirst)
{
    StatusBench b;
    Context& c = b.c();
    RealTimeStatusShow(c, QStringLiteral("Counting..."));
    c.flags.counting = true;
    b.ui->queue(QStringLiteral("No"));
    b.form().close();
    EXPECT_TRUE(b.form().isVisible());
    EXPECT_FALSE(c.flags.stopRequest);
    b.ui->queue(QStringLiteral("Yes"));
    b.form().close();
    EXPECT_FALSE(b.form().isVisible());
    EXPECT_TRUE(c.flags.stopRequest);
    EXPECT_FALSE(c.rt.statusVisible);
    // Idle: closes without a question.
    c.flags.counting = false;
    RealTimeStatusShow(c, QStringLiteral("Idle"));
    // The stop set by the Yes survives a new show, so it is cleared by hand before the idle close.
    EXPECT_TRUE(c.flags.stopRequest);  // a stop stays until a stop routine or a new start takes it
    c.flags.stopRequest = false;
    b.form().close();
    EXPECT_FALSE(b.form().isVisible());
    // Only the No and the Yes prompted, so the idle close added no question.
    EXPECT_EQ(b.ui->prompts.size(), 2);
}

}  // namespace

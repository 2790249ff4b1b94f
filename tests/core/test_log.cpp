/*
 * Tests of the log and the message box. IOWriteLog holds lines back and moves them into the log
 * view once more than 500 characters wait, or when IODumpLog runs. The view is trimmed once it
 * outgrows its buffer. IOMsgBox writes each report to MIRANTEX.ERR and shows it. When that file
 * cannot be written, it still shows the report, says so, and returns the answer to a question.
 */
#include "TestSupport.h"
#include "shell/CodeIO.h"

#include <QFile>
#include <QDir>
#include <gtest/gtest.h>

namespace {

TEST(Log, BatchesUntilPast500Characters)
{
    TestBench b;
    Context& c = b.c();
    const QString line(30, QLatin1Char('x'));
    for (int i = 1; i <= 15; ++i) IOWriteLog(c, line);
    EXPECT_EQ(c.log.flushes, 0);
    // Each line adds 32 pending characters, the 30 x's and a two-character line ending, as the
    // expected "new\r\n" below shows. Fifteen lines give 480, not over 500, and the sixteenth
    // makes 512, which brings the single flush.
    IOWriteLog(c, line);  // 16 x 32 = 512 characters pending
    EXPECT_EQ(c.log.flushes, 1);
    for (int i = 17; i <= 20; ++i) IOWriteLog(c, line);
    EXPECT_EQ(c.log.flushes, 1);
    // The four lines written after the first flush stay pending, 128 characters, until this call.
    // After it, all 20 lines are in the view.
    IODumpLog(c);  // the timer tick
    EXPECT_EQ(c.log.flushes, 2);
    EXPECT_EQ(c.log.view->text().count(line), 20);
}

TEST(Log, TrimsFirst4000WhenOverBuffer)
{
    TestBench b;
    Context& c = b.c();
    // The view holds 1200 characters against a buffer of 1000, so the next dump trims it. With
    // fewer than 4000 characters there, the whole old text goes and only the new line is left.
    c.log.bufferSize = 1000;
    c.log.view->append(QString(1200, QLatin1Char('a')));
    IOWriteLog(c, QStringLiteral("new"));
    IODumpLog(c);
    EXPECT_EQ(c.log.view->text(), QStringLiteral("new\r\n"));
}

TEST(Log, MsgBoxAppendsErrorFileLine)
{
    TestBench b;
    Context& c = b.c();
    IOMsgBox(c, QStringLiteral("Bad motor number"), 48, QStringLiteral("RealTimeMoveMotor"));
    const QString err = QString::fromLocal8Bit(b.read(QStringLiteral("MIRANTEX.ERR")));
    // The error file line carries the program name, the message text and the procedure passed as
    // the box title.
    EXPECT_TRUE(err.contains(QStringLiteral(", Program: telvoran, Error: Bad motor number, Procedure: RealTimeMoveMotor")));
    ASSERT_EQ(b.ui().prompts.size(), 1);
    EXPECT_EQ(b.ui().prompts[0].style, 48);
}

TEST(Log, MsgBoxIsShownAndSaysSoWhenTheErrorFileCannotBeWritten)
{
    // A full disk must not hide the report that a file could not be saved.
    TestBench b;
    Context& c = b.c();
    // A path under folders that do not exist, so writing the error file fails.
    c.paths.errorFile = b.path(QStringLiteral("no/such/dir/MIRANTEX.ERR"));
    IOMsgBox(c, QStringLiteral("Bad motor number"), 48, QStringLiteral("RealTimeMoveMotor"));
    ASSERT_EQ(b.ui().prompts.size(), 1);
    EXPECT_EQ(b.ui().prompts[0].title, QStringLiteral("RealTimeMoveMotor"));
    EXPECT_EQ(b.ui().prompts[0].style, 48);
    EXPECT_TRUE(b.ui().prompts[0].text.startsWith(QStringLiteral("Bad motor number\n\n(Not recorded in the error file ") +
                                                  QDir::toNativeSeparators(c.paths.errorFile) + QStringLiteral(": ")));

    // A question is still asked, and its answer counts.
    b.ui().queue(QStringLiteral("Yes"));
    // Yes is queued before the call, and the answer must come back as Mb::IdYes although the error
    // file could not be written.
    EXPECT_EQ(IOMsgBox(c, QStringLiteral("Save anyway?"), Mb::YesNo + Mb::Question + Mb::DefaultButton2,
                       QStringLiteral("RecalbSaveCrystalMotorPositions")),
              Mb::IdYes);
}

}  // namespace

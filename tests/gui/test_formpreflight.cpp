// The preflight from the windows: File > Preflight Script... runs the script
// on the simulated twin in a child process (the program itself) and shows the
// report; the wait for the child has a limit.
#include "TestSupport.h"
#include "shell/CodePREFLIGHT.h"
#include "shell/FormMAIN.h"
#include "shell/FormPREFLIGHT.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString kProgram = QStringLiteral(TELVORAN_BINARY_DIR "/telvoran");

// A program directory with the shipped configuration and a script beside it;
// the child finds the directory through TELVORAN_PROGRAM_DIR while it lives.
struct PreflightFixture {
    QTemporaryDir root;
    QString dir = root.filePath(QStringLiteral("prog"));
    QString script = root.filePath(QStringLiteral("night.txt"));
    PreflightFixture(const QByteArray& lines)
    {
        CopyProgramFiles(dir);
        QFile f(script);
        f.open(QIODevice::WriteOnly);
        f.write(lines);
        qputenv("TELVORAN_PROGRAM_DIR", dir.toLocal8Bit());
    }
    ~PreflightFixture() { qunsetenv("TELVORAN_PROGRAM_DIR"); }
};

TEST(FormPREFLIGHT, FileMenuPicksAScriptAndTheWindowShowsTheReport)
{
    PreflightFixture fx("where\nmove Sp1 40000\ncount\ncrystal Sp2 TAP\n");
    TestBench b;
    FormMAIN main(b.c());
    // Cancelled file dialog: nothing opens.
    b.ui().queue(QStringLiteral("Cancel"));
    main.action(QStringLiteral("Preflight Script..."))->trigger();
    EXPECT_TRUE(main.findChildren<FormPREFLIGHT*>().isEmpty());
    EXPECT_EQ(b.ui().lastFileRequest.title, QStringLiteral("Preflight Script"));

    // The child copies the running program's directory.
    b.c().paths.programDir = fx.dir + QLatin1Char('/');
    FormPREFLIGHT w(b.c(), kProgram, fx.script);
    int done = 0;
    PreflightResult r;
    QObject::connect(&w, &FormPREFLIGHT::finished, [&](const PreflightResult& got) {
        ++done;
        r = got;
    });
    w.show();
    EXPECT_TRUE(w.running());
    EXPECT_EQ(w.closeButton()->text(), QStringLiteral("Cancel"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done == 1; }, 180000));
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(w.caption()->text().contains(QStringLiteral("exit status 3"))) << w.caption()->text().toStdString();
    const QString text = w.report()->toPlainText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Preflight of night.txt on the simulated twin"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("line 4 (crystal)"))) << text.toStdString();
    EXPECT_EQ(w.closeButton()->text(), QStringLiteral("Close"));
    EXPECT_FALSE(w.running());
    QDir().mkpath(QStringLiteral(TELVORAN_BINARY_DIR "/test-output"));
    w.grab().save(QStringLiteral(TELVORAN_BINARY_DIR "/test-output/formpreflight.png"));
}

// The wait for the child ends at its limit: the child is killed and the
// caller told why.
TEST(FormPREFLIGHT, TheWaitForTheChildHasALimit)
{
    PreflightFixture fx("where\ncount 100\n");
    bool called = false;
    PreflightResult got;
    QPointer<QProcess> p = PreflightStart(kProgram, fx.script, nullptr, [&](const PreflightResult& r) {
        called = true;
        got = r;
    }, 0.05);
    ASSERT_TRUE(QTest::qWaitFor([&] { return called; }, 60000));
    EXPECT_EQ(got.status, -1);
    EXPECT_EQ(got.failure, QStringLiteral("the preflight did not end within 0.05 seconds"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return p.isNull(); }, 10000));
}

TEST(FormPREFLIGHT, TheReportIsTheLastPartOfTheOutput)
{
    EXPECT_EQ(PreflightReportOf(QStringLiteral("log line\r\nPreflight of a.txt on ...\r\nOutcome\r\n")),
              QStringLiteral("Preflight of a.txt on ...\nOutcome\n"));
    EXPECT_EQ(PreflightReportOf(QStringLiteral("Preflight of a.txt\n")), QStringLiteral("Preflight of a.txt\n"));
    EXPECT_EQ(PreflightReportOf(QStringLiteral("Start-up failed\n")), QString());
}

}  // namespace

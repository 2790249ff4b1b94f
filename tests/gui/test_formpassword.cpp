// "Password Required", offscreen: the field hides what is typed, OK keeps the
// trimmed text, Cancel gives nothing; with a scripted message interface the
// question goes through it.
#include "TestSupport.h"
#include "backends/jeolrlogin/CodePASSWORD.h"
#include "backends/jeolrlogin/FormPASSWORD.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

TEST(FormPASSWORD, OkKeepsTheTrimmedTextAndCancelNothing)
{
    FormPASSWORD w;
    w.show();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Password Required"));
    EXPECT_EQ(w.field()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(w.okButton()->text(), QStringLiteral("OK"));
    EXPECT_EQ(w.cancelButton()->text(), QStringLiteral("Cancel"));
    const QList<QLabel*> labels = w.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), PasswordWindowText());
    EXPECT_TRUE(PasswordWindowText().contains(QStringLiteral("this password will not be saved")));
    // Fixed size: the layout does not let it grow.
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    w.field()->setText(QStringLiteral("  s3cret  "));
    w.grab().save(QStringLiteral(TELVORAN_BINARY_DIR "/formpassword.png"));
    w.okButton()->click();
    EXPECT_EQ(w.result(), QDialog::Accepted);
    EXPECT_EQ(w.password(), QStringLiteral("s3cret"));

    FormPASSWORD cancelled;
    cancelled.show();
    cancelled.field()->setText(QStringLiteral("typed"));
    cancelled.cancelButton()->click();
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    EXPECT_TRUE(cancelled.password().isEmpty());
}

TEST(FormPASSWORD, AScriptedInterfaceIsAskedInstead)
{
    TestBench b;
    b.ui().queue(QStringList{QStringLiteral("  typed  "), QStringLiteral("Cancel")});
    QString password;
    EXPECT_TRUE(FormPASSWORD::PasswordLoad(b.c(), nullptr, password));
    EXPECT_EQ(password, QStringLiteral("typed"));
    EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("Password Required"));
    password.clear();
    EXPECT_FALSE(FormPASSWORD::PasswordLoad(b.c(), nullptr, password));
    EXPECT_TRUE(password.isEmpty());
}

// Answered without a window, the echo on standard error never shows the
// password: stars stand for it.
TEST(FormPASSWORD, TheEchoOfAScriptedAnswerShowsStars)
{
    const QString secret = QStringLiteral("Rl0gin-secret");
    Context c(std::make_unique<ScriptedUi>(true), new VirtualClock, true);
    c.scriptedUi()->queue(secret);
    QString password;
    ::testing::internal::CaptureStderr();
    const bool ok = FormPASSWORD::PasswordLoad(c, nullptr, password);
    const std::string echoed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok);
    EXPECT_EQ(password, secret);
    EXPECT_EQ(echoed.find(secret.toStdString()), std::string::npos) << echoed;
    EXPECT_NE(echoed.find("[Password Required] "), std::string::npos) << echoed;
    EXPECT_NE(echoed.find(" -> ********\n"), std::string::npos) << echoed;
    // Other input boxes still echo their answer.
    c.scriptedUi()->queue(QStringLiteral("plain"));
    QString value;
    ::testing::internal::CaptureStderr();
    c.ui().inputBox(QStringLiteral("Enter"), QStringLiteral("Title"), value);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("-> plain"), std::string::npos);
}

}  // namespace

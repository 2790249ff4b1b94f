// The log window's view collects a burst of flushes and changes its document
// once: what it shows, its length and its trimming stay those of the plain
// text view that a run without windows uses.
#include "TestSupport.h"
#include "shell/CodeIO.h"
#include "shell/FormMAIN.h"
#include "shell/UiLogView.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace {

QString withoutCR(QString s) { return s.remove(QLatin1Char('\r')); }

// The plain view counting characters as the window's document does (without
// carriage returns), so that both trim at the same places.
class PlainViewWithoutCR : public TextLogView {
public:
    void append(const QString& t) override { TextLogView::append(withoutCR(t)); }
};

// Numbered lines of the given width, and the text a run without windows
// shows for them (the context's view and pending text are left empty again).
std::vector<QString> numberedLines(int n, int width, QChar fill)
{
    std::vector<QString> lines;
    for (int i = 0; i < n; ++i) lines.push_back(QStringLiteral("line %1 ").arg(i) + QString(width, fill));
    return lines;
}

QString plainTextOf(Context& c, const std::vector<QString>& lines)
{
    c.log.view = std::make_shared<PlainViewWithoutCR>();
    for (const QString& l : lines) IOWriteLog(c, l);
    IODumpLog(c);
    const QString text = c.log.view->text();
    c.log.view = std::make_shared<TextLogView>();
    c.log.pending.clear();
    return text;
}

// Random appends, front trims, commits and event-loop turns on the window's
// view and on the plain one: the same length after every step, the same text
// at the end.
TEST(LogView, BehavesAsThePlainViewWhateverTheCommitsDo)
{
    for (quint32 seed = 1; seed <= 20; ++seed) {
        QPlainTextEdit box;
        LogFont font;
        TextEditLogView view(&box, &font);
        TextLogView plain;
        QRandomGenerator rng(seed);
        for (int step = 0; step < 300; ++step) {
            const int what = rng.bounded(10);
            if (what < 6) {
                const QString t = QString(rng.bounded(1, 80), QChar(u'a' + rng.bounded(26))) + QStringLiteral("\r\n");
                view.append(t);
                plain.append(withoutCR(t));
            } else if (what < 8) {
                const qsizetype n = rng.bounded(200);
                view.removeFront(n);
                plain.removeFront(qMin(n, plain.length()));
            } else if (what == 8) {
                view.commit();
            } else {
                QApplication::processEvents();
            }
            ASSERT_EQ(view.length(), plain.length()) << "seed " << seed << " step " << step;
        }
        EXPECT_EQ(view.text(), plain.text()) << "seed " << seed;
        EXPECT_EQ(box.toPlainText(), plain.text()) << "seed " << seed;
    }
}

// A burst of lines leaves the document alone until the burst ends (one change
// for all of it), trims as the plain view does, and an explicit flush shows it.
TEST(LogView, ABurstReachesTheDocumentOnceAndAnExplicitFlushShowsIt)
{
    TestBench b;
    Context& c = b.c();
    c.log.bufferSize = 5000;
    const std::vector<QString> lines = numberedLines(2000, 40, QLatin1Char('x'));
    const QString expected = plainTextOf(c, lines);  // the same lines through a run without windows
    FormMAIN w(c);
    QTextDocument* doc = w.logBox()->document();
    const int before = doc->revision();
    const long flushes = c.log.flushes;
    for (const QString& l : lines) IOWriteLog(c, l);
    EXPECT_GT(c.log.flushes - flushes, 100);
    EXPECT_EQ(doc->revision(), before);  // nothing laid out line by line
    IODumpLog(c);
    EXPECT_EQ(doc->toPlainText(), expected);
    EXPECT_LE(doc->characterCount() - 1, c.log.bufferSize + 500);
}

// An explicit flush of a whole window of text puts it into the document over
// a few turns of the event loop (none holding the loop for long); then the
// document holds the text the plain view holds.
TEST(LogView, AWholeWindowGoesInOverAFewTurnsWithTheSameText)
{
    TestBench b;
    Context& c = b.c();
    c.log.bufferSize = 300000;
    const std::vector<QString> lines = numberedLines(12000, 50, QLatin1Char('y'));
    const QString expected = plainTextOf(c, lines);
    FormMAIN w(c);
    auto* view = dynamic_cast<TextEditLogView*>(c.log.view.get());
    ASSERT_NE(view, nullptr);
    for (const QString& l : lines) IOWriteLog(c, l);
    IODumpLog(c);
    EXPECT_TRUE(view->behind());
    EXPECT_EQ(view->length(), expected.size());
    int turns = 0;
    while (view->behind() && turns < 1000) {
        QApplication::processEvents();
        ++turns;
    }
    EXPECT_GT(turns, 1);
    EXPECT_FALSE(view->behind());
    EXPECT_EQ(w.logBox()->document()->toPlainText(), expected);
}

// The window keeps what it shows and no more: no undo history of the lines
// it was given (which would hold every trimmed line for the whole run).
TEST(LogView, KeepsNoHistoryOfTrimmedLines)
{
    TestBench b;
    Context& c = b.c();
    c.log.bufferSize = 5000;
    FormMAIN w(c);
    for (const QString& l : numberedLines(3000, 40, QLatin1Char('x'))) IOWriteLog(c, l);
    IODumpLog(c);
    QApplication::processEvents();
    QTextDocument* doc = w.logBox()->document();
    EXPECT_LE(doc->characterCount() - 1, c.log.bufferSize + 4500);
    EXPECT_EQ(doc->availableUndoSteps(), 0);
    EXPECT_FALSE(doc->isUndoAvailable());
}

}  // namespace

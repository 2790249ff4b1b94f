#include "shell/UiLogView.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <utility>

namespace {
// The document changes at most this often (milliseconds) while lines arrive:
// quicker than the eye follows a scrolling log, slow enough that a burst of
// lines is laid out and painted once, not once per flush.
constexpr int kCommitMs = 40;
// Characters removed from the front or inserted at the end in one turn of
// the event loop (one or two milliseconds of the document's work): a whole
// window of text goes in over a few turns, none of them longer than a frame.
constexpr qsizetype kSliceChars = 32 * 1024;
}  // namespace

TextEditLogView::TextEditLogView(QPlainTextEdit* box, const LogFont* font) : box_(box), font_(font)
{
    // The log is no editor's history: an undo stack would keep every line
    // ever shown (the trimmed front too) for the whole run, and record each
    // change, which made a flush of a whole window cost a frame.
    box_->setUndoRedoEnabled(false);
    commitTimer_.setSingleShot(true);
    commitTimer_.setInterval(kCommitMs);
    QObject::connect(&commitTimer_, &QTimer::timeout, [this] { commitSlice(kSliceChars); });
}

qsizetype TextEditLogView::documentLength() const { return box_->document()->characterCount() - 1; }

qsizetype TextEditLogView::length() const { return documentLength() - trimFront_ + queued_.size(); }

void TextEditLogView::removeFront(qsizetype n)
{
    n = qMin(n, length());
    const qsizetype fromDocument = qMin(n, documentLength() - trimFront_);
    trimFront_ += fromDocument;
    queued_.remove(0, n - fromDocument);
    if (!commitTimer_.isActive()) commitTimer_.start(kCommitMs);
}

void TextEditLogView::commit() { commitSlice(kSliceChars); }

void TextEditLogView::commitAll() { commitSlice(-1); }

bool TextEditLogView::commitSlice(qsizetype budget)
{
    commitTimer_.stop();
    const bool whole = budget < 0;
    if (trimFront_ > 0) {
        const qsizetype n = whole ? trimFront_ : qMin(trimFront_, budget);
        QTextCursor cur(box_->document());
        cur.setPosition(0);
        cur.setPosition(int(qMin(n, documentLength())), QTextCursor::KeepAnchor);
        cur.removeSelectedText();
        trimFront_ -= n;
        if (!whole) budget -= n;
    }
    if (!queued_.isEmpty() && (whole || budget > 0)) {
        // Up to the end of a line within the budget (a line longer than it goes in parts).
        qsizetype n = queued_.size();
        if (!whole && n > budget) {
            const qsizetype cut = queued_.lastIndexOf(QLatin1Char('\n'), budget - 1);
            n = cut >= 0 ? cut + 1 : budget;
        }
        const QString t = n == queued_.size() ? std::exchange(queued_, QString()) : queued_.left(n);
        if (!queued_.isEmpty()) queued_.remove(0, n);
        QTextCursor cur(box_->document());
        cur.movePosition(QTextCursor::End);
        cur.insertText(t, charFormat(*font_));
        fontAtEnd();
        scrollToEnd();
    }
    const bool done = trimFront_ == 0 && queued_.isEmpty();
    // The rest at the next turn of the event loop.
    if (!done) commitTimer_.start(0);
    return done;
}

void TextEditLogView::scrollToEnd()
{
    QScrollBar* bar = box_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

QTextCharFormat TextEditLogView::charFormat(const LogFont& font)
{
    QTextCharFormat f;
    f.setFontFamilies({font.name});
    f.setFontStyleHint(QFont::TypeWriter);  // a fixed-pitch face when that name is not installed
    f.setFontPointSize(font.size);
    f.setFontWeight(font.bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(font.italic);
    f.setFontUnderline(font.underline);
    f.setFontStrikeOut(font.strikeOut);
    return f;
}

LogFont TextEditLogView::fromFormat(const QTextCharFormat& f, const LogFont& fallback)
{
    LogFont r = fallback;
    const QStringList families = f.fontFamilies().toStringList();
    if (!families.isEmpty() && !families.first().isEmpty()) r.name = families.first();
    if (f.fontPointSize() > 0) r.size = qRound(f.fontPointSize());
    r.bold = f.fontWeight() >= QFont::Bold;
    r.italic = f.fontItalic();
    r.underline = f.fontUnderline();
    r.strikeOut = f.fontStrikeOut();
    return r;
}

void TextEditLogView::applyFont()
{
    commitAll();
    fontAtEnd();
}

void TextEditLogView::fontAtEnd()
{
    QTextCursor cur(box_->document());
    cur.movePosition(QTextCursor::End);
    const QTextCharFormat f = charFormat(*font_);
    cur.setCharFormat(f);
    box_->setTextCursor(cur);
    box_->setCurrentCharFormat(f);
}

void TextEditLogView::append(const QString& text)
{
    // The document keeps one paragraph separator per line; the carriage
    // returns live only in the pending text and the disk log.
    QString t = text;
    t.remove(QLatin1Char('\r'));
    queued_ += t;
    if (!commitTimer_.isActive()) commitTimer_.start(kCommitMs);
}

QString TextEditLogView::text() const
{
    const_cast<TextEditLogView*>(this)->commitAll();
    return box_->toPlainText();
}

QString TextEditLogView::selectedText() const
{
    const_cast<TextEditLogView*>(this)->commitAll();
    QString s = box_->textCursor().selectedText();
    s.replace(QChar(0x2029), QLatin1Char('\n'));
    return s;
}

void TextEditLogView::clear()
{
    commitTimer_.stop();
    queued_.clear();
    trimFront_ = 0;
    box_->clear();
}

LogFont TextEditLogView::setSelectionFont(const LogFont& font)
{
    commitAll();
    QTextCursor cur = box_->textCursor();
    QTextCharFormat f = charFormat(font);
    if (font.name.trimmed().isEmpty()) {
        f.clearProperty(QTextFormat::FontFamilies);
        f.clearProperty(QTextFormat::FontStyleHint);
    }
    if (cur.hasSelection()) cur.mergeCharFormat(f);
    box_->mergeCurrentCharFormat(f);
    // The attributes now in force at the selection (its end when nothing is selected).
    const QTextCharFormat now = cur.hasSelection() ? cur.charFormat() : box_->currentCharFormat();
    return fromFormat(now, font);
}

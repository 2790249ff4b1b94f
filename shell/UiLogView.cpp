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
}  // namespace

TextEditLogView::TextEditLogView(QPlainTextEdit* box, const LogFont* font) : box_(box), font_(font)
{
    commitTimer_.setSingleShot(true);
    commitTimer_.setInterval(kCommitMs);
    QObject::connect(&commitTimer_, &QTimer::timeout, [this] { commit(); });
}

qsizetype TextEditLogView::documentLength() const { return box_->document()->characterCount() - 1; }

qsizetype TextEditLogView::length() const { return documentLength() - trimFront_ + queued_.size(); }

void TextEditLogView::removeFront(qsizetype n)
{
    n = qMin(n, length());
    const qsizetype fromDocument = qMin(n, documentLength() - trimFront_);
    trimFront_ += fromDocument;
    queued_.remove(0, n - fromDocument);
    if (!commitTimer_.isActive()) commitTimer_.start();
}

void TextEditLogView::commit()
{
    commitTimer_.stop();
    if (trimFront_ > 0) {
        QTextCursor cur(box_->document());
        cur.setPosition(0);
        cur.setPosition(int(qMin(trimFront_, documentLength())), QTextCursor::KeepAnchor);
        cur.removeSelectedText();
        trimFront_ = 0;
    }
    if (queued_.isEmpty()) return;
    const QString t = std::exchange(queued_, QString());
    QTextCursor cur(box_->document());
    cur.movePosition(QTextCursor::End);
    cur.insertText(t, charFormat(*font_));
    applyFont();
    scrollToEnd();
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
    commit();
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
    if (!commitTimer_.isActive()) commitTimer_.start();
}

QString TextEditLogView::text() const
{
    const_cast<TextEditLogView*>(this)->commit();
    return box_->toPlainText();
}

QString TextEditLogView::selectedText() const
{
    const_cast<TextEditLogView*>(this)->commit();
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
    commit();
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

#include "shell/UiLogView.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

qsizetype TextEditLogView::length() const { return box_->document()->characterCount() - 1; }

void TextEditLogView::removeFront(qsizetype n)
{
    QTextCursor cur(box_->document());
    cur.setPosition(0);
    cur.setPosition(int(qMin(n, length())), QTextCursor::KeepAnchor);
    cur.removeSelectedText();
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
    const QTextCharFormat f = charFormat(*font_);
    QTextCursor cur(box_->document());
    cur.movePosition(QTextCursor::End);
    cur.insertText(t, f);
    applyFont();
    QScrollBar* bar = box_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

QString TextEditLogView::text() const { return box_->toPlainText(); }

QString TextEditLogView::selectedText() const
{
    QString s = box_->textCursor().selectedText();
    s.replace(QChar(0x2029), QLatin1Char('\n'));
    return s;
}

void TextEditLogView::clear() { box_->clear(); }

LogFont TextEditLogView::setSelectionFont(const LogFont& font)
{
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

#include "shell/UiLogView.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>

qsizetype TextEditLogView::length() const { return box_->document()->characterCount() - 1; }

void TextEditLogView::removeFront(qsizetype n)
{
    QTextCursor cur(box_->document());
    cur.setPosition(0);
    cur.setPosition(int(qMin(n, length())), QTextCursor::KeepAnchor);
    cur.removeSelectedText();
}

void TextEditLogView::applyFont()
{
    QTextCursor cur = box_->textCursor();
    cur.movePosition(QTextCursor::End);
    QTextCharFormat f;
    f.setFontFamilies({font_->name});
    f.setFontPointSize(font_->size);
    f.setFontWeight(font_->bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(font_->italic);
    f.setFontUnderline(font_->underline);
    f.setFontStrikeOut(font_->strikeOut);
    cur.setCharFormat(f);
    box_->setTextCursor(cur);
    box_->setCurrentCharFormat(f);
}

void TextEditLogView::append(const QString& text)
{
    applyFont();
    QTextCursor cur = box_->textCursor();
    QString t = text;
    t.remove(QLatin1Char('\r'));
    cur.insertText(t);
    box_->setTextCursor(cur);
    applyFont();
    box_->verticalScrollBar()->setValue(box_->verticalScrollBar()->maximum());
}

QString TextEditLogView::text() const { return box_->toPlainText(); }

QString TextEditLogView::selectedText() const
{
    QString s = box_->textCursor().selectedText();
    s.replace(QChar(0x2029), QLatin1Char('\n'));
    return s;
}

void TextEditLogView::clear() { box_->clear(); }

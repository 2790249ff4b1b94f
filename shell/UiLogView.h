#pragma once
// The log window's text box as the log view of the core.
#include "shell/Log.h"

class QPlainTextEdit;
class QTextCharFormat;

class TextEditLogView : public ILogView {
public:
    TextEditLogView(QPlainTextEdit* box, const LogFont* font) : box_(box), font_(font) {}
    qsizetype length() const override;
    void removeFront(qsizetype n) override;
    void append(const QString& text) override;
    QString text() const override;
    QString selectedText() const override;
    void clear() override;
    LogFont setSelectionFont(const LogFont& font) override;
    // IODumpLogFont: insertion point at the end, empty selection, log font.
    void applyFont() override;

    static QTextCharFormat charFormat(const LogFont& font);
    static LogFont fromFormat(const QTextCharFormat& format, const LogFont& fallback);

private:
    QPlainTextEdit* box_;
    const LogFont* font_;
};

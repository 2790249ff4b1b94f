#pragma once
// The log window's text box as the log view of the core.
#include "shell/Log.h"

class QTextEdit;

class TextEditLogView : public ILogView {
public:
    TextEditLogView(QTextEdit* box, const LogFont* font) : box_(box), font_(font) {}
    qsizetype length() const override;
    void removeFront(qsizetype n) override;
    void append(const QString& text) override;
    QString text() const override;
    QString selectedText() const override;
    void clear() override;
    // Put the insertion point at the end and give it the log font.
    void applyFont();

private:
    QTextEdit* box_;
    const LogFont* font_;
};

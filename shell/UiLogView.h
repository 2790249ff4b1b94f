#pragma once
// The log window's text box as the log view of the core.
#include "shell/Log.h"

#include <QString>
#include <QTimer>

class QPlainTextEdit;
class QTextCharFormat;

// Flushed text reaches the document at most every 40 ms: every
// flush of a burst (an acquisition writes many lines between two ticks) is
// collected, with the trimming of the front, and the document changes once,
// so a long burst neither stalls the window nor lays out each line again. A
// large change (a whole window of text) goes in over a few turns of the event
// loop, a frame's work at most in each, also after an explicit flush.
// The view's length, text and trimming are those of the document as if every
// flush had gone in at once; every reader of the box (logBox, the Edit menu,
// typing) brings the document up to date first.
class TextEditLogView : public ILogView {
public:
    TextEditLogView(QPlainTextEdit* box, const LogFont* font);
    qsizetype length() const override;
    void removeFront(qsizetype n) override;
    void append(const QString& text) override;
    QString text() const override;
    QString selectedText() const override;
    void clear() override;
    LogFont setSelectionFont(const LogFont& font) override;
    // IODumpLogFont: insertion point at the end, empty selection, log font.
    void applyFont() override;

    // The explicit flush (IODumpLog): puts the collected text in a frame's
    // work at a time, the first part now and the rest at the next turns of
    // the event loop (every reader below brings the document up to date).
    void commit() override;
    // Puts all the collected text into the document now (the readers).
    void commitAll();
    // Text collected or a trim that the document has not taken yet.
    bool behind() const { return trimFront_ > 0 || !queued_.isEmpty(); }

    static QTextCharFormat charFormat(const LogFont& font);
    static LogFont fromFormat(const QTextCharFormat& format, const LogFont& fallback);

private:
    qsizetype documentLength() const;
    // Removes and inserts at most budget characters (all when negative);
    // true when the document holds everything, else the rest is scheduled.
    bool commitSlice(qsizetype budget);
    // Insertion point at the end, empty selection, log font (nothing committed).
    void fontAtEnd();
    void scrollToEnd();

    QPlainTextEdit* box_;
    const LogFont* font_;
    QString queued_;           // flushed, not yet in the document (without carriage returns)
    qsizetype trimFront_ = 0;  // characters still to delete at the document's front
    QTimer commitTimer_;
};

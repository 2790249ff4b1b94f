#pragma once
// Log state: the pending text that IOWriteLog collects, the view that shows it
// (the main window's rich-text box, or a plain text holder without windows),
// the disk log and the log font.
#include <QFile>
#include <QString>
#include <functional>
#include <memory>

struct LogFont {
    QString name = QStringLiteral("Courier New");
    int size = 10;
    bool bold = true;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    bool operator==(const LogFont&) const = default;
};

class ILogView {
public:
    virtual ~ILogView() = default;
    virtual qsizetype length() const = 0;
    virtual void removeFront(qsizetype n) = 0;
    // Append text at the end in the current log font.
    virtual void append(const QString& text) = 0;
    virtual QString text() const = 0;
    virtual QString selectedText() const { return QString(); }
    virtual void clear() = 0;
    // Apply the font to the current selection (IOLogFont) and return the
    // selection's font attributes afterwards.
    virtual LogFont setSelectionFont(const LogFont& font) { return font; }
    // Put the insertion point at the end with an empty selection and the log font.
    virtual void applyFont() {}
    // Show every appended text now (a view may collect a burst of appends).
    virtual void commit() {}
};

// The log view of a run without windows (and of most tests).
class TextLogView : public ILogView {
public:
    qsizetype length() const override { return text_.size(); }
    void removeFront(qsizetype n) override { text_.remove(0, n); }
    void append(const QString& t) override { text_ += t; }
    QString text() const override { return text_; }
    void clear() override { text_.clear(); }

private:
    QString text_;
};

struct LogState {
    LogState() : view(std::make_shared<TextLogView>()) {}
    QString pending;
    std::shared_ptr<ILogView> view;
    qint32 bufferSize = 512000;
    LogFont font;
    bool diskLogOpen = false;
    QString diskLogPath;                   // last disk log of this run
    std::unique_ptr<QFile> diskFile;
    // Called with every flushed block (the script runner echoes the log to standard output).
    std::function<void(const QString&)> mirror;
    // Also called with every flushed block (the control socket's log events).
    std::function<void(const QString&)> observer;
    // Every line is flushed as it is written (the console: each line reaches
    // standard output at once, not when a long activity has ended).
    bool writeThrough = false;
    long flushes = 0;
    // The last message reported (IOMsgBox, a failed e-mail notice) and how
    // many were reported in the run: a stop notice names the failure.
    QString lastReported;
    QString lastReportedTitle;
    long reported = 0;
};

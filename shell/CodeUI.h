#pragma once
// Every message box, question, input box and file dialog of the program goes
// through this interface. The window layer implements it with real dialogs;
// ScriptedUi answers from a list (tests, non-interactive runs).
#include <QString>
#include <QStringList>

// Message box styles and answers, with the values that the program's messages
// are written against (buttons + icon + default button).
namespace Mb {
constexpr int OKOnly = 0;
constexpr int OKCancel = 1;
constexpr int YesNoCancel = 3;
constexpr int YesNo = 4;
constexpr int Critical = 16;
constexpr int Question = 32;
constexpr int Exclamation = 48;
constexpr int Information = 64;
constexpr int DefaultButton2 = 256;
constexpr int DefaultButton3 = 512;

// answers
constexpr int IdOK = 1;
constexpr int IdCancel = 2;
constexpr int IdYes = 6;
constexpr int IdNo = 7;

int buttons(int style);            // style & 7
int icon(int style);               // style & 0x70
int defaultAnswer(int style);      // the answer of the default button
QString answerName(int answer);    // "OK", "Cancel", "Yes", "No"
int answerFromName(const QString& name);  // 0 when not an answer name
}

// A file dialog request. mode 0: save, 1: save with overwrite prompt, 2: open.
struct FileDialogRequest {
    int mode = 0;
    QString title;
    QString filter;          // "Name (*.EXT)|*.EXT|All Files (*.*)|*.*|"
    QString defaultExtension;
    QString directory;
    QString fileName;        // proposed name
};

class IUi {
public:
    virtual ~IUi() = default;
    // Modal message box; returns one of the Mb::Id* answers.
    virtual int msgBox(const QString& text, int style, const QString& title) = 0;
    // Input box: returns false when cancelled; value holds the default on entry.
    virtual bool inputBox(const QString& prompt, const QString& title, QString& value) = 0;
    // Input box for a secret (a password): what is typed is never shown or echoed.
    virtual bool secretInputBox(const QString& prompt, const QString& title, QString& value)
    {
        return inputBox(prompt, title, value);
    }
    // File dialog: returns false when cancelled; fileName receives the full path.
    virtual bool fileDialog(const FileDialogRequest& request, QString& fileName) = 0;
    // Hourglass pointer on or off.
    virtual void setBusy(bool) {}
    virtual void beep() {}
};

// Answers every prompt from a queue of answers, or with the prompt's default
// when the queue is empty, and records what was asked.
class ScriptedUi : public IUi {
public:
    struct Prompt {
        QString kind;   // "msgbox", "input", "secret", "file"
        QString text;
        int style = 0;
        QString title;
    };

    explicit ScriptedUi(bool echoToStderr = false) : echo_(echoToStderr) {}
    // Answers: "Yes", "No", "Cancel", "OK", or any text for input boxes and file dialogs.
    void queue(const QStringList& answers) { answers_ += answers; }
    void queue(const QString& answer) { answers_ += answer; }

    int msgBox(const QString& text, int style, const QString& title) override;
    bool inputBox(const QString& prompt, const QString& title, QString& value) override;
    // As inputBox; the echo shows ******** for the answer.
    bool secretInputBox(const QString& prompt, const QString& title, QString& value) override;
    bool fileDialog(const FileDialogRequest& request, QString& fileName) override;

    QList<Prompt> prompts;
    FileDialogRequest lastFileRequest;  // the last file dialog asked for
    QStringList pending() const { return answers_; }
    // The last message box text, or an empty string.
    QString lastText() const { return prompts.isEmpty() ? QString() : prompts.last().text; }
    bool asked(const QString& textPart) const;

private:
    QString takeAnswer();
    bool answerInput(const QString& kind, const QString& prompt, const QString& title, QString& value);
    bool echo_ = false;
    QStringList answers_;
};

/*
 * Implements the message box style helpers and the ScriptedUi answers. Each prompt is first
 * recorded in prompts, then answered from the front of the answer queue or with the prompt's
 * default, and, when echo is on, written as one line to standard error. Message boxes take a
 * queued answer only when it names a button; input and file prompts take any queued text, where
 * "Cancel" means cancelled.
 */
#include "shell/CodeUI.h"

#include <QDir>
#include <QTextStream>
#include <cstdio>

namespace Mb {
int buttons(int style) { return style & 7; }
int icon(int style) { return style & 0x70; }

int defaultAnswer(int style)
{
    // DefaultButton3 wins over DefaultButton2, and neither bit means button 1; e.g.
    // YesNoCancel|DefaultButton2 = 259 gives which 2, so IdNo.
    int which = (style & DefaultButton3) ? 3 : (style & DefaultButton2) ? 2 : 1;
    switch (buttons(style)) {
    case OKCancel: return which == 1 ? IdOK : IdCancel;
    case YesNoCancel: return which == 1 ? IdYes : which == 2 ? IdNo : IdCancel;
    case YesNo: return which == 1 ? IdYes : IdNo;
    // OKOnly and any other button code answer OK.
    default: return IdOK;
    }
}

QString answerName(int answer)
{
    switch (answer) {
    case IdOK: return QStringLiteral("OK");
    case IdCancel: return QStringLiteral("Cancel");
    case IdYes: return QStringLiteral("Yes");
    case IdNo: return QStringLiteral("No");
    // An unknown answer is shown as its number.
    default: return QString::number(answer);
    }
}

int answerFromName(const QString& name)
{
    // Matching ignores case and surrounding spaces, so " YES " gives IdYes; anything else gives 0.
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("ok")) return IdOK;
    if (n == QLatin1String("cancel")) return IdCancel;
    if (n == QLatin1String("yes")) return IdYes;
    if (n == QLatin1String("no")) return IdNo;
    return 0;
}
}  // namespace Mb

static void echoLine(const QString& line)
{
    // The flush makes each echo line appear at once, in order with other standard error output.
    QByteArray b = line.toLocal8Bit();
    b.append('\n');
    fwrite(b.constData(), 1, size_t(b.size()), stderr);
    fflush(stderr);
}

QString ScriptedUi::takeAnswer()
{
    if (answers_.isEmpty()) return QString();
    return answers_.takeFirst();
}

bool ScriptedUi::asked(const QString& textPart) const
{
    for (const auto& p : prompts)
        if (p.text.contains(textPart)) return true;
    return false;
}

int ScriptedUi::msgBox(const QString& text, int style, const QString& title)
{
    prompts.append({QStringLiteral("msgbox"), text, style, title});
    int answer = Mb::defaultAnswer(style);
    // A message box with only an OK button needs no answer from the queue.
    if (Mb::buttons(style) != Mb::OKOnly && !answers_.isEmpty()) {
        int a = Mb::answerFromName(answers_.first());
        if (a) {
            answers_.removeFirst();
            answer = a;
        }
    }
    if (echo_)
        echoLine(QStringLiteral("[%1] %2 -> %3").arg(title, QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                                                     Mb::answerName(answer)));
    return answer;
}

bool ScriptedUi::answerInput(const QString& kind, const QString& prompt, const QString& title, QString& value)
{
    prompts.append({kind, prompt, 0, title});
    bool ok = true;
    if (!answers_.isEmpty()) {
        QString a = takeAnswer();
        // Only "Cancel" (any case) cancels, leaving value at its default; any other text, even
        // "Yes", becomes the value, and an empty queue keeps the default.
        if (Mb::answerFromName(a) == Mb::IdCancel) ok = false;
        else value = a;
    }
    if (echo_) {
        // A secret answer never reaches the echo, whatever it is (a blank one included).
        const QString shown = !ok ? QStringLiteral("Cancel") : kind == QLatin1String("secret") ? QStringLiteral("********") : value;
        echoLine(QStringLiteral("[%1] %2 -> %3").arg(title, prompt, shown));
    }
    return ok;
}

bool ScriptedUi::inputBox(const QString& prompt, const QString& title, QString& value)
{
    return answerInput(QStringLiteral("input"), prompt, title, value);
}

bool ScriptedUi::secretInputBox(const QString& prompt, const QString& title, QString& value)
{
    return answerInput(QStringLiteral("secret"), prompt, title, value);
}

bool ScriptedUi::fileDialog(const FileDialogRequest& request, QString& fileName)
{
    // The title serves as the recorded text, and the dialog mode is recorded as the style.
    prompts.append({QStringLiteral("file"), request.title, request.mode, request.title});
    lastFileRequest = request;
    QString chosen = request.fileName;
    bool ok = true;
    if (!answers_.isEmpty()) {
        QString a = takeAnswer();
        if (Mb::answerFromName(a) == Mb::IdCancel) ok = false;
        else chosen = a;
    }
    if (ok) {
        // A relative answer or proposed name is joined to the request directory; e.g. directory
        // "/data" and answer "run.csv" give "/data/run.csv". Absolute paths stay as they are.
        if (QDir::isRelativePath(chosen) && !request.directory.isEmpty())
            chosen = QDir(request.directory).filePath(chosen);
        fileName = chosen;
    }
    if (echo_)
        echoLine(QStringLiteral("[%1] file dialog -> %2").arg(request.title, ok ? fileName : QStringLiteral("Cancel")));
    return ok;
}

#pragma once
// Unexpected failures inside a routine: the routine's body runs under a catch;
// a failure it raised is shown with its own text in an error box titled with
// the routine's name, and the error flag is set.
#include "shell/CodeIO.h"

#include <QString>
#include <exception>

// Runs body; false with the failure's own text when it raised one.
template <class F>
inline bool IORunCatching(F&& body, QString& failure)
{
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        failure = QString::fromLocal8Bit(e.what());
    } catch (...) {
        failure = QStringLiteral("Unknown error");
    }
    return false;
}

template <class Ctx, class F>
inline void IOGuarded(Ctx& c, const QString& routine, F&& body)
{
    QString failure;
    if (!IORunCatching(body, failure)) IOErrorBox(c, routine, failure);
}

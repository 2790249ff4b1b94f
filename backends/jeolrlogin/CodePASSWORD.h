#pragma once
// The rlogin password when MIRANTEX.INI holds none: the "Password Required"
// window (FormPASSWORD), reached through the window hooks. The password is
// kept in memory only.
#include <QString>

class Context;

// The window's text.
QString PasswordWindowText();

// Shows the "Password Required" window and returns what was typed (trimmed).
// Cancel sets the error flag. Without windows nothing can be typed: the
// password comes back blank.
void PasswordLoad(Context& c, QString& password);

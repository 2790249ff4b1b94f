/*
 * Supplies the password prompt's text and asks the window layer for a password, trimming what was
 * typed and flagging a cancel through the context's error flag.
 */
#include "backends/jeolrlogin/CodePASSWORD.h"

#include "shell/Context.h"

QString PasswordWindowText()
{
    return QStringLiteral(
        "A password is required to make the TCP/IP instrument connection. Please enter it in the field below. Note "
        "that this password will not be saved. However, if you prefer to not enter the passwrod each time, it may be "
        "specified in the MIRANTEX.INI file. See the [hardware] section for more  information.");
}

void PasswordLoad(Context& c, QString& password)
{
    // Cleared first, so that an error left over from an earlier call does not read as a cancel of
    // this one.
    c.ierror = false;
    QString typed;
    if (!c.windows().passwordLoad(typed)) {
        c.ierror = true;
        return;
    }
    password = typed.trimmed();
}

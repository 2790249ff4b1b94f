#include "counting/UiCountFonts.h"

#include <QFontDatabase>
#include <QFontInfo>

QFont CountFixedFont(int pointSize)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A screen font known to have fixed pitch is preferred over the system's choice.
    for (const char* family : {"DejaVu Sans Mono", "Liberation Mono", "Courier New"}) {
        if (QFontDatabase::hasFamily(QString::fromLatin1(family))) {
            f = QFont(QString::fromLatin1(family));
            break;
        }
    }
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    if (pointSize > 0) f.setPointSize(pointSize);
    return f;
}

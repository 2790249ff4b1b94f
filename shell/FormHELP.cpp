/*
 * Shows a local HTML help file in a text browser window. open() first checks that the file can be
 * read, loads it only when it is not already the browser's source, then scrolls to the section for
 * a help context number.
 */
#include "shell/FormHELP.h"

#include <QFile>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

FormHELP::FormHELP(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("FormHELP"));
    setWindowTitle(QStringLiteral("Telvoran Help"));
    browser_ = new QTextBrowser(this);
    browser_->setObjectName(QStringLiteral("HelpText"));
    browser_->setOpenExternalLinks(false);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(browser_);
    resize(640, 560);
}

bool FormHELP::open(const QString& file, int context)
{
    QFile f(file);
    // The file is opened only to test that it can be read, and it is closed at once because the
    // browser loads it by URL.
    if (!f.open(QIODevice::ReadOnly)) return false;
    f.close();
    const QUrl url = QUrl::fromLocalFile(file);
    // When the file is already shown, it is not loaded again and only the scroll position changes.
    if (browser_->source() != url) browser_->setSource(url);
    // Context 7 scrolls to the anchor "context-7", and zero or a negative number goes to
    // "contents".
    if (context > 0) browser_->scrollToAnchor(QStringLiteral("context-%1").arg(context));
    else browser_->scrollToAnchor(QStringLiteral("contents"));
    browser_->setFocus();  // the keys scroll the text at once
    return true;
}

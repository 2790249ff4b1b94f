#pragma once
// The help window: the program's HTML help file in a browser pane.
#include <QWidget>

class QTextBrowser;

class FormHELP : public QWidget {
    Q_OBJECT
public:
    explicit FormHELP(QWidget* parent = nullptr);
    // Show file at the section of the help context number (anchor "context-N");
    // 0 shows the contents at the top. False when the file cannot be read.
    bool open(const QString& file, int context);
    QTextBrowser* browser() const { return browser_; }

private:
    QTextBrowser* browser_ = nullptr;
};

#include "realtime/FormSTATUS.h"

#include "realtime/CodeREALTIME.h"
#include "shell/Context.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

FormSTATUS::FormSTATUS(Context& c, QWidget* parent) : QWidget(parent, Qt::Dialog), c_(c)
{
    setObjectName(QStringLiteral("FormSTATUS"));
    setWindowTitle(QStringLiteral("Automation Status"));
    setAttribute(Qt::WA_QuitOnClose, false);  // never keeps the program running on its own
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("LabelStatus"));
    text_->setMinimumWidth(420);
    text_->setWordWrap(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("CommandCancel"));
    pause_ = new QPushButton(QStringLiteral("Pause"), this);
    pause_->setObjectName(QStringLiteral("CommandPause"));
    cancel_->setAutoDefault(false);
    pause_->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel_);
    buttons->addWidget(pause_);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addLayout(buttons);

    connect(cancel_, &QPushButton::clicked, this, [this] {
        RealTimeStatusCancel(c_);
        syncPause();  // a cancelled automation is no longer paused
    });
    connect(pause_, &QPushButton::clicked, this, [this] {
        RealTimeStatusPause(c_);
        syncPause();
    });
}

void FormSTATUS::syncPause()
{
    pause_->setText(c_.flags.paused ? QStringLiteral("Continue") : QStringLiteral("Pause"));
}

void FormSTATUS::showStatus(const QString& text)
{
    setWindowFlag(Qt::WindowStaysOnTopHint, c_.settings.StatusAlwaysOnTop);
    text_->setText(text);
    syncPause();
    if (!placed_) {
        adjustSize();
        if (QScreen* s = QApplication::primaryScreen()) {
            const QRect g = s->availableGeometry();
            move(g.x() + (g.width() - width()) / 2, g.y() + (g.height() - height()) / 2);
        }
        placed_ = true;
    }
    show();
    raise();
}

void FormSTATUS::hideStatus() { hide(); }

void FormSTATUS::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape) {
        RealTimeStatusEscape(c_);
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

void FormSTATUS::closeEvent(QCloseEvent* e)
{
    if (RealTimeStatusQueryClose(c_)) e->accept();
    else e->ignore();
}

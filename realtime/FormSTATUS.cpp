#include "realtime/FormSTATUS.h"

#include "realtime/CodeREALTIME.h"
#include "shell/Context.h"
#include "shell/UiPlacement.h"
#include "shell/UiWidgets.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

FormSTATUS::FormSTATUS(Context& c, QWidget* parent) : QWidget(parent, Qt::Dialog), c_(c)
{
    setObjectName(QStringLiteral("FormSTATUS"));
    setWindowTitle(QStringLiteral("Automation Status"));
    setAttribute(Qt::WA_QuitOnClose, false);  // never keeps the program running on its own
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("LabelStatus"));
    text_->setMinimumWidth(460);
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Room for three lines: the count's state list of five spectrometers takes two.
    text_->setMinimumHeight(text_->fontMetrics().lineSpacing() * 3 + 4);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("ProgressActivity"));
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    left_ = new QLabel(this);
    left_->setObjectName(QStringLiteral("LabelTimeLeft"));
    // Hidden while the activity cannot tell, but their room is kept: the window
    // does not grow over what lies below it when they appear.
    for (QWidget* w : {static_cast<QWidget*>(progress_), static_cast<QWidget*>(left_)}) {
        QSizePolicy p = w->sizePolicy();
        p.setRetainSizeWhenHidden(true);
        w->setSizePolicy(p);
    }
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
    layout->addWidget(progress_);
    layout->addWidget(left_);
    layout->addLayout(buttons);
    UiHelpKey(c_, this, QStringLiteral("FormSTATUS"));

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
    const ActivityProgress& p = c_.rt.progress;
    progress_->setVisible(p.known);
    left_->setVisible(p.known);
    if (p.known) {
        progress_->setValue(int(std::lround(std::clamp(p.fraction, 0.0, 1.0) * 1000.0)));
        left_->setText(RealTimeProgressText(p));
    }
    if (!isVisible()) {
        adjustSize();
        // Beside the window that shows what runs (the wavescan's charts, the
        // move window's rows during a move, else the count window's rows),
        // clear of every other window that reports (ratemeter, stage map ...).
        QWidget* anchor = nullptr;
        if (c_.flags.wavescan) anchor = UiVisibleWindow(QStringLiteral("FormWAVESCAN"));
        if (!anchor && c_.flags.moving) anchor = UiVisibleWindow(QStringLiteral("FormMOVE"));
        if (!anchor) anchor = UiVisibleWindow(QStringLiteral("FormCOUNT"));
        if (!anchor) anchor = UiVisibleWindow(QStringLiteral("FormMOVE"));
        if (anchor || !UiFramesOf(UiReportWindowNames(), this).isEmpty()) UiPlaceClear(this, anchor);
        else MiscCenterForm(this);
        // In front of the main window: a click in the log does not bury it.
        UiKeepInFront(this, UiMainWindow());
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

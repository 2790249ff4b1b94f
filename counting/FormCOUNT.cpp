/*
 * Builds the "Count Acquisition" window: a white panel of five plain-text rows (motor labels,
 * positions, count labels, count times, counts) with grey captions, in a sideways-scrolling area,
 * above a grid of nine buttons. The rows come from RealTimeLoadPositionCount and the enables from
 * CountGetButtons. Both are redone on every Context::displayRefresh; the buttons are also redone
 * on gateChanged and after each button action. The constructor starts the position timer and a
 * 1000 ms process timer that calls CountProcessTimer, and stopTimers stops both. The option
 * windows are created on first use, held in QPointers, then reloaded and shown application-modal
 * each time.
 */
#include "counting/FormCOUNT.h"

#include "counting/CodeCOUNT.h"
#include "counting/CodeWAVE.h"
#include "counting/CountTraverse.h"
#include "counting/FormCOUNTTIM.h"
#include "counting/FormWAVE.h"
#include "counting/UiCountFonts.h"
#include "motion/CodeCOND.h"
#include "motion/FormCOND.h"
#include "peaking/CodePEAK.h"
#include "peaking/CodeWAVESCAN.h"
#include "peaking/CodePHA.h"
#include "peaking/FormPHA.h"
#include "realtime/CodeREALTIME.h"
#include "realtime/PeriodicTimer.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/UiPlacement.h"
#include "shell/UiWidgets.h"

#include <QCloseEvent>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// The order fixes the button layout and the order of the enables in updateButtons. The captions
// are how button() finds each button, so a caption changed here must change in every button() call
// too, or that call gets nullptr.
const char* const kButtons[] = {"Start Count", "Start Wavescan", "Start Peak Center", "Peak/Scan Options",
                                "Analytical Conditions", "Count Times", "PHA", "Traverse", "Move"};
}

FormCOUNT::FormCOUNT(Context& c, QWidget* parent) : QWidget(parent, Qt::Window), c_(c)
{
    setObjectName(QStringLiteral("FormCOUNT"));
    setWindowTitle(QStringLiteral("Count Acquisition"));
    // Closing this window must not end the application.
    setAttribute(Qt::WA_QuitOnClose, false);

    auto* layout = new QVBoxLayout(this);
    auto* display = new QWidget(this);
    display->setObjectName(QStringLiteral("DisplayFrame"));
    display->setAutoFillBackground(true);
    QPalette pal = display->palette();
    pal.setColor(QPalette::Window, Qt::white);
    display->setPalette(pal);
    auto* rowsLayout = new QGridLayout(display);
    rowsLayout->setVerticalSpacing(2);
    rowsLayout->setHorizontalSpacing(10);
    const QFont positionFont = CountFixedFont(c_.settings.AcquirePositionFontSize);
    const QFont countFont = CountFixedFont(c_.settings.AcquireCountFontSize);
    const char* const names[] = {"LabelMotors", "LabelPositions", "LabelCountLabels", "LabelCountTimes", "LabelCounts"};
    // What each row holds, with its unit, in a column of its own (the rows
    // keep their fixed columns of 8 characters).
    const char* const captions[] = {"", "Position", "", "Time (s)", "Counts"};
    const char* const tips[] = {"", "The present position of each motor",
                                "The beam measurement, then each spectrometer",
                                "Seconds counted: the beam measurement, then each spectrometer",
                                "The beam current (nA), then each spectrometer's counts in the time counted"};
    for (int i = 0; i < 5; ++i) {
        // Grid rows 0, 1, 3, 4 and 5 are used: row 2 stays empty and gets its 8-pixel height
        // below.
        const int row = i < 2 ? i : i + 1;  // a gap between the motors and the counts
        rows_[i] = new QLabel(display);
        rows_[i]->setObjectName(QString::fromLatin1(names[i]));
        rows_[i]->setFont(i < 2 ? positionFont : countFont);
        rows_[i]->setTextFormat(Qt::PlainText);
        rows_[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        rows_[i]->setToolTip(QString::fromLatin1(tips[i]));
        // The positions and the counts are shown in dark blue.
        if (i == 1 || i == 4) rows_[i]->setStyleSheet(QStringLiteral("color: #00007f"));
        auto* caption = new QLabel(QString::fromLatin1(captions[i]), display);
        // Drops the 5-character "Label" prefix: "LabelPositions" gives "CaptionPositions".
        caption->setObjectName(QStringLiteral("Caption") + QString::fromLatin1(names[i]).mid(5));
        caption->setFont(i < 2 ? positionFont : countFont);
        caption->setStyleSheet(QStringLiteral("color: #606060"));
        rowsLayout->addWidget(caption, row, 0, Qt::AlignRight);
        rowsLayout->addWidget(rows_[i], row, 1);
    }
    rowsLayout->setRowMinimumHeight(2, 8);
    rowsLayout->setColumnStretch(1, 1);
    // The rows keep their fixed columns; on a screen narrower than them the
    // panel scrolls sideways instead of pushing the window off the screen.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("DisplayScroll"));
    scroll->setWidget(display);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The panel's height plus the horizontal scroll bar, so a bar that appears does not cover the
    // last row; vertical scrolling is off and the height fixed.
    scroll->setMinimumHeight(display->sizeHint().height() + scroll->horizontalScrollBar()->sizeHint().height());
    scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(scroll);

    auto* grid = new QGridLayout;
    for (int i = 0; i < 9; ++i) {
        auto* b = new QPushButton(QString::fromLatin1(kButtons[i]), this);
        QString name = QString::fromLatin1(kButtons[i]);
        // "Peak/Scan Options" becomes "CommandPeakScanOptions".
        name.remove(QLatin1Char(' ')).remove(QLatin1Char('/'));
        b->setObjectName(QStringLiteral("Command") + name);
        b->setAutoDefault(false);
        buttons_ << b;
        // Five buttons per row: index i goes to row i / 5, column i % 5, so "Count Times" (index
        // 5) opens the second row.
        grid->addWidget(b, i / 5, i % 5);
    }
    // No button is the default: a stray Enter must never start a count.
    layout->addLayout(grid);

    connect(button(QStringLiteral("Start Count")), &QPushButton::clicked, this, &FormCOUNT::startCount);
    connect(button(QStringLiteral("Start Peak Center")), &QPushButton::clicked, this, &FormCOUNT::startPeakCenter);
    connect(button(QStringLiteral("Start Wavescan")), &QPushButton::clicked, this, &FormCOUNT::startWavescan);
    connect(button(QStringLiteral("Peak/Scan Options")), &QPushButton::clicked, this, &FormCOUNT::peakScanOptions);
    connect(button(QStringLiteral("Count Times")), &QPushButton::clicked, this, &FormCOUNT::countTimes);
    connect(button(QStringLiteral("Analytical Conditions")), &QPushButton::clicked, this,
            &FormCOUNT::analyticalConditions);
    connect(button(QStringLiteral("Traverse")), &QPushButton::clicked, this, [this] {
        // Opens the traverse window only when GateAllow permits it.
        if (GateAllow(c_, QStringLiteral("CountIncrementStageGet"))) CountIncrementStageGet(c_);
    });
    connect(button(QStringLiteral("PHA")), &QPushButton::clicked, this, &FormCOUNT::pha);
    connect(button(QStringLiteral("Move")), &QPushButton::clicked, this, [this] { c_.windows().showMoveWindow(); });

    // Keys: F5 starts a count, Ctrl+M opens the move window, Escape stops
    // whatever runs, F1 the help.
    UiButtonKey(button(QStringLiteral("Start Count")), QKeySequence(Qt::Key_F5));
    UiButtonKey(button(QStringLiteral("Move")), QKeySequence(Qt::CTRL | Qt::Key_M));
    auto* stop = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    stop->setObjectName(QStringLiteral("KeyStop"));
    // Escape is a window-wide shortcut that calls RealTimeStatusEscape, whichever widget has the
    // focus.
    connect(stop, &QShortcut::activated, this, [this] { RealTimeStatusEscape(c_); });

    // Load: help context, the position timer (RealTimeInterval, whole
    // milliseconds) and the process timer.
    UiHelpKey(c_, this, QStringLiteral("FormCOUNT"));
    // The process timer calls CountProcessTimer every 1000 ms.
    CountRegister(c_);
    RealTimeStartPositionTimer(c_);
    processTimer_ = new PeriodicTimer(c_, [this] { CountProcessTimer(c_); }, TimerPause::Waits, this);
    processTimer_->setObjectName(QStringLiteral("TimerProcess"));
    processTimer_->start(1000);
    // After every tick: the rows, and the buttons (a move started elsewhere disables them too).
    connect(&c_, &Context::displayRefresh, this, [this] {
        refreshRows();
        updateButtons();
    });
    connect(&c_, &Context::gateChanged, this, &FormCOUNT::updateButtons);

    refreshRows();
    updateButtons();
    adjustSize();
    // Wide enough for every column where the screen allows (MiscCenterForm cuts it to the screen).
    const QMargins m = layout->contentsMargins();
    // adjustSize gives the height; the width grows to the panel's full row width plus the layout
    // margins when that is wider.
    resize(std::max(width(), scroll->widget()->sizeHint().width() + m.left() + m.right()), height());
    MiscCenterForm(this);
}

FormCOUNT::~FormCOUNT() = default;

// The four accessors return nullptr until that window has first been opened.
FormCOUNTTIM* FormCOUNT::countTimesWindow() const { return times_.data(); }

FormWAVE* FormCOUNT::waveWindow() const { return wave_.data(); }

FormCOND* FormCOUNT::conditionsWindow() const { return cond_.data(); }
FormPHA* FormCOUNT::phaWindow() const { return pha_.data(); }

QPushButton* FormCOUNT::button(const QString& caption) const
{
    // A linear search by exact caption; nullptr when no button carries it.
    for (QPushButton* b : buttons_)
        if (b->text() == caption) return b;
    return nullptr;
}

void FormCOUNT::refreshRows()
{
    const CountDisplayRows r = RealTimeLoadPositionCount(c_);
    const QString texts[] = {r.motorLabels, r.positions, r.countLabels, r.countTimes, r.counts};
    for (int i = 0; i < 5; ++i) rows_[i]->setText(texts[i]);
}

void FormCOUNT::updateButtons()
{
    const CountButtons b = CountGetButtons(c_);
    // The same order as kButtons and buttons_.
    const bool enables[] = {b.startCount, b.startWavescan,  b.startPeakCenter, b.peakScanOptions, b.analyticalConditions,
                            b.countTimes, b.pha,            b.traverse,        b.move};
    for (int i = 0; i < 9; ++i) buttons_[i]->setEnabled(enables[i]);
}

void FormCOUNT::stopTimers()
{
    processTimer_->stop();
    RealTimeStopPositionTimer(c_);
}

bool FormCOUNT::event(QEvent* e)
{
    if (e->type() == QEvent::WindowActivate) {
        // On activation the rows are rebuilt at once, unless GateBusy reports an activity running.
        if (!GateBusy(c_)) refreshRows();
    }
    return QWidget::event(e);
}

void FormCOUNT::closeEvent(QCloseEvent* e)
{
    // The window stays for the whole run: closing it only hides it (Window >
    // Count Acquisition shows it again); its timers keep running.
    hide();
    // Ignoring the event keeps the window and its state alive.
    e->ignore();
}

void FormCOUNT::startCount()
{
    // The buttons are redone at once, so they show the new activity without waiting for the next
    // tick.
    CountStartButton(c_);
    updateButtons();
}

void FormCOUNT::startPeakCenter()
{
    WaveStartPeakButton(c_);
    updateButtons();
}

void FormCOUNT::startWavescan()
{
    WaveStartWavescanButton(c_);
    updateButtons();
}

void FormCOUNT::peakScanOptions()
{
    // WaveLoad fills c.count.waveView, which the window's load reads; on an error the window is
    // not shown.
    if (!GateAllow(c_, QStringLiteral("WaveLoad"))) return;
    WaveLoad(c_);
    if (c_.ierror) return;
    if (!wave_) wave_ = new FormWAVE(c_, this);
    wave_->load();
    wave_->setWindowModality(Qt::ApplicationModal);
    wave_->show();
    wave_->raise();
}

void FormCOUNT::countTimes()
{
    if (!GateAllow(c_, QStringLiteral("CountLoad"))) return;
    // CountLoad fills c.count.timesView, which FormCOUNTTIM::load copies into the fields.
    CountLoad(c_);
    if (c_.ierror) return;
    if (!times_) times_ = new FormCOUNTTIM(c_, this);
    times_->load();
    times_->setWindowModality(Qt::ApplicationModal);
    times_->show();
    times_->raise();
}

void FormCOUNT::analyticalConditions()
{
    if (!GateAllow(c_, QStringLiteral("CondLoad"))) return;
    // Cleared before every opening of the window.
    c_.flags.windowCancelled = false;
    if (!cond_) {
        cond_ = new FormCOND(c_, this);
        // Accepted: the conditions chosen are set on the column.
        connect(cond_, &QDialog::accepted, this, [this] {
            CondApply(c_);
            updateButtons();
        });
    }
    // A window whose load returns false is not shown.
    if (!cond_->load()) return;
    cond_->setWindowModality(Qt::ApplicationModal);
    cond_->show();
    cond_->raise();
}

void FormCOUNT::pha()
{
    // StartPHAButton runs first; its error keeps the window closed.
    StartPHAButton(c_);
    if (c_.ierror) return;
    if (!pha_) pha_ = new FormPHA(c_, this);
    pha_->load();
    pha_->setWindowModality(Qt::ApplicationModal);
    pha_->show();
    pha_->raise();
}

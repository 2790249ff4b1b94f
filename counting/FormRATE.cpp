/*
 * Builds the "Rate Meter Display" window, with one row per scaler slot: a check box, a RateGauge
 * bar, a range label and a full-scale label. display calls RateOpen, creates the single window
 * kept in g_rate, and calls start. start copies the enabled flags from c_.count.rate into the
 * check boxes and starts the PeriodicTimer. Each tick calls RateUpdate, then refresh, which copies
 * c_.count.rate into the widgets. Toggling a check box calls RateSetEnabled; closing the window
 * stops the timer and calls RateClose.
 */
#include "counting/FormRATE.h"

#include "counting/CodeRATE.h"
#include "counting/UiCountFonts.h"
#include "shell/UiPlacement.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/UiWidgets.h"
#include "realtime/PeriodicTimer.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <cmath>

namespace {
// A QPointer becomes null when the window is destroyed, so display then builds a new one instead
// of reusing a dangling pointer.
QPointer<FormRATE> g_rate;
}

RateGauge::RateGauge(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(200, 18);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RateGauge::setValue(int v)
{
    // Out-of-range values are pinned, so 150 draws a full bar and -5 draws an empty one.
    value_ = std::clamp(v, 0, 100);
    update();
}

void RateGauge::setMark(int percent, bool visible)
{
    mark_ = std::clamp(percent, 0, 100);
    markVisible_ = visible;
    update();
}

void RateGauge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const int r = 4;  // the mark's radius; the bar starts below the mark's centre line
    // The bar is inset by r on the left, right and top, so the mark, centred on its top edge,
    // stays inside the widget; at 200x18 the bar is x 4..196 and y 4..17.
    const QRectF bar(r, r, width() - 2 * r, height() - r - 1);
    p.fillRect(bar, Qt::black);
    QRectF filled = bar.adjusted(1, 1, -1, -1);
    // The yellow fill sits one pixel inside the black bar and scales with value_/100; on a
    // 192-wide bar, value 50 gives 190 * 0.5 = 95 pixels.
    filled.setWidth(filled.width() * value_ / 100.0);
    p.fillRect(filled, QColor(0xFF, 0xFF, 0x00));
    if (markVisible_) {
        // The mark's x uses the full bar width, not the inset fill, so mark 100 lands on the bar's
        // right edge.
        const double x = bar.left() + bar.width() * mark_ / 100.0;
        p.setPen(QPen(Qt::red, 1.5));
        p.setBrush(Qt::red);
        p.drawEllipse(QPointF(x, bar.top()), r - 0.5, r - 0.5);
    }
}

FormRATE::FormRATE(Context& c, QWidget* parent) : QWidget(parent, Qt::Window), c_(c)
{
    setObjectName(QStringLiteral("FormRATE"));
    setWindowTitle(QStringLiteral("Rate Meter Display"));
    setAttribute(Qt::WA_QuitOnClose, false);
    auto* grid = new QGridLayout(this);
    grid->setVerticalSpacing(4);
    const QFont fixed = CountFixedFont(10);
    auto* head = new QLabel(QStringLiteral("cps"), this);
    head->setFont(fixed);
    grid->addWidget(head, 0, 2, Qt::AlignRight);
    auto* fs = new QLabel(QStringLiteral("full scale"), this);
    grid->addWidget(fs, 0, 3, Qt::AlignRight);
    const int scalers = c_.model.numberOfScalers();
    // Slots run from 1 to MAXSPEC and index 0 is unused; the four arrays hold 10 entries, so
    // MAXSPEC must not exceed 9.
    for (int k = 1; k <= MAXSPEC; ++k) {
        // Each row named as the count window names the scaler (Sp1 ...).
        const QString label = k <= scalers ? c_.model.scalers[size_t(k)].label.trimmed() : QString();
        checks_[size_t(k)] = new QCheckBox(label.isEmpty() ? QString::number(k) : label, this);
        checks_[size_t(k)]->setObjectName(QStringLiteral("CheckScaler%1").arg(k));
        gauges_[size_t(k)] = new RateGauge(this);
        gauges_[size_t(k)]->setObjectName(QStringLiteral("Gauge%1").arg(k));
        ranges_[size_t(k)] = new QLabel(this);
        ranges_[size_t(k)]->setObjectName(QStringLiteral("LabelRange%1").arg(k));
        ranges_[size_t(k)]->setFont(fixed);
        ranges_[size_t(k)]->setTextFormat(Qt::PlainText);
        scales_[size_t(k)] = new QLabel(this);
        scales_[size_t(k)]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(checks_[size_t(k)], k, 0);
        grid->addWidget(gauges_[size_t(k)], k, 1);
        grid->addWidget(ranges_[size_t(k)], k, 2);
        grid->addWidget(scales_[size_t(k)], k, 3);
        // Only the rows of existing scalers show.
        const bool used = k <= scalers;
        for (QWidget* w : std::initializer_list<QWidget*>{checks_[size_t(k)], gauges_[size_t(k)], ranges_[size_t(k)],
                                                           scales_[size_t(k)]})
            w->setVisible(used);
        // The new flag goes to the ratemeter state at once and the row is redrawn without waiting
        // for the next tick.
        connect(checks_[size_t(k)], &QCheckBox::toggled, this, [this, k](bool on) {
            RateSetEnabled(c_, k, on);
            refresh();
        });
    }
    grid->setColumnStretch(1, 1);
    paused_ = new QLabel(QStringLiteral("Paused while an acquisition runs: the rates go on when it has finished."), this);
    paused_->setObjectName(QStringLiteral("LabelPaused"));
    paused_->setStyleSheet(QStringLiteral("color: #a00000"));
    paused_->setWordWrap(true);
    paused_->setVisible(false);
    grid->addWidget(paused_, MAXSPEC + 1, 0, 1, 4);
    // The paused label follows gate changes even between ticks.
    connect(&c_, &Context::gateChanged, this, &FormRATE::refresh);
    timer_ = new PeriodicTimer(c_, [this] { tick(); }, TimerPause::Waits, this);
    timer_->setObjectName(QStringLiteral("TimerRate"));
    UiHelpKey(c_, this, QStringLiteral("FormRATE"));
    resize(520, 0);
    adjustSize();
    // The window is placed clear of the count window when that window is visible.
    UiPlaceClear(this, UiVisibleWindow(QStringLiteral("FormCOUNT")));
}

FormRATE::~FormRATE() = default;

FormRATE* FormRATE::instance() { return g_rate.data(); }

FormRATE* FormRATE::display(Context& c)
{
    // When RateOpen fails, no window is created or shown.
    if (!RateOpen(c)) return nullptr;
    if (!g_rate) g_rate = new FormRATE(c);
    // start runs on every call, so reopening the window re-reads the enabled flags and the
    // interval.
    g_rate->start();
    g_rate->show();
    g_rate->raise();
    return g_rate.data();
}

void FormRATE::start()
{
    for (int k = 1; k <= MAXSPEC; ++k) {
        // Blocking signals stops setChecked from firing toggled, which would call RateSetEnabled
        // with the value just read.
        const QSignalBlocker block(checks_[size_t(k)]);
        checks_[size_t(k)]->setChecked(c_.count.rate.rows[size_t(k)].enabled);
    }
    // An interval of 0 or less becomes 1 ms.
    timer_->setInterval(std::max(1, c_.count.rate.intervalMs));
    timer_->start();
    refresh();
}

void FormRATE::tick()
{
    RateUpdate(c_);
    refresh();
}

void FormRATE::refresh()
{
    const RateState& r = c_.count.rate;
    const int scalers = c_.model.numberOfScalers();
    for (int k = 1; k <= MAXSPEC; ++k) {
        const RateRow& row = r.rows[size_t(k)];
        gauges_[size_t(k)]->setValue(row.gauge);
        gauges_[size_t(k)]->setMark(row.markPercent, k <= scalers);
        ranges_[size_t(k)]->setText(row.rangeLabel);
        // Full scale is 10^(decade+1) with no decimals; decade 2 shows "1000".
        scales_[size_t(k)]->setText(QStringLiteral("%1").arg(std::pow(10.0, row.decade + 1), 0, 'f', 0));
    }
    // The ratemeter counts nothing while an acquisition runs: said, not only frozen.
    paused_->setVisible(GateBusy(c_));
}

void FormRATE::closeEvent(QCloseEvent* e)
{
    // The timer stops before RateClose, so no tick can call RateUpdate after the ratemeter is
    // closed.
    timer_->stop();
    RateClose(c_);
    e->accept();
}

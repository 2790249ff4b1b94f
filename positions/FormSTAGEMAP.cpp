/*
 * Shows the chosen stage map, SVG or raster image, stretched over the client area, and draws a red
 * circle at the marker that c.positions.stageMap holds. Pointer positions are turned into stage
 * coordinates by MoveStageMapConvert, both for the X and Y read-outs and for the move made on a
 * left click. The single window lives in g_window. A PeriodicTimer ticks each second, and each
 * tick asks MoveStageMapCurrent for the marker at the present size and repaints. Choosing a map
 * reloads the picture and sets the window height to the map's aspect. The floating frame is
 * dragged through an event filter.
 */
#include "positions/FormSTAGEMAP.h"

#include "config/CodeMISC.h"
#include "motion/CodeMOVE.h"
#include "motion/CodeMOVEFORM.h"
#include "realtime/PeriodicTimer.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/UiPlacement.h"
#include "shell/UiWidgets.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace {
// QPointer becomes null once the window is deleted on close, so display builds a fresh window
// after a close.
QPointer<FormSTAGEMAP> g_window;
// The starting width and height, also used as the width when the window has none yet.
constexpr int kWidth = 640;
}  // namespace

FormSTAGEMAP::FormSTAGEMAP(Context& c, QWidget* parent) : QWidget(parent, Qt::Window), c_(c)
{
    setObjectName(QStringLiteral("FormSTAGEMAP"));
    setWindowTitle(QStringLiteral("Stage Map (click to move)"));
    setAttribute(Qt::WA_QuitOnClose, false);
    // Closing deletes the window; g_window then reads null.
    setAttribute(Qt::WA_DeleteOnClose, true);
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);

    frame_ = new QGroupBox(QStringLiteral("Stage Bit Map"), this);
    frame_->setObjectName(QStringLiteral("FrameStageBitMap"));
    frame_->setAutoFillBackground(true);
    frame_->setCursor(Qt::SizeAllCursor);
    // Presses, moves and releases on the frame itself pass through eventFilter, which does the
    // drag.
    frame_->installEventFilter(this);
    maps_ = new QComboBox(frame_);
    maps_->setObjectName(QStringLiteral("ListMaps"));
    maps_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    x_ = new QLabel(frame_);
    x_->setObjectName(QStringLiteral("LabelX"));
    y_ = new QLabel(frame_);
    y_->setObjectName(QStringLiteral("LabelY"));
    for (QLabel* l : {x_, y_}) {
        l->setMinimumWidth(80);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    beam_ = new QPushButton(QStringLiteral("Insert Faraday"), frame_);
    beam_->setObjectName(QStringLiteral("CommandFaraday"));
    beam_->setCursor(Qt::ArrowCursor);
    auto* form = new QFormLayout(frame_);
    form->addRow(maps_);
    form->addRow(QStringLiteral("X"), x_);
    form->addRow(QStringLiteral("Y"), y_);
    form->addRow(beam_);
    frame_->adjustSize();
    frame_->move(8, 8);
    // Combo indexes are 0-based and maps are 1-based, so index 0 loads map 1. While filling_ is
    // set, the signal is ignored, so items added or an index set from code do not load a map.
    connect(maps_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
        if (!filling_ && i >= 0) selectMap(i + 1);
    });
    connect(beam_, &QPushButton::clicked, this, [this] { MoveStageMapFaraday(c_); });

    // Load: the maps in order with the current one chosen, the help context, the timer.
    filling_ = true;
    // Adding the first item moves the index to 0 and emits the signal; filling_ keeps that from
    // loading map 1 here.
    maps_->addItems(MoveLoadStageMapList(c_));
    filling_ = false;
    frame_->adjustSize();
    UiHelpKey(c_, this, QStringLiteral("FormSTAGEMAP"));
    // The stage map timer: the shared guard of every periodic timer holds it
    // while the interface is disabled, busy or paused.
    timer_ = new PeriodicTimer(c_, [this] { tick(); }, TimerPause::Waits, this);
    timer_->setObjectName(QStringLiteral("TimerStageMap"));
    // A tick each 1000 ms moves the marker once a second.
    timer_->setInterval(1000);
    // Starts square; selectMap then sets the height from the map's range.
    resize(kWidth, kWidth);
    // current is 1-based. Below 1 no map is loaded, and the window shows only the background until
    // one is picked.
    if (c_.positions.stageMap.current >= 1) {
        filling_ = true;
        maps_->setCurrentIndex(c_.positions.stageMap.current - 1);
        filling_ = false;
        selectMap(c_.positions.stageMap.current);
    }
    setBeamCaption(MoveBeamCaption(c_));
    applyEnables();
    // Beside the move window it is opened from (else the count window), clear of the others.
    QWidget* from = UiVisibleWindow(QStringLiteral("FormMOVE"));
    UiPlaceClear(this, from ? from : UiVisibleWindow(QStringLiteral("FormCOUNT")));
    // The timer starts last, so its first tick finds the picture, caption and enables already set.
    timer_->start();
}

FormSTAGEMAP::~FormSTAGEMAP() = default;

FormSTAGEMAP* FormSTAGEMAP::display(Context& c)
{
    // With no configured map, no window is made and the caller gets nullptr.
    if (c.settings.StageBitMapCount < 1) return nullptr;
    // c_ is a reference bound at construction, so a window made for another Context is deleted and
    // rebuilt.
    if (g_window && &g_window->c_ != &c) delete g_window;
    if (!g_window) g_window = new FormSTAGEMAP(c);
    g_window->show();
    g_window->raise();
    g_window->activateWindow();
    return g_window;
}

FormSTAGEMAP* FormSTAGEMAP::current() { return g_window; }

bool FormSTAGEMAP::hasPicture() const { return svg_ || !picture_.image.isNull(); }

void FormSTAGEMAP::selectMap(int map)
{
    // Both pictures are cleared before loading, so a failed load leaves no picture and paintEvent
    // draws only the background and the marker.
    svg_.reset();
    picture_ = StageMapPicture{};
    const bool ok = MoveLoadStageMap(c_, map, picture_);
    // Only a successful SVG load gets a renderer; otherwise the raster image in picture_ is what
    // gets drawn.
    if (ok && picture_.isSvg()) svg_ = std::make_unique<QSvgRenderer>(picture_.svg);
    // The window keeps the stage aspect ratio of the map.
    const int w = width() > 0 ? width() : kWidth;
    // The width is kept and only the height follows the map's stage range, so the stretched
    // picture keeps the stage proportions.
    resize(w, StageMapHeight(MoveStageMapRange(c_, map), w));
    // The marker is recomputed at once for the new size instead of waiting for the next tick.
    tick();
}

void FormSTAGEMAP::tick()
{
    // The marker follows the positions the position timer reads; nothing
    // reads the instrument here.
    if (!RealTimeTimerMayTick(c_)) return;
    // The client size is passed so the marker comes back in this window's pixels.
    MoveStageMapCurrent(c_, width(), height());
    update();
}

void FormSTAGEMAP::setBeamCaption(const QString& caption)
{
    beam_->setText(caption);
    frame_->adjustSize();
}

void FormSTAGEMAP::disableBeam() { beam_->setEnabled(false); }

// The button follows MoveGetEnables; disableBeam turns it off whatever that says.
void FormSTAGEMAP::applyEnables() { beam_->setEnabled(MoveGetEnables(c_).stageMapBeam); }

void FormSTAGEMAP::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The background is filled first, so with no picture the window still clears between marker
    // positions.
    p.fillRect(rect(), palette().window());
    if (svg_) svg_->render(&p, QRectF(rect()));
    else if (!picture_.image.isNull()) p.drawImage(QRectF(rect()), picture_.image);
    const StageMapState& m = c_.positions.stageMap;
    // The marker is drawn only when haveMarker is set, with markerRadius used on both axes, so it
    // is a circle.
    if (m.haveMarker) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::red, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(m.markerX, m.markerY), m.markerRadius, m.markerRadius);
    }
}

void FormSTAGEMAP::mouseMoveEvent(QMouseEvent* e)
{
    double x = e->position().x(), y = e->position().y(), X = 0.0, Y = 0.0;
    // Pixel x and y go in and stage X and Y come out. Because mouse tracking is on, the read-outs
    // follow the pointer even with no button pressed.
    MoveStageMapConvert(c_, 1, width(), height(), x, y, X, Y);
    x_->setText(MiscStr(float(X)).trimmed());
    y_->setText(MiscStr(float(Y)).trimmed());
}

void FormSTAGEMAP::mousePressEvent(QMouseEvent* e)
{
    // Only a left click moves the stage, and clicks are dropped while MoveStageMapBusy reports
    // busy.
    if (e->button() != Qt::LeftButton || MoveStageMapBusy(c_)) return;
    double x = e->position().x(), y = e->position().y(), X = 0.0, Y = 0.0;
    MoveStageMapConvert(c_, 1, width(), height(), x, y, X, Y);
    MoveStageMapMove(c_, float(X), float(Y));
}

bool FormSTAGEMAP::event(QEvent* e)
{
    // The base class handles the event first. On activation the marker is refreshed at once rather
    // than up to a second later.
    const bool r = QWidget::event(e);
    if (e->type() == QEvent::WindowActivate) {
        MoveStageMapActivate(c_);
        tick();
    }
    return r;
}

bool FormSTAGEMAP::eventFilter(QObject* o, QEvent* e)
{
    // The frame follows the pointer while it is dragged.
    if (o == frame_) {
        if (e->type() == QEvent::MouseButtonPress) {
            auto* m = static_cast<QMouseEvent*>(e);
            if (m->button() == Qt::LeftButton) {
                dragging_ = true;
                // dragOffset_ is the press point inside the frame, so that point stays under the
                // pointer during the drag.
                dragOffset_ = m->position().toPoint();
                return true;
            }
        } else if (e->type() == QEvent::MouseMove && dragging_) {
            auto* m = static_cast<QMouseEvent*>(e);
            // For example, frame at (8,8) with offset (10,5): the pointer at frame point (30,25)
            // maps to parent (38,33), and the frame moves to (28,28).
            QPoint to = frame_->mapToParent(m->position().toPoint()) - dragOffset_;
            // The frame is kept inside the window. When the window is narrower or shorter than the
            // frame, qMax(0, …) pins that coordinate at 0 rather than giving qBound a maximum
            // below its minimum.
            to.setX(qBound(0, to.x(), qMax(0, width() - frame_->width())));
            to.setY(qBound(0, to.y(), qMax(0, height() - frame_->height())));
            frame_->move(to);
            return true;
        } else if (e->type() == QEvent::MouseButtonRelease) {
            // Release ends the drag and still passes on to the base class.
            dragging_ = false;
        }
    }
    return QWidget::eventFilter(o, e);
}

void FormSTAGEMAP::closeEvent(QCloseEvent* e)
{
    // The timer stops before the window closes and is deleted, so no tick runs on a closing
    // window.
    timer_->stop();
    QWidget::closeEvent(e);
}

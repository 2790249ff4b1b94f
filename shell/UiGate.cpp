#include "shell/UiGate.h"

#include "realtime/CodeREALTIME.h"
#include "shell/Context.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QPointer>
#include <QToolTip>
#include <QWidget>

namespace {

const char* const kStopProperty = "telvoranGateStop";
const char* const kShownInWait = "telvoranGateShownInWait";

bool isOperatorInput(QEvent::Type t)
{
    switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::Drop:
    case QEvent::InputMethod:
    case QEvent::Close: return true;
    default: return false;
    }
}

}  // namespace

UiGateFilter::UiGateFilter(Context& c, QObject* parent) : QObject(parent), c_(c) {}

bool UiGateFilter::allowed(QWidget* w) const
{
    QWidget* top = w->window();
    if (top->objectName() == QLatin1String("FormSTATUS")) return true;
    if (top->property(kShownInWait).toLongLong() == c_.gate.waitGeneration) return true;
    for (QWidget* p = w; p; p = p->parentWidget()) {
        if (p->property(kStopProperty).toBool()) return true;
        if (p == top) break;
    }
    return false;
}

bool UiGateFilter::eventFilter(QObject* o, QEvent* e)
{
    const QEvent::Type t = e->type();
    if (t == QEvent::Show) {
        // A window shown inside a wait was opened by the work that waits (the
        // operator can open nothing then): it takes input during that wait.
        if (auto* w = qobject_cast<QWidget*>(o); w && w->isWindow())
            w->setProperty(kShownInWait, GateInWait(c_) ? qlonglong(c_.gate.waitGeneration) : qlonglong(-1));
        return false;
    }
    if (!GateInWait(c_) || !isOperatorInput(t)) return false;
    auto* w = qobject_cast<QWidget*>(o);
    if (!w) return false;  // the window system's object: the widget gets the event next
    if (t == QEvent::Close) {
        // Programmatic closes (a dialog the running work ends, a termination
        // signal) and the main window's own close (held by its handler) go on.
        if (!e->spontaneous() || w->objectName() == QLatin1String("FormMAIN")) return false;
    }
    if (allowed(w)) return false;
    ++refused_;
    if (t == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
        RealTimeStatusEscape(c_);
        return true;
    }
    if (t == QEvent::MouseButtonRelease) {
        // A press that came before the wait must not leave a button held down.
        if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setDown(false);
    }
    if (t == QEvent::MouseButtonPress || t == QEvent::KeyPress || t == QEvent::Close) {
        QString why = GateRefusalText(c_);
        if (why.isEmpty()) why = QStringLiteral("Please wait: the instrument is busy.");
        QToolTip::showText(QCursor::pos(), why, w);
    }
    return true;
}

UiGateFilter* UiInstallGate(Context& c)
{
    // One filter per context, owned by the context (it lives as long as the run).
    if (auto* f = c.findChild<UiGateFilter*>(QString(), Qt::FindDirectChildrenOnly)) return f;
    auto* f = new UiGateFilter(c, &c);
    qApp->installEventFilter(f);
    return f;
}

void UiGateMarkStop(QWidget* w)
{
    if (w) w->setProperty(kStopProperty, true);
}

#include "shell/UiPlacement.h"

#include "shell/CodeIO.h"
#include "shell/Context.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QWidget>
#include <QWindow>
#include <algorithm>

void UiHelpKey(Context& c, QWidget* window, const QString& formName)
{
    window->setProperty("HelpContextID", IOGetHelpContextID(c, formName));
    auto* f1 = new QShortcut(QKeySequence::HelpContents, window);
    f1->setObjectName(QStringLiteral("KeyHelp"));
    Context* ctx = &c;
    QObject::connect(f1, &QShortcut::activated, window,
                     [ctx, window] { IOShowHelp(*ctx, window->property("HelpContextID").toInt()); });
}

void UiButtonKey(QPushButton* button, const QKeySequence& key)
{
    auto* k = new QShortcut(key, button->window());
    k->setObjectName(QStringLiteral("Key") + button->objectName());
    QObject::connect(k, &QShortcut::activated, button, [button] {
        if (button->isEnabled() && button->isVisible()) button->click();
    });
    const QString name = key.toString(QKeySequence::NativeText);
    button->setToolTip(button->toolTip().isEmpty() ? name : button->toolTip() + QStringLiteral(" (") + name + ')');
}

QWidget* UiVisibleWindow(const QString& objectName)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == objectName && w->isVisible()) return w;
    return nullptr;
}

QWidget* UiMainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("FormMAIN")) return w;
    return nullptr;
}

void UiKeepInFront(QWidget* window, QWidget* owner)
{
    if (!window || !owner || window == owner) return;
    window->winId();
    owner->winId();
    if (QWindow* h = window->windowHandle()) h->setTransientParent(owner->windowHandle());
}

namespace {

int clampTo(int v, int lo, int hi) { return hi < lo ? lo : std::clamp(v, lo, hi); }

// The part of a rectangle's area covered by another.
long long overlap(const QRect& a, const QRect& b)
{
    const QRect i = a.intersected(b);
    return i.isEmpty() ? 0 : (long long)i.width() * i.height();
}

QScreen* screenOf(const QWidget* w)
{
    if (w && w->screen()) return w->screen();
    return QApplication::primaryScreen();
}

// The frame a window will have: its own when it is decorated, else the
// decoration another shown window has (a window that was never shown has none yet).
QMargins frameOf(const QWidget* window, const QWidget* other)
{
    auto margins = [](const QWidget* w) {
        const QRect f = w->frameGeometry(), g = w->geometry();
        return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
    };
    const QMargins own = margins(window);
    if (!own.isNull() || !other || !other->isVisible()) return own;
    return margins(other);
}

}  // namespace

QRect UiBesideRect(const QRect& anchor, const QSize& size, const QRect& area)
{
    const int w = std::min(size.width(), area.width());
    const int h = std::min(size.height(), area.height());
    const int gap = 4;
    const int xAlong = clampTo(anchor.left(), area.left(), area.right() + 1 - w);
    const int yAlong = clampTo(anchor.top(), area.top(), area.bottom() + 1 - h);
    const QRect candidates[] = {
        QRect(xAlong, anchor.bottom() + 1 + gap, w, h),  // below
        QRect(xAlong, anchor.top() - gap - h, w, h),     // above
        QRect(anchor.right() + 1 + gap, yAlong, w, h),   // right
        QRect(anchor.left() - gap - w, yAlong, w, h),    // left
    };
    for (const QRect& r : candidates)
        if (area.contains(r)) return r;
    // No side has room: pushed onto the screen, the one covering least of the anchor.
    QRect best;
    long long least = -1;
    for (QRect r : candidates) {
        r.moveLeft(clampTo(r.left(), area.left(), area.right() + 1 - w));
        r.moveTop(clampTo(r.top(), area.top(), area.bottom() + 1 - h));
        const long long covered = overlap(r, anchor);
        if (least < 0 || covered < least) {
            least = covered;
            best = r;
        }
    }
    return best;
}

void UiFitOnScreen(QWidget* window)
{
    QScreen* s = screenOf(window);
    if (!s) return;
    const QRect area = s->availableGeometry();
    const QMargins m = frameOf(window, UiMainWindow());
    const QSize most(area.width() - m.left() - m.right(), area.height() - m.top() - m.bottom());
    if (window->width() > most.width() || window->height() > most.height())
        window->resize(std::min(window->width(), most.width()), std::min(window->height(), most.height()));
    const QRect frame = window->geometry().marginsAdded(m);
    const int x = clampTo(frame.left(), area.left(), area.right() + 1 - frame.width());
    const int y = clampTo(frame.top(), area.top(), area.bottom() + 1 - frame.height());
    window->move(x, y);  // a window's position is that of its frame
}

void UiPlaceBeside(QWidget* window, const QWidget* anchor)
{
    UiFitOnScreen(window);
    if (!anchor || !anchor->isVisible()) return;
    QScreen* s = screenOf(anchor);
    if (!s) return;
    const QMargins m = frameOf(window, anchor);
    const QRect frame = window->geometry().marginsAdded(m);
    const QRect r = UiBesideRect(anchor->frameGeometry(), frame.size(), s->availableGeometry());
    if (r.size() != frame.size()) window->resize(r.width() - m.left() - m.right(), r.height() - m.top() - m.bottom());
    window->move(r.topLeft());
}

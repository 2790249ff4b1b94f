/*
 * Window placement helpers: F1 help and button shortcuts, finding top-level windows by object
 * name, keeping a window in front of its owner, and placing a window on screen. UiPlaceBeside
 * first fits the window on its screen with UiFitOnScreen. It then asks UiBesideRect for a spot
 * beside the anchor that avoids the frames of the visible report windows, shrinking the window
 * toward its smallest size when no full-size spot is clear. All rectangles are frame rectangles;
 * frameOf supplies the margins, because a window that was never shown has no frame yet.
 */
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
#include <array>
#include <QLayout>

void UiHelpKey(Context& c, QWidget* window, const QString& formName)
{
    window->setProperty("HelpContextID", IOGetHelpContextID(c, formName));
    auto* f1 = new QShortcut(QKeySequence::HelpContents, window);
    f1->setObjectName(QStringLiteral("KeyHelp"));
    Context* ctx = &c;
    // The help ID is read when F1 is pressed, so a later change of the property takes effect.
    // Using the window as context ends the connection when the window is destroyed.
    QObject::connect(f1, &QShortcut::activated, window,
                     [ctx, window] { IOShowHelp(*ctx, window->property("HelpContextID").toInt()); });
}

void UiButtonKey(QPushButton* button, const QKeySequence& key)
{
    auto* k = new QShortcut(key, button->window());
    k->setObjectName(QStringLiteral("Key") + button->objectName());
    QObject::connect(k, &QShortcut::activated, button, [button] {
        // A disabled or hidden button ignores its key.
        if (button->isEnabled() && button->isVisible()) button->click();
    });
    const QString name = key.toString(QKeySequence::NativeText);
    // The key's name is added to the tooltip, in parentheses after any existing text.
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
    // winId creates the native windows, so windowHandle is not null below.
    window->winId();
    owner->winId();
    if (QWindow* h = window->windowHandle()) h->setTransientParent(owner->windowHandle());
}

namespace {

// When the range is empty (the window is larger than the area), the lower bound wins and the
// top-left stays on screen. std::clamp itself requires lo <= hi.
int clampTo(int v, int lo, int hi) { return hi < lo ? lo : std::clamp(v, lo, hi); }

// The part of a rectangle's area covered by another.
long long overlap(const QRect& a, const QRect& b)
{
    const QRect i = a.intersected(b);
    // Computed as long long so the product cannot overflow int.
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
    // The window's own margins are used when it has any; otherwise another window's, but only if
    // that window is shown.
    if (!own.isNull() || !other || !other->isVisible()) return own;
    return margins(other);
}

}  // namespace

QRect UiBesideRect(const QRect& anchor, const QSize& size, const QRect& area, const QVector<QRect>& keepClear,
                   const QSize& minimum)
{
    const int w = std::min(size.width(), area.width());
    const int h = std::min(size.height(), area.height());
    const int gap = 4;
    // The places beside a rectangle: below it, above it, right and left of it.
    auto beside = [&](const QRect& r) {
        const int xAlong = clampTo(r.left(), area.left(), area.right() + 1 - w);
        const int yAlong = clampTo(r.top(), area.top(), area.bottom() + 1 - h);
        // The order is below, above, right, left. For example, anchor (100,100,200×50) and size
        // 300×200 in a 1920-wide area give below = (100,154,300,200), with x clamped into 0..1620.
        return std::array<QRect, 4>{QRect(xAlong, r.bottom() + 1 + gap, w, h), QRect(xAlong, r.top() - gap - h, w, h),
                                    QRect(r.right() + 1 + gap, yAlong, w, h), QRect(r.left() - gap - w, yAlong, w, h)};
    };
    // Beside the anchor first, then beside each window kept clear, then the
    // corners of the screen.
    QVector<QRect> candidates;
    for (const QRect& r : beside(anchor)) candidates << r;
    for (const QRect& k : keepClear)
        for (const QRect& r : beside(k)) candidates << r;
    candidates << QRect(area.left(), area.bottom() + 1 - h, w, h) << QRect(area.right() + 1 - w, area.bottom() + 1 - h, w, h)
               << QRect(area.right() + 1 - w, area.top(), w, h) << QRect(area.left(), area.top(), w, h);
    // What a place covers: of the anchor above all, then of the windows kept clear.
    auto covered = [&](const QRect& r) {
        // Covering the anchor weighs four times the same area of another window.
        long long sum = overlap(r, anchor) * 4;
        for (const QRect& k : keepClear) sum += overlap(r, k);
        return sum;
    };
    // The first clear place wholly on screen wins, so the candidate order sets the preference.
    for (const QRect& r : candidates)
        if (area.contains(r) && covered(r) == 0) return r;
    // No place is clear at the full size: the largest clear place, cut to the
    // screen, that still gives the window its smallest size.
    QRect largest;
    for (const QRect& full : candidates) {
        const QRect r = full.intersected(area);
        if (r.width() < minimum.width() || r.height() < minimum.height() || r.isEmpty() || covered(r) != 0) continue;
        if ((long long)r.width() * r.height() > (long long)largest.width() * largest.height()) largest = r;
    }
    // An invalid minimum (the default −1×−1) skips shrinking altogether.
    if (minimum.isValid() && !largest.isEmpty()) return largest;
    // No place is clear: pushed onto the screen, the one covering least.
    QRect best;
    long long least = -1;
    for (QRect r : candidates) {
        r.moveLeft(clampTo(r.left(), area.left(), area.right() + 1 - w));
        r.moveTop(clampTo(r.top(), area.top(), area.bottom() + 1 - h));
        const long long c = covered(r);
        // Strict less-than: on a tie, the earlier candidate is kept.
        if (least < 0 || c < least) {
            least = c;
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
    // The size the window will have when shown: its layout may not have run yet.
    if (window->layout()) window->layout()->activate();
    QSize size = window->size().expandedTo(window->minimumSizeHint()).expandedTo(window->minimumSize());
    // The largest client size whose frame still fits in the available area.
    const QSize most(area.width() - m.left() - m.right(), area.height() - m.top() - m.bottom());
    size = size.boundedTo(most);
    if (size != window->size()) window->resize(size);
    const QRect frame = window->geometry().marginsAdded(m);
    const int x = clampTo(frame.left(), area.left(), area.right() + 1 - frame.width());
    const int y = clampTo(frame.top(), area.top(), area.bottom() + 1 - frame.height());
    window->move(x, y);  // a window's position is that of its frame
}

QVector<QRect> UiFramesOf(const QStringList& objectNames, const QWidget* except)
{
    QVector<QRect> frames;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != except && w->isVisible() && objectNames.contains(w->objectName())) frames << w->frameGeometry();
    return frames;
}

const QStringList& UiReportWindowNames()
{
    static const QStringList names{QStringLiteral("FormCOUNT"),    QStringLiteral("FormMOVE"),
                                   QStringLiteral("FormWAVESCAN"), QStringLiteral("FormRATE"),
                                   QStringLiteral("FormSTAGEMAP"), QStringLiteral("FormPEAKPLOT"),
                                   QStringLiteral("FormALIGNPLOT"), QStringLiteral("FormCALPLOT"),
                                   QStringLiteral("FormDISPLAY"),  QStringLiteral("FormPHA"),
                                   QStringLiteral("FormSTATUS")};
    return names;
}

void UiPlaceBeside(QWidget* window, const QWidget* anchor, const QVector<QRect>& keepClear)
{
    UiFitOnScreen(window);
    const bool anchored = anchor && anchor->isVisible();
    QScreen* s = screenOf(anchored ? anchor : window);
    if (!s) return;
    const QMargins m = frameOf(window, anchored ? anchor : UiMainWindow());
    const QRect frame = window->geometry().marginsAdded(m);
    const QRect a = anchored ? anchor->frameGeometry() : QRect();
    QVector<QRect> keep;
    for (const QRect& k : keepClear)
        if (k != a) keep << k;
    // With no anchor and nothing to avoid, the window stays where UiFitOnScreen put it.
    if (!anchored && keep.isEmpty()) return;
    // Grown by the frame margins, because UiBesideRect compares frame rectangles.
    const QSize smallest = window->minimumSizeHint().expandedTo(window->minimumSize()).grownBy(m);
    // Without a visible anchor, the first frame kept clear serves as the anchor.
    const QRect r = UiBesideRect(anchored ? a : keep.first(), frame.size(), s->availableGeometry(), keep, smallest);
    // The chosen frame size is turned back into a client size.
    if (r.size() != frame.size()) window->resize(r.width() - m.left() - m.right(), r.height() - m.top() - m.bottom());
    window->move(r.topLeft());
}

void UiPlaceClear(QWidget* window, const QWidget* anchor)
{
    // Keeps clear of every visible report window except the one being placed.
    UiPlaceBeside(window, anchor, UiFramesOf(UiReportWindowNames(), window));
}

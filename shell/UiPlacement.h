#pragma once
// What every window does on load besides its own controls: its help key, the
// keys of its commands, and a place on the screen where it is seen whole and
// does not cover the window it reports on.
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

class Context;
class QKeySequence;
class QPushButton;
class QWidget;

// The window's help context from MIRANHLP.INI (its form name as the key) and
// F1 opening the help at that context.
void UiHelpKey(Context& c, QWidget* window, const QString& formName);
// A key that presses a button (nothing while the button is disabled); the key
// is named in the button's tool tip.
void UiButtonKey(QPushButton* button, const QKeySequence& key);

// The main window (FormMAIN), when there is one.
QWidget* UiMainWindow();
// The visible top-level window of that object name, or null.
QWidget* UiVisibleWindow(const QString& objectName);
// The window manager keeps window in front of owner (and on top of it when
// owner is used).
void UiKeepInFront(QWidget* window, QWidget* owner);

// Where a window of the given frame size goes beside anchor inside the screen
// area: below it, above it, right or left of it, the first side where it fits
// whole and covers none of the rectangles kept clear; else beside one of
// those, else in a corner of the screen; when no place is clear at that size,
// the largest clear place cut to the screen that still holds minimum (when
// given); else the one that covers least (of the anchor above all). The result
// always lies inside area (a window larger than area is cut to it).
QRect UiBesideRect(const QRect& anchor, const QSize& size, const QRect& area, const QVector<QRect>& keepClear = {},
                   const QSize& minimum = QSize());
// Moves (and when it is larger than the screen, shrinks) window so that it is
// seen whole on its screen, at the size its layout gives it when shown.
void UiFitOnScreen(QWidget* window);
// Places window beside anchor (UiBesideRect), clear of the frames given;
// without an anchor it is only kept on screen (and clear of those frames).
void UiPlaceBeside(QWidget* window, const QWidget* anchor, const QVector<QRect>& keepClear = {});
// The frames of the visible top-level windows of those object names (but except).
QVector<QRect> UiFramesOf(const QStringList& objectNames, const QWidget* except = nullptr);
// The windows that show what runs (count, move, wavescan, ratemeter, stage
// map, plots, PHA, status): a window opened later keeps clear of them.
const QStringList& UiReportWindowNames();
// Beside anchor, clear of every report window that is open.
void UiPlaceClear(QWidget* window, const QWidget* anchor);

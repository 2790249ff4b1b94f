#pragma once
// Pieces shared by the move and confirm windows: a column of a motor's label
// over its position box, and position boxes that select their whole text
// when they get the focus (also by mouse).
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QTimer>

class SelectAllOnFocus : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::FocusIn)
            if (auto* edit = qobject_cast<QLineEdit*>(o)) QTimer::singleShot(0, edit, &QLineEdit::selectAll);
        return false;
    }
};

// A motor label named "Label<kind><i>", centred.
inline QLabel* UiMoveColumnLabel(QWidget* parent, const char* kind, int i)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QStringLiteral("Label%1%2").arg(QLatin1String(kind)).arg(i));
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// A position box named "Text<kind><i>", right-aligned, selecting all on focus.
inline QLineEdit* UiMovePositionBox(QWidget* parent, const char* kind, int i, QObject* selectAll)
{
    auto* t = new QLineEdit(parent);
    t->setObjectName(QStringLiteral("Text%1%2").arg(QLatin1String(kind)).arg(i));
    t->setAlignment(Qt::AlignRight);
    t->setMinimumWidth(90);
    t->installEventFilter(selectAll);
    return t;
}

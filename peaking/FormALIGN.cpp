/*
 * Builds the alignment parameter dialog: right-aligned edits for Z start, Z stop and the number of
 * Z positions, "Update" buttons that copy the Z motor's present position into start or stop, and
 * OK and Cancel. load runs WaveAlignLoad and copies the strings it leaves in c.peak.alignView into
 * the edits; save gathers the edit texts into an AlignView for WaveAlignSave. The dialog's event
 * filter selects an edit's whole text when it gains focus.
 */
#include "peaking/FormALIGN.h"

#include "peaking/CodeALIGN.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/UiWidgets.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

FormALIGN::FormALIGN(Context& c, QWidget* parent) : QDialog(parent), c_(c)
{
    setObjectName(QStringLiteral("FormALIGN"));
    setWindowTitle(QStringLiteral("Alignment Peak Center Parameters"));
    // Closing this dialog does not quit the application, even when it is the last window open.
    setAttribute(Qt::WA_QuitOnClose, false);
    auto edit = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setAlignment(Qt::AlignRight);
        e->setFixedWidth(100);
        e->installEventFilter(this);
        return e;
    };
    zStart = edit("TextZStart");
    zStop = edit("TextZStop");
    intervals = edit("TextZIntervals");
    updateStart = new QPushButton(QStringLiteral("Update"), this);
    updateStart->setObjectName(QStringLiteral("CommandUpdateStart"));
    updateStop = new QPushButton(QStringLiteral("Update"), this);
    updateStop->setObjectName(QStringLiteral("CommandUpdateStop"));
    // Only OK is the default button, so Enter in an edit triggers OK rather than an "Update"
    // button.
    for (QPushButton* b : {updateStart, updateStop}) b->setAutoDefault(false);
    ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("CommandOK"));
    ok->setDefault(true);
    cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("CommandCancel"));
    cancel->setAutoDefault(false);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Z Start (stage units)"), this), 0, 0);
    grid->addWidget(zStart, 0, 1);
    grid->addWidget(updateStart, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Z Stop (stage units)"), this), 1, 0);
    grid->addWidget(zStop, 1, 1);
    grid->addWidget(updateStop, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Z Intervals (positions, 2 to 50)"), this), 2, 0);
    grid->addWidget(intervals, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    connect(updateStart, &QPushButton::clicked, this, [this] {
        const QString z = WaveAlignReadZ(c_);
        // When reading Z fails, the field keeps its previous text.
        if (!c_.ierror) zStart->setText(z);
    });
    connect(updateStop, &QPushButton::clicked, this, [this] {
        const QString z = WaveAlignReadZ(c_);
        if (!c_.ierror) zStop->setText(z);
    });
    connect(ok, &QPushButton::clicked, this, &FormALIGN::save);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    setProperty("HelpContextID", IOGetHelpContextID(c_, QStringLiteral("FormALIGN")));
    adjustSize();
    MiscCenterForm(this);
}

void FormALIGN::load()
{
    WaveAlignLoad(c_);
    zStart->setText(c_.peak.alignView.zStart);
    zStop->setText(c_.peak.alignView.zStop);
    intervals->setText(c_.peak.alignView.intervals);
}

bool FormALIGN::eventFilter(QObject* watched, QEvent* event)
{
    // Focusing a text selects its contents.
    if (event->type() == QEvent::FocusIn)
        if (auto* e = qobject_cast<QLineEdit*>(watched)) QTimer::singleShot(0, e, &QLineEdit::selectAll);
    return QDialog::eventFilter(watched, event);
}

void FormALIGN::save()
{
    AlignView v;
    v.zStart = zStart->text();
    v.zStop = zStop->text();
    v.intervals = intervals->text();
    WaveAlignSave(c_, v);
    // On an error the dialog stays open with the entered values so they can be corrected.
    if (c_.ierror) return;
    accept();
}

/*
 * Builds and runs the analytical conditions dialog: condition boxes, two method buttons, the
 * column condition string and the SX50 acquire strings. load() fills every control from the
 * CondView that CondLoad produces and keeps that view in loaded_. view() starts from loaded_ and
 * overwrites only the fields the controls edit, and save() hands the result to CondSave. Typing a
 * column string calls CondLoadColumn, which may overwrite the four condition boxes. A table
 * failure is remembered in tableFailed_ until the next load().
 */
#include "motion/FormCOND.h"

#include "motion/UiMoveColumns.h"
#include "shell/UiPlacement.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/UiWidgets.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

FormCOND::FormCOND(Context& c, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint),
      c_(c)
{
    setObjectName(QStringLiteral("FormCOND"));
    setWindowTitle(QStringLiteral("Analytical Conditions"));
    setAttribute(Qt::WA_QuitOnClose, false);
    // One SelectAllOnFocus filter, owned by the dialog, is installed on every line edit the lambda
    // makes, so each box selects its text when it gets focus.
    auto* selectAll = new SelectAllOnFocus(this);
    auto edit = [&](QWidget* parent, const char* name) {
        auto* e = new QLineEdit(parent);
        e->setObjectName(QString::fromLatin1(name));
        e->installEventFilter(selectAll);
        return e;
    };

    auto* values = new QGroupBox(QStringLiteral("Enter Default Analytical Conditions"), this);
    values->setObjectName(QStringLiteral("FrameConditions"));
    takeoff = edit(values, "TextTakeOff");
    kilovolts = edit(values, "TextKilovolts");
    beamCurrent = edit(values, "TextBeamCurrent");
    beamSize = edit(values, "TextBeamSize");
    forceSize = new QCheckBox(QStringLiteral("Force Size"), values);
    forceSize->setObjectName(QStringLiteral("CheckForceSize"));
    auto* vg = new QGridLayout(values);
    // Labels and boxes are paired by index in rows 0 to 3. Force Size sits in column 2 of row 3
    // beside Beam Size, and load() enables it with the same flag as Beam Size.
    const char* labels[] = {"Take Off", "Kilovolts", "Beam Current (nA)", "Beam Size (u)"};
    QLineEdit* boxes[] = {takeoff, kilovolts, beamCurrent, beamSize};
    for (int i = 0; i < 4; ++i) {
        vg->addWidget(new QLabel(QString::fromLatin1(labels[i]), values), i, 0);
        boxes[i]->setAlignment(Qt::AlignRight);
        boxes[i]->setMaximumWidth(110);
        vg->addWidget(boxes[i], i, 1);
    }
    vg->addWidget(forceSize, 3, 2);

    // Both radio buttons have this dialog as parent and no button group, so Qt's auto-exclusivity
    // makes checking one uncheck the other. view() takes method 0 from useConditions and 1
    // otherwise.
    useConditions = new QRadioButton(QStringLiteral("Use Analytical Conditions (TKCS)"), this);
    useConditions->setObjectName(QStringLiteral("OptionMethod0"));
    useString = new QRadioButton(QStringLiteral("Use Column Condition String"), this);
    useString->setObjectName(QStringLiteral("OptionMethod1"));

    columnFrame = new QGroupBox(QStringLiteral("Enter Default Column Condition"), this);
    columnFrame->setObjectName(QStringLiteral("FrameColumnCondition"));
    columnLabel = new QLabel(QStringLiteral("Column Condition String"), columnFrame);
    columnString = edit(columnFrame, "TextColumnConditionString");
    auto* cg = new QHBoxLayout(columnFrame);
    cg->addWidget(columnLabel);
    cg->addWidget(columnString);

    auto* note = new QLabel(QStringLiteral("Note: When using a column condition string for the analytical setup, be "
                                           "sure that the analytical conditions (Kilovolts, Beam Current and Beam "
                                           "Size) are specified correctly."),
                            this);
    note->setObjectName(QStringLiteral("LabelNote"));
    note->setWordWrap(true);

    preLabel = new QLabel(QStringLiteral("SX50 Pre Acquire String (e.g., MODE FIX)"), this);
    preAcquire = edit(this, "TextPreAcquireString");
    postLabel = new QLabel(QStringLiteral("SX50/51 Post Acquire String (e.g., MODE TV)"), this);
    postAcquire = edit(this, "TextPostAcquireString");
    auto* ag = new QGridLayout;
    ag->addWidget(preLabel, 0, 0);
    ag->addWidget(preAcquire, 0, 1);
    ag->addWidget(postLabel, 1, 0);
    ag->addWidget(postAcquire, 1, 1);

    ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("CommandOK"));
    ok->setDefault(true);
    cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("CommandCancel"));
    cancel->setAutoDefault(false);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addStretch();

    auto* top = new QHBoxLayout;
    top->addWidget(values, 1);
    top->addLayout(buttons);
    auto* methods = new QHBoxLayout;
    methods->addWidget(useConditions);
    methods->addWidget(useString);
    methods->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(methods);
    layout->addWidget(columnFrame);
    layout->addWidget(note);
    layout->addLayout(ag);
    // A fixed-size constraint keeps the window at its layout's size hint, so it shrinks when
    // load() hides the method buttons.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(ok, &QPushButton::clicked, this, &FormCOND::save);
    connect(cancel, &QPushButton::clicked, this, &FormCOND::reject);
    // textChanged also fires on setText, which is why load() blocks this signal while it fills the
    // box.
    connect(columnString, &QLineEdit::textChanged, this, &FormCOND::columnChanged);
    UiHelpKey(c_, this, QStringLiteral("FormCOND"));
}

bool FormCOND::load()
{
    // tableFailed_ is reset here and then taken from v.tableDamaged, so each opening starts from
    // what CondLoad found.
    c_.flags.windowCancelled = false;
    tableFailed_ = false;
    CondView v;
    CondLoad(c_, v);
    // On a CondLoad error the controls are left as they were and the caller gets false.
    if (c_.ierror) return false;
    tableFailed_ = v.tableDamaged;
    // The whole view is kept so that any fields the controls do not edit pass through view() to
    // CondSave unchanged.
    loaded_ = v;
    (v.method == 0 ? useConditions : useString)->setChecked(true);
    kilovolts->setText(v.kilovolts);
    takeoff->setText(v.takeoff);
    beamCurrent->setText(v.beamCurrent);
    beamSize->setText(v.beamSize);
    forceSize->setChecked(v.forceSize);
    {
        // CondLoad has looked the string up already.
        const QSignalBlocker block(columnString);
        columnString->setText(v.columnString);
    }
    takeoff->setEnabled(v.takeoffEnabled);
    kilovolts->setEnabled(v.kilovoltsEnabled);
    beamCurrent->setEnabled(v.beamCurrentEnabled);
    beamSize->setEnabled(v.beamSizeEnabled);
    forceSize->setEnabled(v.beamSizeEnabled);
    columnFrame->setEnabled(v.columnEnabled);
    columnLabel->setEnabled(v.columnEnabled);
    columnString->setEnabled(v.columnEnabled);
    useString->setEnabled(v.columnEnabled);
    useConditions->setVisible(v.methodsVisible);
    useString->setVisible(v.methodsVisible);
    preAcquire->setText(v.preAcquire);
    postAcquire->setText(v.postAcquire);
    // The two SX50 labels and boxes are enabled or disabled together by one flag.
    for (QWidget* w : {static_cast<QWidget*>(preLabel), static_cast<QWidget*>(preAcquire),
                       static_cast<QWidget*>(postLabel), static_cast<QWidget*>(postAcquire)})
        w->setEnabled(v.acquireEnabled);
    MiscCenterForm(this);
    return true;
}

CondView FormCOND::view() const
{
    CondView v = loaded_;
    v.takeoff = takeoff->text();
    v.kilovolts = kilovolts->text();
    v.beamCurrent = beamCurrent->text();
    v.beamSize = beamSize->text();
    v.forceSize = forceSize->isChecked();
    v.method = useConditions->isChecked() ? 0 : 1;
    v.columnString = columnString->text();
    v.preAcquire = preAcquire->text();
    v.postAcquire = postAcquire->text();
    return v;
}

void FormCOND::columnChanged(const QString& text)
{
    if (tableFailed_) return;
    // CondLoadColumn gets the whole current view. Only the four condition boxes are copied back,
    // and only when it returns true, so an unknown string leaves them as typed.
    CondView v = view();
    if (CondLoadColumn(c_, text, v)) {
        kilovolts->setText(v.kilovolts);
        takeoff->setText(v.takeoff);
        beamCurrent->setText(v.beamCurrent);
        beamSize->setText(v.beamSize);
    }
    // An error here turns lookups off for the rest of this opening, so the failure is not reported
    // again at every keystroke.
    tableFailed_ = c_.ierror;
}

void FormCOND::save()
{
    // After a CondSave error the dialog stays open with the entered values; otherwise accept()
    // closes it.
    CondSave(c_, view());
    if (c_.ierror) return;
    accept();
}

void FormCOND::reject()
{
    // Set before closing, so the opener can tell Cancel or Escape from OK.
    c_.flags.windowCancelled = true;
    QDialog::reject();
}

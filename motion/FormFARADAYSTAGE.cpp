/*
 * Runs the Faraday cup stage dialog: six axis position boxes, Update and Measure, and OK and
 * Cancel. display() reuses the dialog under the parent or creates one, fills it through load()
 * from FaradayStageLoad, and shows it application-modal without blocking. Data moves as a
 * FaradayStageView: view() reads each box's text and enabled state, and fill() writes both back.
 * Measure and OK first pass GateAllow and save the view. The three acting buttons are disabled
 * while GateBusy reports a running activity.
 */
#include "motion/FormFARADAYSTAGE.h"

#include "motion/UiMoveColumns.h"
#include "shell/UiPlacement.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/UiWidgets.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

FormFARADAYSTAGE::FormFARADAYSTAGE(Context& c, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint),
      c_(c)
{
    setObjectName(QStringLiteral("FormFARADAYSTAGE"));
    setWindowTitle(QStringLiteral("Faraday Cup Stage"));
    setAttribute(Qt::WA_QuitOnClose, false);
    auto* selectAll = new SelectAllOnFocus(this);

    auto* frame = new QGroupBox(QStringLiteral("Position"), this);
    frame->setObjectName(QStringLiteral("FramePosition"));
    auto* grid = new QGridLayout(frame);
    const char* labels[] = {"X Axis", "Y Axis", "Z Axis", "W Axis", "T Axis", "R Axis"};
    // Axis i goes to row i/2, with its label in column (i%2)*2 and its box just after. T Axis
    // (i=4), for example, lands in row 2, columns 0 and 1.
    for (int i = 0; i < 6; ++i) {
        auto* label = new QLabel(QString::fromLatin1(labels[i]), frame);
        boxes_[size_t(i)] = UiMovePositionBox(frame, "Position", i, selectAll);
        grid->addWidget(label, i / 2, (i % 2) * 2);
        grid->addWidget(boxes_[size_t(i)], i / 2, (i % 2) * 2 + 1);
    }
    update = new QPushButton(QStringLiteral("Update"), frame);
    update->setObjectName(QStringLiteral("CommandUpdate"));
    update->setAutoDefault(false);
    measure = new QPushButton(QStringLiteral("Measure"), frame);
    measure->setObjectName(QStringLiteral("CommandMeasure"));
    measure->setAutoDefault(false);
    auto* frameButtons = new QHBoxLayout;
    frameButtons->addStretch();
    frameButtons->addWidget(update);
    frameButtons->addWidget(measure);
    // Row 3, spanning all four columns, lies below the three axis rows.
    grid->addLayout(frameButtons, 3, 0, 1, 4);

    ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("CommandOK"));
    ok->setDefault(true);
    cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("CommandCancel"));
    cancel->setAutoDefault(false);
    auto* side = new QVBoxLayout;
    side->addWidget(ok);
    side->addWidget(cancel);
    side->addStretch();

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(frame);
    layout->addLayout(side);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(update, &QPushButton::clicked, this, &FormFARADAYSTAGE::onUpdate);
    connect(measure, &QPushButton::clicked, this, &FormFARADAYSTAGE::onMeasure);
    connect(ok, &QPushButton::clicked, this, &FormFARADAYSTAGE::onOk);
    connect(cancel, &QPushButton::clicked, this, &FormFARADAYSTAGE::reject);
    // Update, Measure and OK act on the instrument or its settings: never
    // beside a running activity (or inside Measure's own wait).
    auto enables = [this] {
        const bool may = !GateBusy(c_);
        update->setEnabled(may);
        measure->setEnabled(may);
        ok->setEnabled(may);
    };
    // The lambda runs on every display refresh and gate change, and once now so the buttons start
    // in the right state.
    connect(&c_, &Context::displayRefresh, this, enables);
    connect(&c_, &Context::gateChanged, this, enables);
    enables();
    UiHelpKey(c_, this, QStringLiteral("FormFARADAYSTAGE"));
}

bool FormFARADAYSTAGE::load()
{
    FaradayStageView v;
    FaradayStageLoad(c_, v);
    if (c_.ierror) return false;
    // The flag is cleared only after a successful load, so a failed FaradayStageLoad leaves it as
    // it was.
    c_.flags.windowCancelled = false;
    fill(v);
    MiscCenterForm(this);
    return true;
}

FormFARADAYSTAGE* FormFARADAYSTAGE::display(Context& c, QWidget* parent)
{
    // Only a direct child of the parent is reused, so a repeated display() refills and raises the
    // same window. Without a parent, a new dialog is made.
    auto* w = parent ? parent->findChild<FormFARADAYSTAGE*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (!w) w = new FormFARADAYSTAGE(c, parent);
    if (!w->load()) return nullptr;
    // show() returns at once, so results come through the button slots rather than a return value.
    w->setWindowModality(Qt::ApplicationModal);
    w->show();
    w->raise();
    return w;
}

FaradayStageView FormFARADAYSTAGE::view() const
{
    FaradayStageView v;
    for (int i = 0; i < 6; ++i) {
        v.boxes[size_t(i)] = boxes_[size_t(i)]->text();
        v.enabled[size_t(i)] = boxes_[size_t(i)]->isEnabled();
    }
    return v;
}

void FormFARADAYSTAGE::fill(const FaradayStageView& v)
{
    for (int i = 0; i < 6; ++i) {
        boxes_[size_t(i)]->setText(v.boxes[size_t(i)]);
        boxes_[size_t(i)]->setEnabled(v.enabled[size_t(i)]);
    }
}

void FormFARADAYSTAGE::onUpdate()
{
    FaradayStageView v = view();
    // Update works on the current boxes. On success only the texts are written back, and the
    // enabled states stay as they were.
    FaradayStageUpdate(c_, v);
    if (c_.ierror) return;
    for (int i = 0; i < 6; ++i) boxes_[size_t(i)]->setText(v.boxes[size_t(i)]);
}

void FormFARADAYSTAGE::onMeasure()
{
    // A refused gate returns before anything is saved. The boxes are saved before measuring, and a
    // save error stops the measurement.
    if (!GateAllow(c_, QStringLiteral("FaradayStageMeasure"))) return;
    FaradayStageSave(c_, view());
    if (c_.ierror) return;
    FaradayStageMeasure(c_);
}

void FormFARADAYSTAGE::onOk()
{
    if (!GateAllow(c_, QStringLiteral("FaradayStageSave"))) return;
    FaradayStageSave(c_, view());
    if (c_.ierror) return;
    // The dialog closes only after the gate passed and the save left no error.
    accept();
}

void FormFARADAYSTAGE::reject()
{
    // Set before closing, so Cancel and Escape can be told apart from OK.
    c_.flags.windowCancelled = true;
    QDialog::reject();
}

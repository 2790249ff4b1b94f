/*
 * Builds and runs the modal confirm window: stage boxes, spectrometer boxes and crystal lists that
 * load fills from MoveLoad, with OK and Cancel. ok gathers the boxes and crystals into MoveEntries
 * for MoveSave and accepts only when that succeeded; cancel rejects and sets c_.ierror for the
 * caller. finished_ gates closeEvent so that only these two methods end the window.
 */
#include "motion/FormMOVE2.h"
#include "motion/UiMoveColumns.h"

#include "realtime/CodeREALTIME.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/UiWidgets.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

FormMOVE2::FormMOVE2(Context& c, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), c_(c)
{
    setObjectName(QStringLiteral("FormMOVE2"));
    setWindowTitle(QStringLiteral("Confirm Motors and Crystal Positions"));
    setModal(true);
    auto* selectAll = new SelectAllOnFocus(this);

    auto* stageFrame = new QGroupBox(QStringLiteral("Current Stage Positions"), this);
    auto* sg = new QGridLayout(stageFrame);
    for (int i = 0; i < MOVE_STAGE_COLUMNS; ++i) {
        stageLabel_[i] = UiMoveColumnLabel(stageFrame, "Stage", i);
        stageText_[i] = UiMovePositionBox(stageFrame, "Stage", i, selectAll);
        sg->addWidget(stageLabel_[i], 0, i);
        sg->addWidget(stageText_[i], 1, i);
    }

    auto* specFrame = new QGroupBox(QStringLiteral("Current Spectrometer Positions"), this);
    auto* pg = new QGridLayout(specFrame);
    for (int i = 0; i < MOVE_SPEC_COLUMNS; ++i) {
        specLabel_[i] = UiMoveColumnLabel(specFrame, "Spec", i);
        crystal_[i] = new QComboBox(specFrame);
        crystal_[i]->setObjectName(QStringLiteral("ComboCrystal%1").arg(i));
        specText_[i] = UiMovePositionBox(specFrame, "Spec", i, selectAll);
        pg->addWidget(specLabel_[i], 0, i);
        pg->addWidget(crystal_[i], 1, i);
        pg->addWidget(specText_[i], 2, i);
        const int col = i;
        // Choosing a crystal updates the instrument conversion for spectrometer col+1 at once.
        connect(crystal_[i], qOverload<int>(&QComboBox::activated), this,
                [this, col] { RealTimeUpdateConversion(c_, col + 1, crystal_[col]->currentText()); });
    }

    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("CommandOK"));
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("CommandCancel"));
    cancel_->setAutoDefault(false);
    // Enter accepts through OK; Cancel never takes the default.
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &FormMOVE2::ok);
    connect(cancel_, &QPushButton::clicked, this, &FormMOVE2::cancel);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(stageFrame);
    layout->addWidget(specFrame);
    layout->addLayout(buttons);

    // The help id is kept as a window property that the F1 shortcut reads back when pressed.
    setProperty("HelpContextID", IOGetHelpContextID(c_, QStringLiteral("FormMOVE2")));
    auto* f1 = new QShortcut(QKeySequence::HelpContents, this);
    connect(f1, &QShortcut::activated, this, [this] { IOShowHelp(c_, property("HelpContextID").toInt()); });
    adjustSize();
    MiscCenterForm(this);
}

bool FormMOVE2::load()
{
    MoveView shown;
    MoveLoad(c_, shown);
    if (c_.ierror) return false;
    for (int i = 0; i < MOVE_STAGE_COLUMNS; ++i) {
        const MoveColumn& col = shown.stage[i];
        stageText_[i]->setEnabled(col.textEnabled);
        // A column without a motor gets an empty label and box; it stays visible.
        stageLabel_[i]->setText(col.motor ? col.label : QString());
        stageText_[i]->setText(col.motor ? col.text : QString());
    }
    for (int i = 0; i < MOVE_SPEC_COLUMNS; ++i) {
        const MoveColumn& col = shown.spec[i];
        specText_[i]->setEnabled(col.textEnabled);
        specLabel_[i]->setText(col.motor ? col.label : QString());
        specText_[i]->setText(col.motor ? col.text : QString());
        crystal_[i]->clear();
        crystal_[i]->addItems(col.crystals);
        crystal_[i]->setCurrentIndex(col.crystalIndex);
        crystal_[i]->setEnabled(col.crystalEnabled);
    }
    ok_->setDefault(true);
    return true;
}

void FormMOVE2::ok()
{
    MoveEntries en;
    for (int i = 0; i < MOVE_STAGE_COLUMNS; ++i) en.stage[i] = stageText_[i]->text();
    for (int i = 0; i < MOVE_SPEC_COLUMNS; ++i) {
        en.spec[i] = specText_[i]->text();
        en.crystals[i] = crystal_[i]->count() > 0 ? crystal_[i]->currentText() : QString();
    }
    MoveSave(c_, en);
    // When MoveSave fails the window stays open with finished_ still false, so the operator can
    // correct the entries and press OK again.
    if (c_.ierror) return;
    finished_ = true;
    accept();
}

void FormMOVE2::cancel()
{
    finished_ = true;
    reject();
    // Set after reject, before exec returns, so the caller sees the error flag.
    c_.ierror = true;
}

void FormMOVE2::closeEvent(QCloseEvent* e)
{
    // No close box: only "OK" and "Cancel" end the window.
    if (!finished_) {
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

void FormMOVE2::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape) {
        // Routed through cancel so Escape also sets finished_ and the error flag, which the base
        // class's reject alone would not.
        cancel();  // the cancel button
        return;
    }
    QDialog::keyPressEvent(e);
}

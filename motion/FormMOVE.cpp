/*
 * Builds and drives the modeless move window: a stage grid and a spectrometer grid of target
 * boxes, crystal, element and x-ray line lists per spectrometer, and a column of command buttons.
 * Each handler passes the window's texts to a Move* or RealTime* routine on the shared Context
 * and, when that routine leaves c_.ierror clear, calls refresh to redraw from a MoveView the model
 * fills. At most one window is reached through g_window; display makes it, and closing deletes it.
 * The filling_ flag marks refresh's own edits so the element and x-ray handlers ignore them.
 */
#include "motion/FormMOVE.h"
#include "motion/UiMoveColumns.h"

#include "config/CodeMISC.h"
#include "motion/CodeMOVE.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/UiPlacement.h"
#include "shell/UiWidgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// A QPointer, so it reads null once the window has been deleted by WA_DeleteOnClose; display and
// spinStage rely on that to tell that the window is gone.
QPointer<FormMOVE> g_window;

// Auto-repeat is off so that holding the button gives one clicked signal, hence one stage step or
// one increment step per press.
QToolButton* arrow(QWidget* parent, Qt::ArrowType type, const char* name)
{
    auto* b = new QToolButton(parent);
    b->setArrowType(type);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoRepeat(false);
    return b;
}

}  // namespace

FormMOVE::FormMOVE(Context& c, QWidget* parent) : QDialog(parent), c_(c)
{
    setObjectName(QStringLiteral("FormMOVE"));
    setWindowTitle(QStringLiteral("Move Motors and Crystals"));
    // A closing move window does not end the application, and because it deletes itself the next
    // display builds a new one with increment_ back at zero.
    setAttribute(Qt::WA_QuitOnClose, false);
    setAttribute(Qt::WA_DeleteOnClose, true);
    setModal(false);
    // One filter object is shared by every text box: it is handed to each target box helper and
    // installed on the increment box below.
    auto* selectAll = new SelectAllOnFocus(this);

    // ---- stage ----
    auto* stageFrame = new QGroupBox(QStringLiteral("Stage Target Positions"), this);
    auto* sg = new QGridLayout(stageFrame);
    for (int i = 0; i < MOVE_STAGE_COLUMNS; ++i) {
        stageLabel_[i] = UiMoveColumnLabel(stageFrame, "Stage", i);
        stageTarget_[i] = UiMovePositionBox(stageFrame, "Stage", i, selectAll);
        sg->addWidget(stageLabel_[i], 0, i);
        sg->addWidget(stageTarget_[i], 1, i);
    }
    // The four stage arrows sit in a 3x3 grid as a cross: y up on top, x down and x up either
    // side, y down below.
    xDown_ = arrow(stageFrame, Qt::LeftArrow, "SpinXDown");
    xUp_ = arrow(stageFrame, Qt::RightArrow, "SpinXUp");
    yUp_ = arrow(stageFrame, Qt::UpArrow, "SpinYUp");
    yDown_ = arrow(stageFrame, Qt::DownArrow, "SpinYDown");
    auto* pad = new QGridLayout;
    pad->addWidget(yUp_, 0, 1);
    pad->addWidget(xDown_, 1, 0);
    pad->addWidget(xUp_, 1, 2);
    pad->addWidget(yDown_, 2, 1);
    auto* incLabel = new QLabel(QStringLiteral("Increment"), stageFrame);
    incrementText_ = new QLineEdit(stageFrame);
    incrementText_->setObjectName(QStringLiteral("TextIncrement"));
    incrementText_->setAlignment(Qt::AlignRight);
    incrementText_->setMaximumWidth(90);
    incrementText_->installEventFilter(selectAll);
    incUp_ = arrow(stageFrame, Qt::UpArrow, "SpinIncrementUp");
    incDown_ = arrow(stageFrame, Qt::DownArrow, "SpinIncrementDown");
    auto* incSpin = new QVBoxLayout;
    incSpin->setSpacing(0);
    incSpin->addWidget(incUp_);
    incSpin->addWidget(incDown_);
    stageBacklash_ = new QCheckBox(QStringLiteral("Stage Backlash"), stageFrame);
    stageBacklash_->setObjectName(QStringLiteral("CheckStageBacklash"));
    auto* stageTools = new QHBoxLayout;
    stageTools->addLayout(pad);
    stageTools->addSpacing(12);
    stageTools->addWidget(incLabel);
    stageTools->addWidget(incrementText_);
    stageTools->addLayout(incSpin);
    stageTools->addStretch();
    stageTools->addWidget(stageBacklash_);
    sg->addLayout(stageTools, 2, 0, 1, MOVE_STAGE_COLUMNS);

    // ---- spectrometers ----
    auto* specFrame = new QGroupBox(QStringLiteral("Spectrometer Target Positions"), this);
    auto* pg = new QGridLayout(specFrame);
    for (int i = 0; i < MOVE_SPEC_COLUMNS; ++i) {
        specLabel_[i] = UiMoveColumnLabel(specFrame, "Spec", i);
        crystal_[i] = new QComboBox(specFrame);
        crystal_[i]->setObjectName(QStringLiteral("ComboCrystal%1").arg(i));
        specTarget_[i] = UiMovePositionBox(specFrame, "Spec", i, selectAll);
        element_[i] = new QComboBox(specFrame);
        element_[i]->setObjectName(QStringLiteral("ComboElement%1").arg(i));
        // Editable with NoInsert: the operator may type an element that is not listed, but
        // pressing Enter does not add it to the items.
        element_[i]->setEditable(true);
        element_[i]->setInsertPolicy(QComboBox::NoInsert);
        xray_[i] = new QComboBox(specFrame);
        xray_[i]->setObjectName(QStringLiteral("ComboXray%1").arg(i));
        xray_[i]->setEditable(true);
        xray_[i]->setInsertPolicy(QComboBox::NoInsert);
        pg->addWidget(specLabel_[i], 0, i);
        pg->addWidget(crystal_[i], 1, i);
        pg->addWidget(specTarget_[i], 2, i);
        pg->addWidget(element_[i], 3, i);
        pg->addWidget(xray_[i], 4, i);
        // Each lambda captures its own copy of the column index, so column 2's boxes always report
        // column 2.
        const int col = i;
        // Typing (editTextChanged) and picking from the list (activated) both lead to
        // elementChanged; the x-ray list is wired the same way below.
        connect(element_[i], &QComboBox::editTextChanged, this, [this, col] { elementChanged(col); });
        connect(element_[i], qOverload<int>(&QComboBox::activated), this, [this, col] { elementChanged(col); });
        connect(xray_[i], &QComboBox::editTextChanged, this, [this, col] { xrayChanged(col); });
        connect(xray_[i], qOverload<int>(&QComboBox::activated), this, [this, col] { xrayChanged(col); });
        // activated is emitted only on the operator's choice, so refresh's setCurrentIndex does
        // not start crystalClicked; that is why crystalClicked has no filling_ check.
        connect(crystal_[i], qOverload<int>(&QComboBox::activated), this, [this, col] { crystalClicked(col); });
    }
    specBacklash_ = new QCheckBox(QStringLiteral("Spectrometer Backlash"), specFrame);
    specBacklash_->setObjectName(QStringLiteral("CheckSpecBacklash"));
    // Why a line chosen gave no target (out of the crystal's reach).
    specNote_ = new QLabel(specFrame);
    specNote_->setObjectName(QStringLiteral("LabelSpecNote"));
    specNote_->setWordWrap(true);
    specNote_->setStyleSheet(QStringLiteral("color: #a00000"));
    // The note and the backlash box each span every spectrometer column.
    pg->addWidget(specNote_, 5, 0, 1, MOVE_SPEC_COLUMNS);
    pg->addWidget(specBacklash_, 6, 0, 1, MOVE_SPEC_COLUMNS);

    // ---- buttons ----
    auto button = [this](const QString& caption, const char* name) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    beam_ = button(QStringLiteral("Insert Faraday"), "CommandFaraday");
    go_ = button(QStringLiteral("Go"), "CommandGo");
    update_ = button(QStringLiteral("Update Positions"), "CommandUpdate");
    positions_ = button(QStringLiteral("Positions"), "CommandPositions");
    free_ = button(QStringLiteral("Free/Clear"), "CommandFree");
    stage_ = button(QStringLiteral("Stage"), "CommandStage");
    jogStage_ = button(QStringLiteral("Jog Stage"), "CommandJogStage");
    jogSpec_ = button(QStringLiteral("Jog Spectrometers"), "CommandJogSpec");
    close_ = button(QStringLiteral("Close"), "CommandClose");
    // No button is the default: Enter in a target text must never start a move.
    for (QPushButton* b : {beam_, go_, update_, positions_, free_, stage_, jogStage_, jogSpec_, close_})
        b->setAutoDefault(false);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {beam_, go_, update_, positions_, free_, stage_, jogStage_, jogSpec_}) buttons->addWidget(b);
    buttons->addStretch();
    // Close sits apart from the commands, pushed to the bottom by the stretch.
    buttons->addWidget(close_);

    auto* frames = new QVBoxLayout;
    frames->addWidget(stageFrame);
    frames->addWidget(specFrame);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(frames, 1);
    layout->addLayout(buttons);

    connect(go_, &QPushButton::clicked, this, &FormMOVE::go);
    connect(update_, &QPushButton::clicked, this, &FormMOVE::updatePositions);
    // The number tells RealTimeBacklashSpecStage which to jog: 1 the spectrometers, 2 the stage.
    connect(jogSpec_, &QPushButton::clicked, this, [this] { jog(1); });
    connect(jogStage_, &QPushButton::clicked, this, [this] { jog(2); });
    connect(beam_, &QPushButton::clicked, this, &FormMOVE::beam);
    connect(free_, &QPushButton::clicked, this, &FormMOVE::freeClear);
    connect(positions_, &QPushButton::clicked, this, [this] { c_.windows().showPositionWindow(); });
    connect(stage_, &QPushButton::clicked, this, [this] { c_.windows().showStageMapWindow(); });
    connect(close_, &QPushButton::clicked, this, &FormMOVE::close);
    connect(xUp_, &QToolButton::clicked, this, [this] { spinStage(1, true, xUp_); });
    connect(xDown_, &QToolButton::clicked, this, [this] { spinStage(1, false, xDown_); });
    connect(yUp_, &QToolButton::clicked, this, [this] { spinStage(2, true, yUp_); });
    connect(yDown_, &QToolButton::clicked, this, [this] { spinStage(2, false, yDown_); });
    connect(incUp_, &QToolButton::clicked, this, [this] { spinIncrement(true); });
    connect(incDown_, &QToolButton::clicked, this, [this] { spinIncrement(false); });
    // clicked, not toggled: refresh's setChecked does not emit clicked, so filling the box never
    // writes the setting back.
    connect(stageBacklash_, &QCheckBox::clicked, this, [this](bool on) { c_.settings.StageBacklashFlag = on; });
    connect(specBacklash_, &QCheckBox::clicked, this, [this](bool on) { c_.settings.SpecBacklashFlag = on; });

    // Load: the increment, the help context, centred.
    if (increment_ == 0.0f) increment_ = MoveDefaultIncrement(c_);
    incrementText_->setText(MoveIncrementText(increment_));
    UiHelpKey(c_, this, QStringLiteral("FormMOVE"));
    UiButtonKey(go_, QKeySequence(Qt::Key_F5));
    adjustSize();
    // Beside the count window, clear of the windows that report.
    UiPlaceClear(this, UiVisibleWindow(QStringLiteral("FormCOUNT")));
}

FormMOVE::~FormMOVE() = default;

FormMOVE* FormMOVE::display(Context& c)
{
    // A kept window built for another Context is deleted first; the QPointer then reads null and a
    // new one is made for c.
    if (g_window && &g_window->c_ != &c) delete g_window;
    if (!g_window) {
        g_window = new FormMOVE(c);
        // Filled only when made; later calls just raise it, and activation refreshes it when
        // MoveActivate asks.
        g_window->refresh();
    }
    g_window->show();
    g_window->raise();
    g_window->activateWindow();
    return g_window;
}

// Null when no move window is open.
FormMOVE* FormMOVE::current() { return g_window; }

void FormMOVE::refresh()
{
    // The element and line texts now shown go into the view first, so they can be restored below
    // after MoveLoadMove reloads the lists.
    MoveView v;
    for (int i = 0; i < MOVE_SPEC_COLUMNS; ++i) {
        v.spec[i].elementText = element_[i]->currentText();
        v.spec[i].xrayText = xray_[i]->currentText();
    }
    MoveLoadMove(c_, v);
    // On a model error the window keeps everything it showed.
    if (c_.ierror) return;
    filling_ = true;
    for (int i = 0; i < MOVE_STAGE_COLUMNS; ++i) {
        const MoveColumn& col = v.stage[i];
        stageTarget_[i]->setEnabled(col.textEnabled);
        // A target box is overwritten only when positions are shown and the column has a motor;
        // otherwise any target typed there stays.
        if (v.positionsShown && col.motor != 0) {
            stageLabel_[i]->setText(col.label);
            stageTarget_[i]->setText(col.text);
        }
    }
    for (int i = 0; i < MOVE_SPEC_COLUMNS; ++i) {
        const MoveColumn& col = v.spec[i];
        specTarget_[i]->setEnabled(col.textEnabled);
        element_[i]->setEnabled(col.comboEnabled);
        xray_[i]->setEnabled(col.comboEnabled);
        crystal_[i]->clear();
        crystal_[i]->addItems(col.crystals);
        crystal_[i]->setCurrentIndex(col.crystalIndex);
        crystal_[i]->setEnabled(col.crystalEnabled);
        // A list is replaced only when the view brings items; replacing clears both the selection
        // and the edit text.
        if (!col.elementItems.isEmpty()) {
            element_[i]->clear();
            element_[i]->addItems(col.elementItems);
            element_[i]->setCurrentIndex(-1);
            element_[i]->setEditText(QString());
        }
        if (!col.xrayItems.isEmpty()) {
            xray_[i]->clear();
            xray_[i]->addItems(col.xrayItems);
            xray_[i]->setCurrentIndex(-1);
            xray_[i]->setEditText(QString());
        }
        // Puts back the texts saved at the start when reloading left the element blank, e.g. "Fe"
        // and "Ka" survive a reload of both lists.
        if (element_[i]->currentText().trimmed().isEmpty() && !col.elementText.trimmed().isEmpty()) {
            element_[i]->setEditText(col.elementText);
            xray_[i]->setEditText(col.xrayText);
        }
        if (v.positionsShown && col.motor != 0) {
            specLabel_[i]->setText(col.label);
            specTarget_[i]->setText(col.text);
        }
    }
    // Columns of motors the instrument does not have are not shown (rather
    // than greyed): an instrument with five spectrometers shows five.
    for (int i = 0; i < MOVE_STAGE_COLUMNS; ++i) {
        const bool has = v.stage[i].motor != 0;
        stageLabel_[i]->setVisible(has);
        stageTarget_[i]->setVisible(has);
    }
    for (int i = 0; i < MOVE_SPEC_COLUMNS; ++i) {
        const bool has = v.spec[i].motor != 0;
        // All five widgets of a spectrometer column are shown or hidden together.
        for (QWidget* w : std::initializer_list<QWidget*>{specLabel_[i], crystal_[i], specTarget_[i], element_[i], xray_[i]})
            w->setVisible(has);
    }
    stageBacklash_->setChecked(v.stageBacklash);
    specBacklash_->setChecked(v.specBacklash);
    stageBacklash_->setEnabled(v.stageBacklashEnabled);
    specBacklash_->setEnabled(v.specBacklashEnabled);
    filling_ = false;
}

void FormMOVE::applyEnables(const MoveEnables& e)
{
    beam_->setEnabled(e.beam);
    update_->setEnabled(e.updatePositions);
    jogStage_->setEnabled(e.jogStage);
    jogSpec_->setEnabled(e.jogSpectrometers);
    go_->setEnabled(e.go);
    xUp_->setEnabled(e.xSpin);
    xDown_->setEnabled(e.xSpin);
    yUp_->setEnabled(e.ySpin);
    yDown_->setEnabled(e.ySpin);
    incUp_->setEnabled(e.incrementSpin);
    incDown_->setEnabled(e.incrementSpin);
    incrementText_->setEnabled(e.incrementText);
    stage_->setEnabled(e.stage);
    positions_->setEnabled(e.positions);
}

void FormMOVE::setBeamCaption(const QString& caption) { beam_->setText(caption); }

void FormMOVE::disableBeam() { beam_->setEnabled(false); }

bool FormMOVE::event(QEvent* e)
{
    // The base class handles the event first; activation then refreshes only when MoveActivate
    // returns true.
    const bool r = QDialog::event(e);
    if (e->type() == QEvent::WindowActivate) {
        if (MoveActivate(c_)) refresh();
    }
    return r;
}

void FormMOVE::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape) {
        // Escape asks every move and wait to stop; it does not close the window.
        c_.flags.stopRequest = true;
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

MoveEntries FormMOVE::entries() const
{
    MoveEntries en;
    for (int i = 0; i < MOVE_STAGE_COLUMNS; ++i) en.stage[i] = stageTarget_[i]->text();
    for (int i = 0; i < MOVE_SPEC_COLUMNS; ++i) {
        en.spec[i] = specTarget_[i]->text();
        // An empty crystal list gives an empty crystal text.
        en.crystals[i] = crystal_[i]->count() > 0 ? crystal_[i]->currentText() : QString();
    }
    return en;
}

void FormMOVE::go()
{
    // The typed targets and crystals become the move request; the move starts only when they were
    // accepted.
    MoveGetMotorCrystalText(c_, entries());
    if (c_.ierror) return;
    MoveStartMove(c_, false);
}

void FormMOVE::updatePositions()
{
    // Reads every motor position, then redraws the window with them.
    RealTimeGetAllPositions(c_);
    if (c_.ierror) return;
    refresh();
}

void FormMOVE::jog(int kind)
{
    RealTimeBacklashSpecStage(c_, kind);
    if (c_.ierror) return;
    refresh();
}

void FormMOVE::beam() { MoveBeamToggle(c_); }

void FormMOVE::freeClear() { MoveFreeClear(c_); }

void FormMOVE::spinStage(int axis, bool up, QToolButton* button)
{
    // Disabled while the stage moves (a second press would start another move
    // inside this one's wait).
    button->setEnabled(false);
    // The spin reads the increment from its box, not from increment_.
    MoveStageSpin(c_, axis, up, incrementText_->text());
    // The window may have been closed during the wait.
    if (!g_window || g_window != this) return;
    // Enabled again only as far as the present state allows: a move, an
    // acquisition or automation may have begun during the wait.
    const bool failed = c_.ierror;
    applyEnables(MoveGetEnables(c_));
    if (failed) return;
    refresh();
}

void FormMOVE::spinIncrement(bool up)
{
    const QString spun = MoveIncrementSpin(c_, incrementText_->text(), up);
    if (c_.ierror) return;
    incrementText_->setText(spun);
    double value = 0.0;
    // increment_ follows the box only when the spun text parses as a number; otherwise the old
    // value stays.
    if (MiscIsNumber(spun, &value)) increment_ = float(value);
}

void FormMOVE::elementChanged(int column)
{
    // Ignores the changes that refresh itself makes to the lists.
    if (filling_) return;
    QString xray;
    if (!MoveElementUpdate(c_, column, element_[column]->currentText(), xray)) return;
    // Clearing first makes the next setEditText a real change even when the line is unchanged, so
    // editTextChanged fires and xrayChanged works the target out again.
    xray_[column]->setEditText(QString());
    xray_[column]->setEditText(xray);
}

void FormMOVE::xrayChanged(int column)
{
    if (filling_) return;
    // The present target is passed in; MoveXrayUpdate writes the new one into it, and the box
    // changes only when it returns true.
    QString target = specTarget_[column]->text();
    QString why;
    if (MoveXrayUpdate(c_, column, element_[column]->currentText(), xray_[column]->currentText(),
                       crystal_[column]->currentText(), target, &why))
        specTarget_[column]->setText(target);
    // Set every time, so an empty reason wipes the previous note.
    specNote_->setText(why);
}

void FormMOVE::crystalClicked(int column)
{
    // The element and line's target follows the crystal chosen.
    QString target = specTarget_[column]->text();
    QString why;
    if (MoveCrystalUpdate(c_, column, element_[column]->currentText(), xray_[column]->currentText(),
                          crystal_[column]->currentText(), target, &why))
        specTarget_[column]->setText(target);
    specNote_->setText(why);
    // The instrument's own conversion follows the crystal chosen; never under a running activity.
    if (GateMayAct(c_)) RealTimeUpdateConversion(c_, column + 1, crystal_[column]->currentText());
}

/*
 * Routes the motion subsystem's window hooks to Qt windows. The start-up confirmation runs a modal
 * FormMOVE2 dialog on the stack. Every move-window hook acts on the open FormMOVE only when
 * FormMOVE::current() returns one, so these calls do nothing while no move window is shown.
 */
#include "motion/UiMotionWindows.h"

#include "motion/CodeMOVE.h"
#include "motion/CodeMOVEFORM.h"
#include "motion/FormMOVE.h"
#include "motion/FormMOVE2.h"
#include "shell/Context.h"
#include "shell/UiWidgets.h"

MotionWindows::MotionWindows(Context& c) : StatusWindows(c), c_(c) {}

MotionWindows::~MotionWindows() = default;

bool MotionWindows::confirmCrystalMotorPositions()
{
    if (c_.scriptedUi() || WidgetUi::unattended()) return true;
    FormMOVE2 w(c_);
    // A window that fails to load refuses the confirmation, so start-up sees false without any
    // dialog being shown.
    if (!w.load()) return false;
    // The result is taken before the unattended check so that check can override it afterwards.
    const bool accepted = w.exec() == QDialog::Accepted;
    // Dismissed because the program was told to end: the positions as loaded, as
    // the non-interactive mode takes them.
    if (WidgetUi::unattended()) {
        c_.ierror = false;
        return true;
    }
    return accepted;
}

void MotionWindows::showMoveWindow() { FormMOVE::display(c_); }

void MotionWindows::moveWindowRefresh()
{
    if (FormMOVE* w = FormMOVE::current()) w->refresh();
}

void MotionWindows::moveSetEnables()
{
    if (FormMOVE* w = FormMOVE::current()) w->applyEnables(MoveGetEnables(c_));
}

void MotionWindows::setBeamButtonCaption(int window, const QString& caption)
{
    // Only the beam-move window has a beam button here; any other window number is ignored.
    if (window != MoveBeamMoveWindow) return;
    if (FormMOVE* w = FormMOVE::current()) w->setBeamCaption(caption);
}

void MotionWindows::disableBeamButton(int window)
{
    if (window != MoveBeamMoveWindow) return;
    if (FormMOVE* w = FormMOVE::current()) w->disableBeam();
}

/*
 * Sends the position subsystem's window hooks to its own forms and passes each other hook on to
 * the hooks installed before these. The position and stage map windows are looked up through their
 * forms' current() and touched only when one is open. The traverse window is modal and owned by
 * its hook call.
 */
#include "positions/UiPositionWindows.h"

#include "motion/CodeMOVE.h"
#include "positions/FormDIGITIZE.h"
#include "positions/FormPOSITION.h"
#include "positions/FormSTAGEMAP.h"
#include "shell/Context.h"


PositionWindows::PositionWindows(Context& c, std::shared_ptr<IWindows> next) : ForwardingWindows(std::move(next)), c_(c) {}

PositionWindows::~PositionWindows()
{
    // Deletes whichever of the two windows is still open when these hooks are destroyed.
    if (FormPOSITION* w = FormPOSITION::current()) delete w;
    if (FormSTAGEMAP* w = FormSTAGEMAP::current()) delete w;
}

void PositionWindows::showPositionWindow() { FormPOSITION::display(c_); }

void PositionWindows::showStageMapWindow() { FormSTAGEMAP::display(c_); }

bool PositionWindows::showTraverseWindow(TraverseView& view)
{
    if (c_.scriptedUi()) return false;
    FormDIGITIZE w(c_, view);
    const bool ok = w.exec() == QDialog::Accepted;
    // The caller's view is replaced only on OK; after Cancel it stays exactly as passed in.
    if (ok) view = w.entries();
    return ok;
}

void PositionWindows::moveSetEnables()
{
    if (FormPOSITION* w = FormPOSITION::current()) w->applyEnables();
    if (FormSTAGEMAP* w = FormSTAGEMAP::current()) w->applyEnables();
    // The windows here update first, then the earlier hooks still run.
    next_->moveSetEnables();
}

void PositionWindows::moveWindowRefresh()
{
    // The end of a move: the commands that waited for it come back.
    if (FormPOSITION* w = FormPOSITION::current()) w->applyEnables();
    if (FormSTAGEMAP* w = FormSTAGEMAP::current()) w->applyEnables();
    next_->moveWindowRefresh();
}

void PositionWindows::countUpdateForm()
{
    if (FormPOSITION* w = FormPOSITION::current()) w->applyEnables();
    next_->countUpdateForm();
}

void PositionWindows::setBeamButtonCaption(int window, const QString& caption)
{
    // When no stage map window is open, the stage map's caption is dropped, not passed on.
    if (window == MoveBeamStageMap) {
        if (FormSTAGEMAP* w = FormSTAGEMAP::current()) w->setBeamCaption(caption);
        return;
    }
    next_->setBeamButtonCaption(window, caption);
}

void PositionWindows::disableBeamButton(int window)
{
    if (window == MoveBeamStageMap) {
        if (FormSTAGEMAP* w = FormSTAGEMAP::current()) w->disableBeam();
        return;
    }
    next_->disableBeamButton(window);
}

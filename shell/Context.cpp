/*
 * Builds and tears down the shared context, deleting the clock only when it was handed over as
 * owned.
 */
#include "shell/Context.h"

#include "shell/CodeCONTROL.h"

Context::Context(std::unique_ptr<IUi> ui, IClock* clock, bool ownClock)
    : ui_(std::move(ui)), clock_(clock), ownClock_(ownClock)
{
}

void Context::GateClock::yield()
{
    // The gate wait is held across the yield, so every yield counts as a wait.
    GateWait wait(c_);
    c_.clock_->yield();
}

Context::~Context()
{
    // The control link ends while the clock still exists.
    ControlEnd(*this);
    if (ownClock_) delete clock_;
}

void Context::setClock(IClock* clock, bool own)
{
    if (ownClock_) delete clock_;
    clock_ = clock;
    ownClock_ = own;
}

std::unique_ptr<Context> Context::forTest()
{
    return std::make_unique<Context>(std::make_unique<ScriptedUi>(), new VirtualClock(), true);
}

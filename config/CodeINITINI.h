#pragma once
// The settings file reader: MIRANTEX.INI into the settings, the instrument
// model's counts and column conditions, the log font and the user data folder.
class Context;

// Reads and checks every key in order. A fatal problem shows its message and
// leaves the error flag set (start-up then ends); out-of-range values that
// only fall back to their default show their message and reading goes on.
void InitINI(Context& c);

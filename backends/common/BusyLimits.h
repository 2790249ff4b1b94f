#pragma once
// How long an operation that an instrument finishes on its own (a move, a
// count, a crystal change, the controller's peak search) may keep reporting
// that it still runs before the back end gives up, blanks the beam and says
// so. Measured on the program's monotonic clock from the command on; used by
// the back ends whose status polls would otherwise wait for ever (SESAME,
// TRACOR).
#include "config/Settings.h"

namespace busylimit {

// A motor's move (as the JEOL workstation's).
constexpr double kMove = 120.0;
// A crystal change.
constexpr double kCrystal = 300.0;
// The points a peak search counts at most.
constexpr int kPeakPoints = 51;

// A count: its own time, then the line's time limit twice and ten seconds more.
inline double count(const Settings& s, double countTime) { return countTime + 2.0 * double(s.SerialTimeout) + 10.0; }
// The controller's peak search: a move, then its points at the quick-scan count time.
inline double peak(const Settings& s) { return kMove + kPeakPoints * double(s.QuickscanCountTime); }

}  // namespace busylimit

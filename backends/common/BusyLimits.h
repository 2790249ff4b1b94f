#pragma once
// How long an operation that an instrument finishes on its own (a move, a
// count, a crystal change, the controller's peak search) may keep reporting
// that it still runs before the back end gives up, blanks the beam and says
// so. Measured on the program's monotonic clock from the command on; used by
// the back ends whose status polls would otherwise wait for ever (SESAME,
// TRACOR).
#include "config/Settings.h"
#include "shell/Clock.h"

#include <array>
#include <cstddef>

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

// The limits of the operations running, one per slot (a motor, an axis
// command number from 1 to N), on the program's monotonic clock.
template <std::size_t N>
class Deadlines {
public:
    void start(IClock& clock, int slot, double seconds) { until_[std::size_t(slot)] = clock.monotonic() + seconds; }
    void end(int slot) { until_[std::size_t(slot)] = 0.0; }
    void clear() { until_.fill(0.0); }
    // The operation in slot still runs past its limit: true once (the limit is then forgotten).
    bool overdue(IClock& clock, int slot)
    {
        double& until = until_[std::size_t(slot)];
        if (until <= 0.0 || clock.monotonic() <= until) return false;
        until = 0.0;
        return true;
    }

private:
    std::array<double, N + 1> until_{};
};

}  // namespace busylimit

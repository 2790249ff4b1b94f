#pragma once
// The counter-timer boards (X-ray and beam counters) and the pulse-height
// analyser boards that the HX interface counts and sets its analysers with.
// The real-time layer opens them at interface start-up and closes them at
// shut-down for every back end that asks for them (Backend::counterTimerChannels,
// Backend::usesPhaBoards). Every failure is reported under the routine's name
// and sets the error flag; nothing is retried.
#include "backends/boards/BoardApis.h"

#include <QStringList>
#include <array>
#include <map>
#include <memory>

class Context;

struct BoardState {
    std::unique_ptr<CounterTimerApi> counter;
    int boardCount = 0;
    std::array<qint32, 6> handle{};  // boards 1 to 5; 0 = not open
    int channels = 0;                // opened for this many channels
    std::map<int, qint32> maxCount;  // per channel

    std::unique_ptr<PhaBoardApi> pha;
    qint32 phaHardware = 0;  // baseline/window board group; 0 = not open
    qint32 phaGainBias = 0;  // gain/bias board group
};

// Board (1 to 5) and counter on it (from 0) of a channel (from 1).
struct CounterAddress {
    int board = 0;
    int counter = 0;
};
CounterAddress TCChannelAddress(int boardCount, int channel);
// Non-blank names among the first five.
int TCBoardCount(const QStringList& names);

void TCOpenTimerCounter(Context& c, const QStringList& deviceNames, int channels);
void TCStartTimerCounter(Context& c, int channel, float countTime, qint32 maxCount);
// True when finished (the timer ran out or the count reached the maximum).
bool TCReadTimerCounter(Context& c, int channel, float& counts, float& elapsed);
void TCStopTimerCounter(Context& c, int channel);
void TCStopAll(Context& c, int channels);
void TCCloseTimerCounter(Context& c);

void PHAInitHardware(Context& c);
void PHAInitGainBias(Context& c);
void PHAInitInteDiff(Context& c);
void PHAInitDeadtime(Context& c);
void PHASetPHAHardware(Context& c, int scaler, float baseline, float window);
void PHASetPHAGainBias(Context& c, int scaler, float gain, float bias);
void PHASetPHAInteDiff(Context& c, int scaler, int mode);
void PHASetPHADeadtime(Context& c, int scaler, float deadtime);
void PHACloseHardware(Context& c);
void PHACloseGainBias(Context& c);
void PHACloseInteDiff(Context& c);
void PHACloseDeadtime(Context& c);

// Start-up and shut-down of the boards, by the real-time layer.
void BoardsOpen(Context& c, int channels, bool pha);
void BoardsClose(Context& c);

#pragma once
// State of the console command table's runs (one member of Context): whether a
// command waits for its activity itself (the console) or hands what is left to
// do to its caller (a control request, which replies when the activity has
// ended and never blocks the event loop meanwhile), and where `ScriptPrint`
// writes.
#include <QString>
#include <functional>
#include <optional>

// What a command that started an activity does while the activity runs and
// once it has ended.
struct ScriptFollow {
    std::function<void()> afterTick;        // after every tick of the position timer (may be empty)
    std::function<bool(bool idle)> finish;  // idle: the wait ended normally; returns the command's success
};

struct ScriptState {
    // Set by a control request around its command's run: ScriptAwait stores
    // the follow-up in `follow` and returns at once instead of waiting.
    bool detached = false;
    std::optional<ScriptFollow> follow;
    // Where ScriptPrint writes (a control request collects it for its reply);
    // standard output when empty.
    std::function<void(const QString&)> print;
};

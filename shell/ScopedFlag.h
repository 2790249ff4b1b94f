#pragma once
// Sets a flag for as long as a scope runs. A step of a long activity marks
// itself running this way: a wait inside the step yields to the event loop,
// and a position-timer tick that comes in then must not step (or stop) the
// same activity again.
class ScopedFlag {
public:
    explicit ScopedFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~ScopedFlag() { flag_ = false; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

private:
    bool& flag_;
};

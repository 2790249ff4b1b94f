#pragma once
// The SX100 back end (interface type 5). It holds the place of an SX100
// connection: the common start-up and shut-down steps and the column state
// cache, and it exchanges nothing with an instrument. Every other routine
// accepts its call and does nothing (AcceptingBackend).
#include "backends/common/AcceptingBackend.h"

class SX100Interface : public AcceptingBackend {
public:
    // What was last set on the column (-1: unknown, set again next time).
    struct ColumnState {
        float kilovolts = 0.0f, current = 0.0f, size = 0.0f;
    };
    const ColumnState& columnState() const { return column_; }

    void SX100InitInterface(Context& c);
    void SX100CloseInterface(Context& c);
    // The present takeoff and, for each quantity the column sets, its present setting.
    void SX100GetConditions(Context& c, float& takeoff, float& kilovolts, float& current, float& size);
    void SX100SetConditions(Context& c, float takeoff, float kilovolts, float current, float size);
    void SX100SetColumnCondition(Context& c, float takeoff, float kilovolts, float current, float size,
                                 const QString& condition);

    QString prefix() const override { return QStringLiteral("SX100"); }
    void InitInterface(Context& c) override { SX100InitInterface(c); }
    void CloseInterface(Context& c) override { SX100CloseInterface(c); }
    void SetConditions(Context& c, float takeoff, float kilovolts, float current, float size) override
    {
        SX100SetConditions(c, takeoff, kilovolts, current, size);
    }
    void SetColumnCondition(Context& c, float takeoff, float kilovolts, float current, float size,
                            const QString& condition) override
    {
        SX100SetColumnCondition(c, takeoff, kilovolts, current, size, condition);
    }

private:
    ColumnState column_;
};

#pragma once
// The calls of the counter-timer board library (functions named DCC20AX_...)
// and of the pulse-height analyser board library (PHA_...), as the program
// uses them. Each has an implementation over the laboratory's shared library
// (named by the CounterTimerLibrary and PHALibrary settings) and a simulated
// one (sim/drivers/) chosen by the word "simulated".
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <memory>

class Context;

class CounterTimerApi {
public:
    virtual ~CounterTimerApi() = default;
    // Handle: 0 and -1 invalid, below -1 an error number.
    virtual qint32 Open(const QByteArray& device, qint16 units) = 0;
    virtual qint32 MasterReset(qint32 h) = 0;                         // 0 = success
    virtual qint32 LoadStart(qint32 h, qint16 counter, float seconds) = 0;  // 0 = success
    virtual qint32 Status(qint32 h, qint16 counter) = 0;              // non-zero: finished
    virtual double ReadElapsedTime(qint32 h, qint16 counter) = 0;     // seconds
    virtual qint32 ReadCount(qint32 h, qint16 counter) = 0;
    virtual qint32 StopCounter(qint32 h, qint16 counter) = 0;
    virtual qint32 Close(qint32 h) = 0;                               // 1 = success
};

class PhaBoardApi {
public:
    virtual ~PhaBoardApi() = default;
    // Handle: -1 invalid, below -1 an error number.
    virtual qint32 Open(const QByteArray& device, qint16 boards, qint16 channels) = 0;
    // 0 = success.
    virtual qint32 Output(qint32 h, qint16 scaler, float factor1, float value1, float factor2, float value2) = 0;
    virtual qint32 Close(qint32 h) = 0;  // 1 = success
};

// The implementation the library setting names; null with the reason in error.
std::unique_ptr<CounterTimerApi> MakeCounterTimerApi(Context& c, QString& error);
std::unique_ptr<PhaBoardApi> MakePhaBoardApi(Context& c, QString& error);

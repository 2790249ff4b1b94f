#pragma once
// The calls of the DCX motion-controller library as the HX back end uses them.
// Two implementations: one over the laboratory's shared library named by the
// MotionControllerLibrary setting (exporting these functions with C linkage and
// the records below), and a simulated one (sim/drivers/) chosen by the word
// "simulated".
#include <QByteArray>
#include <QtGlobal>
#include <array>
#include <cstring>
#include <memory>

class Context;
class QString;

// What MCGetConfiguration reports of a board.
struct McConfiguration {
    qint16 controllerType = 0;             // 1 PC-100, 8 PCI-100, 0 none
    qint16 numberOfAxes = 0;
    std::array<qint16, 9> moduleType{};    // per axis, 1-based
};

// An axis' filter or motion record: fields read and written at fixed byte offsets.
struct McRecord {
    std::array<unsigned char, 96> bytes{};
    double real(int offset) const
    {
        double v;
        std::memcpy(&v, bytes.data() + offset, sizeof v);
        return v;
    }
    void setReal(int offset, double v) { std::memcpy(bytes.data() + offset, &v, sizeof v); }
    qint16 word(int offset) const
    {
        qint16 v;
        std::memcpy(&v, bytes.data() + offset, sizeof v);
        return v;
    }
    void setWord(int offset, qint16 v) { std::memcpy(bytes.data() + offset, &v, sizeof v); }
};

// Byte offsets of the fields the program sets.
namespace McField {
constexpr int FilterParameter1 = 0, FilterParameter2 = 16, FilterParameter3 = 24;
constexpr int FollowingErrorLimit = 56;  // filter record, DCX parameter 4
constexpr int MotionParameter5 = 0, Velocity = 16, MotionParameter7 = 36;
constexpr int ModeWord = 72;  // motion record, 16-bit
}  // namespace McField

// Status word bits.
namespace McStatus {
constexpr quint32 AxisOn = 0x2, TrajectoryComplete = 0x8, MotorError = 0x80;
constexpr quint32 LimitForward = 0x20000, LimitReverse = 0x80000;
}  // namespace McStatus

class MotionControllerApi {
public:
    virtual ~MotionControllerApi() = default;
    virtual qint16 MCOpen(qint16 board, qint16 mode, const QByteArray& name) = 0;
    virtual void MCClose(qint16 h) = 0;
    virtual quint32 MCGetVersion(qint16 h) = 0;
    virtual void MCGetConfiguration(qint16 h, McConfiguration& configuration) = 0;
    virtual qint16 MCGetError(qint16 h) = 0;
    virtual qint16 MCGetFilterConfig(qint16 h, qint16 axis, McRecord& record) = 0;
    virtual qint16 MCSetFilterConfig(qint16 h, qint16 axis, const McRecord& record) = 0;
    virtual qint16 MCGetMotionConfig(qint16 h, qint16 axis, McRecord& record) = 0;
    virtual qint16 MCSetMotionConfig(qint16 h, qint16 axis, const McRecord& record) = 0;
    virtual void MCEnableAxis(qint16 h, qint16 axis, bool on) = 0;
    virtual quint32 MCGetStatus(qint16 h, qint16 axis) = 0;
    virtual void MCMoveRelative(qint16 h, qint16 axis, double steps) = 0;
    virtual void MCSetPosition(qint16 h, qint16 axis, double steps) = 0;
    virtual double MCGetPositionEx(qint16 h, qint16 axis) = 0;
    virtual double MCGetTargetEx(qint16 h, qint16 axis) = 0;
    virtual double MCGetOptimalEx(qint16 h, qint16 axis) = 0;
    virtual double MCGetVelocityEx(qint16 h, qint16 axis) = 0;
    virtual void MCSetVelocity(qint16 h, qint16 axis, double velocity) = 0;
    virtual void MCDirection(qint16 h, qint16 axis, qint16 direction) = 0;  // 1 forward, 2 reverse
    virtual void MCGo(qint16 h, qint16 axis) = 0;
    virtual void MCStop(qint16 h, qint16 axis) = 0;
    virtual qint16 MCGetOperatingMode(qint16 h, qint16 axis) = 0;  // 2 position, 4 velocity
    virtual void MCSetOperatingMode(qint16 h, qint16 axis, qint16 master, qint16 mode) = 0;
    virtual void MCWait(qint16 h, double seconds) = 0;
    virtual qint16 MCConfigureDigitalIO(qint16 h, qint16 channel, qint16 mode) = 0;
    virtual void MCEnableDigitalIO(qint16 h, qint16 channel, bool on) = 0;
    virtual qint16 MCGetDigitalIO(qint16 h, qint16 channel) = 0;
};

// The implementation the MotionControllerLibrary setting names; null with the reason in error.
std::unique_ptr<MotionControllerApi> MakeMotionControllerApi(Context& c, QString& error);

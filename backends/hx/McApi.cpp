/*
 * Wraps the motion-controller shared library as a MotionControllerApi by resolving its exported
 * functions into function pointers and forwarding each interface call to the matching pointer.
 * McApiLibrary::load binds every pointer through DriverLibrary, and MakeMotionControllerApi hands
 * construction, and so loading, to MakeDriver with the library path from the
 * MotionControllerLibrary setting. Forwarders adapt Qt-side types to the C signatures: QByteArray
 * becomes a char pointer, McRecord its raw byte buffer, bool a 0/1 word, and getters that report
 * through an out-parameter become plain return values.
 */
#include "backends/hx/McApi.h"

#include "backends/common/DriverLibrary.h"
#include "shell/Context.h"

#include <cstdint>

namespace {

using H = int16_t;
using A = int16_t;

class McApiLibrary : public MotionControllerApi {
public:
    // Each DriverLibrary::function entry pairs an exported symbol name with the member pointer it
    // is to fill; the whole list goes to lib_.load in one call, so the result and any error text
    // cover all 27 symbols at once.
    bool load(const QString& path, QString& error)
    {
        using F = DriverLibrary;
        return lib_.load(QStringLiteral("motion controller"), path,
                         {F::function("MCOpen", open_), F::function("MCClose", close_),
                          F::function("MCGetVersion", version_), F::function("MCGetConfiguration", config_),
                          F::function("MCGetError", error_), F::function("MCGetFilterConfig", getFilter_),
                          F::function("MCSetFilterConfig", setFilter_), F::function("MCGetMotionConfig", getMotion_),
                          F::function("MCSetMotionConfig", setMotion_), F::function("MCEnableAxis", enable_),
                          F::function("MCGetStatus", status_), F::function("MCMoveRelative", moveRelative_),
                          F::function("MCSetPosition", setPosition_), F::function("MCGetPositionEx", position_),
                          F::function("MCGetTargetEx", target_), F::function("MCGetOptimalEx", optimal_),
                          F::function("MCGetVelocityEx", velocity_), F::function("MCSetVelocity", setVelocity_),
                          F::function("MCDirection", direction_), F::function("MCGo", go_), F::function("MCStop", stop_),
                          F::function("MCGetOperatingMode", getMode_), F::function("MCSetOperatingMode", setMode_),
                          F::function("MCWait", wait_), F::function("MCConfigureDigitalIO", configureIO_),
                          F::function("MCEnableDigitalIO", enableIO_), F::function("MCGetDigitalIO", getIO_)},
                         error);
    }
    // constData() is NUL-terminated and stays valid only while n lives, which covers the duration
    // of the call.
    qint16 MCOpen(qint16 b, qint16 m, const QByteArray& n) override { return open_(b, m, n.constData()); }
    void MCClose(qint16 h) override { close_(h); }
    quint32 MCGetVersion(qint16 h) override { return version_(h); }
    void MCGetConfiguration(qint16 h, McConfiguration& cfg) override { config_(h, &cfg); }
    qint16 MCGetError(qint16 h) override { return error_(h); }
    // The driver reads or writes the record's 96-byte array in place, so the McField offsets must
    // match the library's record layout.
    qint16 MCGetFilterConfig(qint16 h, qint16 a, McRecord& r) override { return getFilter_(h, a, r.bytes.data()); }
    qint16 MCSetFilterConfig(qint16 h, qint16 a, const McRecord& r) override { return setFilter_(h, a, r.bytes.data()); }
    qint16 MCGetMotionConfig(qint16 h, qint16 a, McRecord& r) override { return getMotion_(h, a, r.bytes.data()); }
    qint16 MCSetMotionConfig(qint16 h, qint16 a, const McRecord& r) override { return setMotion_(h, a, r.bytes.data()); }
    // The C function takes a 16-bit word, so true is passed as 1 and false as 0.
    void MCEnableAxis(qint16 h, qint16 a, bool on) override { enable_(h, a, on ? 1 : 0); }
    quint32 MCGetStatus(qint16 h, qint16 a) override { return status_(h, a); }
    void MCMoveRelative(qint16 h, qint16 a, double d) override { moveRelative_(h, a, d); }
    void MCSetPosition(qint16 h, qint16 a, double p) override { setPosition_(h, a, p); }
    // The four Ex getters share out(), which turns the library's double out-parameter into a
    // return value.
    double MCGetPositionEx(qint16 h, qint16 a) override { return out(position_, h, a); }
    double MCGetTargetEx(qint16 h, qint16 a) override { return out(target_, h, a); }
    double MCGetOptimalEx(qint16 h, qint16 a) override { return out(optimal_, h, a); }
    double MCGetVelocityEx(qint16 h, qint16 a) override { return out(velocity_, h, a); }
    void MCSetVelocity(qint16 h, qint16 a, double v) override { setVelocity_(h, a, v); }
    void MCDirection(qint16 h, qint16 a, qint16 d) override { direction_(h, a, d); }
    void MCGo(qint16 h, qint16 a) override { go_(h, a); }
    void MCStop(qint16 h, qint16 a) override { stop_(h, a); }
    // getMode_ reports through a pointer; m starts at 0 so a call that leaves it unwritten yields
    // 0, which is neither of the documented modes 2 and 4.
    qint16 MCGetOperatingMode(qint16 h, qint16 a) override
    {
        int16_t m = 0;
        getMode_(h, a, &m);
        return m;
    }
    void MCSetOperatingMode(qint16 h, qint16 a, qint16 master, qint16 m) override { setMode_(h, a, master, m); }
    void MCWait(qint16 h, double s) override { wait_(h, s); }
    qint16 MCConfigureDigitalIO(qint16 h, qint16 ch, qint16 m) override { return configureIO_(h, ch, m); }
    // Same 0/1 conversion as MCEnableAxis, since the channel flag is also a 16-bit word.
    void MCEnableDigitalIO(qint16 h, qint16 ch, bool on) override { enableIO_(h, ch, on ? 1 : 0); }
    qint16 MCGetDigitalIO(qint16 h, qint16 ch) override { return getIO_(h, ch); }

private:
    // Fills v through f's out-parameter and returns it; v starts at 0.0, so 0.0 is returned if f
    // writes nothing.
    static double out(void (*f)(H, A, double*), qint16 h, qint16 a)
    {
        double v = 0.0;
        f(h, a, &v);
        return v;
    }
    DriverLibrary lib_;
    // Each pointer starts null and is set by load from the symbol named in its
    // DriverLibrary::function entry; H and A are both 16-bit, matching the qint16 handle and axis
    // of the interface.
    H (*open_)(int16_t, int16_t, const char*) = nullptr;
    void (*close_)(H) = nullptr;
    uint32_t (*version_)(H) = nullptr;
    void (*config_)(H, McConfiguration*) = nullptr;
    int16_t (*error_)(H) = nullptr;
    int16_t (*getFilter_)(H, A, unsigned char*) = nullptr;
    int16_t (*setFilter_)(H, A, const unsigned char*) = nullptr;
    int16_t (*getMotion_)(H, A, unsigned char*) = nullptr;
    int16_t (*setMotion_)(H, A, const unsigned char*) = nullptr;
    void (*enable_)(H, A, int16_t) = nullptr;
    uint32_t (*status_)(H, A) = nullptr;
    void (*moveRelative_)(H, A, double) = nullptr;
    void (*setPosition_)(H, A, double) = nullptr;
    void (*position_)(H, A, double*) = nullptr;
    void (*target_)(H, A, double*) = nullptr;
    void (*optimal_)(H, A, double*) = nullptr;
    void (*velocity_)(H, A, double*) = nullptr;
    void (*setVelocity_)(H, A, double) = nullptr;
    void (*direction_)(H, A, int16_t) = nullptr;
    void (*go_)(H, A) = nullptr;
    void (*stop_)(H, A) = nullptr;
    void (*getMode_)(H, A, int16_t*) = nullptr;
    void (*setMode_)(H, A, int16_t, int16_t) = nullptr;
    void (*wait_)(H, double) = nullptr;
    int16_t (*configureIO_)(H, int16_t, int16_t) = nullptr;
    void (*enableIO_)(H, int16_t, int16_t) = nullptr;
    int16_t (*getIO_)(H, int16_t) = nullptr;
};

}  // namespace

// Returns null with the reason in error when the named library cannot be used, per the interface
// contract; the Context supplies the setting and is passed on to MakeDriver.
std::unique_ptr<MotionControllerApi> MakeMotionControllerApi(Context& c, QString& error)
{
    return MakeDriver<MotionControllerApi, McApiLibrary>(c, c.settings.MotionControllerLibrary, error);
}

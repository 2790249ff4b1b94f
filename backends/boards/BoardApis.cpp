/*
 * Binds the counter-timer and pulse-height analyser interfaces to a shared library at run time.
 * Each adapter class gives DriverLibrary a table that pairs exported C names with its own
 * function-pointer members. Once load succeeds, every interface method forwards straight to the
 * matching pointer, passing device names as the byte array's character data. MakeCounterTimerApi
 * and MakePhaBoardApi go through MakeDriver, which returns the simulated implementation for the
 * word "simulated" and otherwise one of these adapters, loaded from the file the setting names.
 */
#include "backends/boards/BoardApis.h"

#include "backends/common/DriverLibrary.h"
#include "shell/Context.h"

#include <cstdint>

namespace {

class CounterTimerLibrary : public CounterTimerApi {
public:
    // Resolves all eight names or none: if any name is missing, DriverLibrary leaves every pointer
    // null and puts the reason in error. The class is local to this file and MakeDriver returns it
    // only after load returned true, so the forwarding methods below never reach a null pointer.
    bool load(const QString& path, QString& error)
    {
        return lib_.load(QStringLiteral("counter-timer"), path,
                         {DriverLibrary::function("DCC20AX_Open", open_),
                          DriverLibrary::function("DCC20AX_MasterReset", reset_),
                          DriverLibrary::function("DCC20AX_LoadStart", loadStart_),
                          DriverLibrary::function("DCC20AX_Status", status_),
                          DriverLibrary::function("DCC20AX_ReadElapsedTime", elapsed_),
                          DriverLibrary::function("DCC20AX_ReadCount", count_),
                          DriverLibrary::function("DCC20AX_StopCounter", stop_),
                          DriverLibrary::function("DCC20AX_Close", close_)},
                         error);
    }
    // The byte array's data is zero-terminated and stays valid for the length of the call, so the
    // library receives it as a C string.
    qint32 Open(const QByteArray& device, qint16 units) override { return open_(device.constData(), units); }
    qint32 MasterReset(qint32 h) override { return reset_(h); }
    qint32 LoadStart(qint32 h, qint16 k, float seconds) override { return loadStart_(h, k, seconds); }
    qint32 Status(qint32 h, qint16 k) override { return status_(h, k); }
    double ReadElapsedTime(qint32 h, qint16 k) override { return elapsed_(h, k); }
    qint32 ReadCount(qint32 h, qint16 k) override { return count_(h, k); }
    qint32 StopCounter(qint32 h, qint16 k) override { return stop_(h, k); }
    qint32 Close(qint32 h) override { return close_(h); }

private:
    // Owns the loaded library, which is unloaded with the adapter, so the pointers below are valid
    // only while this object lives.
    DriverLibrary lib_;
    int32_t (*open_)(const char*, int16_t) = nullptr;
    int32_t (*reset_)(int32_t) = nullptr;
    int32_t (*loadStart_)(int32_t, int16_t, float) = nullptr;
    int32_t (*status_)(int32_t, int16_t) = nullptr;
    double (*elapsed_)(int32_t, int16_t) = nullptr;
    int32_t (*count_)(int32_t, int16_t) = nullptr;
    int32_t (*stop_)(int32_t, int16_t) = nullptr;
    int32_t (*close_)(int32_t) = nullptr;
};

class PhaBoardLibrary : public PhaBoardApi {
public:
    // The same all-or-nothing resolution as the counter-timer, over three names; "PHA" names the
    // driver in any error text.
    bool load(const QString& path, QString& error)
    {
        return lib_.load(QStringLiteral("PHA"), path,
                         {DriverLibrary::function("PHA_Open", open_), DriverLibrary::function("PHA_Output", output_),
                          DriverLibrary::function("PHA_Close", close_)},
                         error);
    }
    qint32 Open(const QByteArray& device, qint16 boards, qint16 channels) override
    {
        return open_(device.constData(), boards, channels);
    }
    qint32 Output(qint32 h, qint16 s, float f1, float v1, float f2, float v2) override
    {
        return output_(h, s, f1, v1, f2, v2);
    }
    qint32 Close(qint32 h) override { return close_(h); }

private:
    DriverLibrary lib_;
    int32_t (*open_)(const char*, int16_t, int16_t) = nullptr;
    int32_t (*output_)(int32_t, int16_t, float, float, float, float) = nullptr;
    int32_t (*close_)(int32_t) = nullptr;
};

}  // namespace

std::unique_ptr<CounterTimerApi> MakeCounterTimerApi(Context& c, QString& error)
{
    // The setting may hold "simulated", an absolute path or a path relative to the program
    // directory.
    return MakeDriver<CounterTimerApi, CounterTimerLibrary>(c, c.settings.CounterTimerLibrary, error);
}

std::unique_ptr<PhaBoardApi> MakePhaBoardApi(Context& c, QString& error)
{
    return MakeDriver<PhaBoardApi, PhaBoardLibrary>(c, c.settings.PHALibrary, error);
}

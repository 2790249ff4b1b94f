// libFuzzer target: the SESAME back end's reading of the controller's replies,
// through the real back end on a real serial line (a pty pair). The input is
// what the controller answers, one reply per inquiry, each ended by a carriage
// return; a session of start-up, the readings every activity makes and
// shut-down runs against it. Every call must return, and every value it
// reports read must be a finite number.
#include "FuzzSupport.h"
#include "backends/sesame/CodeSESAME.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzInit(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ScriptedSerialPeer peer({[](const QByteArray& b) { return b.indexOf('\r') + 1; },
                         [](const QByteArray& r) { return r.contains("INQ") || r.startsWith("STATUS"); }},
                        FuzzSplitAfter(FuzzBytes(data, size), '\r'));
    auto context = FuzzSerialContext(3, peer);
    Context& c = *context;
    for (int s = 1; s <= c.model.numberOfTunableSpecs; ++s)
        c.model.scalers[size_t(c.model.scalerOfMotor(s))].crystalChangeWait = -1.0f;  // asks the controller

    SesameInterface sesame;
    const int stage = c.model.numberOfTunableSpecs + 1;
    const int scaler = c.model.scalerOfMotor(1);
    float v[6] = {};
    bool stopped = false;
    int mode = 0;
    QString crystal;
    FuzzSession(c, peer, {
        [&] { sesame.SESAMEInitInterface(c); },
        [&] { sesame.SESAMEGetMotorPosition(c, 1, v[0]); FuzzFinite(c, v[0], "a position"); },
        [&] { sesame.SESAMEGetMotorStatus(c, 1, stopped); },
        [&] { sesame.SESAMEGetMotorPosition(c, stage, v[0]); FuzzFinite(c, v[0], "a position"); },
        [&] { sesame.SESAMEGetMotorStatus(c, stage, stopped); },
        [&] { sesame.SESAMEGetCounts(c, scaler, v[0], v[1]); FuzzFinite(c, {v[0], v[1]}, "a count"); },
        [&] { sesame.SESAMEGetFaraday(c, v[0]); FuzzFinite(c, v[0], "the Faraday current"); },
        [&] { sesame.SESAMEGetAbsorbed(c, v[0]); FuzzFinite(c, v[0], "the absorbed current"); },
        [&] { sesame.SESAMEGetCrystalStatus(c, 1); },
        [&] { sesame.SESAMEGetCrystalPosition(c, 1, crystal); },
        [&] {
            sesame.SESAMEGetPHAParameters(c, scaler, v[0], v[1], v[2], v[3], mode, v[4]);
            FuzzFinite(c, {v[0], v[1], v[2], v[3], v[4]}, "a PHA value");
        },
        [&] { sesame.SESAMEROMWaitPeak(c, 1); },
        [&] { sesame.SESAMECloseInterface(c); },
    });
    return 0;
}

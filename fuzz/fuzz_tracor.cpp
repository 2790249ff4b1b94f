// libFuzzer target: TRACOR frames. The input is a list of pieces, each
// preceded by its length (one byte): what the controller sends in answer to
// each frame the program sends (an empty piece is silence, a piece may hold
// part of a frame, several frames or noise).
//
// Every piece first goes through the frame functions: the checks must not
// fail on any bytes, and a real or an integer must read back as it was
// written. Then the pieces answer a session of the real back end on a real
// serial line (a pty pair): start-up, a move and its status, a count, the
// beam, the PHA, a crystal change and a peak search, shut-down. Every call
// must return, and every value it reports read must be a finite number.
#include "FuzzSupport.h"
#include "backends/tracor/CodeTRACOR.h"
#include "backends/tracor/TracorFrame.h"

#include <cmath>
#include <cstring>

using namespace tracor;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzInit(argc, argv);
    return 0;
}

namespace {

void frameFunctions(const QByteArray& piece)
{
    QString error;
    TRACORInputCheck(piece);
    TRACORStringCheck(piece);
    TRACORConvertASCII(piece);
    if (piece.isEmpty()) return;
    const int first = static_cast<unsigned char>(piece[0]);
    TRACORStatusText(first);
    const QString name = TRACORCrystalName(first);
    FUZZ_CHECK(name.isEmpty() || TRACORCrystalCode(name) == first, QStringLiteral("crystal code %1").arg(first));

    for (int bytes : {1, 2}) {
        if (piece.size() < bytes) continue;
        int value = 0;
        FUZZ_CHECK(TRACORConvertInteger(piece.left(bytes), value, error), error);
        FUZZ_CHECK(TRACORConvertInteger(value, bytes) == piece.left(bytes), QStringLiteral("integer %1").arg(value));
    }
    if (piece.size() < 4) return;
    const QByteArray field = piece.left(4);
    // The controller's real back to its bytes.
    float value = 0.0f;
    if (TRACORConvertReal(field, value, error) && std::isnormal(value)) {
        QByteArray again;
        if (TRACORConvertReal(value, again, error))
            FUZZ_CHECK(again == field, QStringLiteral("real %1 from %2 written as %3")
                                           .arg(double(value))
                                           .arg(TRACORConvertASCII(field), TRACORConvertASCII(again)));
    }
    // A float of ours to the controller's bytes and back.
    float mine = 0.0f;
    std::memcpy(&mine, field.constData(), 4);
    QByteArray sent;
    if (TRACORConvertReal(mine, sent, error)) {
        float back = 0.0f;
        FUZZ_CHECK(TRACORConvertReal(sent, back, error), QStringLiteral("%1: ").arg(double(mine)) + error);
        FUZZ_CHECK(back == mine, QStringLiteral("real %1 read back as %2").arg(double(mine)).arg(double(back)));
    }
}

// A frame is 170, its count n and n bytes; anything else one byte at a time.
qsizetype frameLength(const QByteArray& b)
{
    if (b.isEmpty()) return 0;
    if (static_cast<unsigned char>(b[0]) != kStart) return 1;
    if (b.size() < 2) return 0;
    const qsizetype n = static_cast<unsigned char>(b[1]) + 2;
    return b.size() >= n ? n : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QList<QByteArray> pieces = FuzzSplitCounted(FuzzBytes(data, size));
    for (const QByteArray& piece : pieces) frameFunctions(piece);

    ScriptedSerialPeer peer({frameLength, [](const QByteArray&) { return true; }}, pieces);
    auto context = FuzzSerialContext(4, peer);
    Context& c = *context;
    c.settings.SerialTimeout = 0.004f;  // every silence and framing error waits it out

    TracorInterface tracor;
    const int stage = c.model.numberOfTunableSpecs + 1;
    const int scaler = c.model.scalerOfMotor(1);
    float v[6] = {};
    bool stopped = false;
    int mode = 0;
    QVector<float> positions, counts;
    FuzzSession(c, peer, {
        [&] { tracor.TRACORInitInterface(c); },
        [&] { tracor.TRACORMoveMotor(c, 1, 40000.0f); },
        [&] { tracor.TRACORGetMotorStatus(c, 1, stopped); },
        [&] { tracor.TRACORGetMotorPosition(c, 1, v[0]); FuzzFinite(c, v[0], "a position"); },
        [&] { tracor.TRACORMoveMotor(c, stage, 1.5f); },
        [&] { tracor.TRACORGetMotorStatus(c, stage, stopped); },
        [&] { tracor.TRACORGetMotorPosition(c, stage, v[0]); FuzzFinite(c, v[0], "a position"); },
        [&] { tracor.TRACORStartCounts(c, scaler, 1.0f); },
        [&] { tracor.TRACORGetCounts(c, scaler, v[0], v[1]); FuzzFinite(c, {v[0], v[1]}, "a count"); },
        [&] { tracor.GetFaraday(c, v[0], v[1]); FuzzFinite(c, v[0], "the Faraday current"); },
        [&] { tracor.GetAbsorbed(c, v[0], v[1]); FuzzFinite(c, v[0], "the absorbed current"); },
        [&] {
            tracor.TRACORGetPHAParameters(c, scaler, v[0], v[1], v[2], v[3], mode, v[4]);
            FuzzFinite(c, {v[0], v[1], v[2], v[3], v[4]}, "a PHA value");
        },
        [&] { tracor.TRACORChangeCrystal(c, 1, QStringLiteral("LIF")); },
        [&] { tracor.TRACORGetCrystalStatus(c, 1); },
        [&] { tracor.TRACORROMStartPeak(c, 1, 100.0f); },
        [&] { tracor.TRACORROMWaitPeak(c, 1); },
        [&] { tracor.TRACORROMGetData(c, 1, positions, counts); },
        [&] { tracor.TRACORCloseInterface(c); },
    });
    return 0;
}

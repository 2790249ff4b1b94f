// libFuzzer target: the HX back end's JEOL column control, reading the
// column's replies ("!", a status digit, the text, a carriage return) through
// the real back end on a real serial line (a pty pair). The input is what the
// column answers, one reply per command, each ended by a carriage return; a
// session opens the line, reads the voltage and magnification, sets the
// voltage, current, size and a stored column condition, and closes the line.
// Every call must return, and every value it reports read must be a finite number.
#include "FuzzSupport.h"
#include "backends/hx/CodeHX.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzInit(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ScriptedSerialPeer peer(ScriptedSerialPeer::lines(), FuzzSplitAfter(FuzzBytes(data, size), '\r'));
    auto context = FuzzSerialContext(1, peer);
    Context& c = *context;
    Settings& s = c.settings;
    s.OperatingVoltagePresent = s.BeamCurrentPresent = s.BeamSizePresent = s.MagnificationPresent = true;
    s.OperatingVoltageType = s.BeamCurrentType = s.BeamSizeType = s.MagnificationType = 1;
    s.ColumnConditionPresent = true;
    s.ColumnConditionType = 1;

    HXInterface hx;
    FuzzSession(c, peer, {
        [&] { hx.openColumnLine(c); },
        [&] { FuzzFinite(c, hx.HXJEOLGetOperatingVoltage(c), "the ACC voltage"); },
        [&] { FuzzFinite(c, hx.HXJEOLGetOperatingVoltage2(c), "the HT voltage"); },
        [&] { FuzzFinite(c, hx.HXGetMagnification(c), "the magnification"); },
        [&] { hx.HXSetConditions(c, 40.0f, 15.0f, 10.0f, 1.0f); },
        [&] { hx.HXJEOLSetOperatingVoltage2(c, 20.0f, false); },
        [&] { hx.HXJEOLSetBeamCurrent2(c, 20.0f, false); },
        [&] { hx.HXJEOLSetBeamSize2(c, 5.0f, false); },
        [&] { hx.HXSetColumnCondition(c, 40.0f, 15.0f, 10.0f, 1.0f, QStringLiteral("3")); },
        [&] { hx.HXSetMagnification(c, 400.0f); },
        [&] { hx.closeColumnLine(c); },
    });
    return 0;
}

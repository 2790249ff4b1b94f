/*
 * Builds, checks and converts TRACOR frames as plain byte arrays, with no link to the serial line.
 * TRACORExpectedCount is the single length table: TRACORStringCheck consults it for frames about
 * to be sent and TRACORInputCheck for received payloads. The integer and real converters turn
 * parameters into the little-endian fields of a payload and back, and TRACORFrame wraps a finished
 * payload with the start byte and count. The remaining helpers map status bytes and crystal names
 * to text or codes, and motors to command numbers.
 */
#include "backends/tracor/TracorFrame.h"

#include "config/CodeMISC.h"
#include "config/Model.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace tracor {

namespace {

// Both decoders return this message when a field has a length they do not accept.
const QString kWrongLength = QStringLiteral("String is not the correct length");

// The cast to unsigned char keeps bytes of 128 and above from sign-extending, so 170 is read as
// 170 and not as -86.
unsigned byteAt(const QByteArray& b, qsizetype i) { return static_cast<unsigned char>(b.at(i)); }

}  // namespace

// Stage commands 16 to 23 and spectrometer commands 24 to 31 get their lengths from the subtype
// before the table is searched. Any other command missing from the table gets 0, which both
// checkers treat as unchecked.
int TRACORExpectedCount(int command, int subtype, bool input)
{
    struct Row {
        int command, subtype, sent, received;  // subtype -1: any
    };
    static const Row kRows[] = {
        {1, -1, 2, 5}, {2, -1, 2, 1}, {3, -1, 10, 0}, {4, -1, 2, 0}, {5, -1, 3, 6},
        {6, -1, 7, 2}, {7, -1, 2, 2}, {9, -1, 1, 1},
    };
    if (command >= CmdFirstStage && command < CmdFirstSpectrometer) {
        if (input) return kMoveReply;
        return subtype == SubStageMove ? 8 : 0;
    }
    if (command >= CmdFirstSpectrometer && command <= CmdLastAxis) {
        // The spectrometer replies have no single fixed length, so they are not checked here.
        if (input) return 0;  // the length follows the operation
        switch (subtype) {
        case 7: return 8;
        case 6: return 12;
        case 1: return 6;
        case 2: return 3;
        case 3: return 14;
        case 4: return 22;
        default: return 0;
        }
    }
    // The table is searched in order and the first row with a matching command wins; its subtype
    // column plays no part in the match.
    for (const Row& r : kRows)
        if (r.command == command) return input ? r.received : r.sent;
    return 0;
}

QString TRACORStringCheck(const QByteArray& frame)
{
    if (frame.isEmpty() || byteAt(frame, 0) != kStart)
        return QStringLiteral("Output string does not contain character <170> as the first character");
    // Requiring at least 3 bytes guarantees the command byte exists. Example: 170,2,7,1 has size
    // 4, which equals count 2 plus 2.
    if (frame.size() < 3 || frame.size() != qsizetype(byteAt(frame, 1)) + 2)
        return QStringLiteral("Output string is not equal to the byte count plus 2");
    const int command = int(byteAt(frame, 2));
    if (command < 1 || command > kMaxCommand)
        return QStringLiteral("Command number ") + MiscStr(command) + QStringLiteral(" is invalid");
    const int n = int(byteAt(frame, 1));
    // A frame that carries only the command byte passes subtype -1, so only table rows can give a
    // length for it.
    const int expected = TRACORExpectedCount(command, frame.size() > 3 ? int(byteAt(frame, 3)) : -1, false);
    if (expected != 0 && expected != n)
        return QStringLiteral("Output string command number ") + MiscStr(command) +
               QStringLiteral(" does not match byte count of ") + MiscStr(n);
    return {};
}

QString TRACORInputCheck(const QByteArray& payload)
{
    if (payload.isEmpty()) return QStringLiteral("Bad byte count  0 in input string");
    const int command = int(byteAt(payload, 0));
    if (command < 1 || command > kMaxCommand)
        return QStringLiteral("Returned PAC command number ") + MiscStr(command) +
               QStringLiteral(" is not a valid PAC command number");
    const int expected = TRACORExpectedCount(command, -1, true);
    // The payload size is compared without the start and count bytes, because the payload already
    // starts at the command number.
    if (expected != 0 && expected != payload.size())
        return QStringLiteral("Input string command number ") + MiscStr(command) +
               QStringLiteral(" does not match byte count of ") + MiscStr(int(payload.size()));
    return {};
}

QByteArray TRACORFrame(const QByteArray& payload)
{
    QByteArray f;
    f += char(kStart);
    // The count keeps only its low byte, so an oversized payload produces a count that
    // TRACORStringCheck then rejects as not matching the frame size.
    f += char(payload.size() & 0xFF);
    f += payload;
    return f;
}

QByteArray TRACORConvertInteger(int value, int bytes)
{
    QByteArray b;
    if (bytes == 1) {
        b += char(value & 0xFF);
    } else {
        // Any byte width other than 1 writes two bytes, with the value wrapped through int16.
        // Example: -2 becomes 0xFFFE and is sent as FE FF.
        const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
        b += char(v & 0xFF);
        b += char(v >> 8);
    }
    return b;
}

bool TRACORConvertInteger(const QByteArray& field, int& value, QString& error)
{
    if (field.size() == 1) {
        value = int(byteAt(field, 0));
        return true;
    }
    if (field.size() == 2) {
        // Two bytes are read back as signed: FE FF gives -2, while the single byte FE gives 254.
        value = static_cast<std::int16_t>(static_cast<std::uint16_t>(byteAt(field, 0) | (byteAt(field, 1) << 8)));
        return true;
    }
    error = kWrongLength;
    return false;
}

bool TRACORConvertReal(float value, QByteArray& bytes, QString& error)
{
    if (!std::isfinite(value)) {
        error = QStringLiteral("The value") + MiscStr(value) + QStringLiteral(" is not a number the TRACOR controller can hold");
        return false;
    }
    // Both zeros map to the all-zero pattern, which is the one pattern whose upper half is left
    // unchanged.
    std::uint32_t bits = value == 0.0f ? 0u : std::bit_cast<std::uint32_t>(value);  // no negative zero
    std::uint32_t upper = bits >> 16;
    if (upper != 0) {
        // Exponent fields 253 and 254 would leave the range once raised by 2.
        if (((bits >> 23) & 0xFF) >= 253) {
            error = QStringLiteral("The value") + MiscStr(value) +
                    QStringLiteral(" is too large for the TRACOR controller (its magnitude must be below 8.5E+37)");
            return false;
        }
        // The upper half holds the sign, the 8 exponent bits from bit 7 up, and 7 mantissa bits,
        // so adding 256 raises the exponent by 2. Example: 1.0f is 0x3F800000; its upper half
        // 0x3F80 becomes 0x4080, and the bytes sent are 00 00 80 40.
        upper = (upper + 256) & 0xFFFF;
    }
    bits = (upper << 16) | (bits & 0xFFFF);
    bytes.clear();
    for (int i = 0; i < 4; ++i) bytes += char((bits >> (8 * i)) & 0xFF);
    return true;
}

bool TRACORConvertReal(const QByteArray& field, float& value, QString& error)
{
    if (field.size() != 4) {
        error = kWrongLength;
        return false;
    }
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= std::uint32_t(byteAt(field, i)) << (8 * i);
    std::uint32_t upper = bits >> 16;
    // A non-zero upper half always carries an exponent of 2 or more: one
    // below that is no number of the controller's (its reserved operands).
    const bool reserved = upper != 0 && ((upper >> 7) & 0xFF) < 2;
    // Subtracting 256 undoes the encoding: 00 00 80 40 gives upper 0x4080, which becomes 0x3F80,
    // which is 1.0f.
    if (upper != 0) upper = (upper - 256) & 0xFFFF;
    const float v = std::bit_cast<float>((upper << 16) | (bits & 0xFFFF));
    if (reserved || !std::isfinite(v)) {
        error = QStringLiteral("The real number received from the TRACOR controller (bytes ") +
                TRACORConvertASCII(field) + QStringLiteral(") is not a finite number");
        return false;
    }
    value = v;
    return true;
}

QString TRACORConvertASCII(const QByteArray& bytes)
{
    QStringList parts;
    // The text is each byte's unsigned decimal value separated by single blanks, so it can quote
    // frames in messages.
    for (char ch : bytes) parts << QString::number(static_cast<unsigned char>(ch));
    return parts.join(QLatin1Char(' '));
}

int TRACORConvertMotorToCommand(const Model& model, int motor)
{
    // Example: with 4 tunable spectrometers, stage motor 5 maps to 15 + (5 - 4) = 16 and
    // spectrometer 2 maps to 25.
    return model.isSpectrometerMotor(motor) ? CmdFirstSpectrometer - 1 + motor
                                            : CmdFirstStage - 1 + (motor - model.numberOfTunableSpecs);
}

QString TRACORStatusText(int status)
{
    // Each text begins with a blank so callers can append it directly after a message.
    switch (status) {
    case 255: return QStringLiteral(" (Generic failure or requested function not implemented)");
    case 254: return QStringLiteral(" (The axis has hit the lower limit switch (hardware limit))");
    case 252: return QStringLiteral(" (The axis has hit the upper limit switch (hardware limit))");
    case 248: return QStringLiteral(" (The axis position is at or below the configured low limit position (software limit))");
    case 240: return QStringLiteral(" (The axis position is at or above the configured high limit position (software limit))");
    case 246:
        return QStringLiteral(" (The axis position is at or below the configured low limit position (software limit) and "
                              "the axis has hit the lower limit switch (hardware limit))");
    case 236:
        return QStringLiteral(" (The axis position is at or above the configured high limit position (software limit) and "
                              "the axis has hit the upper limit switch (hardware limit))");
    case 133: return QStringLiteral(" (Current command was aborted from the TN-5600 keyboard STOP button)");
    case 132: return QStringLiteral(" (Crystal change error, for example, illegal crystal code or crystal not found)");
    case 131: return QStringLiteral(" (Specified position is below software lower limit)");
    case 130: return QStringLiteral(" (Specified position is above software upper limit)");
    case 129: return QStringLiteral(" (Busy performing previous command)");
    case 128: return QStringLiteral(" (Illegal command subtype)");
    default: return QStringLiteral(" (Unknown error, returned status byte is not equal to one)");
    }
}

namespace {
const char* const kCrystalCodes[] = {"PET", "LIF", "RAP", "TAP", "MYR", "STE", "LAU", "CER", "QUR",
                                      "MICA", "LOD", "ODPB", "AUTO", "LDE1", "LDEC", "LDEB", "SPCL"};
// The count is taken from the array, so there are 17 codes and both lookups stay in step with the
// list.
constexpr int kCrystalCodeCount = int(sizeof kCrystalCodes / sizeof kCrystalCodes[0]);
}  // namespace

int TRACORCrystalCode(const QString& name)
{
    for (int i = 0; i < kCrystalCodeCount; ++i)
        if (MiscStringsAreSame(name, QLatin1String(kCrystalCodes[i]))) return i + 1;
    return 0;
}

QString TRACORCrystalName(int code)
{
    return code >= 1 && code <= kCrystalCodeCount ? QString::fromLatin1(kCrystalCodes[code - 1]) : QString();
}

}  // namespace tracor

bool tracor::TRACORWholeNumber(float value, int low, int high, int& out)
{
    // The range and floor tests run before the int conversion, so only finite whole values from
    // low to high are ever converted.
    if (!std::isfinite(value) || value < float(low) || value > float(high) || value != std::floor(value)) return false;
    out = int(value);
    return true;
}

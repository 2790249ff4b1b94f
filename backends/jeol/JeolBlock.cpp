/*
 * Encodes requests and decodes replies of the binary block protocol. JeolEncodeBlock writes a
 * command block behind its control block. JeolTakeBlock takes one control block and the body it
 * announces off the front of a receive buffer, and JeolSplitBlocks cuts that body into command
 * blocks by each block's own length field. Integers are read through be() and written through
 * JeolConvertInteger, both most significant byte first. JeolPrintCommand only formats a block for
 * the debug log.
 */
#include "backends/jeol/JeolBlock.h"

#include "config/CodeMISC.h"

#include <QStringList>
#include <cstdint>

namespace jeol {

namespace {

// Reads `bytes` bytes (2 or 4) from offset `at`, most significant first; the callers check the
// range beforehand. A 2-byte value is sign-extended through int16, so FF FE reads as -2, which is
// how negative error codes arrive.
qint32 be(const QByteArray& b, qsizetype at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
    if (bytes == 2) return static_cast<std::int16_t>(v);
    return static_cast<qint32>(v);
}

}  // namespace

// Emits the low `bytes` bytes of value, highest first. With 2 bytes the upper half is dropped:
// 70000 (0x11170) becomes the two bytes 0x11 0x70.
QByteArray JeolConvertInteger(qint32 value, int bytes)
{
    QByteArray b;
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = bytes - 1; i >= 0; --i) b += char((v >> (8 * i)) & 0xFF);
    return b;
}

bool JeolConvertInteger(const QByteArray& field, qint32& value, QString& error)
{
    // Only the two widths the protocol uses are accepted; value is left untouched on refusal.
    if (field.size() != 2 && field.size() != 4) {
        error = QStringLiteral("String is not the correct length");
        return false;
    }
    value = be(field, 0, int(field.size()));
    return true;
}

bool JeolConvertData(const QByteArray& bytes, QVector<qint32>& values, QString& error)
{
    values.clear();
    // A length that is no whole number of 32-bit values is refused before any value is read. An
    // empty array succeeds with no values.
    if (bytes.size() % 4 != 0) {
        error = QStringLiteral("Length of data bytes (") + MiscStr(int(bytes.size())) +
                QStringLiteral(") is not a multiple number of long integers");
        return false;
    }
    for (qsizetype i = 0; i < bytes.size(); i += 4) values << be(bytes, i, 4);
    return true;
}

unsigned char JeolConvertDevice(int commandId, int logicalDevice)
{
    // Command ID 2 and logical device 5 give 2 × 32 + 5 = 69. The masks keep each part inside its
    // bit field.
    return static_cast<unsigned char>(((commandId & 0x07) << 5) | (logicalDevice & 0x1F));
}

QByteArray JeolEncodeBlock(const JeolCommandBlock& b)
{
    QByteArray data;
    for (qint32 v : b.data) data += JeolConvertInteger(v, 4);
    // The command block starts with its own length: 16 header bytes plus 4 per data value, so 3
    // values give 28.
    QByteArray block = JeolConvertInteger(kHeaderBytes + qint32(data.size()), 2);
    block += b.deviceCode;
    block += b.unitName;
    // The unit number travels as a character: unit 2 is sent as 50, the digit '2'.
    block += char(b.unitNumber + 48);
    block += char(JeolConvertDevice(b.commandId, b.logicalDevice));
    // The name is cut or padded with spaces to exactly four bytes, which keeps the fields after it
    // at fixed offsets.
    block += b.name.toLatin1().leftJustified(4, ' ', true);
    block += JeolConvertInteger(b.errorCode, 2);
    block += JeolConvertInteger(b.programId, 2);
    block += JeolConvertInteger(b.processId, 2);
    block += data;
    // The control block goes in front: 9999, then the command block's byte count (28 in the
    // example above), making a 36-byte frame.
    return JeolConvertInteger(kRequestId, 4) + JeolConvertInteger(qint32(block.size()), 4) + block;
}

JeolTake JeolTakeBlock(QByteArray& buffer, JeolControl& control, QByteArray& body)
{
    // Nothing is removed until the whole frame has arrived. A partial read can therefore be
    // retried once more bytes are appended.
    if (buffer.size() < kControlBytes) return JeolTake::Incomplete;
    control.idCode = be(buffer, 0, 4);
    control.nBytes = be(buffer, 4, 4);
    // A count outside 1..kBufferBytes cannot belong to a frame. It is reported at once instead of
    // waiting for bytes that may never come.
    if (control.nBytes <= 0 || control.nBytes > kBufferBytes) return JeolTake::BadControl;
    if (buffer.size() < kControlBytes + control.nBytes) return JeolTake::Incomplete;
    body = buffer.mid(kControlBytes, control.nBytes);
    buffer.remove(0, kControlBytes + control.nBytes);
    return JeolTake::Block;
}

bool JeolSplitBlocks(const QByteArray& body, QVector<JeolCommandBlock>& blocks, QString& error)
{
    blocks.clear();
    qsizetype at = 0;
    while (at < body.size()) {
        const qsizetype left = body.size() - at;
        // With fewer than 2 bytes left the length reads as 0, which the check below rejects.
        const qint32 n = left >= 2 ? be(body, at, 2) : 0;
        // Each block must hold at least its header and fit in what remains: a length of 28 with 20
        // bytes left stops the split.
        if (left < kHeaderBytes || n < kHeaderBytes || n > left) {
            error = QStringLiteral("A command block of") + MiscStr(int(n)) +
                    QStringLiteral(" bytes disagrees with its control block, which leaves") + MiscStr(int(left)) +
                    QStringLiteral(" bytes for it");
            return false;
        }
        JeolCommandBlock b;
        b.byteNumber = n;
        b.deviceCode = body.at(at + 2);
        b.unitName = body.at(at + 3);
        b.unitNumber = static_cast<unsigned char>(body.at(at + 4)) - 48;
        const int idDevice = static_cast<unsigned char>(body.at(at + 5));
        b.commandId = idDevice >> 5;
        b.logicalDevice = idDevice & 0x1F;
        b.name = QString::fromLatin1(body.mid(at + 6, 4));
        b.errorCode = be(body, at + 10, 2);
        b.programId = be(body, at + 12, 2);
        b.processId = be(body, at + 14, 2);
        // A header without data values is refused. Blocks split before it stay in blocks.
        if (n == kHeaderBytes) {
            error = QStringLiteral("No data values following command block");
            return false;
        }
        if (!JeolConvertData(body.mid(at + kHeaderBytes, n - kHeaderBytes), b.data, error)) return false;
        blocks << b;
        // Blocks follow one another without padding, so the next one starts right after this
        // block's length.
        at += n;
    }
    return true;
}

QStringList JeolPrintCommand(const JeolCommandBlock& b, bool sent)
{
    QStringList l;
    l << QStringLiteral("JEOL Command ") + b.name + (sent ? QStringLiteral(" was sent") : QStringLiteral(" was received"));
    l << QStringLiteral("     Command Byte Number(2 bytes): ") + MiscStr(b.byteNumber);
    l << QStringLiteral("     Device Code(1 byte): ") + QString(QLatin1Char(b.deviceCode));
    l << QStringLiteral("     Unit Name(1 byte): ") + QString(QLatin1Char(b.unitName));
    l << QStringLiteral("     Unit Number(1 byte): ") + MiscStr(b.unitNumber) + QStringLiteral(" (+ 48)");
    l << QStringLiteral("     Command ID & Logical Device(1 byte): ") +
             MiscStr(int(JeolConvertDevice(b.commandId, b.logicalDevice)));
    l << QStringLiteral("     Command Name(4 bytes): ") + b.name;
    l << QStringLiteral("     Error Code(2 bytes): ") + MiscStr(b.errorCode);
    l << QStringLiteral("     Program ID(2 bytes): ") + MiscStr(b.programId);
    l << QStringLiteral("     Process ID(2 bytes): ") + MiscStr(b.processId);
    for (int i = 0; i < b.data.size(); ++i)
        l << QStringLiteral("     Data Value (") + MiscStr(i + 1) + QStringLiteral("): ") + MiscStr(int(b.data[i]));
    return l;
}

}  // namespace jeol

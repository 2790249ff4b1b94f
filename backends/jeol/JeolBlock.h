#pragma once
// The binary command blocks of the JEOL 8900 socket interface, without the
// socket: building a request and taking replies apart.
//
// On the connection every command block follows an 8-byte control block (an
// identification code, 9999 in requests, and the byte count of what follows).
// A command block is 16 header bytes (its own length, device code, unit name,
// unit number + 48, command ID and logical device, four-character command
// name, error code, program ID, process ID) and then 32-bit data values. Every
// integer travels in big-endian byte order.
#include <QByteArray>
#include <QString>
#include <QVector>

namespace jeol {

constexpr int kControlBytes = 8;
constexpr int kHeaderBytes = 16;
constexpr qint32 kRequestId = 9999;
// The receive buffer of the socket (bytes): no control block may announce more.
constexpr qint32 kBufferBytes = 32000;

struct JeolCommandBlock {
    int byteNumber = kHeaderBytes;  // length of the block: 16 + 4 × data values
    char deviceCode = 'A';
    char unitName = 'P';            // "P" a spectrometer, "G" the stage
    int unitNumber = 0;             // travels as unit number + 48
    int commandId = 0;              // 3 bits
    int logicalDevice = 0;          // 5 bits
    QString name;                   // four characters ("SPOR")
    int errorCode = 0, programId = 0, processId = 0;
    QVector<qint32> data;
};

// Big-endian integers of 2 or 4 bytes.
QByteArray JeolConvertInteger(qint32 value, int bytes);
// A 2- or 4-byte field; false ("String is not the correct length") otherwise.
bool JeolConvertInteger(const QByteArray& field, qint32& value, QString& error);
// The data values as 4-byte integers; false when the length is no multiple of 4.
bool JeolConvertData(const QByteArray& bytes, QVector<qint32>& values, QString& error);
// The byte of command ID and logical device. The ID field holds 3 bits: larger
// IDs (the position reads use 10 and 34) keep their low 3 bits, as the byte
// ID × 32 + device keeps them.
unsigned char JeolConvertDevice(int commandId, int logicalDevice);

// The control block (identification code 9999) and the command block, ready to send.
QByteArray JeolEncodeBlock(const JeolCommandBlock& block);

// What the receive buffer holds at its front.
struct JeolControl {
    qint32 idCode = 0;
    qint32 nBytes = 0;
};
enum class JeolTake { Incomplete, Block, BadControl };
// Takes one control block and the bytes it announces off the front of the
// buffer. Incomplete: not all there yet (nothing taken). BadControl: the count
// is 0 or less or more than the receive buffer holds (nothing taken; the
// caller resets the connection). Block: body holds the announced bytes.
JeolTake JeolTakeBlock(QByteArray& buffer, JeolControl& control, QByteArray& body);

// Splits the bytes announced by one control block into command blocks by
// their command byte numbers and decodes each; false with the message when a
// block's length disagrees with the bytes there are, or its data are no whole
// 32-bit values, or it carries none.
bool JeolSplitBlocks(const QByteArray& body, QVector<JeolCommandBlock>& blocks, QString& error);

// The debug lines of a block ("JEOL Command SPOR was sent", its fields and data values).
QStringList JeolPrintCommand(const JeolCommandBlock& block, bool sent);

}  // namespace jeol

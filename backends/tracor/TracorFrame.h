#pragma once
// The binary frames of the TRACOR TN-5600 automation controller ("PAC"),
// without the line: building and checking frames, the integer, real and
// byte-text conversions, the status texts and the crystal codes.
//
// A frame is the byte 170, the byte count n (1 to 32), then n bytes: the
// command number (1 to 39) and its parameters. Integers travel least
// significant byte first; a real is the IEEE single-precision value with 256
// added to its upper 16-bit half when that half is not zero (the controller's
// floating-point format has its binary exponent 2 higher), also least
// significant byte first.
#include <QByteArray>
#include <QString>
#include <QStringList>

struct Model;

namespace tracor {

constexpr unsigned char kStart = 170;
constexpr int kMaxCount = 32;
constexpr int kMaxCommand = 39;

// Command numbers.
enum Command : int {
    CmdEcho = 1,           // the byte sent comes back (synchronising the line)
    CmdRemote = 2,         // 1 remote, 0 local
    CmdVariableRead = 5,
    CmdVariableWrite = 6,
    CmdFaraday = 7,        // 1 cup in (beam blanked), 2 cup out
    CmdStopAll = 9,
    CmdFirstStage = 16,    // stage motor m: 15 + (m - tunable spectrometers)
    CmdFirstSpectrometer = 24,  // spectrometer k: 23 + k
    CmdLastAxis = 31,
};

// Subtypes of the axis commands (first parameter byte).
enum Subtype : int {
    SubStageMove = 1,
    SubCount = 1,          // spectrometer: count for a preset time (real, seconds)
    SubCrystal = 2,        // spectrometer: change to a crystal code (1 byte)
    SubPeakSearch = 3,     // spectrometer: the controller's peak search (3 reals)
    SubSpectrometerMove = 7,
};
// The last byte of a move frame.
constexpr unsigned char kMoveTrailer = 7;

// Variables (VariableRead/VariableWrite: type, index). Type 0 is the beam,
// type 255 the controller, the axis command number an axis.
enum VariableType : int { VarBeam = 0, VarController = 255 };
enum VariableIndex : int {
    VarAbsorbedCurrent = 1,  // type 0, nA
    VarFaradayCurrent = 2,   // type 0, nA
    VarConditions = 3,       // type 255: accelerating voltage, kV
    VarRemote = 10,          // type 255: 1 remote, 0 local
    VarStop = 14,            // type 255: writing stops (motors and counters)
    // An axis (type = its command number):
    VarPosition = 1,         // motor units
    VarState = 2,            // 0 while an operation runs, else the status of the last one
    VarCrystalCode = 3,
    VarLastCounts = 4,       // of the last count
    VarLastCountTime = 5,    // seconds
    VarDeadtime = 6,         // seconds
    VarBaseline = 7,
    VarWindow = 8,
    VarGain = 9,
    VarBias = 10,
    VarWindowMode = 11,      // 1 differential (the window applies), 0 integral
    VarPeakPoints = 12,      // points of the last peak search
    VarPeakPosition = 100,   // + point number (1 ...)
    VarPeakCounts = 200,     // + point number (1 ...)
};
constexpr int kMaxPeakPoints = 51;

// Lengths of the axis replies (command number and status first).
constexpr int kMoveReply = 2;
constexpr int kCountReply = 10;     // + counts (real), count time (real)
constexpr int kCrystalReply = 2;
constexpr int kPeakReply = 7;       // + peak position (real), number of points (1 byte)

// Expected byte count of a frame sent (input false) or received (input true)
// with this command number and first parameter; 0 when it is not checked.
int TRACORExpectedCount(int command, int subtype, bool input);

// Checks a frame to be sent: the start byte, the length, the command number
// and the byte count. Empty when it is good, else the message.
QString TRACORStringCheck(const QByteArray& frame);
// Checks the bytes of a received frame after its count (command number first):
// the command number and the byte count. Empty when good, else the message.
QString TRACORInputCheck(const QByteArray& payload);

// A frame of the payload bytes (command number first).
QByteArray TRACORFrame(const QByteArray& payload);

// Integers of 1 byte (0 to 255) or 2 bytes (-32768 to 32767).
QByteArray TRACORConvertInteger(int value, int bytes);
// A 1- or 2-byte field; false ("String is not the correct length") otherwise.
bool TRACORConvertInteger(const QByteArray& field, int& value, QString& error);
// A real as 4 bytes; false with the reason when the controller cannot hold it
// (not a finite number, or a magnitude of 2^126 or more).
bool TRACORConvertReal(float value, QByteArray& bytes, QString& error);
// 4 bytes to a real; false ("String is not the correct length", or a pattern
// that is no finite number) otherwise.
bool TRACORConvertReal(const QByteArray& field, float& value, QString& error);
// The byte values as text: "170 8 25 7 ...".
QString TRACORConvertASCII(const QByteArray& bytes);
// A controller value that must be a whole number from low to high (a status,
// a crystal code, a number of points): false for anything else, which is then
// never converted (a float out of the integers' range has no integer).
bool TRACORWholeNumber(float value, int low, int high, int& out);
// The command number of a motor: stage motor m 15 + (m - tunable), spectrometer k 23 + k.
int TRACORConvertMotorToCommand(const Model& model, int motor);

// The explanation appended to a message for a status byte other than 1.
QString TRACORStatusText(int status);

// The controller's crystal codes: 1 "PET" ... 17 "SPCL". 0 when the name has
// none (letter case and blanks ignored); an empty name for an unknown code.
int TRACORCrystalCode(const QString& name);
QString TRACORCrystalName(int code);

}  // namespace tracor

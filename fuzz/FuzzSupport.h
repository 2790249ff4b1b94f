#pragma once
// What the libFuzzer targets share: the Qt application object, a context on
// the shipped default configuration, the splitting of an input into a peer's
// replies, and a session of a back end against a peer that answers with them
// (ScriptedSerialPeer, shared with the back-end tests).
//
// A target whose oracle finds a fault calls FuzzFail, which prints why and
// aborts: libFuzzer then keeps the input as a crash.
#include "ScriptedSerialPeer.h"
#include "shell/Context.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Makes the QCoreApplication (once); call from LLVMFuzzerInitialize.
void FuzzInit(int* argc, char*** argv);

[[noreturn]] void FuzzFail(const QString& why);
#define FUZZ_CHECK(condition, why) \
    do { \
        if (!(condition)) FuzzFail(why); \
    } while (0)

// A fresh context (scripted messages, virtual clock) holding the model and
// settings of the shipped default configuration (data/default, read once with
// the program's own readers) for the interface type; its error file is a
// temporary one, emptied for every new context.
std::unique_ptr<Context> FuzzContext(int interfaceType);
// The same for a back end on the serial line of peer: its device, a short
// time-out (the peer answers at once or not at all), every PHA value asked
// for, and no rotation motor (the serial controllers drive none).
std::unique_ptr<Context> FuzzSerialContext(int interfaceType, const ScriptedSerialPeer& peer);

// A session of a back end against a serial peer: each step (a call of the
// back end) once the peer has answered what came before, then FuzzTrace.
// The steps go on after a failure, as the program's next activity would.
void FuzzSession(Context& c, ScriptedSerialPeer& peer, const std::vector<std::function<void()>>& steps);
// Fails unless every value is finite (when the error flag is clear: the call
// said it read them).
void FuzzFinite(Context& c, std::initializer_list<float> values, const char* what);
inline void FuzzFinite(Context& c, float value, const char* what) { FuzzFinite(c, {value}, what); }

// With TELVORAN_FUZZ_VERBOSE set (reproducing one input): prints the messages
// the context reported and, with a peer, the requests it received.
void FuzzTrace(Context& c, const ScriptedSerialPeer* peer = nullptr);

// The input as a QByteArray.
inline QByteArray FuzzBytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The input cut after every terminator; the last piece gets one when it lacks it.
QList<QByteArray> FuzzSplitAfter(const QByteArray& input, char terminator);
// The input as pieces each preceded by its length (one byte); a length beyond
// the end takes what is left.
QList<QByteArray> FuzzSplitCounted(const QByteArray& input);

// libFuzzer target: the JEOL 8900 socket's blocks. The input is what arrives
// on the connection, taken as the back end takes it: control blocks and the
// bytes they announce off the front of the receive buffer, each split into
// command blocks. A block taken must be what its control block announced, and
// the command blocks decoded from it must encode back to its very bytes.
#include "FuzzSupport.h"
#include "backends/jeol/JeolBlock.h"

using namespace jeol;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzInit(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray buffer = FuzzBytes(data, size);
    for (;;) {
        const QByteArray before = buffer;
        JeolControl control;
        QByteArray body;
        const JeolTake take = JeolTakeBlock(buffer, control, body);
        if (take != JeolTake::Block) {
            FUZZ_CHECK(buffer == before, QStringLiteral("bytes were taken without a block"));
            break;
        }
        FUZZ_CHECK(control.nBytes > 0 && control.nBytes <= kBufferBytes && body.size() == control.nBytes &&
                       before == before.left(kControlBytes) + body + buffer,
                   QStringLiteral("a block of %1 bytes was not the %2 announced").arg(body.size()).arg(control.nBytes));

        QVector<JeolCommandBlock> blocks;
        QString error;
        if (!JeolSplitBlocks(body, blocks, error)) {
            FUZZ_CHECK(!error.isEmpty(), QStringLiteral("a refused block without a reason"));
            continue;
        }
        QByteArray again;
        for (const JeolCommandBlock& b : blocks) {
            FUZZ_CHECK(b.byteNumber == kHeaderBytes + 4 * b.data.size() && !b.data.isEmpty(),
                       QStringLiteral("command block %1 of %2 bytes holds %3 values").arg(b.name).arg(b.byteNumber).arg(b.data.size()));
            JeolPrintCommand(b, false);
            again += JeolEncodeBlock(b).mid(kControlBytes);
        }
        FUZZ_CHECK(again == body, QStringLiteral("the command blocks do not encode back to the bytes received"));
    }
    return 0;
}

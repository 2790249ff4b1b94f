// The JEOL 8900 socket interface's blocks without the socket: the request
// bytes, and the taking apart of what arrives (control blocks, command blocks,
// data values), never past the end of what is there.
#include "backends/jeol/JeolBlock.h"

#include <gtest/gtest.h>

using namespace jeol;

namespace {

// Keeps only the low 8 bits of each int, so 0xFF and 0xFE can be written in place of char values.
QByteArray b(std::initializer_list<int> v)
{
    QByteArray out;
    for (int x : v) out += char(x & 0xFF);
    return out;
}

// A command block as the instrument would send it.
QByteArray reply(const char* name, char unitName, int unit, std::initializer_list<qint32> data, int errorCode = 0)
{
    // Builds a whole block, then drops the first kControlBytes (the control block), leaving the
    // command block as it arrives after one.
    JeolCommandBlock k;
    k.name = QString::fromLatin1(name);
    k.unitName = unitName;
    k.unitNumber = unit;
    k.errorCode = errorCode;
    for (qint32 v : data) k.data << v;
    return JeolEncodeBlock(k).mid(kControlBytes);
}

// IdCode 9999 and then the count n, each as four big-endian bytes, so control(20) gives 00 00 27
// 0F 00 00 00 14.
QByteArray control(qint32 n) { return JeolConvertInteger(9999, 4) + JeolConvertInteger(n, 4); }

TEST(JeolBlock, PositionRequestsAreTheControlBlockAndSixteenHeaderBytes)
{
    struct Case {
        const char* name;
        char unitName;
        int unit, id;
        QByteArray bytes;
    };
    // ID × 32 + logical device in one byte: 10 and 34 keep their low three bits (2), so 2 × 32 + 1 = 65.
    const Case cases[] = {
        {"SPOR", 'P', 2, 10, b({0, 0, 0x27, 0x0F, 0, 0, 0, 16, 0, 16, 'A', 'P', '2', 65, 'S', 'P', 'O', 'R', 0, 0, 0, 0, 0, 0})},
        {"GPOR", 'G', 1, 34, b({0, 0, 0x27, 0x0F, 0, 0, 0, 16, 0, 16, 'A', 'G', '1', 65, 'G', 'P', 'O', 'R', 0, 0, 0, 0, 0, 0})},
    };
    // The expected bytes are IdCode 9999, nBytes 16, the block's own two-byte count 16, 'A', the
    // unit letter and digit, the ID byte, the name, and six zero bytes.
    for (const Case& k : cases) {
        JeolCommandBlock q;
        q.name = QString::fromLatin1(k.name);
        q.unitName = k.unitName;
        q.unitNumber = k.unit;
        q.commandId = k.id;
        q.logicalDevice = 1;
        EXPECT_EQ(JeolEncodeBlock(q), k.bytes) << k.name;
    }
    // Data values follow big-endian, and the block's length counts them.
    JeolCommandBlock q;
    q.name = QStringLiteral("SPOS");
    q.data = {1, -2};
    // mid(4) skips the IdCode. 24 is 16 header bytes plus two 4-byte values. The unit letter 'P',
    // the digit '0' and the ID byte 0 come from fields left unset. -2 becomes FF FF FF FE.
    EXPECT_EQ(JeolEncodeBlock(q).mid(4), b({0, 0, 0, 24, 0, 24, 'A', 'P', '0', 0, 'S', 'P', 'O', 'S', 0, 0, 0, 0, 0, 0,
                                            0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE}));
}

TEST(JeolBlock, IntegersAreBigEndian)
{
    struct Case {
        qint32 value;
        int size;
        QByteArray bytes;
    };
    // 48000 is 0xBB80. Sizes 4 and 2 are both checked; -3 read back from FF FD shows that a
    // two-byte value keeps its sign.
    for (const Case& k : {Case{9999, 4, b({0, 0, 0x27, 0x0F})}, Case{-1, 4, b({0xFF, 0xFF, 0xFF, 0xFF})},
                          Case{48000, 4, b({0, 0, 0xBB, 0x80})}, Case{16, 2, b({0, 16})}, Case{-3, 2, b({0xFF, 0xFD})}}) {
        EXPECT_EQ(JeolConvertInteger(k.value, k.size), k.bytes);
        qint32 v = 0;
        QString error;
        ASSERT_TRUE(JeolConvertInteger(k.bytes, v, error));
        EXPECT_EQ(v, k.value);
    }
    qint32 v = 0;
    QString error;
    // Three bytes fit neither size, so the conversion fails with this text.
    EXPECT_FALSE(JeolConvertInteger(b({1, 2, 3}), v, error));
    EXPECT_EQ(error, QStringLiteral("String is not the correct length"));
}

TEST(JeolBlock, TheReceiveBufferGivesUpWholeBlocksOnly)
{
    struct Case {
        const char* what;
        QByteArray buffer;
        JeolTake take;
        qint32 nBytes;
        qsizetype left;  // bytes left in the buffer afterwards
    };
    // One SPOR block with one value: 16 header bytes plus 4.
    const QByteArray spor = reply("SPOR", 'P', 1, {48000});
    // Block removes 8 + nBytes bytes and leaves the rest (2 in the second case). Incomplete
    // removes nothing. BadControl, for a count of 0, a negative count or 32001, also leaves the
    // buffer whole.
    const Case cases[] = {
        {"a whole block", control(qint32(spor.size())) + spor, JeolTake::Block, qint32(spor.size()), 0},
        {"a block and the start of the next", control(qint32(spor.size())) + spor + b({0, 0}), JeolTake::Block,
         qint32(spor.size()), 2},
        {"half a control block", control(20).left(6), JeolTake::Incomplete, 0, 6},
        {"a control block without all its bytes", control(20) + spor.left(12), JeolTake::Incomplete, 20, 20},
        {"a count of 0", control(0) + spor, JeolTake::BadControl, 0, 8 + spor.size()},
        {"a negative count", control(-4) + spor, JeolTake::BadControl, -4, 8 + spor.size()},
        {"more than the receive buffer", control(32001), JeolTake::BadControl, 32001, 8},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        QByteArray buffer = k.buffer;
        JeolControl c;
        QByteArray body;
        EXPECT_EQ(JeolTakeBlock(buffer, c, body), k.take);
        // nBytes is checked in every case except the one where fewer than 8 bytes arrived.
        if (k.take != JeolTake::Incomplete || k.buffer.size() >= 8) {
            EXPECT_EQ(c.nBytes, k.nBytes);
        }
        EXPECT_EQ(buffer.size(), k.left);
        if (k.take == JeolTake::Block) {
            EXPECT_EQ(body, spor);
        }
    }
}

TEST(JeolBlock, CommandBlocksAreSplitByTheirOwnLengthAndChecked)
{
    struct Case {
        const char* what;
        QByteArray body;
        QStringList names;  // of the blocks, when good
        const char* error;
    };
    const QByteArray spor = reply("SPOR", 'P', 3, {41000});
    const QByteArray gpor = reply("GPOR", 'G', 1, {500000, 400000, 100000});
    QByteArray shortLength = spor;
    // Byte 1 is the low byte of the block's two-byte count.
    shortLength[1] = 12;  // less than its header
    QByteArray longLength = spor;
    longLength[1] = 28;   // more than the control block brought
    // 20 + 2 = 22 bytes with the count set to 22, so the data are 6 bytes, which is not a multiple
    // of 4.
    QByteArray odd = spor + b({1, 2});
    odd[1] = char(odd.size());  // two bytes of a value
    QByteArray bare = spor.left(16);
    bare[1] = 16;  // a header alone
    const Case cases[] = {
        {"one block", spor, {"SPOR"}, ""},
        {"two blocks", spor + gpor, {"SPOR", "GPOR"}, ""},
        {"a length below the header", shortLength, {}, "A command block of 12 bytes disagrees with its control block, which leaves 20 bytes for it"},
        {"a length past the end", longLength, {}, "A command block of 28 bytes disagrees with its control block, which leaves 20 bytes for it"},
        {"a second block cut short", spor + gpor.left(10), {}, "A command block of 28 bytes disagrees with its control block, which leaves 10 bytes for it"},
        {"data that are no whole values", odd, {}, "Length of data bytes ( 6) is not a multiple number of long integers"},
        {"no data", bare, {}, "No data values following command block"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        QVector<JeolCommandBlock> blocks;
        QString error;
        const bool ok = JeolSplitBlocks(k.body, blocks, error);
        // A case passes exactly when its expected error text is empty.
        EXPECT_EQ(ok, QString::fromLatin1(k.error).isEmpty());
        EXPECT_EQ(error, QString::fromLatin1(k.error));
        if (!ok) continue;
        QStringList names;
        for (const JeolCommandBlock& x : blocks) names << x.name;
        EXPECT_EQ(names, k.names);
    }
    QVector<JeolCommandBlock> blocks;
    QString error;
    // SPOR is 20 bytes and GPOR 28 (three values), so a GPOR cut to 10 bytes leaves 10 where its
    // count asks for 28.
    ASSERT_TRUE(JeolSplitBlocks(gpor, blocks, error));
    EXPECT_EQ(blocks[0].unitName, 'G');
    EXPECT_EQ(blocks[0].unitNumber, 1);
    EXPECT_EQ(blocks[0].data, (QVector<qint32>{500000, 400000, 100000}));
}

}  // namespace

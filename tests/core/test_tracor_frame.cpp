// The TRACOR controller's frames without the line: the real-number encoding
// both ways, the integer conversions, and the checks of frames sent and received.
#include "TestSupport.h"
#include "backends/tracor/TracorFrame.h"
#include "shell/Context.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>

using namespace tracor;

namespace {

QByteArray b(std::initializer_list<int> v)
{
    QByteArray out;
    for (int x : v) out += char(x & 0xFF);
    return out;
}

TEST(TracorFrame, RealsTravelAsSinglePrecisionWithTheExponentRaisedByTwo)
{
    struct Case {
        float value;
        QByteArray bytes;  // least significant byte first
    };
    // The upper 16-bit half gains 256 (two in the binary exponent) unless it is zero.
    const Case cases[] = {
        {1.0f, b({0x00, 0x00, 0x80, 0x40})},        // 0x3F800000
        {2.0f, b({0x00, 0x00, 0x00, 0x41})},        // 0x40000000
        {0.5f, b({0x00, 0x00, 0x00, 0x40})},
        {-1.5f, b({0x00, 0x00, 0xC0, 0xC0})},       // 0xBFC00000
        {-25.5f, b({0x00, 0x00, 0xCC, 0xC2})},
        {20.0f, b({0x00, 0x00, 0xA0, 0x42})},       // a beam current
        {48000.0f, b({0x00, 0x80, 0x3B, 0x48})},    // a spectrometer position
        {0.1f, b({0xCD, 0xCC, 0xCC, 0x3E})},
        {0.0f, b({0, 0, 0, 0})},                    // zero: the upper half stays 0
        {1e-38f, b({0xEE, 0xE3, 0x6C, 0x01})},      // subnormal with a non-zero upper half
        {1e-45f, b({0x01, 0x00, 0x00, 0x00})},      // smallest: upper half zero, unchanged
        {1e37f, b({0xC2, 0xBD, 0xF0, 0x7D})},
        {std::bit_cast<float>(0x7E7FFFFFu), b({0xFF, 0xFF, 0x7F, 0x7F})},  // the largest the controller holds
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.value);
        QByteArray out;
        QString error;
        ASSERT_TRUE(TRACORConvertReal(k.value, out, error)) << error.toStdString();
        EXPECT_EQ(out, k.bytes);
        float back = -7.0f;
        ASSERT_TRUE(TRACORConvertReal(k.bytes, back, error)) << error.toStdString();
        EXPECT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(k.value));
    }
    // Negative zero has no form of its own on the controller: it goes as zero.
    QByteArray out;
    QString error;
    ASSERT_TRUE(TRACORConvertReal(-0.0f, out, error));
    EXPECT_EQ(out, b({0, 0, 0, 0}));
}

TEST(TracorFrame, RealsOutsideTheControllersRangeAreRefusedBothWays)
{
    // Sending: no finite number, or a magnitude of 2^126 and more (its exponent would overflow).
    for (float v : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity(), std::ldexp(1.0f, 126), -FLT_MAX}) {
        SCOPED_TRACE(v);
        QByteArray out = "kept";
        QString error;
        EXPECT_FALSE(TRACORConvertReal(v, out, error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(out, QByteArray("kept"));
    }
    // Receiving: an upper half with a binary exponent below 2 is no number of
    // the controller's; taken back it would be NaN, infinite or absurd.
    struct Case {
        QByteArray bytes;
        const char* error;
    };
    const Case cases[] = {
        {b({0, 0, 0x01, 0x00}), "The real number received from the TRACOR controller (bytes 0 0 1 0) is not a finite number"},
        {b({0, 0, 0x80, 0x00}), "The real number received from the TRACOR controller (bytes 0 0 128 0) is not a finite number"},
        {b({0, 0, 0x00, 0x80}), "The real number received from the TRACOR controller (bytes 0 0 0 128) is not a finite number"},
        {b({0, 0, 0x80, 0x80}), "The real number received from the TRACOR controller (bytes 0 0 128 128) is not a finite number"},
        {b({0, 0, 0x80}), "String is not the correct length"},
        {b({0, 0, 0x80, 0x40, 0}), "String is not the correct length"},
    };
    for (const Case& k : cases) {
        float v = 3.0f;
        QString error;
        EXPECT_FALSE(TRACORConvertReal(k.bytes, v, error));
        EXPECT_EQ(error, QString::fromLatin1(k.error));
        EXPECT_EQ(v, 3.0f);
    }
}

TEST(TracorFrame, IntegersOfOneAndTwoBytes)
{
    struct Case {
        int value, size;
        QByteArray bytes;
    };
    for (const Case& k : {Case{7, 1, b({7})}, Case{255, 1, b({255})}, Case{300, 2, b({0x2C, 0x01})},
                          Case{-2, 2, b({0xFE, 0xFF})}, Case{32767, 2, b({0xFF, 0x7F})}}) {
        EXPECT_EQ(TRACORConvertInteger(k.value, k.size), k.bytes);
        int v = 0;
        QString error;
        ASSERT_TRUE(TRACORConvertInteger(k.bytes, v, error));
        EXPECT_EQ(v, k.value);
    }
    int v = 0;
    QString error;
    EXPECT_FALSE(TRACORConvertInteger(b({1, 2, 3}), v, error));
    EXPECT_EQ(error, QStringLiteral("String is not the correct length"));
}

TEST(TracorFrame, FramesToBeSentAreCheckedBeforeTheyLeave)
{
    struct Case {
        QByteArray frame;
        const char* message;  // empty: good
    };
    const Case cases[] = {
        {b({170, 2, 1, 9}), ""},                             // echo
        {b({170, 2, 2, 1}), ""},                             // remote
        {b({170, 3, 5, 255, 10}), ""},                       // variable read
        {b({170, 7, 6, 24, 6, 0, 0, 0, 0}), ""},             // variable write
        {b({170, 2, 7, 1}), ""},                             // Faraday cup
        {b({170, 1, 9}), ""},                                // stop all
        {b({170, 8, 16, 1, 2, 0, 0, 0x80, 0x40, 7}), ""},    // stage move
        {b({170, 8, 25, 7, 2, 0, 0x80, 0x3B, 0x48, 7}), ""}, // spectrometer move
        {b({170, 6, 25, 1, 0, 0, 0, 0x41}), ""},             // count
        {b({170, 3, 25, 2, 2}), ""},                         // crystal change
        {b({170, 14, 25, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), ""},  // peak search
        {b({170, 2, 12, 0}), ""},                            // a command that is not checked
        {b({171, 1, 9}), "Output string does not contain character <170> as the first character"},
        {QByteArray(), "Output string does not contain character <170> as the first character"},
        {b({170, 2, 9}), "Output string is not equal to the byte count plus 2"},
        {b({170, 1, 9, 0}), "Output string is not equal to the byte count plus 2"},
        {b({170, 1, 0}), "Command number  0 is invalid"},
        {b({170, 1, 40}), "Command number  40 is invalid"},
        {b({170, 2, 5, 255}), "Output string command number  5 does not match byte count of  2"},
        {b({170, 2, 9, 0}), "Output string command number  9 does not match byte count of  2"},
        {b({170, 7, 16, 1, 2, 0, 0, 0x80, 0x40}), "Output string command number  16 does not match byte count of  7"},
        {b({170, 13, 25, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "Output string command number  25 does not match byte count of  13"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(TRACORConvertASCII(k.frame).toStdString());
        EXPECT_EQ(TRACORStringCheck(k.frame), QString::fromLatin1(k.message));
    }
}

TEST(TracorFrame, FramesReceivedAreCheckedForTheirCommandAndLength)
{
    struct Case {
        QByteArray payload;  // after the byte count
        const char* message;
    };
    const Case cases[] = {
        {b({5, 1, 0, 0, 0x80, 0x40}), ""},
        {b({1, 1, 9, 5, 60}), ""},
        {b({2}), ""},
        {b({17, 1}), ""},
        {b({25, 1}), ""},                                    // axis reports vary in length
        {b({25, 1, 0, 0, 0, 0, 0, 0, 0, 0}), ""},
        {b({5, 1, 0, 0, 0x80}), "Input string command number  5 does not match byte count of  5"},
        {b({17, 1, 0}), "Input string command number  17 does not match byte count of  3"},
        {b({9, 1}), "Input string command number  9 does not match byte count of  2"},
        {b({0}), "Returned PAC command number  0 is not a valid PAC command number"},
        {b({45, 1}), "Returned PAC command number  45 is not a valid PAC command number"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(TRACORConvertASCII(k.payload).toStdString());
        EXPECT_EQ(TRACORInputCheck(k.payload), QString::fromLatin1(k.message));
    }
}

TEST(TracorFrame, MotorsAndCrystalsMapToTheControllersNumbers)
{
    TestBench bench;
    FillSmallModel(bench.c(), 0, 5, 3);
    // Spectrometer k is 23 + k, stage motor m is 15 + (m - tunable).
    for (auto [motor, command] : {std::pair{1, 24}, {5, 28}, {6, 16}, {8, 18}})
        EXPECT_EQ(TRACORConvertMotorToCommand(bench.c().model, motor), command) << motor;
    EXPECT_EQ(TRACORCrystalCode(QStringLiteral(" lif ")), 2);
    EXPECT_EQ(TRACORCrystalCode(QStringLiteral("SPCL")), 17);
    EXPECT_EQ(TRACORCrystalCode(QStringLiteral("LDE2")), 0);
    EXPECT_EQ(TRACORCrystalName(16), QStringLiteral("LDEB"));
    EXPECT_TRUE(TRACORCrystalName(18).isEmpty());
}

TEST(TracorFrame, ControllerValuesBecomeWholeNumbersOnlyInTheirRange)
{
    // A state, a crystal code or a number of points the controller returns:
    // anything but a whole number in range is refused, never converted.
    struct Case {
        float value;
        int low, high;
        bool ok;
        int out;
    };
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (const Case& k : {Case{0.0f, 0, 255, true, 0}, Case{255.0f, 0, 255, true, 255}, Case{3.0f, 0, 51, true, 3},
                          Case{256.0f, 0, 255, false, 0}, Case{-1.0f, 0, 255, false, 0}, Case{0.5f, 0, 255, false, 0},
                          Case{1e10f, 0, 255, false, 0}, Case{-1e10f, 0, 51, false, 0}, Case{3e38f, 0, 51, false, 0},
                          Case{inf, 0, 255, false, 0}, Case{nan, 0, 255, false, 0}}) {
        int out = -7;
        EXPECT_EQ(TRACORWholeNumber(k.value, k.low, k.high, out), k.ok) << k.value;
        EXPECT_EQ(out, k.ok ? k.out : -7) << k.value;
    }
}

}  // namespace

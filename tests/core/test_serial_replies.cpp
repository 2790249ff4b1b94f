// Replies of serial instruments that the simulated instrument never gives,
// from a scripted peer on a real pty pair: the back end must refuse what it
// cannot hold, with a message and the beam blanked, never read it as a value.
#include "ScriptedSerialPeer.h"
#include "TestSupport.h"
#include "backends/hx/CodeHX.h"
#include "backends/sesame/CodeSESAME.h"
#include "shell/Context.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <cmath>
#include <functional>

namespace {

// A reply of a number the controller can write but a 32-bit float cannot hold
// (beyond 3.4e38) must not come back as an infinite current or position.
TEST(SerialReplies, SesameNumbersBeyondAFloatAreRefused)
{
    struct Case {
        const char* reply;
        std::function<float(Context&, SesameInterface&)> read;
        const char* message;  // empty: read as the number
    };
    auto faraday = [](Context& c, SesameInterface& s) { float v = 0.0f; s.SESAMEGetFaraday(c, v); return v; };
    auto position = [](Context& c, SesameInterface& s) { float v = 0.0f; s.SESAMEGetMotorPosition(c, 1, v); return v; };
    auto deadtime = [](Context& c, SesameInterface& s) {
        float b = 0, w = 0, g = 0, bias = 0, d = 0;
        int mode = 0;
        s.SESAMEGetPHAParameters(c, 1, b, w, g, bias, mode, d);
        return d;
    };
    const Case cases[] = {
        {"1e39", faraday, "SESAMEGetFaraday: The SESAME controller's answer \"1e39\" to \"INQ BECUR1\" holds a number out of range"},
        {"-4e38", position, "SESAMEGetMotorPosition: The SESAME controller's answer \"-4e38\" to \"Spec 1INQ SP\" holds a number out of range"},
        {"1e300", deadtime, "SESAMEGetPHAParameters: The SESAME controller's answer \"1e300\" to \"INQ DEDTIM\" holds a number out of range"},
        {"3e38", faraday, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reply);
        // The start-up asks for the auto-blank state; then the reading.
        ScriptedSerialPeer peer({ScriptedSerialPeer::lines().requestLength,
                                 [](const QByteArray& r) { return r.contains("INQ") || r.startsWith("STATUS"); }},
                                {"Y\r", QByteArray(k.reply) + '\r'});
        ASSERT_TRUE(peer.error().isEmpty()) << peer.error().toStdString();
        TestBench bench;
        Context& c = bench.c();
        FillSmallModel(c, 0, 2, 3);
        c.model.interfaceType = c.settings.InterfaceType = 3;
        c.settings.SerialDevice = peer.device();
        c.settings.SerialTimeout = 5.0f;
        c.settings.PHAHardwarePresent = c.settings.PHAGainBiasPresent = c.settings.PHAInteDiffPresent = false;
        c.settings.PHADeadtimePresent = true;
        SesameInterface sesame;
        sesame.SESAMEInitInterface(c);
        ASSERT_FALSE(c.ierror) << bench.ui().lastText().toStdString();
        const float v = k.read(c, sesame);
        if (QByteArray(k.message).isEmpty()) {
            EXPECT_FALSE(c.ierror) << bench.ui().lastText().toStdString();
            EXPECT_FLOAT_EQ(v, QByteArray(k.reply).toFloat());
            continue;
        }
        EXPECT_TRUE(c.ierror);
        ASSERT_FALSE(bench.ui().prompts.isEmpty());
        const auto& box = bench.ui().prompts.last();
        EXPECT_EQ(box.title + QStringLiteral(": ") + box.text, QString::fromLatin1(k.message));
        // The beam blanked first: the cup goes in ("IN").
        QElapsedTimer t;
        t.start();
        while (!peer.requests().contains("IN\r") && t.elapsed() < 10000) QThread::msleep(1);
        EXPECT_EQ(peer.requests().last(), QByteArray("IN\r"));
    }
}

TEST(SerialReplies, HXColumnNumbersBeyondAFloatAreRefused)
{
    struct Case {
        const char* reply;
        std::function<float(Context&, HXInterface&)> read;
        const char* message;  // empty: read as the number
    };
    auto acc = [](Context& c, HXInterface& hx) { return hx.HXJEOLGetOperatingVoltage(c); };
    auto mg = [](Context& c, HXInterface& hx) { return hx.HXJeolGetMagnification(c); };
    const Case cases[] = {
        {"!0ACC 1e39", acc, "HXJEOLGetOperatingVoltage: The ACC value returned (1e39) is out of range"},
        {"!0MG -5e38", mg, "HXJeolGetMagnification: The MG value returned (-5e38) is out of range"},
        {"!0MG 3e38", mg, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reply);
        // Opening the line asks for the accelerating voltage's state; then the reading.
        ScriptedSerialPeer peer(ScriptedSerialPeer::lines(), {"!0ACCS ON\r", QByteArray(k.reply) + '\r'});
        ASSERT_TRUE(peer.error().isEmpty()) << peer.error().toStdString();
        TestBench bench;
        Context& c = bench.c();
        FillSmallModel(c);
        c.model.interfaceType = c.settings.InterfaceType = 1;
        Settings& s = c.settings;
        s.SerialDevice = peer.device();
        s.SerialTimeout = 5.0f;
        s.OperatingVoltagePresent = s.MagnificationPresent = true;
        s.OperatingVoltageType = s.MagnificationType = 1;
        HXInterface hx;
        hx.openColumnLine(c);
        ASSERT_FALSE(c.ierror) << bench.ui().lastText().toStdString();
        const float v = k.read(c, hx);
        if (QByteArray(k.message).isEmpty()) {
            EXPECT_FALSE(c.ierror) << bench.ui().lastText().toStdString();
            EXPECT_FLOAT_EQ(v, 3e38f);
            continue;
        }
        EXPECT_TRUE(c.ierror);
        EXPECT_TRUE(std::isfinite(v));
        ASSERT_FALSE(bench.ui().prompts.isEmpty());
        const auto& box = bench.ui().prompts.last();
        EXPECT_EQ(box.title + QStringLiteral(": ") + box.text, QString::fromLatin1(k.message));
    }
}

}  // namespace

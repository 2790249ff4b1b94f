// The SX100 place-holder back end: start-up with the shipped configuration,
// the column state cache and its log lines, and every other routine accepted
// and finished at once (no activity waits for ever on it).
#include "ConfigFixture.h"
#include "TestSupport.h"
#include "backends/sx100/CodeSX100.h"
#include "realtime/CodeREALTIME.h"
#include "sim/SimProgramDir.h"

#include <gtest/gtest.h>

namespace {

// Each test gets its own TestBench; c() hands out the bench's context, and the helpers read the
// bench's log text and scripted prompts.
struct SX100 : ::testing::Test {
    TestBench bench;
    Context& c() { return bench.c(); }
    // The log lines written since the log text had this length.
    QStringList logLines(qsizetype from) { return bench.logText().mid(from).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts); }

    // SetUp copies the program files into the bench's directory and loads them into the model and
    // settings. A failed load stops the test with the loader's error text. Interface type 5 with
    // the interface enabled is the selection the tests rely on for RealTimeInitInterface to build
    // the back end that sx100() casts to.
    void SetUp() override
    {
        CopyProgramFiles(bench.dir.path());
        QString error;
        ASSERT_TRUE(SimLoadProgramDir(bench.dir.path(), c().model, c().settings, error)) << error.toStdString();
        c().model.interfaceType = 5;
        c().flags.interfaceEnabled = true;
    }
    // Joins the title and text of the last scripted prompt, or gives an empty string when none was
    // shown. The tests stream it after an ierror check so a failure shows the message box.
    QString lastBox() const
    {
        const auto& p = bench.ctx->scriptedUi()->prompts;
        return p.isEmpty() ? QString() : p.last().title + QStringLiteral(": ") + p.last().text;
    }
    // The cast is unchecked and dereferences the back end, so call it only after
    // RealTimeInitInterface has created one.
    SX100Interface& sx100() { return *static_cast<SX100Interface*>(c().rt.backend.get()); }
};

TEST_F(SX100, StartUpAndTheDefaultStateSucceedWithTheShippedConfiguration)
{
    // The shipped limits leave 0 out: a position read of 0 would end start-up.
    ASSERT_GT(c().model.motors[1].lowLimit, 0.0f);
    // Remembering the log length means only lines written from here on are searched.
    const qsizetype before = bench.logText().size();
    RealTimeInitInterface(c());
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    RealTimeSetDefaultState(c());
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    RealTimeCloseInterface(c());
    const QString log = bench.logText().mid(before);
    for (const char* line : {"Initializing SX100 Serial Interface", "SX100 Interface Initialized", "Closing SX100 interface"})
        EXPECT_TRUE(log.contains(QString::fromLatin1(line))) << line;

    // Dropping the back end makes the next RealTimeInitInterface build a new one, this time with
    // one fixed spectrometer. The SX100 refuses that with an error titled SX100InitInterface.
    c().rt.backend.reset();
    c().model.numberOfFixedSpecs = 1;
    RealTimeInitInterface(c());
    EXPECT_TRUE(c().ierror);
    EXPECT_EQ(lastBox(), QStringLiteral("SX100InitInterface: The SX100 interface does not support FIXED spectrometers"));
}

TEST_F(SX100, TheColumnCacheSendsWhatChangedAndWhatDependsOnIt)
{
    RealTimeInitInterface(c());
    ASSERT_FALSE(c().ierror);
    Settings& s = c().settings;
    // All three column values are present, with delays of 1, 2 and 4 s, so the virtual time a call
    // takes shows what was sent. All three take 1 + 2 + 4 = 7 s, current and size take 2 + 4 = 6
    // s, and the size alone takes 4 s.
    s.OperatingVoltagePresent = s.BeamCurrentPresent = s.BeamSizePresent = true;
    s.KilovoltChangeDelay = 1.0f;
    s.BeamCurrentChangeDelay = 2.0f;
    s.BeamSizeChangeDelay = 4.0f;
    c().flags.debugMode = true;
    // lines are the log lines expected, in order, and seconds the virtual time the call is
    // expected to take.
    struct Case {
        const char* what;
        float kv, current, size;
        bool forceSize = false, methodChanged = false;
        float columnKv = 0.0f;  // the model's present kilovolts; 0: the request
        QStringList lines;
        double seconds;
    };
    // The cases run in order, and each one's expectations depend on the cache the previous one
    // left. A repeat sends nothing and takes no time, and a kilovolt change resends current and
    // size as well. A column reading 20.1 against a request of 20 resends everything, while 20.01
    // does not.
    const Case cases[] = {
        {"the first time everything", 15, 20, 1, false, false, 0,
         {"Set kilovolts =  15", "Set beam current =  20", "Set beam size =  1"}, 7},
        {"the same again nothing", 15, 20, 1, false, false, 0, {}, 0},
        {"a current, then the size", 15, 30, 1, false, false, 0, {"Set beam current =  30", "Set beam size =  1"}, 6},
        {"a size alone", 15, 30, 2, false, false, 0, {"Set beam size =  2"}, 4},
        {"kilovolts, then everything", 20, 30, 2, false, false, 0,
         {"Set kilovolts =  20", "Set beam current =  30", "Set beam size =  2"}, 7},
        {"Force Size", 20, 30, 2, true, false, 0, {"Set beam size =  2"}, 4},
        {"another method", 20, 30, 2, false, true, 0,
         {"Set kilovolts =  20", "Set beam current =  30", "Set beam size =  2"}, 7},
        {"the column off by more than the tolerance", 20, 30, 2, false, false, 20.1f,
         {"Set kilovolts =  20", "Set beam current =  30", "Set beam size =  2"}, 7},
        {"the column within the tolerance", 20, 30, 2, false, false, 20.01f, {}, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        c().rt.forceBeamSize = k.forceSize;
        c().rt.conditionMethodChanged = k.methodChanged;
        // The model's column is set to the request, so only the cache comparison, or a columnKv
        // that differs, decides what is sent.
        c().model.column.kilovolts = k.columnKv > 0.0f ? k.columnKv : k.kv;
        c().model.column.beamCurrent = k.current;
        c().model.column.beamSize = k.size;
        const qsizetype before = bench.logText().size();
        const double t0 = bench.clock().now();
        c().rt.backend->SetConditions(c(), 40.0f, k.kv, k.current, k.size);
        ASSERT_FALSE(c().ierror);
        EXPECT_EQ(logLines(before), k.lines);
        // The call's duration is measured on the bench clock, with 0.05 s allowed either way.
        EXPECT_NEAR(bench.clock().now() - t0, k.seconds, 0.05);
    }
    // The cache keeps the last kilovolts sent, 20 from the final cases.
    EXPECT_EQ(sx100().columnState().kilovolts, 20.0f);

    // What the column cannot set is never set; a column condition without the
    // column condition hardware does nothing.
    s.OperatingVoltagePresent = s.BeamSizePresent = false;
    const qsizetype before = bench.logText().size();
    // Only the beam current is still present, and 40 differs from the cached 30, so it is the
    // single line. Kilovolts 25 and size 3 are skipped, and the SetColumnCondition call with "C1"
    // adds nothing.
    c().rt.backend->SetConditions(c(), 40.0f, 25.0f, 40.0f, 3.0f);
    c().rt.backend->SetColumnCondition(c(), 40.0f, 25.0f, 40.0f, 3.0f, QStringLiteral("C1"));
    EXPECT_EQ(logLines(before),
              QStringList{QStringLiteral("Set beam current =  40")});
}

TEST_F(SX100, EveryOtherOperationIsAcceptedAndFinishesAtOnce)
{
    RealTimeInitInterface(c());
    ASSERT_FALSE(c().ierror);
    // The move goes 1000 past the present position. The status must report stopped at once, and
    // the position must stay where it was.
    const float where = c().model.motors[2].position;
    RealTimeMoveMotor(c(), 2, where + 1000.0f);
    bool stopped = false;
    RealTimeGetMotorStatus(c(), 2, stopped);
    EXPECT_TRUE(stopped);
    EXPECT_FLOAT_EQ(c().model.motors[2].position, where);  // nothing moved

    Sample sample;
    // A 3 s count on scaler 2 finishes on the first poll, reporting 0 counts over the full
    // requested 3 s.
    RealTimeStartCounts(c(), 2, 3.0f, 100000, 1, sample);
    bool done = false;
    RealTimeGetCounts(c(), 2, 1, done);
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    EXPECT_TRUE(done);
    EXPECT_EQ(c().rt.counting[2].lastCounts, 0.0f);
    EXPECT_EQ(c().rt.counting[2].lastCountTime, 3.0f);

    // A crystal change and a peak search are likewise done on their first poll, with no error.
    RealTimeChangeCrystal(c(), 2, QStringLiteral("PET"));
    RealTimeGetCrystalStatus(c(), 2, done);
    EXPECT_TRUE(done);
    RealTimeROMStartPeak(c(), 2, 100.0f);
    done = false;
    RealTimeROMWaitPeak(c(), 2, done);
    EXPECT_TRUE(done);
    EXPECT_FALSE(c().ierror) << lastBox().toStdString();
}

}  // namespace

#include "RealTimeBench.h"
#include "TestSupport.h"
#include "motion/CodeMOVE.h"
#include "shell/CodeSCRIPT.h"

#include <gtest/gtest.h>

namespace {

TEST(ScriptParse, CommentsQuotesAndLineNumbers)
{
    QList<ScriptCommand> cmds;
    QString error;
    ASSERT_TRUE(ScriptParse(QStringLiteral("# heading\n\nMOVE 1 40000   # trailing comment\r\n  crystal \"Spec 1\" LIF\n"), cmds, error));
    ASSERT_EQ(cmds.size(), 2);
    EXPECT_EQ(cmds[0].line, 3);
    EXPECT_EQ(cmds[0].name, QStringLiteral("move"));
    EXPECT_EQ(cmds[0].args, QStringList({"1", "40000"}));
    EXPECT_EQ(cmds[1].line, 4);
    EXPECT_EQ(cmds[1].args, QStringList({"Spec 1", "LIF"}));
    EXPECT_FALSE(ScriptParse(QStringLiteral("where\ncrystal \"Spec 1 LIF\n"), cmds, error));
    EXPECT_EQ(error, QStringLiteral("Script line 2: unclosed quote"));
}

struct CheckCase {
    const char* line;
    const char* problem;  // empty: accepted
};

class ScriptCheckTable : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ScriptCheckTable, AgainstTheModel)
{
    TestBench b;
    Context& c = b.c();
    FillSmallModel(c, 0, 2, 4);
    c.modes.measureAbsorbedEnabled = false;
    QList<ScriptCommand> cmds;
    QString error;
    ASSERT_TRUE(ScriptParse(QString::fromLatin1(GetParam().line), cmds, error));
    ASSERT_EQ(cmds.size(), 1);
    EXPECT_EQ(ScriptCheck(c, cmds[0]).toStdString(), GetParam().problem);
    EXPECT_TRUE(b.ui().prompts.isEmpty());  // checks report nothing through message boxes
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ScriptCheckTable,
    ::testing::Values(CheckCase{"where", ""}, CheckCase{"where now", "where takes 0 arguments"},
                      CheckCase{"move 1 40000 \"Spec 2\" 50000", ""}, CheckCase{"move 9 40000", "no motor \"9\""},
                      CheckCase{"move 1", "move takes pairs of a motor and a position"},
                      CheckCase{"move X abc", "\"abc\" is not a position"},
                      CheckCase{"moveto 2 Fe ka", ""}, CheckCase{"moveto X Fe ka", "no spectrometer motor \"X\""},
                      CheckCase{"moveto 1 Xx ka", "no element \"Xx\""},
                      CheckCase{"moveto 1 Fe kc", "no x-ray line \"kc\" (ka, kb, la, lb, ma, mb)"},
                      CheckCase{"setup 1 fe LA", ""}, CheckCase{"stage 1 2 3 4", ""},
                      CheckCase{"stage 1", "stage takes 2 to 4 arguments"},
                      CheckCase{"crystal 1 pet", ""},
                      CheckCase{"crystal 1 TAP", "crystal \"TAP\" is not mounted on spectrometer 1"},
                      CheckCase{"conditions 15 20 1", ""},
                      CheckCase{"conditions 15 high 1", "conditions takes numbers (kilovolts, nA, microns), not \"high\""},
                      CheckCase{"conditions 15 20", "conditions takes KV NA SIZE or the NAME of a column condition"},
                      CheckCase{"conditions Ti15kV20nA1um",
                                "conditions: a column condition name has at most 12 characters, not \"Ti15kV20nA1um\""},
                      CheckCase{"faraday in", ""}, CheckCase{"faraday up", "faraday takes in or out, not \"up\""},
                      CheckCase{"beam", ""}, CheckCase{"count", ""}, CheckCase{"count 3", ""},
                      CheckCase{"count 0", "count takes a number of cycles of 1 or more, not \"0\""},
                      CheckCase{"mode CycleCounters on", ""}, CheckCase{"mode cycle OFF", ""},
                      CheckCase{"mode spin on", "no mode named \"spin\""},
                      CheckCase{"mode absorbed on",
                                "mode MeasureAbsorbed is not available: no absorbed current measurement on this instrument"},
                      CheckCase{"mode traverse on", ""},
                      CheckCase{"position list", ""}, CheckCase{"position list unknowns", ""},
                      CheckCase{"position list rocks", "no sample type \"rocks\" (all, standards, unknowns, wavescans)"},
                      CheckCase{"position go \"Fe metal\" 2", ""}, CheckCase{"position go St7", ""},
                      CheckCase{"position go Fe 0", "position go takes a position number of 1 or more, not \"0\""},
                      CheckCase{"position go", "position go takes a sample and an optional position number"},
                      CheckCase{"position fly", "position takes list or go, not \"fly\""},
                      CheckCase{"traverse 10 20 14 23 3", ""}, CheckCase{"traverse 10 20 10 14 23 10 3", ""},
                      CheckCase{"traverse off", ""},
                      CheckCase{"traverse 10 20 14 23", "traverse takes X1 Y1 X2 Y2 POINTS, X1 Y1 Z1 X2 Y2 Z2 POINTS, or off"},
                      CheckCase{"traverse 10 y 14 23 3", "\"y\" is not a stage position"},
                      CheckCase{"traverse 10 20 14 23 2.5", "\"2.5\" is not a number of points"},
                      CheckCase{"debug on", ""}, CheckCase{"debug maybe", "debug takes on or off, not \"maybe\""},
                      CheckCase{"wait", ""}, CheckCase{"jump 1", "unknown command \"jump\""},
                      CheckCase{"help", ""}, CheckCase{"help count", ""},
                      CheckCase{"help jump", "unknown command \"jump\""}));

// A move that fails on its way (the instrument refuses the move command on the
// first tick) fails its script line, although the stop routine that ends the
// move clears the error flag; the same move without the fault succeeds.
class ScriptMoveFault : public ::testing::TestWithParam<bool> {};

TEST_P(ScriptMoveFault, TheLineFailsOnlyWhenTheMoveFailed)
{
    const bool fault = GetParam();
    RealTimeBench b;
    Context& c = b.c();
    c.paths.processFile = b.dir.filePath(QStringLiteral("PROCESS.DAT"));
    for (int m = 1; m <= c.model.numberOfTunableSpecs; ++m) c.model.motors[m].crystal = QStringLiteral("LIF");
    c.settings.SpecBacklashFlag = false;
    c.settings.StageBacklashFlag = false;
    ScriptedBackend& s = b.script(true);
    s.crystalInPlace = QStringLiteral("LIF");
    MoveRegisterActivity(c);
    if (fault) s.failing << QStringLiteral("MoveMotor");
    const ScriptCommand move{1, QStringLiteral("move"), {QStringLiteral("1"), QStringLiteral("30000")}};
    EXPECT_EQ(ScriptExecute(c, move, true), !fault);
    EXPECT_FALSE(c.flags.moving);
    EXPECT_EQ(s.count(QStringLiteral("MoveMotor 1 30000")), 1);
    EXPECT_EQ(b.ui->asked(QStringLiteral("Instrument error")), fault);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAFault, ScriptMoveFault, ::testing::Bool());

// help is printed from the table: every command with its arguments and help line,
// and one command alone on request.
TEST(ScriptTable, HelpComesFromTheTable)
{
    const QString all = ScriptHelpText();
    ASSERT_FALSE(ScriptTable().isEmpty());
    for (const ScriptEntry& e : ScriptTable()) {
        EXPECT_TRUE(all.contains(QStringLiteral("  ") + e.name)) << e.name.toStdString();
        EXPECT_TRUE(all.contains(e.help)) << e.name.toStdString();
        EXPECT_TRUE(e.check && e.run) << e.name.toStdString();
    }
    const QStringList one = ScriptHelpText(QStringLiteral("moveto")).split(QLatin1Char('\n'));
    ASSERT_EQ(one.size(), 1);
    EXPECT_TRUE(one[0].trimmed().startsWith(QStringLiteral("moveto MOTOR ELEMENT LINE")));
    QStringList names;
    for (const ScriptEntry& e : ScriptTable()) names << e.name;
    EXPECT_EQ(names.removeDuplicates(), 0);
}

}  // namespace

/*
 * Tests the script shell from parsing through checking to running. ScriptParse turns script text
 * into ScriptCommand entries, each with its line number, a lowercase name and its arguments.
 * ScriptCheck judges one command against a Context and returns an empty string or a message, and
 * it never moves anything or shows a message box. Checks share a plan that ScriptClearPlan resets,
 * so a later line is judged by what earlier lines set up. ScriptRun checks every line of a file
 * before running any, and ScriptExecute runs a single command.
 */
#include "MotionBench.h"
#include "RealTimeBench.h"
#include "TestSupport.h"
#include "counting/CodeCOUNT.h"
#include "motion/CodeCOND.h"
#include "motion/CodeMOVE.h"
#include "positions/PositionDb.h"
#include "shell/CodeSCRIPT.h"

#include <QDir>
#include <QRegularExpression>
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

// One table row holds a single script line and the exact text ScriptCheck must return for it.
struct CheckCase {
    const char* line;
    const char* problem;  // empty: accepted
};

class ScriptCheckTable : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ScriptCheckTable, AgainstTheModel)
{
    TestBench b;
    Context& c = b.c();
    // The table's expected messages depend on this model; for example, spectrometer 1 carries PET
    // and not TAP.
    FillSmallModel(c, 0, 2, 4);
    // With absorbed measurement disabled, "mode absorbed on" must be refused with the
    // not-available message rather than accepted.
    c.modes.measureAbsorbedEnabled = false;
    QList<ScriptCommand> cmds;
    QString error;
    ASSERT_TRUE(ScriptParse(QString::fromLatin1(GetParam().line), cmds, error));
    ASSERT_EQ(cmds.size(), 1);
    // Both sides are compared as std::string, so an empty expected problem requires an empty
    // result.
    EXPECT_EQ(ScriptCheck(c, cmds[0]).toStdString(), GetParam().problem);
    // A problem comes back only as the returned text; the scripted UI must have collected no
    // prompts.
    EXPECT_TRUE(b.ui().prompts.isEmpty());  // checks report nothing through message boxes
}

// These rows check arity, names and syntax only, with no instrument limits involved. Motors can be
// given by number or by name (X, "Spec 2"), and element, line and mode names are matched
// case-insensitively, as "fe LA" and "cycle OFF" show.
INSTANTIATE_TEST_SUITE_P(
    Commands, ScriptCheckTable,
    ::testing::Values(CheckCase{"where", ""}, CheckCase{"where now", "where takes 0 arguments"},
                      CheckCase{"move 1 40000 \"Spec 2\" 50000", ""}, CheckCase{"move 9 40000", "no motor \"9\""},
                      CheckCase{"move 1", "move takes pairs of a motor and a position"},
                      CheckCase{"move X abc", "\"abc\" is not a position"},
                      CheckCase{"moveto X Fe ka", "no spectrometer motor \"X\""},
                      CheckCase{"moveto 1 Xx ka", "no element \"Xx\""},
                      CheckCase{"moveto 1 Fe kc", "no x-ray line \"kc\" (ka, kb, la, lb, ma, mb)"},
                      CheckCase{"setup 1 fe LA 40000", ""}, CheckCase{"stage 1 2 3 4", ""},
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
                      CheckCase{"position go Fe 0", "position go takes a position number of 1 or more, not \"0\""},
                      CheckCase{"position go", "position go takes a sample and an optional position number"},
                      CheckCase{"position fly", "position takes list or go, not \"fly\""},
                      CheckCase{"traverse 10 12 14 18 3", ""}, CheckCase{"traverse 10 12 10 14 18 10 3", ""},
                      CheckCase{"traverse off", ""},
                      CheckCase{"traverse 10 20 14 23", "traverse takes X1 Y1 X2 Y2 POINTS, X1 Y1 Z1 X2 Y2 Z2 POINTS, or off"},
                      CheckCase{"traverse 10 y 14 23 3", "\"y\" is not a stage position"},
                      CheckCase{"traverse 10 20 14 23 2.5", "\"2.5\" is not a number of points"},
                      CheckCase{"debug on", ""}, CheckCase{"debug maybe", "debug takes on or off, not \"maybe\""},
                      CheckCase{"wait", ""}, CheckCase{"jump 1", "unknown command \"jump\""},
                      CheckCase{"help", ""}, CheckCase{"help count", ""},
                      CheckCase{"help jump", "unknown command \"jump\""}));

// Every value the configuration can check is checked before anything runs,
// on the shipped demonstration instrument (Sp1 TAP, Sp2 LIF, Sp3 PET,
// spectrometers 20000 to 88000, X and Y 0 to 100, Z 9 to 11) with its sample
// position database and a column condition table.
struct ConfiguredCheck : ::testing::TestWithParam<CheckCase> {};

// Unlike the table above, these rows reach into the configuration: motor limits, crystal reach of
// a line, column limits, PHA bias, the column condition file and the position database.
TEST_P(ConfiguredCheck, AgainstTheConfiguration)
{
    MotionBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    // The "hv15" row can be set. The "hot" row carries 150, which the check reports as kilovolts
    // outside 1 to 100, so "conditions hot" fails while naming its source file.
    b.write(QStringLiteral("COLUMN.DAT"), QByteArray("hv15        40      15      20      1       \r\n"
                                                     "hot         40      150     20      1       \r\n"));
    {
        // One stored position of "Slag sample 7" that the stage cannot reach.
        PositionDb db(c.paths.positionDb, PositionDb::ReadWrite);
        ASSERT_TRUE(db.open());
        // Stored position 2 of "Slag sample 7" gets StageX 150, beyond the X limit of 100, so
        // "position go \"Slag sample 7\" 2" must be refused.
        ASSERT_TRUE(db.exec(QStringLiteral("UPDATE Position SET StageX = 150 WHERE PosOrder = 2 AND PosToRow = "
                                           "(SELECT RowOrder FROM Sample WHERE Names = 'Slag sample 7')")));
    }
    QList<ScriptCommand> cmds;
    QString error;
    ASSERT_TRUE(ScriptParse(QString::fromLatin1(GetParam().line), cmds, error));
    ASSERT_EQ(cmds.size(), 1);
    // Messages that name files use %COLUMN and %DB, which are replaced here by this bench's paths.
    const QString expected = QString::fromLatin1(GetParam().problem)
                                 .replace(QStringLiteral("%COLUMN"), CondColumnPath(c))
                                 .replace(QStringLiteral("%DB"), c.paths.positionDb);
    EXPECT_EQ(ScriptCheck(c, cmds[0]), expected);
    // A failed check is not an instrument error; the error flag must stay clear.
    EXPECT_FALSE(c.ierror);
    EXPECT_TRUE(b.ui().prompts.isEmpty());
    // An empty journal proves that no motor was commanded during the check.
    EXPECT_TRUE(b.journal.isEmpty());  // nothing moved
}

// Test names are built from the row index, because the script lines contain spaces and quotes.
INSTANTIATE_TEST_SUITE_P(
    Commands, ConfiguredCheck,
    ::testing::Values(
        CheckCase{"move Sp1 40000 X 51.5", ""},
        CheckCase{"move 1 999999", "move: position 999999 is outside the limits of motor Sp1 (20000 to 88000)"},
        CheckCase{"move Sp3 40000 X -1", "move: position -1 is outside the limits of motor X (0 to 100)"},
        CheckCase{"stage 20 30 10", ""},
        CheckCase{"stage 20 130", "stage: position 130 is outside the limits of motor Y (0 to 100)"},
        CheckCase{"stage 20 30 12", "stage: position 12 is outside the limits of motor Z (9 to 11)"},
        CheckCase{"moveto Sp3 Si ka", ""},
        CheckCase{"moveto Sp2 Si ka", "moveto: the Si ka line cannot be reached on spectrometer Sp2 with crystal LIF"},
        CheckCase{"setup Sp2 Fe ka", ""},
        CheckCase{"setup Sp2 Si KA", "setup: the Si ka line cannot be reached on spectrometer Sp2 with crystal LIF"},
        CheckCase{"setup Sp2 Si ka 40000", ""},
        CheckCase{"crystal Sp2 PET", ""},
        CheckCase{"conditions 15 20 1", ""},
        CheckCase{"conditions 150 20 1", "conditions: the kilovolts 150 is outside 1 to 100 kV"},
        CheckCase{"conditions 15 0.05 1", "conditions: the beam current 0.05 is outside 0.1 to 1000 nA"},
        CheckCase{"conditions 15 20 600", "conditions: the beam size 600 is outside 0 to 500 microns"},
        CheckCase{"conditions HV15", ""},
        CheckCase{"conditions hot",
                  "conditions: the column condition \"hot\" of %COLUMN cannot be set: the kilovolts 150 is outside 1 to "
                  "100 kV"},
        CheckCase{"conditions cold", "conditions: No column condition \"cold\" in %COLUMN"},
        CheckCase{"position go St113 3", ""},
        CheckCase{"position go \"olivine grain mount\"", ""},
        CheckCase{"position go St113 4", "position go: Position sample St 113 Mg2SiO4 has 3 stored positions, not 4"},
        CheckCase{"position go \"No such\"", "position go: No position sample No such in %DB"},
        CheckCase{"position go \"Slag sample 7\" 2",
                  "position go: The stored X stage position 150 is outside the stage limits (must be between  0 and  100)"},
        CheckCase{"traverse 10 20 14 23 3", ""},
        CheckCase{"traverse 10 20 140 23 3", "traverse: position 140 is outside the limits of motor X (0 to 100)"},
        CheckCase{"traverse 10 20 9.5 14 23 12 3", "traverse: position 12 is outside the limits of motor Z (9 to 11)"},
        CheckCase{"traverse 10 20 10 20 3", "traverse: the start and the stop are the same point"},
        CheckCase{"traverse 10 20 14 23 1", "traverse: a traverse has at least two points"},
        CheckCase{"align 9.5 10.5 3", ""},
        CheckCase{"align 9.5 12 3", "align: position 12 is outside the limits of motor Z (9 to 11)"},
        CheckCase{"pha Sp1 1 5 10 1700", ""},
        CheckCase{"pha Sp1 1 5 10 2500", "pha: the instrument interface takes a PHA bias of 0 to 2000, not 2500"}),
    [](const ::testing::TestParamInfo<CheckCase>& i) { return "case" + std::to_string(i.index); });

// The checks follow the script: a line after `crystal` finds the spectrometer
// on its new crystal; a bad value on line 3 stops the script before line 1.
TEST(ScriptRun, EveryValueIsCheckedBeforeLineOne)
{
    // Sp2 mounts LIF at the start, and Si ka is out of its reach there.
    MotionBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    QList<ScriptCommand> cmds;
    QString error;
    ASSERT_TRUE(ScriptParse(QStringLiteral("crystal Sp2 PET\nmoveto Sp2 Si ka\n"), cmds, error));
    // Once the plan is cleared, the check of "crystal Sp2 PET" records the new crystal, so the
    // moveto on the next line passes.
    ScriptClearPlan(c);
    EXPECT_EQ(ScriptCheck(c, cmds[0]), QString());
    EXPECT_EQ(ScriptCheck(c, cmds[1]), QString());
    // After a second clear the same moveto is checked against LIF again and fails. This shows the
    // acceptance came from the plan, not from the instrument.
    ScriptClearPlan(c);
    EXPECT_EQ(ScriptCheck(c, cmds[1]),
              QStringLiteral("moveto: the Si ka line cannot be reached on spectrometer Sp2 with crystal LIF"));
    EXPECT_TRUE(b.journal.isEmpty());
}

// The third line, "move 1 999999", is outside Sp1's limits, so the whole file is refused and its
// first two lines never run.
TEST(ScriptRun, ARefusedScriptRunsNothingAndLeavesTheResultsFile)
{
    TestBench b;
    CopyProgramFiles(b.dir.path());
    b.write(QStringLiteral("moves.txt"), "stage 20 30\nmove Sp1 40000\nmove 1 999999\n");
    // This stands in for an earlier run's results; a refused run must leave it byte for byte.
    b.write(QStringLiteral("results.csv"), "the last run's results\r\n");
    Context& c = b.c();
    ScriptOptions o;
    o.file = b.path(QStringLiteral("moves.txt"));
    o.fast = true;
    o.results = b.path(QStringLiteral("results.csv"));
    // ScriptRun can change the working directory, so it is saved here and restored after the run.
    const QString cwd = QDir::currentPath();
    // The refused script makes the run return 3.
    EXPECT_EQ(ScriptRun(c, b.path(QStringLiteral("telvoran")), o), 3);
    QDir::setCurrent(cwd);
    EXPECT_EQ(b.read(QStringLiteral("results.csv")), QByteArray("the last run's results\r\n"));
    const QString log = b.logText();
    EXPECT_FALSE(log.contains(QStringLiteral("Results are recorded"))) << log.toStdString();
    // Nothing moved: the saved positions are where the start-up put the motors.
    EXPECT_NE(c.model.motors[c.model.xMotor].position, 20.0f);
    EXPECT_NE(c.model.motors[1].position, 40000.0f);
}

// A move that fails on its way (the instrument refuses the move command on the
// first tick) fails its script line, although the stop routine that ends the
// move clears the error flag; the same move without the fault succeeds.
class ScriptMoveFault : public ::testing::TestWithParam<bool> {};

// The same move runs twice, with and without the backend refusing MoveMotor. The line's result
// must follow whether the move failed, not the error flag left behind.
TEST_P(ScriptMoveFault, TheLineFailsOnlyWhenTheMoveFailed)
{
    const bool fault = GetParam();
    RealTimeBench b;
    Context& c = b.c();
    c.paths.processFile = b.dir.filePath(QStringLiteral("PROCESS.DAT"));
    // Every tunable spectrometer and the backend's crystal in place agree on LIF, so only the
    // injected fault can make the move fail.
    for (int m = 1; m <= c.model.numberOfTunableSpecs; ++m) c.model.motors[m].crystal = QStringLiteral("LIF");
    // With backlash off, the move is expected to send exactly one "MoveMotor 1 30000".
    c.settings.SpecBacklashFlag = false;
    c.settings.StageBacklashFlag = false;
    ScriptedBackend& s = b.script(true);
    s.crystalInPlace = QStringLiteral("LIF");
    // The move activity is registered before ScriptExecute runs the command.
    MoveRegisterActivity(c);
    if (fault) s.failing << QStringLiteral("MoveMotor");
    const ScriptCommand move{1, QStringLiteral("move"), {QStringLiteral("1"), QStringLiteral("30000")}};
    EXPECT_EQ(ScriptExecute(c, move, true), !fault);
    // The moving flag ends clear whether or not the move failed.
    EXPECT_FALSE(c.flags.moving);
    EXPECT_EQ(s.count(QStringLiteral("MoveMotor 1 30000")), 1);
    // The "Instrument error" box appears only in the faulted run.
    EXPECT_EQ(b.ui->asked(QStringLiteral("Instrument error")), fault);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAFault, ScriptMoveFault, ::testing::Bool());

// help is printed from the table: every command with its arguments and help line,
// and one command alone on request.
TEST(ScriptTable, HelpComesFromTheTable)
{
    // Each table entry must appear in the full help as two spaces before its name, together with
    // its help line. Each entry must also have both a check and a run function.
    const QString all = ScriptHelpText();
    ASSERT_FALSE(ScriptTable().isEmpty());
    for (const ScriptEntry& e : ScriptTable()) {
        EXPECT_TRUE(all.contains(QStringLiteral("  ") + e.name)) << e.name.toStdString();
        EXPECT_TRUE(all.contains(e.help)) << e.name.toStdString();
        EXPECT_TRUE(e.check && e.run) << e.name.toStdString();
    }
    // Help for one command is a single line beginning with its usage, here "moveto MOTOR ELEMENT
    // LINE".
    const QStringList one = ScriptHelpText(QStringLiteral("moveto")).split(QLatin1Char('\n'));
    ASSERT_EQ(one.size(), 1);
    EXPECT_TRUE(one[0].trimmed().startsWith(QStringLiteral("moveto MOTOR ELEMENT LINE")));
    QStringList names;
    for (const ScriptEntry& e : ScriptTable()) names << e.name;
    // removeDuplicates returns how many names it dropped; 0 means every command name is unique.
    EXPECT_EQ(names.removeDuplicates(), 0);
}

// The console: each result line reaches standard output (the log's mirror) as
// soon as its count has finished, not when the whole command has ended.
TEST(ScriptRun, EveryLogLineIsOutAsItIsWritten)
{
    TestBench b;
    CopyProgramFiles(b.dir.path());
    b.write(QStringLiteral("count.txt"), "count 3\n");
    Context& c = b.c();
    // A result line is seven unsigned numbers separated by spaces, with optional padding at either
    // end.
    static const QRegularExpression result(QStringLiteral("^ *[0-9.]+( +[0-9.]+){5} +[0-9.]+ *$"));
    QList<long> countsDoneAtEachLine;
    // The mirror receives log text as it is written; a call can carry several lines joined by
    // \r\n.
    c.log.mirror = [&](const QString& text) {
        for (const QString& line : text.split(QStringLiteral("\r\n")))
            if (result.match(line).hasMatch()) countsDoneAtEachLine << c.count.resultLines;
    };
    ScriptOptions o;
    o.file = b.path(QStringLiteral("count.txt"));
    o.fast = true;
    const QString cwd = QDir::currentPath();
    // "count 3" gives three result lines. Zero is returned because the script file is accepted and
    // runs to its end.
    EXPECT_EQ(ScriptRun(c, b.path(QStringLiteral("telvoran")), o), 0);
    QDir::setCurrent(cwd);
    // Each line is out while its count is being finished (the counter moves on
    // just after the line is written), not when all three are done.
    EXPECT_EQ(countsDoneAtEachLine, (QList<long>{0, 1, 2}));
}

// The heading of the result lines lines up with them, names each column and
// its unit, and follows the modes that change the columns.
TEST(ScriptRun, ResultHeadingNamesEveryColumnOverIt)
{
    TestBench b;
    Context& c = b.c();
    // The three scalers are relabelled so that the expected headings stay fixed; "LongLabel9"
    // tests truncation.
    FillSmallModel(c, 1, 2, 2);
    c.model.scalers[1].label = QStringLiteral("Fix1");
    c.model.scalers[2].label = QStringLiteral("Sp1");
    c.model.scalers[3].label = QStringLiteral("LongLabel9");
    c.model.limits.beamUnit = QStringLiteral("nA");
    struct Case {
        bool absorbed, normalize, stamp;
        const char* names;
        const char* units;
    };
    // Each column is a space followed by eight right-aligned characters, so "LongLabel9" is cut to
    // "LongLabe". The Absorbed column appears only when absorbed current is present. Normalizing
    // turns counts into counts/s, and a time stamp adds "Date and time" with "(local)" as its
    // unit.
    const Case cases[] = {
        {true, false, false, "    Beam     Fix1      Sp1 LongLabe Absorbed", "      nA   counts   counts   counts       nA"},
        {false, true, false, "    Beam     Fix1      Sp1 LongLabe", "      nA counts/s counts/s counts/s"},
        {true, false, true, "    Beam     Fix1      Sp1 LongLabe Absorbed  Date and time",
         "      nA   counts   counts   counts       nA  (local)"},
    };
    for (const Case& k : cases) {
        c.settings.AbsorbedCurrentPresent = k.absorbed;
        c.count.settings.normalize = k.normalize;
        c.modes.useTimeStamp = k.stamp;
        EXPECT_EQ(CountResultHeader(c), QStringList({QString::fromLatin1(k.names), QString::fromLatin1(k.units)}));
    }
}

}  // namespace

// Stored positions and the stage on the demonstration instrument of the
// shipped configuration: driving to a stored position, shifting a remounted
// sample, the linear traverse (arithmetic, checks, counting along it) and the
// stage map (coordinates, clicks, map pictures).
#include "CountBench.h"
#include "MotionBench.h"
#include "PositionTestData.h"
#include "counting/CountTraverse.h"
#include "positions/CodeDIGITIZE.h"
#include "positions/CodePOSITION.h"
#include "positions/CodeSTAGEMAP.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Exercises stored positions, sample shifting, the linear traverse and the stage map against a
// simulated instrument bench. Each test builds a MotionBench, StageBench or CountBench, calls the
// Position, Digitize, Count or StageMap entry points through its Context, then runs the bench and
// checks motor positions, journal entries, database rows and the last UI message. Failures are
// read from c.ierror together with the text and title of the last prompt. Loops over four axes use
// X + i, so X, Y, Z and W must stay consecutive motor numbers.
constexpr int X = 6, Y = 7, Z = 8, W = 9;  // stage motors of the shipped configuration

// Gives a test its own position database: the context is pointed at POSITION.MDB under the bench
// path, so a test can write its own samples with MakePositionDatabase before calling any position
// function.
struct StageBench : MotionBench {
    explicit StageBench(const std::function<void(const QString&)>& configure = {}) : MotionBench(configure)
    {
        db = path(QStringLiteral("POSITION.MDB"));
        // Deleting first means no rows from an earlier run are left at this path when the test
        // creates its samples.
        QFile::remove(db);
        ctx->paths.positionDb = db;
    }
    QString db;
};

// ---- driving to a stored position -------------------------------------------------------------

TEST(PositionGo, DrivesTheStageToTheStoredPosition)
{
    // No StageBench here, so the context keeps the position database of the shipped configuration.
    MotionBench b;  // the shipped sample database
    ASSERT_TRUE(b.started);
    Context& c = *b.ctx;
    PositionLoadType(c, PositionUnknown);
    ASSERT_FALSE(c.ierror) << b.ui().lastText().toStdString();
    PositionWindowView& v = c.positions.view;
    // The loop keeps the last item whose text contains Basalt. The index stays -1 when there is
    // none, which the next assert catches.
    int basalt = -1;
    for (int i = 0; i < v.items.size(); ++i)
        if (v.items[i].text.contains(QStringLiteral("Basalt"))) basalt = i;
    ASSERT_GE(basalt, 0);
    PositionSelectItem(c, basalt);
    ASSERT_EQ(v.points.size(), 5);
    // Grid row 3 is expected to drive to points[2], the third stored point.
    v.gridRow = 3;
    const PositionPoint target = v.points[2];
    PositionGoButton(c, true);
    ASSERT_FALSE(c.ierror) << b.ui().lastText().toStdString();
    // The move is only started here. It completes when b.run() advances the bench, and moving is
    // checked again afterwards.
    EXPECT_TRUE(c.flags.moving);
    b.run();
    EXPECT_FALSE(c.flags.moving);
    // Motors X..W (6 to 9) line up with stage[0..3], with a tolerance of 0.002.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(b.position(X + i), target.stage[i], 0.002) << i;
    // The trailing space matches motor 6 only, not a motor number that merely begins with 6.
    EXPECT_FALSE(b.entries(QStringLiteral("MoveMotor 6 ")).isEmpty());
}

TEST(PositionGo, RefusesAStoredPositionOutsideTheStageBeforeAnythingMoves)
{
    StageBench b;
    ASSERT_TRUE(b.started);
    Context& c = *b.ctx;
    // Orders 1 to 3 are stored as follows: order 1 lies inside the limits, order 2 has X = 150
    // beyond 0..100, and order 3 has W = 0 below 1..4.
    ASSERT_TRUE(MakePositionDatabase(b.db, {TestSample{1, PositionUnknown, 1, QStringLiteral("Off the stage"),
                                                       {{50, 50, 10, 1}, {150, 50, 10, 1}, {50, 50, 10, 0}}, {}, {}}}));
    const struct {
        int order;
        const char* message;  // empty: moves
    } cases[] = {
        {2, "The stored X stage position 150 is outside the stage limits (must be between  0 and  100); the stage was not moved"},
        {3, "The stored W stage position 0 is outside the stage limits (must be between  1 and  4); the stage was not moved"},
        {1, ""},
    };
    for (const auto& k : cases) {
        // The journal is cleared per case, so the emptiness checks only see entries from this
        // call.
        b.journal.clear();
        PositionGotoPosition(c, 1, k.order, true);
        if (*k.message) {
            EXPECT_TRUE(c.ierror);
            EXPECT_EQ(b.ui().lastText(), QString::fromLatin1(k.message));
            EXPECT_FALSE(c.flags.moving);
            // The limit check must come before any motor move or Faraday entry. Nothing may reach
            // the journal on refusal.
            EXPECT_TRUE(b.entries(QStringLiteral("MoveMotor")).isEmpty());
            EXPECT_TRUE(b.entries(QStringLiteral("Faraday")).isEmpty());
        } else {
            EXPECT_FALSE(c.ierror);
            b.run();
            // Only order 1 moves, so X should end at its stored 50.
            EXPECT_NEAR(b.position(X), 50.0f, 0.002);
        }
    }
}

// ---- shifting a remounted sample ------------------------------------------------------------------

struct ShiftCase {
    const char* name;
    int mode;
    // Only the ByPosition cases use this order. The beam-centre case passes 0.
    int order;                      // grid order whose stored position the stage is at now
    std::array<float, 4> stage;     // where the stage is
    // Expected shift applied to every stored position, boundary point and beam centre of sample 1.
    // All zeros means nothing changes.
    std::array<float, 4> offsets;   // what every position of the sample moves by
    const char* answer;
};

class PositionShift : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(PositionShift, MovesPositionsBoundaryAndBeamCentre)
{
    const ShiftCase& k = GetParam();
    StageBench b;
    ASSERT_TRUE(b.started);
    Context& c = *b.ctx;
    // Sample 1 has two positions, a beam centre and two boundary points. Sample 2 is a control
    // that must stay untouched.
    ASSERT_TRUE(MakePositionDatabase(
        b.db, {TestSample{1, PositionUnknown, 1, QStringLiteral("Remounted"), {{10, 20, 10, 1}, {30, 40, 10.5f, 2}},
                          {12, 22, 10, 1}, {{5, 5, 10, 1}, {15, 5, 10, 1}}},
               TestSample{2, PositionUnknown, 2, QStringLiteral("Other"), {{60, 60, 10, 1}}, {60, 60, 10, 1},
                          {{55, 55, 10, 1}}}}));
    b.place({{X, k.stage[0]}, {Y, k.stage[1]}, {Z, k.stage[2]}, {W, k.stage[3]}});
    PositionLoadType(c, PositionUnknown);
    PositionSelectItem(c, 0);
    // Selecting list item 0 shows sample row 1.
    ASSERT_EQ(c.positions.view.shownRow, 1);
    c.positions.view.gridRow = 2;
    // Snapshot of sample 2's rows, taken before the update, to prove afterwards that they are
    // unchanged.
    const QVector<QVariantList> other = PositionRows(b.db, QStringLiteral("SELECT * FROM Position WHERE PosToRow = 2"));
    // The answer is queued before the call because the update asks for confirmation while it runs.
    b.ui().queue(QString::fromLatin1(k.answer));
    PositionUpdatePositions(c, k.mode, k.order);
    ASSERT_FALSE(c.ierror) << b.ui().lastText().toStdString();
    // The exact question text is checked, including the sample name.
    EXPECT_TRUE(b.ui().asked(QStringLiteral("Are you sure that you want to update digitized position sample Remounted?")));
    // A question, not a failure: not filed in the error file.
    EXPECT_FALSE(QFileInfo::exists(c.paths.errorFile)) << c.paths.errorFile.toStdString();
    // Compares the four stage columns of a row within 1e-4.
    auto near = [](const QVariantList& r, std::array<float, 4> expected) {
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(r[i].toDouble(), expected[i], 1e-4) << i;
    };
    const auto& o = k.offsets;
    const QVector<QVariantList> pos =
        PositionRows(b.db, QStringLiteral("SELECT StageX, StageY, StageZ, StageW FROM Position WHERE PosToRow = 1 ORDER BY PosOrder"));
    ASSERT_EQ(pos.size(), 2);
    // For ByPosition the stage is at (10.5, 19) while position 1 is stored at (10, 20), giving
    // offsets (0.5, -1). Position 2 then becomes (30.5, 39, 10.5, 2).
    near(pos[0], {10 + o[0], 20 + o[1], 10 + o[2], 1 + o[3]});
    near(pos[1], {30 + o[0], 40 + o[1], 10.5f + o[2], 2 + o[3]});
    const QVector<QVariantList> boundary =
        PositionRows(b.db, QStringLiteral("SELECT StageX, StageY, StageZ, StageW FROM Digitize WHERE DigitizeToRow = 1 ORDER BY DigitizeOrder"));
    ASSERT_EQ(boundary.size(), 2);
    // Only the second boundary point is compared. It would be (15.5, 4) in the ByPosition case.
    near(boundary[1], {15 + o[0], 5 + o[1], 10 + o[2], 1 + o[3]});
    near(PositionRows(b.db, QStringLiteral("SELECT BeamCenterX, BeamCenterY, BeamCenterZ, BeamCenterW FROM Sample WHERE RowOrder = 1"))[0],
         {12 + o[0], 22 + o[1], 10 + o[2], 1 + o[3]});
    // The other sample stays; the window shows the shifted sample with the same grid row.
    EXPECT_EQ(PositionRows(b.db, QStringLiteral("SELECT * FROM Position WHERE PosToRow = 2")), other);
    // The grid row chosen before the update survives the reload of the view.
    EXPECT_EQ(c.positions.view.gridRow, 2);
    EXPECT_NEAR(c.positions.view.points[0].stage[0], 10 + o[0], 1e-4);
}

// Each offset is the stage position minus the reference point. BySecondPosition gives (31, 40,
// 10.25, 3) − (30, 40, 10.5, 2) = (1, 0, −0.25, 1). ByBeamCentre gives (13, 20) − beam centre (12,
// 22) = (1, −2). Declined answers No, so the offsets are zero and no error is raised.
INSTANTIATE_TEST_SUITE_P(
    Modes, PositionShift,
    ::testing::Values(
        // The stage stands half a millimetre right of and 1 mm below stored position 1.
        ShiftCase{"ByPosition", PositionShiftByPosition, 1, {10.5f, 19, 10, 1}, {0.5f, -1, 0, 0}, "Yes"},
        ShiftCase{"BySecondPosition", PositionShiftByPosition, 2, {31, 40, 10.25f, 3}, {1, 0, -0.25f, 1}, "Yes"},
        ShiftCase{"ByBeamCentre", PositionShiftByBeamCenter, 0, {13, 20, 10, 1}, {1, -2, 0, 0}, "Yes"},
        ShiftCase{"Declined", PositionShiftByPosition, 1, {10.5f, 19, 10, 1}, {0, 0, 0, 0}, "No"}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty sample is refused with an error even when the confirmation is queued as Yes.
TEST(PositionShift, ASampleWithoutPositionsIsRefused)
{
    StageBench b;
    ASSERT_TRUE(b.started);
    Context& c = *b.ctx;
    ASSERT_TRUE(MakePositionDatabase(b.db, {TestSample{1, PositionStandard, 7, QStringLiteral("Empty"), {}, {}, {}}}));
    PositionLoadType(c, PositionStandard);
    b.ui().queue(QStringLiteral("Yes"));
    PositionUpdatePositions(c, PositionShiftByPosition, 1);
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.ui().lastText(), QStringLiteral("Position sample has no position data"));
}

TEST(PositionShift, AfterAConfirmedPositionTheCallerContinuesFromIt)
{
    StageBench b;
    ASSERT_TRUE(b.started);
    Context& c = *b.ctx;
    ASSERT_TRUE(MakePositionDatabase(b.db, {TestSample{3, PositionStandard, 7, QStringLiteral("Fe"), {{40, 40, 10, 1}}, {}, {}}}));
    b.place({{X, 41}, {Y, 39.5f}, {Z, 10}, {W, 1}});
    PositionSample s;
    ASSERT_TRUE(PositionGetSample(c, 3, s));
    PositionPoint stored;
    ASSERT_TRUE(PositionGetPosition(c, 3, 0, stored));
    // No prompt appears in this call. The passed position is overwritten with the current stage
    // coordinates, and the database row follows them (StageY becomes 39.5).
    PositionUpdatePositions2(c, false, false, 3, s, stored);
    ASSERT_FALSE(c.ierror);
    EXPECT_TRUE(b.ui().prompts.isEmpty());
    EXPECT_NEAR(stored.stage[0], 41.0f, 1e-4);
    EXPECT_NEAR(stored.stage[1], 39.5f, 1e-4);
    EXPECT_NEAR(PositionValue(b.db, QStringLiteral("SELECT StageY FROM Position")).toDouble(), 39.5, 1e-4);
}

// ---- the traverse -------------------------------------------------------------------------------

TEST(Traverse, StepSizeAndPointsFollowTheDistance)
{
    // Case 1 runs from (0, 0) to (3, 4): √(9 + 16) = 5 mm, which is 5000 µm, and 11 points give
    // 5000 / 10 = 500 µm steps. Case 2 uses 300 µm steps: 5000 / 300 = 16⅔, so 16 whole steps, 17
    // points and a fraction of 2/3. Case 4 moves along Z only, so Z counts in the distance. Case 5
    // uses 2000 µm over 5000 µm, which is 2.5 steps, so 3 points and a fraction of 0.5.
    const struct {
        std::array<float, 3> start, stop;
        double stepSize;  // step-size mode when not 0
        int points;       // number-of-points mode when stepSize is 0
        double total, microns, expectStep, fractional;
        int expectPoints;
    } cases[] = {
        {{0, 0, 10}, {3, 4, 10}, 0, 11, 5, 5000, 500, 0, 11},
        {{0, 0, 10}, {3, 4, 10}, 300, 0, 5, 5000, 300, 2.0 / 3.0, 17},
        {{0, 0, 10}, {3, 4, 10}, 500, 0, 5, 5000, 500, 0, 11},
        {{10, 10, 9}, {10, 10, 11}, 0, 3, 2, 2000, 1000, 0, 3},
        {{5, 5, 10}, {2, 1, 10}, 2000, 0, 5, 5000, 2000, 0.5, 3},
    };
    for (const auto& k : cases) {
        const double total = DigitizeTotalDistance(k.start, k.stop);
        EXPECT_NEAR(total, k.total, 1e-6);
        // The distance is in stage units. The step functions work in microns, hence the factor of
        // 1000.
        const double microns = total * 1000.0;
        int points = 0;
        // Fractional starts at -1, so the expected 0 in points mode proves that DigitizeFromPoints
        // actually wrote it.
        double step = k.stepSize, fractional = -1;
        if (k.stepSize != 0) DigitizeFromStepSize(microns, k.stepSize, points, fractional);
        else {
            points = k.points;
            DigitizeFromPoints(microns, k.points, step, fractional);
        }
        EXPECT_EQ(points, k.expectPoints);
        EXPECT_NEAR(step, k.expectStep, 1e-9);
        EXPECT_NEAR(fractional, k.fractional, 1e-6);
    }
}

TEST(Traverse, TheWindowWorksOutTheDependentValueAndStoresOnlyAGoodTraverse)
{
    MotionBench b;
    ASSERT_TRUE(b.started);
    Context& c = *b.ctx;
    b.place({{X, 20}, {Y, 30}, {Z, 10}});
    TraverseView v;
    // A freshly loaded traverse takes both start and stop from the current stage position, so its
    // distance is 0 and point mode is selected.
    DigitizeLoadTraverse(c, v);
    ASSERT_FALSE(c.ierror);
    EXPECT_EQ(v.start, (std::array<QString, 3>{"20", "30", "10"}));
    EXPECT_EQ(v.stop, v.start);
    EXPECT_FALSE(v.stepMode);
    EXPECT_EQ(v.totalDistance, QStringLiteral("0"));

    // Start (0, 0, 10), stop (3, 4, 10): 5 units, 5000 microns.
    v.start = {"0", "0", "10"};
    v.stop = {"3", "4", "10"};
    v.points = QStringLiteral("11");
    // In point mode the step size is derived: 5000 µm over 10 intervals gives 500 and no fraction.
    DigitizeUpdateDistance(c, 2, v);
    EXPECT_EQ(v.totalDistance, QStringLiteral("5"));
    EXPECT_EQ(v.micronDistance, QStringLiteral("5000"));
    EXPECT_EQ(v.stepSize, QStringLiteral("500"));
    EXPECT_EQ(v.fractionalSteps, QStringLiteral("0"));
    v.stepMode = true;
    v.stepSize = QStringLiteral("300");
    // In step mode the point count is derived instead. 16 whole steps of 300 µm cover 4800, which
    // leaves 200 µm remaining and 17 points.
    DigitizeUpdateTraverse(c, 1, v);
    EXPECT_EQ(v.points, QStringLiteral("17"));
    EXPECT_EQ(v.fractionalSteps, QStringLiteral("0.6666667"));
    EXPECT_EQ(v.micronsRemaining, QStringLiteral("200"));

    // Refused: nothing stored, the window stays.
    const struct {
        std::array<QString, 3> stop;
        bool stepMode;
        QString points, step;
        const char* message;
    } refused[] = {
        {{"0", "0", "10"}, false, "11", "", "Traverse is zero distance in length"},
        {{"3", "4", "10"}, false, "1", "", "Must have at least two points in a traverse"},
        {{"3", "4", "10"}, true, "", "6000", "Must have at least two points in a traverse"},  // one step longer than the line
        {{"3", "4l", "10"}, false, "11", "", "Stop Y: \"4l\" is not a number"},
        {{"3", "4", "10"}, false, "1l", "", "Points: \"1l\" is not a number"},
        {{"3", "4", "10"}, true, "", "3OO", "Step Size: \"3OO\" is not a number"},
    };
    for (const auto& k : refused) {
        // Each case starts from a copy of the good traverse, so only the fields under test differ.
        TraverseView r = v;
        r.stop = k.stop;
        r.stepMode = k.stepMode;
        r.points = k.points;
        r.stepSize = k.step;
        EXPECT_FALSE(DigitizeSaveTraverse(c, r));
        EXPECT_EQ(b.ui().lastText(), QString::fromLatin1(k.message));
        EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("DigitizeSaveTraverse"));
        // Zero points shows that no earlier refusal stored anything.
        EXPECT_EQ(c.positions.traverse.points, 0);
    }

    // Step-size mode: 300 microns over 5000 makes 17 points.
    ASSERT_TRUE(DigitizeSaveTraverse(c, v));
    const TraverseDefinition t = DigitizeReturnTraverse(c);
    EXPECT_EQ(t.points, 17);
    EXPECT_TRUE(t.stepMode);
    EXPECT_FLOAT_EQ(t.stepSize, 300.0f);
    // The increments are (stop − start) / (points − 1) = (3, 4, 0) / 16. Each stored step is
    // therefore 5/16 mm along the line, not the requested 300 µm.
    EXPECT_FLOAT_EQ(t.increment[0], 3.0f / 16.0f);
    EXPECT_FLOAT_EQ(t.increment[1], 4.0f / 16.0f);
    EXPECT_FLOAT_EQ(t.increment[2], 0.0f);
    // A diagonal line whose X and Y increments cancel out is a line all the same.
    TraverseView diagonal = v;
    diagonal.start = {"10", "20", "10"};
    diagonal.stop = {"20", "10", "10"};
    diagonal.stepMode = false;
    diagonal.points = QStringLiteral("3");
    ASSERT_TRUE(DigitizeSaveTraverse(c, diagonal)) << b.ui().lastText().toStdString();
    EXPECT_FLOAT_EQ(c.positions.traverse.increment[0], 5.0f);
    EXPECT_FLOAT_EQ(c.positions.traverse.increment[1], -5.0f);
    // Saving v again restores step mode and 300 µm as the stored traverse before the reload below.
    ASSERT_TRUE(DigitizeSaveTraverse(c, v));
    // The next opening starts from the present position and the stored mode.
    TraverseView again;
    DigitizeLoadTraverse(c, again);
    EXPECT_TRUE(again.stepMode);
    EXPECT_EQ(again.stepSize, QStringLiteral("300"));
    // The start comes from the stage, placed at X = 20, not from the saved start of 0. Mode and
    // step size come from the stored traverse.
    EXPECT_EQ(again.start[0], QStringLiteral("20"));
}

TEST(Traverse, CountingRefusesATraverseThatCannotBeStepped)
{
    MotionBench b;
    ASSERT_TRUE(b.started);
    Context& c = *b.ctx;
    const struct {
        std::array<float, 3> start, stop, increment;
        const char* message;
    } cases[] = {
        {{0, 0, 9}, {0, 0, 11}, {0, 0, 1}, "Stage X and Y increment are both zero"},
        {{5, 5, 9}, {5, 5, 11}, {1, 0, 1}, "Stage X and Y start and stop are both the same"},
        {{50, 50, 10}, {150, 50, 10}, {50, 0, 0}, "The traverse stop position X 150 is outside the stage limits (must be between  0 and  100)"},
        {{-5, 50, 10}, {50, 50, 10}, {27.5f, 0, 0}, "The traverse start position X-5 is outside the stage limits (must be between  0 and  100)"},
    };
    for (const auto& k : cases) {
        c.positions.traverse.start = k.start;
        c.positions.traverse.stop = k.stop;
        c.positions.traverse.increment = k.increment;
        c.positions.traverse.points = 3;
        b.journal.clear();
        // Each refusal leaves cycleCounters off, writes no MoveMotor entry and sets ierror with
        // the listed text.
        CountIncrementStageDo(c, 0);
        EXPECT_TRUE(c.ierror);
        EXPECT_EQ(b.ui().lastText(), QString::fromLatin1(k.message));
        EXPECT_TRUE(b.entries(QStringLiteral("MoveMotor")).isEmpty());
        EXPECT_FALSE(c.modes.cycleCounters);
    }
}

TEST(Traverse, CountingAlongThreePointsWritesThreeLinesAtThreePositions)
{
    CountBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    // From (20, 30) to (24, 33) in three points: (20, 30), (22, 31.5), (24, 33).
    TraverseView v;
    DigitizeLoadTraverse(c, v);
    v.start = {"20", "30", "10"};
    v.stop = {"24", "33", "10"};
    v.stepMode = false;
    v.points = QStringLiteral("3");
    ASSERT_TRUE(DigitizeSaveTraverse(c, v));
    // The traverse is enabled and cycleCounters is cleared, so the later check can show that the
    // start button switches it on.
    c.modes.useStageTraverse = true;
    c.modes.cycleCounters = false;

    CountStartButton(c);
    ASSERT_FALSE(c.ierror) << b.bench.ui().lastText().toStdString();
    EXPECT_TRUE(c.modes.cycleCounters);  // switched on by the traverse
    // Starting the count first drives the stage to the traverse start, (20, 30).
    EXPECT_NEAR(c.model.motors[X].position, 20.0f, 0.01);
    EXPECT_NEAR(c.model.motors[Y].position, 30.0f, 0.01);
    // Where the stage is while each count runs.
    QVector<std::pair<float, float>> counted;
    bool inCount = false;
    b.tickUntilIdle(100000, [&] {
        // Edge detection records the stage position once per count, when the on-peak wait begins,
        // rather than on every tick.
        const bool now = c.flags.counting && c.count.states[1] == 4;  // waiting for the on-peak count
        if (now && !inCount) counted.push_back({c.model.motors[X].position, c.model.motors[Y].position});
        inCount = now;
    });
    EXPECT_FALSE(c.flags.anyAcquisition());
    EXPECT_FALSE(c.modes.cycleCounters);  // switched off after the last point
    int lines = 0;
    for (const QString& l : b.newLog())
        if (l.trimmed().split(QRegularExpression(QStringLiteral("\\s+"))).size() == 7) ++lines;  // beam, 5 scalers, absorbed
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(c.count.resultLines, 3);
    ASSERT_EQ(counted.size(), 3);
    // The positions follow start + i · (stop − start) / 2: X steps by 2 and Y by 1.5.
    const float xs[] = {20, 22, 24}, ys[] = {30, 31.5f, 33};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(counted[i].first, xs[i], 0.01) << i;
        EXPECT_NEAR(counted[i].second, ys[i], 0.01) << i;
    }
}

// ---- the stage map ------------------------------------------------------------------------------

TEST(StageMap, ScreenAndStageCoordinates)
{
    // Fitting 20 units of X into 4000 pixels gives 200 per unit, so 10 units of Y need a height of
    // 2000.
    const StageMapRange r{0, 20, 0, 10};
    EXPECT_EQ(StageMapHeight(r, 4000), 2000);
    double X = 0, Y = 0, x = 0, y = 0;
    StageMapToStage(r, 4000, 2000, 2000, 1000, X, Y);  // the centre
    EXPECT_DOUBLE_EQ(X, 10.0);
    EXPECT_DOUBLE_EQ(Y, 5.0);
    // Screen y runs downward while stage Y runs upward, so y = 0 maps to Y = 10.
    StageMapToStage(r, 4000, 2000, 0, 0, X, Y);  // the top left corner is the Y maximum
    EXPECT_DOUBLE_EQ(X, 0.0);
    EXPECT_DOUBLE_EQ(Y, 10.0);
    // For X, 15 / 20 · 4000 = 3000. For Y, (10 − 2.5) / 10 · 2000 = 1500.
    StageMapToScreen(r, 4000, 2000, 15, 2.5, x, y);
    EXPECT_DOUBLE_EQ(x, 3000.0);
    EXPECT_DOUBLE_EQ(y, 1500.0);
    // Reversed ranges turn the picture over.
    StageMapToStage(StageMapRange{100, 0, 0, 100}, 500, 500, 100, 250, X, Y);
    EXPECT_DOUBLE_EQ(X, 80.0);
}

TEST(StageMap, AClickMovesTheStageUnlessAnAcquisitionRuns)
{
    MotionBench b;
    ASSERT_TRUE(b.started);
    Context& c = *b.ctx;
    // The shipped configuration lists one map, and the first map becomes current (1-based).
    ASSERT_EQ(MoveLoadStageMapList(c), QStringList({"STAGEMAP.WMF"}));
    EXPECT_EQ(c.positions.stageMap.current, 1);
    double x = 300, y = 150, sx = 0, sy = 0;  // on a 600 x 600 window
    // x = 300 of 600 becomes X = 50, and y = 150, a quarter of the way down, becomes Y = 75,
    // matching the top-edge-is-Y-maximum rule above.
    MoveStageMapConvert(c, 1, 600, 600, x, y, sx, sy);
    EXPECT_DOUBLE_EQ(sx, 50.0);
    EXPECT_DOUBLE_EQ(sy, 75.0);

    // While counting, a click is ignored: nothing moves and nothing reaches the journal.
    c.flags.counting = true;
    MoveStageMapMove(c, float(sx), float(sy));
    EXPECT_FALSE(c.flags.moving);
    EXPECT_TRUE(b.entries(QStringLiteral("MoveMotor")).isEmpty());
    c.flags.counting = false;

    MoveStageMapMove(c, float(sx), float(sy));
    ASSERT_FALSE(c.ierror);
    b.run();
    EXPECT_NEAR(b.position(X), 50.0f, 0.002);
    EXPECT_NEAR(b.position(Y), 75.0f, 0.002);
    // Motor 8 (Z) must not appear in the journal. A map click moves only X and Y.
    EXPECT_TRUE(b.entries(QStringLiteral("MoveMotor 8 ")).isEmpty());  // only X and Y move
    ASSERT_TRUE(MoveStageMapCurrent(c, 600, 600));
    // The marker is converted back from the new stage position and lands on the original click
    // point. Y is allowed 0.02 of motor rounding.
    EXPECT_DOUBLE_EQ(c.positions.stageMap.markerX, 300.0);
    EXPECT_NEAR(c.positions.stageMap.markerY, 150.0, 0.02);
    EXPECT_DOUBLE_EQ(c.positions.stageMap.markerRadius, 6.0);
    // A zero-width client area returns false and draws no marker.
    EXPECT_FALSE(MoveStageMapCurrent(c, 0, 600));  // no client area: nothing drawn
}

TEST(StageMap, PicturesThatCanOrCannotBeDrawn)
{
    MotionBench b;
    ASSERT_TRUE(b.started);
    Context& c = *b.ctx;
    // Six files are written: a valid SVG and PNG, plus invalid WMF, SVG and PNG files and a BMP,
    // whose extension is unsupported.
    b.write(QStringLiteral("MAP.SVG"),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"50\"><rect width=\"100\" height=\"50\" fill=\"teal\"/></svg>");
    QImage png(40, 20, QImage::Format_RGB32);
    png.fill(Qt::darkGreen);
    ASSERT_TRUE(png.save(b.path(QStringLiteral("MAP.PNG")), "PNG"));
    b.write(QStringLiteral("BAD.WMF"), "not a metafile at all");
    b.write(QStringLiteral("BAD.SVG"), "<svg unclosed");
    b.write(QStringLiteral("BAD.PNG"), "not a png");
    b.write(QStringLiteral("MAP.BMP"), "BM");
    const struct {
        const char* file;
        bool drawn;
        bool svg;
        const char* reason;  // part of the message
    } cases[] = {
        {"STAGEMAP.WMF", true, true, ""},
        {"MAP.SVG", true, true, ""},
        {"MAP.PNG", true, false, ""},
        {"GONE.WMF", false, false, "the file was not found"},
        {"BAD.WMF", false, false, "wmf2svg could not convert it"},
        {"BAD.SVG", false, false, "not a valid drawing"},
        {"BAD.PNG", false, false, "not a PNG picture"},
        {"MAP.BMP", false, false, "only Windows metafiles (.WMF), SVG and PNG pictures can be drawn"},
    };
    for (const auto& k : cases) {
        // Each case configures a single map whose only file is the one under test.
        c.settings.StageBitMapCount = 1;
        c.settings.StageBitMapFiles = {QString::fromLatin1(k.file)};
        b.ui().prompts.clear();
        StageMapPicture p;
        const bool drawn = MoveLoadStageMap(c, 1, p);
        EXPECT_EQ(drawn, k.drawn) << k.file;
        // WMF files come back as SVG after conversion through wmf2svg, as its failure message
        // shows. PNG files come back as an image.
        EXPECT_EQ(p.isSvg(), k.svg) << k.file;
        if (k.drawn) {
            EXPECT_TRUE(b.ui().prompts.isEmpty()) << k.file;
            EXPECT_TRUE(p.isSvg() || !p.image.isNull());
        } else {
            EXPECT_TRUE(c.ierror);
            // Every failure message begins with the full path of the file, followed by a reason
            // specific to the failure.
            EXPECT_TRUE(b.ui().lastText().startsWith(QStringLiteral("Stage map file ") + b.path(QString::fromLatin1(k.file))))
                << b.ui().lastText().toStdString();
            EXPECT_TRUE(b.ui().lastText().contains(QString::fromLatin1(k.reason))) << b.ui().lastText().toStdString();
            EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("MoveLoadStageMap"));
        }
    }
}

}  // namespace

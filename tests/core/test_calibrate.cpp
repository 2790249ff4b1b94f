// Multiple-peak calibration: the calibration files read back what was written
// and refuse damaged ones whole; the fit recovers known offsets; the window's
// checks; and a run on the demonstration instrument over two standards and
// two spectrometers, whose saved coefficients the position conversion applies
// after a restart.
#include "PeakBench.h"
#include "TestSupport.h"
#include "peaking/CodeCALIBRATE.h"
#include "shell/CodeSCRIPT.h"
#include "xray/CodeXRAY.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Two tunable spectrometers with LIF and PET; spectrometer 1 on PET.
struct SmallCal {
    TestBench bench;
    Context& c = bench.c();
    SmallCal()
    {
        FillSmallModel(c);
        c.model.motors[1].crystal = QStringLiteral("PET");
        c.model.motors[2].crystal = QStringLiteral("LIF");
        for (int i = 0; i < CAL_SERIES; ++i)
            c.paths.calibration[i] = bench.path(QStringLiteral("MIRANTEX-%1.CAL").arg(WaveCalibrateSeriesName(i).toUpper()));
    }
};

CalibrationSet sampleSet()
{
    CalibrationSet set;
    CalRecord& r = set.records[1][2];
    r.crystal = QStringLiteral("PET");
    r.count = 2;
    r.entries[1] = CalEntry{QStringLiteral("Si"), QStringLiteral("ka"), 81504.27f, 81490.5f, 0.0f, 103};
    r.entries[2] = CalEntry{QStringLiteral("Ca"), QStringLiteral("ka"), 38390.1f, 38371.25f, 0.0f, 115};
    r.coefficients = {12.5f, 3.25e-4f, -1.5e-9f};
    set.records[2][1].crystal = QStringLiteral("LIF");
    return set;
}

}  // namespace

TEST(CalibrateFile, WhatIsWrittenReadsBackExactly)
{
    SmallCal t;
    const CalibrationSet set = sampleSet();
    const QByteArray text = WaveCalibrateFormat(t.c.model, set);
    // One record per spectrometer and crystal position: header, entries, coefficients.
    EXPECT_TRUE(text.startsWith("1\t\"\"\t0\r\n1\t0\t0\t0\r\n1\t\"PET\"\t2\r\n\"Si\"\t\"ka\"\t81504.27\t81490.5\t103\r\n"))
        << text.constData();
    CalibrationSet back;
    back.records[1][2].entries[1].start = 81000.0f;  // start positions are not in the file
    int line = 0;
    QString reason;
    ASSERT_TRUE(WaveCalibrateParse(t.c.model, text, back, line, reason)) << line << reason.toStdString();
    const CalRecord& r = back.records[1][2];
    EXPECT_EQ(r.crystal, QStringLiteral("PET"));
    ASSERT_EQ(r.count, 2);
    EXPECT_EQ(r.entries[2].element, QStringLiteral("Ca"));
    EXPECT_EQ(r.entries[2].standard, 115);
    EXPECT_EQ(r.entries[1].theoretical, 81504.27f);
    EXPECT_EQ(r.entries[1].measured, 81490.5f);
    EXPECT_EQ(r.entries[1].start, 81000.0f);
    EXPECT_EQ(r.coefficients, set.records[1][2].coefficients);
    EXPECT_EQ(back.records[2][1].crystal, QStringLiteral("LIF"));
}

struct DamagedCase {
    const char* name;
    const char* from;  // replaced in the good text (first occurrence)
    const char* to;
    int line;
    const char* reason;
};

class CalibrateDamaged : public ::testing::TestWithParam<DamagedCase> {};

// A damaged file is refused with its path and line, and nothing of it is taken.
TEST_P(CalibrateDamaged, IsRefusedWholeWithPathAndLine)
{
    const DamagedCase& d = GetParam();
    SmallCal t;
    QByteArray text = WaveCalibrateFormat(t.c.model, sampleSet());
    ASSERT_TRUE(text.contains(d.from)) << d.from;
    text.replace(text.indexOf(d.from), qsizetype(strlen(d.from)), d.to);
    t.bench.write(QStringLiteral("MIRANTEX-KA.CAL"), text);

    CalibrationSet before;
    before.records[1][1].crystal = QStringLiteral("LIF");
    before.records[1][1].count = 1;
    before.records[1][1].entries[1].element = QStringLiteral("Fe");
    t.c.cal.set = before;
    WaveCalibrateReadWrite(t.c, 0, 0);
    EXPECT_TRUE(t.c.ierror);
    const ScriptedUi::Prompt p = t.bench.ui().prompts.value(0);
    EXPECT_EQ(p.title, QStringLiteral("WaveCalibrateReadWrite2"));
    EXPECT_TRUE(p.text.contains(t.c.paths.calibration[0])) << p.text.toStdString();
    EXPECT_TRUE(p.text.contains(QStringLiteral(" is damaged on line %1: ").arg(d.line))) << p.text.toStdString();
    EXPECT_TRUE(p.text.contains(QString::fromLatin1(d.reason))) << p.text.toStdString();
    // Not half-read: the record before the damage was not taken either.
    EXPECT_EQ(t.c.cal.set.records[1][1].entries[1].element, QStringLiteral("Fe"));
    EXPECT_EQ(t.c.cal.set.records[1][2].count, 0);

    // At start-up the same file is refused the same way.
    t.c.settings.UseMultiplePeakCalibrationOffset = true;
    t.bench.ui().prompts.clear();
    InitCoefficients(t.c, 0);
    EXPECT_TRUE(t.c.ierror);
    EXPECT_EQ(t.bench.ui().prompts.value(0).title, QStringLiteral("InitCoefficients"));
    EXPECT_EQ(t.c.xray.coefficients[1][2][0].a0, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CalibrateDamaged,
    ::testing::Values(DamagedCase{"FieldMissing", "\"Si\"\t\"ka\"\t81504.27\t81490.5\t103", "\"Si\"\t\"ka\"\t81504.27\t103", 4,
                                  "has 4 fields, not 5"},
                      DamagedCase{"TextForNumber", "81490.5", "8149O.5", 4, "the measured position \"8149O.5\" is not a number"},
                      DamagedCase{"TooManyEntries", "\"PET\"\t2", "\"PET\"\t6", 3, "an entry count of 6 cannot be held"},
                      DamagedCase{"UnclosedQuote", "\"Ca\"", "\"Ca", 5, "a quoted text is not closed"},
                      DamagedCase{"CutInARecord", "2\t\"\"\t0\r\n2\t0\t0\t0\r\n", "2\t\"\"\t0\r\n", 10,
                                  "the file ends where the coefficient line"},
                      DamagedCase{"CoefficientsOfAnotherRecord", "1\t12.5", "2\t12.5", 6,
                                  "the coefficient line names spectrometer 2, its header 1"}),
    [](const ::testing::TestParamInfo<DamagedCase>& i) { return std::string(i.param.name); });

struct MismatchCase {
    const char* name;
    const char* from;  // replaced in the good text (first occurrence)
    const char* to;
    const char* named;  // in the warning
    float a0;           // spectrometer 1, crystal 2 (PET) afterwards
};

class CalibrateMismatch : public ::testing::TestWithParam<MismatchCase> {};

// A file that no longer fits the configuration (a crystal or a spectrometer
// changed since it was written) does not stop the start-up: one warning names
// the file and the records ignored, those get no offset, the others apply.
TEST_P(CalibrateMismatch, StartUpGoesOnWithTheRecordsThatFit)
{
    const MismatchCase& k = GetParam();
    SmallCal t;
    t.c.settings.UseMultiplePeakCalibrationOffset = true;
    QByteArray text = WaveCalibrateFormat(t.c.model, sampleSet());
    ASSERT_TRUE(text.contains(k.from)) << k.from;
    text.replace(text.indexOf(k.from), qsizetype(strlen(k.from)), k.to);
    t.bench.write(QStringLiteral("MIRANTEX-KA.CAL"), text);
    t.c.xray.coefficients[1][2][0].a0 = 99.0f;  // not what the file says

    InitCoefficients(t.c, 0);
    EXPECT_FALSE(t.c.ierror);
    ASSERT_EQ(t.bench.ui().prompts.size(), 1);
    const ScriptedUi::Prompt p = t.bench.ui().prompts[0];
    EXPECT_EQ(p.title, QStringLiteral("InitCoefficients"));
    EXPECT_TRUE(p.text.contains(t.c.paths.calibration[0])) << p.text.toStdString();
    EXPECT_TRUE(p.text.contains(QString::fromLatin1(k.named))) << p.text.toStdString();
    EXPECT_EQ(t.c.xray.coefficients[1][2][0].a0, k.a0);
    EXPECT_EQ(t.c.xray.coefficients[1][2][0].a1, k.a0 == 0.0f ? 0.0f : 3.25e-4f);

    // The calibration window reads the same file without saying it again, and
    // holds no entries for the records ignored.
    WaveCalibrateReadWrite(t.c, 0, 0);
    EXPECT_FALSE(t.c.ierror);
    EXPECT_EQ(t.bench.ui().prompts.size(), 1);
    EXPECT_EQ(t.c.cal.set.records[1][2].count, k.a0 == 0.0f ? 0 : 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CalibrateMismatch,
    ::testing::Values(
        MismatchCase{"UnknownCrystal", "\"PET\"", "\"PTE\"", "line 3: unknown crystal \"PTE\"", 0.0f},
        MismatchCase{"AnotherCrystal", "\"PET\"", "\"TAP\"", "line 3: crystal TAP where spectrometer 1 has PET as crystal 2",
                     0.0f},
        MismatchCase{"AnotherSpectrometer", "1\t\"\"\t0\r\n1\t0\t0\t0\r\n", "3\t\"\"\t0\r\n3\t0\t0\t0\r\n",
                     "line 1: spectrometer 3 where the record of spectrometer 1, crystal 1 (LIF) was expected", 12.5f},
        MismatchCase{"RecordMissing", "2\t\"\"\t0\r\n2\t0\t0\t0\r\n", "",
                     "the records from spectrometer 2, crystal 2 on (the file ends before them)", 12.5f},
        MismatchCase{"ExtraRecord", "2\t\"\"\t0\r\n2\t0\t0\t0\r\n",
                     "2\t\"\"\t0\r\n2\t0\t0\t0\r\n2\t\"\"\t0\r\n2\t0\t0\t0\r\n",
                     "line 11 on: more records than the instrument has spectrometers and crystals", 12.5f}),
    [](const ::testing::TestParamInfo<MismatchCase>& i) { return std::string(i.param.name); });

TEST(CalibrateFile, MissingFilesAreCreatedAndAnExistingOneIsOverwrittenOnlyAfterOK)
{
    SmallCal t;
    t.c.cal.set = sampleSet();
    WaveCalibrateCreateCALFiles(t.c);
    ASSERT_FALSE(t.c.ierror);
    for (int i = 0; i < CAL_SERIES; ++i) EXPECT_TRUE(QFile::exists(t.c.paths.calibration[i]));
    EXPECT_TRUE(t.bench.ui().prompts.isEmpty());
    const QByteArray written = t.bench.read(QStringLiteral("MIRANTEX-KA.CAL"));

    t.c.cal.set = CalibrationSet{};
    bool saved = true;
    WaveCalibrateReadWrite(t.c, 0, 1, &saved);  // Cancel is the default
    EXPECT_FALSE(t.c.ierror);
    EXPECT_FALSE(saved);
    EXPECT_EQ(t.bench.read(QStringLiteral("MIRANTEX-KA.CAL")), written);
    EXPECT_TRUE(t.bench.ui().lastText().endsWith(QStringLiteral(", already exists, are you sure you want to overwrite it?")));
    t.bench.ui().queue(QStringLiteral("OK"));
    WaveCalibrateReadWrite(t.c, 0, 1, &saved);
    EXPECT_TRUE(saved);
    EXPECT_NE(t.bench.read(QStringLiteral("MIRANTEX-KA.CAL")), written);
}

// Offsets made from a known polynomial of the measured position come back as
// its coefficients, at the order the number of entries allows.
TEST(CalibrateFit, RecoversTheCoefficientsOfKnownOffsets)
{
    struct Case {
        int entries;
        std::array<double, 3> a;
    } const cases[] = {{1, {-42.5, 0.0, 0.0}}, {2, {30.0, -8.0e-4, 0.0}}, {3, {-60.0, 2.5e-3, -2.0e-8}}, {5, {15.0, 1.0e-3, -1.0e-8}}};
    const double measured[] = {31000.0, 47000.0, 58000.0, 69500.0, 81200.0};
    for (const Case& k : cases) {
        SmallCal t;
        t.c.cal.specs[1].crystalPosition = 2;
        t.c.cal.specs[1].calibrate = true;
        CalRecord& r = t.c.cal.set.records[1][2];
        r.crystal = QStringLiteral("PET");
        r.count = k.entries;
        for (int e = 1; e <= k.entries; ++e) {
            const double x = measured[e - 1];
            r.entries[e] = CalEntry{QStringLiteral("E%1").arg(e + 40), QStringLiteral("ka"),
                                    float(x + k.a[0] + k.a[1] * x + k.a[2] * x * x), float(x), 0.0f, e};
        }
        WaveCalibrateType(t.c, false);
        ASSERT_FALSE(t.c.ierror) << k.entries;
        EXPECT_NEAR(r.coefficients[0], k.a[0], 0.05) << k.entries;
        EXPECT_NEAR(r.coefficients[1], k.a[1], 2e-6) << k.entries;
        EXPECT_NEAR(r.coefficients[2], k.a[2], 3e-11) << k.entries;
        ASSERT_EQ(t.c.cal.plot.spectrometers.size(), 1);
        EXPECT_EQ(t.c.cal.plot.spectrometers[0].order, WaveCalibrateFitOrder(k.entries));
        EXPECT_TRUE(t.bench.logText().contains(QStringLiteral("Coeff   ")));
    }
}

// ---- the window's checks ------------------------------------------------------------

namespace {

// The demonstration instrument with the calibration on, spectrometer 1 on TAP
// and 3 on PET, and the sample position database.
struct CalBench : PeakBench {
    CalBench()
        : PeakBench([](const QString& ini) {
              SetIniKey(ini, QStringLiteral("Software"), QStringLiteral("UseMultiplePeakCalibrationOffset"), QStringLiteral("1"));
              SetIniKey(ini, QStringLiteral("Faraday"), QStringLiteral("DefaultBlankBeamFlag"), QStringLiteral("1"));
          })
    {
        Context& x = c();
        x.model.motors[1].crystal = QStringLiteral("TAP");
        x.model.motors[3].crystal = QStringLiteral("PET");
        WaveLoad(x);
        WaveCalibrateLoad(x);
        bench.ui().prompts.clear();
    }
    // Fills an entry as the operator picks it.
    void pick(CalibrateView& v, int s, int e, const char* element, int standard)
    {
        v.rows[s].entries[e].element = QString::fromLatin1(element);
        WaveCalibrateElementUpdate(c(), v, s, e);
        WaveCalibrateCheckPosition(c(), v, s, e);
        v.rows[s].entries[e].standard = standard;
        v.rows[s].calibrate = true;
    }
};

}  // namespace

TEST(CalibrateWindow, FillsTheWindowFromTheFilesAndTheDatabases)
{
    CalBench b;
    Context& c = b.c();
    for (int i = 0; i < CAL_SERIES; ++i) EXPECT_TRUE(QFile::exists(c.paths.calibration[i]));
    const CalibrateView& v = c.cal.view;
    EXPECT_TRUE(v.rows[5].enabled);
    EXPECT_FALSE(v.rows[6].enabled);
    EXPECT_EQ(v.rows[1].crystal, QStringLiteral("TAP"));
    EXPECT_EQ(v.elements.size(), 100);
    EXPECT_EQ(v.xrays.size(), 6);
    // The standards of the position database, each carrying its number.
    ASSERT_EQ(v.standards.size(), 9);
    bool forsterite = false;
    for (const auto& s : v.standards) forsterite = forsterite || (s.number == 113 && s.text.contains(QStringLiteral("Mg2SiO4")));
    EXPECT_TRUE(forsterite);
    CalibrateView w = v;
    b.pick(w, 1, 1, "Mg", 113);
    EXPECT_EQ(w.rows[1].entries[1].xray, QStringLiteral("ka"));
    const float theory = WaveCalibrateGetPositionTheoritical(c, 1, QStringLiteral("TAP"), QStringLiteral("Mg"), QStringLiteral("ka"));
    EXPECT_NEAR(w.rows[1].entries[1].start.toFloat(), theory, 0.01f);
    EXPECT_GT(theory, 20000.0f);
}

struct RefusalCase {
    const char* name;
    std::function<void(CalBench&, CalibrateView&)> edit;
    const char* title;
    const char* text;
};

class CalibrateRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Each refusal of OK names what is wrong and writes no file.
TEST_P(CalibrateRefusal, RefusesAndWritesNothing)
{
    CalBench b;
    Context& c = b.c();
    const QByteArray before = b.bench.read(QStringLiteral("MIRANTEX-KA.CAL"));
    CalibrateView v = c.cal.view;
    b.pick(v, 1, 1, "Mg", 113);
    GetParam().edit(b, v);
    WaveCalibrateSave(c, v);
    if (!c.ierror) WaveCalibrateSave2(c, v);
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.bench.ui().prompts.value(0).title.toStdString(), GetParam().title);
    EXPECT_EQ(b.bench.ui().lastText().toStdString(), GetParam().text);
    EXPECT_EQ(b.bench.read(QStringLiteral("MIRANTEX-KA.CAL")), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CalibrateRefusal,
    ::testing::Values(
        RefusalCase{"SameElementTwice", [](CalBench& b, CalibrateView& v) { b.pick(v, 1, 3, "Mg", 115); }, "WaveCalibrateSave",
                    "Element Mg is already specified as a calibration element for spectrometer  1"},
        RefusalCase{"KbInKaSeries", [](CalBench&, CalibrateView& v) { v.rows[1].entries[1].xray = QStringLiteral("kb"); },
                    "WaveCalibrateCheckXray",
                    "Only Ka lines can be utilized for Ka series spectrometer calibrations. To calibrate, using L or M lines, "
                    "select a different xray series option for the calibration."},
        RefusalCase{"NoStandard", [](CalBench&, CalibrateView& v) { v.rows[1].entries[1].standard = 0; }, "WaveCalibrateSave",
                    "No standard selected for spectrometer  1, element index  1"},
        RefusalCase{"StandardWithoutElement", [](CalBench&, CalibrateView& v) { v.rows[1].entries[1].standard = 103; },
                    "WaveCalibrateSave", "Standard  103 does not contain any Mg"},
        RefusalCase{"StartNotANumber", [](CalBench&, CalibrateView& v) { v.rows[1].entries[1].start = QStringLiteral("3l000"); },
                    "WaveCalibrateSave", "Position 1 of spectrometer 1: \"3l000\" is not a number"},
        RefusalCase{"StartOutsideLimits", [](CalBench&, CalibrateView& v) { v.rows[1].entries[1].start = QStringLiteral("95000"); },
                    "WaveCalibrateSave",
                    "Spectrometer position (start)  95000 (Mg ka motor  1), is out of range for this crystal (must be between  "
                    "20000 and  88000)"},
        RefusalCase{"LineOutsideLimits", [](CalBench& b, CalibrateView& v) { b.pick(v, 2, 1, "Si", 103); }, "WaveCalibrateSave",
                    "Spectrometer position (theoritical) 176969.1 (Si ka motor  2), is out of range for this crystal (must be "
                    "between  20000 and  88000)"},
        RefusalCase{"BoxCheckedWithoutElements", [](CalBench&, CalibrateView& v) { v.rows[4].calibrate = true; },
                    "WaveCalibrateSave2",
                    "The Calibrate! box is checked for spectrometer  4, but no elements were selected for the calibration "
                    "automation"}),
    [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

// The files keep no start positions: after a restart every entry starts at
// its theoretical position (as the console's calibrate starts it), so OK and
// the run's checks accept the entries as they were saved.
TEST(CalibrateWindow, AfterARestartTheEntriesStartAtTheirTheoreticalPositions)
{
    CalBench b;
    Context& c = b.c();
    CalibrateView v = c.cal.view;
    b.pick(v, 1, 1, "Mg", 113);
    b.pick(v, 3, 1, "Ca", 115);
    WaveCalibrateSave(c, v);
    ASSERT_FALSE(c.ierror) << b.bench.ui().lastText().toStdString();
    b.bench.ui().queue(QStringLiteral("OK"));
    WaveCalibrateSave2(c, v);
    ASSERT_FALSE(c.ierror) << b.bench.ui().lastText().toStdString();

    c.cal = CalibrateState{};  // what a restart keeps of the calibration: the files
    c.cal.usePrevious = false;
    WaveCalibrateLoad(c);
    ASSERT_FALSE(c.ierror) << b.bench.ui().lastText().toStdString();
    const float theory = WaveCalibrateGetPositionTheoritical(c, 1, QStringLiteral("TAP"), QStringLiteral("Mg"), QStringLiteral("ka"));
    EXPECT_EQ(c.cal.view.rows[1].entries[1].element, QStringLiteral("Mg"));
    EXPECT_NEAR(c.cal.view.rows[1].entries[1].start.toFloat(), theory, 0.01f);
    EXPECT_GT(c.cal.view.rows[3].entries[1].start.toFloat(), 20000.0f);
    b.bench.ui().prompts.clear();
    WaveCalibrateSave(c, c.cal.view);
    EXPECT_FALSE(c.ierror) << b.bench.ui().lastText().toStdString();

    // The run's own check of the start positions passes too without the window.
    c.cal = CalibrateState{};
    WaveCalibrateReadWrite(c, 0, 0);
    WaveCalibrateInit(c, 0);
    WaveCalibrateInit(c, 1);
    c.count.wave.calibratePeakCenter = true;
    WaveCalibrateStart(c);
    EXPECT_FALSE(c.ierror) << b.bench.ui().lastText().toStdString();
    EXPECT_TRUE(c.flags.calibrating);
    c.flags.stopRequest = true;
    b.tickUntilIdle();
}

// The fit chart's axes come from the data: a tenth of the span on either
// side, 2 % of a single value, with the decimals the labels need.
TEST(CalibratePlot, AxisMarginsComeFromTheData)
{
    const struct {
        double lo, hi;
        double wantLo, wantHi;
        int decimals;
    } cases[] = {
        {30000, 70000, 26000, 74000, 0},  // steps
        {120.0, 220.0, 110.0, 230.0, 0},  // millimetres
        {130.2, 130.6, 130.16, 130.64, 2},
        {40000, 40000, 39200, 40800, 0},  // one point
        {150.0, 150.0, 147.0, 153.0, 0},
        {0.0, 0.0, -1.0, 1.0, 1},         // offsets all zero
        {-0.004, 0.02, -0.0064, 0.0224, 3},
    };
    for (const auto& k : cases) {
        const CalibrateAxis a = WaveCalibrateAxis(k.lo, k.hi);
        EXPECT_NEAR(a.lo, k.wantLo, 1e-9) << k.lo << " " << k.hi;
        EXPECT_NEAR(a.hi, k.wantHi, 1e-9) << k.lo << " " << k.hi;
        EXPECT_EQ(a.decimals, k.decimals) << k.lo << " " << k.hi;
    }
}

// ---- the run --------------------------------------------------------------------------

namespace {

// Where the demonstration instrument's peaks really are: the theoretical
// position minus a known offset polynomial of the true position.
struct TruePeaks {
    std::array<double, 3> a1{120.0, -1.0e-3, 0.0};   // spectrometer 1
    std::array<double, 3> a3{-80.0, 1.5e-3, 0.0};    // spectrometer 3
    float where(int s, float theory) const
    {
        const auto& a = s == 1 ? a1 : a3;
        return float((theory - a[0]) / (1.0 + a[1]));  // x + a0 + a1 x = theory
    }
};

// Mg ka (Mg2SiO4, 113) and Si ka (diopside, 115) on TAP; Ca ka (115) and Si
// ka (113) on PET.
void setUpRun(CalBench& b, const TruePeaks& peaks, int calciumStandard = 115)
{
    Context& c = b.c();
    CalibrateView v = c.cal.view;
    b.pick(v, 1, 1, "Mg", 113);
    b.pick(v, 1, 2, "Si", 115);
    b.pick(v, 3, 1, "Ca", calciumStandard);
    b.pick(v, 3, 2, "Si", 113);
    WaveCalibrateSave(c, v);
    ASSERT_FALSE(c.ierror) << b.bench.ui().lastText().toStdString();
    b.bench.ui().queue(QStringLiteral("OK"));  // the file exists: overwrite
    WaveCalibrateSave2(c, v);
    ASSERT_FALSE(c.ierror) << b.bench.ui().lastText().toStdString();
    std::array<std::vector<float>, 6> centres;
    for (int s : {1, 3})
        for (int e = 1; e <= 2; ++e)
            centres[s].push_back(peaks.where(s, c.cal.set.records[s][c.cal.specs[s].crystalPosition].entries[e].theoretical));
    b.peak->rate = [&b, centres](int m, float x) {
        double r = 10.0;
        for (float p : centres[m]) r += 8000.0 * std::exp(-0.5 * std::pow((x - p) / b.sigma(m, p), 2));
        return r;
    };
    c.count.wave.calibratePeakCenter = true;
}

}  // namespace

TEST(CalibrateRun, TwoStandardsTwoSpectrometersFitSaveAndApplyAfterARestart)
{
    CalBench b;
    Context& c = b.c();
    const TruePeaks peaks;
    setUpRun(b, peaks);
    if (HasFatalFailure()) return;
    b.bench.ui().prompts.clear();
    b.bench.ui().queue({QStringLiteral("Yes"), QStringLiteral("OK")});  // save, overwrite
    WaveStartPeakButton(c);
    ASSERT_FALSE(c.ierror) << b.bench.ui().lastText().toStdString();
    EXPECT_TRUE(c.flags.calibrating);
    b.tickUntilIdle();
    EXPECT_FALSE(c.flags.anyAcquisition());
    EXPECT_TRUE(c.cal.completed);
    EXPECT_FALSE(c.flags.beamOn);  // DefaultBlankBeamFlag
    EXPECT_EQ(c.model.scalers[1].label, QStringLiteral("Sp1"));  // labels back

    const QStringList log = b.logLines();
    EXPECT_EQ(log.filter(QStringLiteral("Moving to standard St 113")).size(), 1);
    EXPECT_EQ(log.filter(QStringLiteral("Moving to standard St 115")).size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Calibrate Multiple Peaks on Digitized Positions is Completed")));
    const int results = int(log.indexOf(QStringLiteral("Multiple Peak Calibration results:")));
    ASSERT_GE(results, 0) << log.join('\n').toStdString();
    EXPECT_EQ(log.value(results + 2), QStringLiteral("Motor  1 TAP"));
    EXPECT_TRUE(log.value(results + 4).startsWith(QStringLiteral("Mg ka   ")));
    EXPECT_EQ(log.filter(QStringLiteral("Coeff   ")).size(), 2);
    ASSERT_EQ(c.cal.plot.spectrometers.size(), 2);

    // Each search went from the theoretical position towards the true peak,
    // and the fit passes through the measured offsets.
    const CalRecord& tap = c.cal.set.records[1][c.cal.specs[1].crystalPosition];
    for (int e = 1; e <= 2; ++e) {
        const CalEntry& en = tap.entries[e];
        const float truth = peaks.where(1, en.theoretical);
        EXPECT_LT(std::fabs(en.measured - truth), 0.6f * std::fabs(en.theoretical - truth)) << e;
        const double fitted = tap.coefficients[0] + tap.coefficients[1] * en.measured;
        EXPECT_NEAR(fitted, en.theoretical - en.measured, 0.05) << e;
    }
    // Asked, answered, written; the conversion does not change before a restart.
    EXPECT_TRUE(b.bench.ui().asked(QStringLiteral("Do you want to save this multiple peak calibration data to file?")));
    const float mgTheory = tap.entries[1].theoretical;
    EXPECT_EQ(XrayCalculateActualPosition(c, 0, 1, QStringLiteral("TAP"), mgTheory), mgTheory);

    // A restart reads the file: the conversion now predicts where the peak is.
    TestBench again;
    for (const QString& name : QDir(b.bench.dir.path()).entryList(QDir::Files))
        QFile::copy(b.bench.dir.filePath(name), again.path(name));
    CopyProgramFiles(again.dir.path());
    again.c().rt.backend = std::make_unique<DemoInterface>();
    ASSERT_TRUE(InitStartup(again.c(), again.path(QStringLiteral("telvoran"))));
    RealTimeStopPositionTimer(again.c());
    const float predicted = XrayCalculateActualPosition(again.c(), 0, 1, QStringLiteral("TAP"), mgTheory);
    EXPECT_NEAR(predicted, tap.entries[1].measured, 0.5f);
    EXPECT_GT(std::fabs(predicted - mgTheory), 20.0f);
}

struct StopCase {
    const char* name;
    bool Flags::*during;  // the activity of the run that is under way
    bool terminate;       // SIGTERM (the program's close) instead of a stop request
};

class CalibrateStop : public ::testing::TestWithParam<StopCase> {};

// A stop or a termination during the stage move or the peak centering ends
// the whole run: nothing left running or flagged, the beam blanked, the
// labels back, no question and the calibration file unchanged.
TEST_P(CalibrateStop, EndsTheRunAndLeavesTheFileAlone)
{
    CalBench b;
    Context& c = b.c();
    setUpRun(b, TruePeaks{});
    if (HasFatalFailure()) return;
    const QByteArray before = b.bench.read(QStringLiteral("MIRANTEX-KA.CAL"));
    WaveStartPeakButton(c);
    ASSERT_FALSE(c.ierror);
    int n = 0;
    while (!(c.flags.*GetParam().during) && n++ < 10000) RealTimeTick(c);
    RealTimeTick(c);
    ASSERT_TRUE(c.flags.*GetParam().during);
    if (GetParam().terminate) {
        EXPECT_TRUE(InitStopActivities(c));
    } else {
        c.flags.stopRequest = true;
        b.tickUntilIdle();
    }
    EXPECT_FALSE(c.flags.anyAcquisition());
    EXPECT_FALSE(c.flags.stopRequest);
    EXPECT_FALSE(c.cal.completed);
    EXPECT_TRUE(c.cal.failed);
    EXPECT_FALSE(c.peak.onResults);
    EXPECT_FALSE(c.flags.beamOn);
    EXPECT_EQ(c.model.scalers[1].label, QStringLiteral("Sp1"));
    EXPECT_EQ(b.bench.read(QStringLiteral("MIRANTEX-KA.CAL")), before);
    EXPECT_FALSE(b.bench.ui().asked(QStringLiteral("Do you want to save")));
    EXPECT_FALSE(b.bench.ui().asked(QStringLiteral("Automation Completed")));
}

INSTANTIATE_TEST_SUITE_P(Cases, CalibrateStop,
                         ::testing::Values(StopCase{"DuringTheMove", &Flags::moving, false},
                                           StopCase{"DuringThePeakCentering", &Flags::peaking, false},
                                           StopCase{"TerminatedDuringTheMove", &Flags::moving, true},
                                           StopCase{"TerminatedDuringThePeakCentering", &Flags::peaking, true}),
                         [](const ::testing::TestParamInfo<StopCase>& i) { return std::string(i.param.name); });

TEST(CalibrateRun, AStandardMissingFromThePositionDatabaseIsRefusedBeforeAnythingMoves)
{
    CalBench b;
    Context& c = b.c();
    setUpRun(b, TruePeaks{}, 112);  // wollastonite holds calcium but has no stored position
    if (HasFatalFailure()) return;
    const auto stage = c.model.motors[6].position;
    WaveStartPeakButton(c);
    EXPECT_TRUE(c.ierror);
    EXPECT_FALSE(c.flags.calibrating);
    EXPECT_EQ(b.bench.ui().lastText(), QStringLiteral("Standard number  112 was not found in the position database"));
    EXPECT_EQ(c.model.motors[6].position, stage);
}

TEST(CalibrateRun, ThePeakThatIsNeverFoundEndsTheRunAfterItsAttempts)
{
    CalBench b;
    Context& c = b.c();
    setUpRun(b, TruePeaks{});
    if (HasFatalFailure()) return;
    b.peak->rate = [](int, float) { return 10.0; };  // no peak anywhere
    WaveStartPeakButton(c);
    ASSERT_FALSE(c.ierror);
    const int ticks = b.tickUntilIdle(200000);
    EXPECT_LT(ticks, 200000);
    EXPECT_FALSE(c.flags.anyAcquisition());
    EXPECT_FALSE(c.cal.completed);
    EXPECT_TRUE(b.bench.ui().lastText().contains(QStringLiteral("peak centerings; the calibration run is stopped")))
        << b.bench.ui().lastText().toStdString();
    EXPECT_FALSE(c.flags.beamOn);
}

namespace {

// A run set up and started by "Start Peak Center".
void startRun(CalBench& b)
{
    setUpRun(b, TruePeaks{});
    if (::testing::Test::HasFatalFailure()) return;
    WaveStartPeakButton(b.c());
    ASSERT_FALSE(b.c().ierror) << b.bench.ui().lastText().toStdString();
    ASSERT_TRUE(b.c().flags.calibrating);
}

}  // namespace

// Between two standards nothing else may start: "Start Peak Center" is
// refused and leaves the run, its measured positions and the spectrometer
// labels as they were.
TEST(CalibrateRun, StartPeakCenterBetweenStandardsIsRefused)
{
    CalBench b;
    Context& c = b.c();
    startRun(b);
    if (HasFatalFailure()) return;
    int n = 0;
    while (!c.flags.peaking && n++ < 100000) RealTimeTick(c);  // the first standard's peak centering
    while (c.flags.peaking && n++ < 200000) RealTimeTick(c);
    ASSERT_TRUE(c.flags.calibrating);
    ASSERT_FALSE(c.flags.moving || c.flags.peaking);
    const CalRecord before = c.cal.set.records[1][c.cal.specs[1].crystalPosition];
    const QString label = c.model.scalers[1].label;
    const int state = c.cal.state;
    ASSERT_FALSE(CountGetButtons(c).startPeakCenter);
    b.bench.ui().prompts.clear();
    WaveStartPeakButton(c);
    EXPECT_TRUE(c.ierror);
    EXPECT_TRUE(b.bench.ui().lastText().startsWith(QStringLiteral("A calibration run is in progress.")));
    EXPECT_EQ(c.cal.state, state);
    EXPECT_EQ(c.model.scalers[1].label, label);
    const CalRecord& after = c.cal.set.records[1][c.cal.specs[1].crystalPosition];
    for (int e = 1; e <= before.count; ++e) EXPECT_EQ(after.entries[e].measured, before.entries[e].measured) << e;
    b.bench.ui().queue({QStringLiteral("No"), QStringLiteral("No")});
    b.tickUntilIdle();
    EXPECT_TRUE(c.cal.completed);
}

// A stop asked for between two steps of a run (here before the move to the
// first standard) ends the run at that tick: the move's start does not forget it.
TEST(CalibrateRun, AStopBetweenTwoStepsIsNotLost)
{
    CalBench b;
    Context& c = b.c();
    startRun(b);
    if (HasFatalFailure()) return;
    ASSERT_FALSE(c.flags.moving);
    c.flags.stopRequest = true;
    RealTimeTick(c);
    RealTimeTick(c);
    EXPECT_FALSE(c.flags.anyAcquisition());
    EXPECT_FALSE(c.flags.beamOn);
    EXPECT_TRUE(c.cal.failed);
}

// A calibration run is automation for the move engine: with the beam left on
// by default, no stage move of the run waits at "Click OK ... to unblank beam".
TEST(CalibrateRun, TheMovesOfARunAskNothing)
{
    CalBench b;
    Context& c = b.c();
    c.settings.DefaultBlankBeamFlag = false;
    startRun(b);
    if (HasFatalFailure()) return;
    b.bench.ui().queue({QStringLiteral("No"), QStringLiteral("No")});  // no save at the end
    b.tickUntilIdle();
    EXPECT_TRUE(c.cal.completed);
    EXPECT_FALSE(b.bench.ui().asked(QStringLiteral("when ready to unblank beam")));
}

// The analytical conditions window's routines and the column condition table
// COLUMN.DAT: the fixed 46-byte records written, found and rewritten in place,
// damaged files refused with their path, the window's checks, its enables, and
// the chosen conditions reaching the back end.
#include "RealTimeBench.h"
#include "TestSupport.h"
#include "motion/CodeCOND.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeIO.h"
#include "shell/CodeSCRIPT.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// Builds a view holding only the four condition texts; every other field of the CondView keeps its
// default, so each test sets the method, force-size and strings it needs.
CondView values(const char* takeoff, const char* kv, const char* current, const char* size)
{
    CondView v;
    v.takeoff = QString::fromLatin1(takeoff);
    v.kilovolts = QString::fromLatin1(kv);
    v.beamCurrent = QString::fromLatin1(current);
    v.beamSize = QString::fromLatin1(size);
    return v;
}

// Builds one table record the way the file holds it: the name padded to 12 bytes, each of the four
// values padded to 8, then CR LF. That gives 12 + 4 × 8 + 2 = 46 bytes, the size the tests compare
// with COLUMN_RECORD_BYTES.
QByteArray record(const char* name, const char* t, const char* kv, const char* i, const char* s)
{
    // leftJustified pads with blanks but does not cut longer text, so a text wider than its field
    // gives a record longer than 46 bytes.
    auto pad = [](const char* text, int w) { return QByteArray(text).leftJustified(w, ' '); };
    return pad(name, 12) + pad(t, 8) + pad(kv, 8) + pad(i, 8) + pad(s, 8) + "\r\n";
}

TEST(ColumnTable, RoundTripAppendsAndRewritesInPlace)
{
    TestBench b;
    Context& c = b.c();
    // A record whose name is all zero bytes matches nothing and is kept.
    const QByteArray unnamed = QByteArray(44, '\0') + "\r\n";
    // The table starts with this 46-byte record, so the records saved next begin at offsets 46 and
    // 92.
    b.write(QStringLiteral("COLUMN.DAT"), unnamed);

    CondSaveColumn(c, QStringLiteral("Ti15kV"), values("40", "15", "20", "1"));
    ASSERT_FALSE(c.ierror) << b.ui().lastText().toStdString();
    // Both long values are too wide for an 8-byte field; the expected record below shows them
    // shortened to fit.
    CondSaveColumn(c, QStringLiteral("Fe20kV"), values("40", "20", "0.000012345", "123.456789"));
    ASSERT_FALSE(c.ierror);
    // The long numbers are written in a shorter form that reads back as (nearly) the same value.
    EXPECT_EQ(b.read(QStringLiteral("COLUMN.DAT")),
              unnamed + record("Ti15kV", "40", "15", "20", "1") + record("Fe20kV", "40", "20", "1.23e-05", "123.4568"));

    // The same name in another case, with blanks round it: the record is rewritten, its name kept.
    CondSaveColumn(c, QStringLiteral("  ti15KV "), values("52.5", "25", "100", "0"));
    // Saving a known name replaced its record instead of appending one, so the table still holds
    // the unnamed record plus two.
    ASSERT_FALSE(c.ierror);
    const QByteArray data = b.read(QStringLiteral("COLUMN.DAT"));
    ASSERT_EQ(data.size(), 3 * COLUMN_RECORD_BYTES);
    // Offset 46 is the second record, Ti15kV, because the unnamed record comes first. It keeps its
    // stored spelling while taking the new values.
    EXPECT_EQ(data.mid(46, 46), record("Ti15kV", "52.5", "25", "100", "0"));

    CondView v = values("1", "2", "3", "4");
    // The lookup ignores case: TI15KV finds the record stored as Ti15kV.
    EXPECT_TRUE(CondLoadColumn(c, QStringLiteral("TI15KV"), v));
    EXPECT_EQ(v.takeoff, QStringLiteral("52.5"));
    EXPECT_EQ(v.kilovolts, QStringLiteral("25"));
    EXPECT_EQ(v.beamCurrent, QStringLiteral("100"));
    EXPECT_EQ(v.beamSize, QStringLiteral("0"));
    CondView unknown = values("1", "2", "3", "4");
    // Names are matched whole, so a prefix such as Ti15 finds nothing, and a blank name finds
    // nothing either.
    EXPECT_FALSE(CondLoadColumn(c, QStringLiteral("Ti15"), unknown));
    EXPECT_FALSE(CondLoadColumn(c, QStringLiteral("   "), unknown));
    // A failed lookup leaves the view's texts exactly as they were.
    EXPECT_EQ(unknown.kilovolts, QStringLiteral("2"));
    EXPECT_FALSE(c.ierror);
    // Neither misses nor successful saves raise a dialog.
    EXPECT_TRUE(b.ui().prompts.isEmpty());
}

TEST(ColumnTable, MissingFileAndLongNames)
{
    TestBench b;
    Context& c = b.c();
    CondView v = values("40", "15", "20", "1");
    // With no table file, a lookup simply fails; it is not treated as an error.
    EXPECT_FALSE(CondLoadColumn(c, QStringLiteral("Ti15kV"), v));
    EXPECT_FALSE(c.ierror);
    // Thirteen characters would be cut to twelve and never match again: the
    // operator is told, the table is not written, the error flag stays clear.
    CondSaveColumn(c, QStringLiteral("Ti15kV20nA1u"), v);
    // Twelve characters is the limit and is accepted, so the table now holds one 46-byte record.
    EXPECT_FALSE(c.ierror);
    EXPECT_EQ(b.read(QStringLiteral("COLUMN.DAT")).size(), 46);
    CondSaveColumn(c, QStringLiteral("Ti15kV20nA1um"), v);
    EXPECT_FALSE(c.ierror);
    ASSERT_EQ(b.ui().prompts.size(), 1);
    EXPECT_EQ(b.ui().prompts[0].title, QStringLiteral("CondSaveColumn"));
    EXPECT_TRUE(b.ui().lastText().contains(QStringLiteral("at most 12 characters")));
    // A name outside Latin-1 is also refused, and the table stays at one record.
    CondSaveColumn(c, QString::fromUtf8("Ti\u4e2d"), v);  // not Latin-1
    EXPECT_EQ(b.read(QStringLiteral("COLUMN.DAT")).size(), 46);
}

// One malformed table: its bytes, and a fragment the error text must contain.
struct DamagedCase {
    const char* name;
    QByteArray content;
    const char* reason;
};

TEST(ColumnTable, DamagedFilesAreReportedAndNeverRewritten)
{
    const QByteArray good = record("Ti15kV", "40", "15", "20", "1");
    // Short is 45 bytes and long is 47. No line end is 46 bytes ending in two blanks. Shifted is
    // 45 + 46 + 1 = 92 bytes, so its first record ends in CR followed by T. Tab is 92 bytes with a
    // tab in record 2's name. The last case is 19 + 19 + 15 = 53 bytes, not a multiple of 46.
    const DamagedCase cases[] = {
        {"short", good.left(45), "its size of 45 bytes is not a whole number of 46-byte records"},
        {"long", good + "x", "its size of 47 bytes"},
        {"no line end", good.left(44) + "  ", "record 1 does not end with a line end"},
        {"shifted", good.left(45) + good + "\n", "record 1 does not end with a line end"},
        {"tab in a field", good + record("Fe\t20kV", "40", "20", "20", "1"), "record 2 holds a control character"},
        {"lines of another length", "Ti15kV 40 15 20 1\r\nFe20kV 40 20 20 1\r\nTi 40 20 20 1\r\n",
         "is not a whole number"},
    };
    // Each case gets a fresh bench, so prompts and the error flag do not carry over between cases.
    for (const DamagedCase& k : cases) {
        SCOPED_TRACE(k.name);
        TestBench b;
        Context& c = b.c();
        b.write(QStringLiteral("COLUMN.DAT"), k.content);
        const QString path = b.path(QStringLiteral("COLUMN.DAT"));

        CondView v = values("1", "2", "3", "4");
        // A damaged table is refused as a whole: the lookup fails, the error flag is set, and one
        // critical dialog ends with the file's full path.
        EXPECT_FALSE(CondLoadColumn(c, QStringLiteral("Ti15kV"), v));
        EXPECT_TRUE(c.ierror);
        EXPECT_EQ(v.kilovolts, QStringLiteral("2"));  // nothing half-read
        ASSERT_EQ(b.ui().prompts.size(), 1);
        EXPECT_EQ(b.ui().prompts[0].title, QStringLiteral("CondLoadColumn"));
        EXPECT_EQ(b.ui().prompts[0].style, Mb::Critical);
        EXPECT_TRUE(b.ui().lastText().contains(QString::fromLatin1(k.reason))) << b.ui().lastText().toStdString();
        EXPECT_TRUE(b.ui().lastText().endsWith(path));

        // Saving is refused too, and the file's bytes are compared unchanged, so a damaged table
        // is never rewritten.
        CondSaveColumn(c, QStringLiteral("Ti15kV"), values("40", "15", "20", "1"));
        EXPECT_TRUE(c.ierror);
        EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("CondSaveColumn"));
        EXPECT_EQ(b.read(QStringLiteral("COLUMN.DAT")), k.content);
    }
}

// ---- the window's checks -------------------------------------------------------------------

struct SaveCase {
    const char* field;  // kv, takeoff, current, size
    const char* text;
    const char* message;  // empty: accepted
};

// Each SaveCase replaces one field of an otherwise valid view and runs CondSave once.
class CondSaveChecks : public ::testing::TestWithParam<SaveCase> {};

TEST_P(CondSaveChecks, RefusedValuesChangeNothing)
{
    const SaveCase& k = GetParam();
    TestBench b;
    Context& c = b.c();
    // The settings start equal to the view's values, so a refused save can be checked as leaving
    // all four untouched.
    c.settings.KiloVolts = 15;
    c.settings.Takeoff = 40;
    c.settings.BeamCurrent = 20;
    c.settings.BeamSize = 1;
    CondView v = values("40", "15", "20", "1");
    v.forceSize = true;
    const QString field = QString::fromLatin1(k.field);
    // Selects, by reference, the view text under test; any field name other than the first three
    // means beam size.
    QString& text = field == QLatin1String("kv") ? v.kilovolts
                    : field == QLatin1String("takeoff") ? v.takeoff
                    : field == QLatin1String("current") ? v.beamCurrent
                                                         : v.beamSize;
    text = QString::fromLatin1(k.text);
    CondSave(c, v);
    // Reads the setting that matches the field under test, so the accepted case can compare it
    // with the typed text.
    const float stored = field == QLatin1String("kv") ? c.settings.KiloVolts
                         : field == QLatin1String("takeoff") ? c.settings.Takeoff
                         : field == QLatin1String("current") ? c.settings.BeamCurrent
                                                              : c.settings.BeamSize;
    if (*k.message == 0) {
        EXPECT_FALSE(c.ierror) << b.ui().lastText().toStdString();
        EXPECT_FLOAT_EQ(stored, text.toFloat());
        // An accepted save also passes the view's force-size choice to the real-time state.
        EXPECT_TRUE(c.rt.forceBeamSize);
        return;
    }
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.ui().lastText(), QString::fromLatin1(k.message));
    EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("CondSave"));
    EXPECT_FLOAT_EQ(c.settings.KiloVolts, 15);
    EXPECT_FLOAT_EQ(c.settings.Takeoff, 40);
    EXPECT_FLOAT_EQ(c.settings.BeamCurrent, 20);
    EXPECT_FLOAT_EQ(c.settings.BeamSize, 1);
    EXPECT_FALSE(c.rt.forceBeamSize);  // a value refused before the force-size step
}

// The bounds are inclusive: kilovolts 1 to 50, takeoff up to 90 (0.9 is refused), beam current
// 0.01 to 1000, beam size 0 to 500. Text such as 15kV, 20,5, an empty string or inf is refused
// with that field's label, while surrounding blanks are accepted. The name generator uses the case
// index because the texts are not valid test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, CondSaveChecks,
    ::testing::Values(SaveCase{"kv", "0.5", "0.5 kilovolts is out of range!"}, SaveCase{"kv", "1", ""},
                      SaveCase{"kv", "50", ""}, SaveCase{"kv", "50.01", "50.01 kilovolts is out of range!"},
                      SaveCase{"kv", "abc", "Kilovolts: \"abc\" is not a number"},
                      SaveCase{"kv", "15kV", "Kilovolts: \"15kV\" is not a number"},
                      SaveCase{"kv", " 20 ", ""},
                      SaveCase{"takeoff", "0.9", "0.9 takeOff is out of range!"}, SaveCase{"takeoff", "90", ""},
                      SaveCase{"takeoff", "", "Take Off: \"\" is not a number"},
                      SaveCase{"current", "0.01", ""}, SaveCase{"current", "0.0099", "Beam current is out of range!"},
                      SaveCase{"current", "1000", ""}, SaveCase{"current", "1e4", "Beam current is out of range!"},
                      SaveCase{"current", "20,5", "Beam Current (nA): \"20,5\" is not a number"},
                      SaveCase{"size", "0", ""}, SaveCase{"size", "-0.1", "Beam size is out of range!"},
                      SaveCase{"size", "500", ""}, SaveCase{"size", "501", "Beam size is out of range!"},
                      SaveCase{"size", "inf", "Beam Size (u): \"inf\" is not a number"}),
    [](const ::testing::TestParamInfo<SaveCase>& i) { return "case" + std::to_string(i.index); });

TEST(CondSave, MethodStringAndTable)
{
    TestBench b;
    Context& c = b.c();
    // The column condition entries are honoured only when the column is marked as taking them.
    c.settings.ColumnConditionPresent = true;
    // Option 1 without a string: refused, but the force-size choice is kept.
    CondView v = values("40", "20", "30", "2");
    v.method = 1;
    v.forceSize = true;
    v.columnString = QStringLiteral("   ");
    // Method 1 with a blank name is refused. Kilovolts stays at its earlier 15, yet force-size was
    // already applied, as the check after the error flag shows.
    CondSave(c, v);
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.ui().lastText(), QStringLiteral("No column condition was specified"));
    EXPECT_TRUE(c.rt.forceBeamSize);
    EXPECT_FLOAT_EQ(c.settings.KiloVolts, 15);

    // Option 0 without a string: stored, the table untouched.
    v.method = 0;
    v.forceSize = false;
    CondSave(c, v);
    ASSERT_FALSE(c.ierror);
    EXPECT_FALSE(c.rt.forceBeamSize);
    EXPECT_FLOAT_EQ(c.settings.KiloVolts, 20);
    // An accepted save updates the model's column values as well as the settings.
    EXPECT_FLOAT_EQ(c.model.column.kilovolts, 20);
    EXPECT_FLOAT_EQ(c.model.column.beamSize, 2);
    EXPECT_EQ(c.settings.ColumnConditionMethod, 0);
    // Method 0 with no name never creates the table file.
    EXPECT_FALSE(QFile::exists(b.path(QStringLiteral("COLUMN.DAT"))));

    // A string: stored trimmed with the method, and its values go into the table.
    v.method = 1;
    v.columnString = QStringLiteral(" hv20 ");
    CondSave(c, v);
    ASSERT_FALSE(c.ierror);
    EXPECT_EQ(c.settings.ColumnConditionMethod, 1);
    EXPECT_EQ(c.settings.ColumnConditionString, QStringLiteral("hv20"));
    // The name is stored and written trimmed, and the first save for a name produces a single
    // 46-byte record.
    EXPECT_EQ(b.read(QStringLiteral("COLUMN.DAT")), record("hv20", "40", "20", "30", "2"));
}

// A name the table would refuse when read back (a control character inside
// it) is refused by OK: nothing is stored, the table stays readable.
TEST(CondSave, ANameWithAControlCharacterIsRefused)
{
    // Covers a C0 control, escape, DEL and a C1 control; each one inside the name must stop the
    // save.
    for (const char16_t control : {u'\t', u'\x1b', u'\x7f', u'\x85'}) {
        SCOPED_TRACE(int(control));
        TestBench b;
        Context& c = b.c();
        c.settings.ColumnConditionPresent = true;
        b.write(QStringLiteral("COLUMN.DAT"), record("hv15", "40", "15", "20", "1"));
        CondView v = values("40", "20", "30", "2");
        v.method = 1;
        v.columnString = QStringLiteral("hv") + QChar(control) + QStringLiteral("20");
        CondSave(c, v);
        EXPECT_TRUE(c.ierror);
        ASSERT_FALSE(b.ui().prompts.isEmpty());
        EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("CondSave"));
        EXPECT_TRUE(b.ui().lastText().contains(QStringLiteral("control character"))) << b.ui().lastText().toStdString();
        EXPECT_FLOAT_EQ(c.settings.KiloVolts, 15);
        // The refused name is not kept in the settings, and the table's bytes stay as written.
        EXPECT_EQ(c.settings.ColumnConditionString, QString());
        EXPECT_EQ(b.read(QStringLiteral("COLUMN.DAT")), record("hv15", "40", "15", "20", "1"));
        // The table is still read whole.
        v.columnString = QStringLiteral("hv20");
        CondSave(c, v);
        EXPECT_FALSE(c.ierror) << b.ui().lastText().toStdString();
    }
}

// Opening the window on a name the table knows shows that record's values (as
// typing the name would), so OK without a change keeps the record as it is.
TEST(CondLoad, AKnownNameShowsItsRecordAndOKKeepsIt)
{
    TestBench b;
    Context& c = b.c();
    c.settings.ColumnConditionPresent = true;
    // The stored name differs in case from the table's hv25, so loading relies on the
    // case-insensitive lookup.
    c.settings.ColumnConditionString = QStringLiteral("HV25");
    c.settings.KiloVolts = 15;
    const QByteArray table = record("hv15", "40", "15", "20", "1") + record("hv25", "52.5", "25", "100", "0.5");
    b.write(QStringLiteral("COLUMN.DAT"), table);
    CondView v;
    CondLoad(c, v);
    ASSERT_FALSE(c.ierror) << b.ui().lastText().toStdString();
    EXPECT_FALSE(v.tableDamaged);
    // The view shows the record's values, not the settings' kilovolts of 15.
    EXPECT_EQ(v.kilovolts, QStringLiteral("25"));
    EXPECT_EQ(v.takeoff, QStringLiteral("52.5"));
    EXPECT_EQ(v.beamCurrent, QStringLiteral("100"));
    EXPECT_EQ(v.beamSize, QStringLiteral("0.5"));
    CondSave(c, v);
    ASSERT_FALSE(c.ierror) << b.ui().lastText().toStdString();
    // Saving the loaded view rewrites hv25 with identical values and spelling, so the file is
    // byte-for-byte the same.
    EXPECT_EQ(b.read(QStringLiteral("COLUMN.DAT")), table);
    EXPECT_FLOAT_EQ(c.settings.KiloVolts, 25);

    // A damaged table is said once and the window opens with the settings' values.
    b.write(QStringLiteral("COLUMN.DAT"), "hv25 52.5 25\r\n");
    // Clears earlier prompts so the next check counts only the dialogs this load raises.
    b.ui().prompts.clear();
    CondLoad(c, v);
    // A damaged table only marks the view and raises one dialog; the load itself does not set the
    // error flag.
    EXPECT_FALSE(c.ierror);
    EXPECT_TRUE(v.tableDamaged);
    EXPECT_EQ(b.ui().prompts.size(), 1);
    // The kilovolts shown are the settings' 25, which the earlier save stored.
    EXPECT_EQ(v.kilovolts, QStringLiteral("25"));
}

// Acquire strings: enabled and stored for the SX100 and SX50, and for the
// demonstration instrument once it has a pre-acquire string.
struct AcquireCase {
    int interfaceType;
    const char* pre;
    bool applies;
};

TEST(CondSave, AcquireStringsByInterface)
{
    // Interface type 0 applies only with a non-empty pre-acquire string; types 5 and 6 always
    // apply, and type 2 never does, even with a pre-acquire string.
    const AcquireCase cases[] = {{0, "", false}, {0, " MODE FIX", true}, {5, "", true}, {6, "", true}, {2, "X", false}};
    for (const AcquireCase& k : cases) {
        SCOPED_TRACE(k.interfaceType);
        TestBench b;
        Context& c = b.c();
        c.settings.InterfaceType = k.interfaceType;
        c.settings.SX50PreAcquireString = QString::fromLatin1(k.pre);
        CondView v;
        CondLoad(c, v);
        EXPECT_EQ(v.acquireEnabled, k.applies);
        v.preAcquire = QStringLiteral(" MODE SCAN ");
        v.postAcquire = QStringLiteral("MODE TV ");
        CondSave(c, v);
        ASSERT_FALSE(c.ierror);
        // Where the strings apply they are stored trimmed. Otherwise the pre-acquire setting keeps
        // its old text and the post-acquire setting stays empty.
        EXPECT_EQ(c.settings.SX50PreAcquireString, k.applies ? QStringLiteral("MODE SCAN") : QString::fromLatin1(k.pre));
        EXPECT_EQ(c.settings.SX50PostAcquireString, k.applies ? QStringLiteral("MODE TV") : QString());
    }
}

TEST(CondLoad, ValuesAndEnablesFromTheSettings)
{
    TestBench b;
    Context& c = b.c();
    Settings& s = c.settings;
    s.KiloVolts = 15;
    s.Takeoff = 52.5f;
    s.BeamCurrent = 0.01f;
    s.BeamSize = 0;
    // The view shows the condition name trimmed.
    s.ColumnConditionString = QStringLiteral("  hv15 ");
    s.OperatingVoltagePresent = true;
    s.BeamCurrentPresent = false;
    s.BeamSizePresent = true;
    // The view's force-size box mirrors the real-time flag, not a setting.
    c.rt.forceBeamSize = true;
    CondView v;
    CondLoad(c, v);
    EXPECT_EQ(v.kilovolts, QStringLiteral("15"));
    EXPECT_EQ(v.takeoff, QStringLiteral("52.5"));
    EXPECT_EQ(v.beamCurrent, QStringLiteral("0.01"));
    EXPECT_EQ(v.beamSize, QStringLiteral("0"));
    EXPECT_EQ(v.columnString, QStringLiteral("hv15"));
    EXPECT_TRUE(v.forceSize);
    EXPECT_FALSE(v.takeoffEnabled);
    EXPECT_TRUE(v.kilovoltsEnabled);
    EXPECT_FALSE(v.beamCurrentEnabled);
    EXPECT_TRUE(v.beamSizeEnabled);
    // Without a column that takes condition names, the name entry is disabled and the method
    // choice hidden.
    EXPECT_FALSE(v.columnEnabled);
    EXPECT_FALSE(v.methodsVisible);

    c.paths.exeName = QStringLiteral("Tormeka");
    s.ColumnConditionPresent = true;
    s.ColumnConditionMethod = 1;
    CondLoad(c, v);
    // Takeoff is enabled here, after the executable name above was set in that exact case; the
    // lower-case name below disables it again, so the name is compared case-sensitively.
    EXPECT_TRUE(v.takeoffEnabled);
    EXPECT_TRUE(v.columnEnabled);
    EXPECT_TRUE(v.methodsVisible);
    EXPECT_EQ(v.method, 1);
    c.paths.exeName = QStringLiteral("tormeka");
    CondLoad(c, v);
    EXPECT_FALSE(v.takeoffEnabled);
}

// ---- applying the conditions -----------------------------------------------------------------

class ColumnBackend : public ScriptedBackend {
public:
    using ScriptedBackend::ScriptedBackend;
    // Records each call as one journal line, so tests can compare the four values and the window's
    // force, pre and post choices as plain text.
    void SetConditions(Context& c, float t, float kv, float i, float s) override
    {
        const ColumnChoices k = columnChoices(c);
        call(c, QStringLiteral("SetConditions %1 %2 %3 %4 force %5 pre %6 post %7")
                    .arg(double(t)).arg(double(kv)).arg(double(i)).arg(double(s))
                    .arg(int(k.forceSize)).arg(k.preAcquireString, k.postAcquireString));
    }
    // Records the condition name, the kilovolts and whether the method changed; the other values
    // are ignored.
    void SetColumnCondition(Context& c, float, float kv, float, float, const QString& name) override
    {
        call(c, QStringLiteral("SetColumnCondition %1 %2 changed %3")
                    .arg(name).arg(double(kv)).arg(int(columnChoices(c).methodChanged)));
    }
    void StopAllCounters(Context& c) override { call(c, QStringLiteral("StopAllCounters")); }
};

TEST(CondApply, WindowChoicesReachTheBackEnd)
{
    RealTimeBench b;
    Context& c = b.c();
    // Interface type 6 makes the acquire strings apply, so they reach SetConditions.
    c.settings.InterfaceType = 6;
    c.settings.ColumnConditionPresent = true;
    auto backend = std::make_unique<ColumnBackend>(b.journal, false);
    c.rt.backend = std::move(backend);

    CondView v = values("40", "20", "30", "2");
    v.forceSize = true;
    v.preAcquire = QStringLiteral("MODE FIX");
    v.postAcquire = QStringLiteral("MODE TV");
    CondSave(c, v);
    ASSERT_FALSE(c.ierror);
    CondApply(c);
    ASSERT_FALSE(c.ierror);
    // Applying sends the four values with the window's choices, then stops all counters, and ends
    // with the status window hidden.
    EXPECT_EQ(b.journal, (QStringList{QStringLiteral("SetConditions 40 20 30 2 force 1 pre MODE FIX post MODE TV"),
                                      QStringLiteral("StopAllCounters")}));
    EXPECT_FALSE(c.rt.statusVisible);

    b.journal.clear();
    // Switching to method 1 with a name sends the condition by name and reports that the method
    // changed.
    v.method = 1;
    v.columnString = QStringLiteral("hv20");
    CondSave(c, v);
    CondApply(c);
    ASSERT_FALSE(c.ierror);
    EXPECT_EQ(b.journal.value(0), QStringLiteral("SetColumnCondition hv20 20 changed 1"));

    // A refusal of the real-time layer (its beam current starts at 0.1 nA):
    // the status window is hidden again and the counters are left alone.
    b.journal.clear();
    v.method = 0;
    // 0.05 nA passes the window's lower bound of 0.01, so the save succeeds and only the real-time
    // layer refuses it.
    v.beamCurrent = QStringLiteral("0.05");
    CondSave(c, v);
    ASSERT_FALSE(c.ierror);
    CondApply(c);
    EXPECT_TRUE(c.ierror);
    EXPECT_FALSE(c.rt.statusVisible);
    EXPECT_EQ(b.ui->lastText(), QStringLiteral("Takeoff, kilovolts, beam current or beam size is invalid"));
    EXPECT_EQ(b.journal.filter(QStringLiteral("StopAllCounters")).size(), 0);
}

// The console's `conditions NAME`: the values of the table, sent by name when
// the column takes column condition strings, otherwise as the four values.
TEST(CondScript, ConditionsByName)
{
    RealTimeBench b;
    Context& c = b.c();
    c.rt.backend = std::make_unique<ColumnBackend>(b.journal, false);
    const ScriptCommand cmd{1, QStringLiteral("conditions"), {QStringLiteral("fe20KV")}};
    // With no table yet, the check names the missing condition.
    EXPECT_TRUE(ScriptCheck(c, cmd).startsWith(QStringLiteral("conditions: No column condition \"fe20KV\" in ")));
    // Writes the table straight into the bench directory, bypassing the save routine.
    QFile f(b.dir.filePath(QStringLiteral("COLUMN.DAT")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The second record holds 20kV as its kilovolts, which only a lookup of that name exposes.
    f.write(record("Fe20kV", "40", "20", "30", "1") + record("Bad", "40", "20kV", "30", "1"));
    f.close();
    // An empty result means the check passed; the name matched Fe20kV despite its case.
    EXPECT_EQ(ScriptCheck(c, cmd), QString());
    const ScriptCommand bad{1, QStringLiteral("conditions"), {QStringLiteral("bad")}};
    // The message quotes the stored name Bad, not the typed bad.
    EXPECT_TRUE(ScriptCheck(c, bad).startsWith(
        QStringLiteral("conditions: The column condition \"Bad\" holds \"20kV\" as its kilovolts, not a number")));

    // Without a column that takes names, the record's four values are sent, method 0 is stored,
    // and the model takes the values.
    ASSERT_TRUE(ScriptExecute(c, cmd, true));
    EXPECT_EQ(b.journal.value(0), QStringLiteral("SetConditions 40 20 30 1 force 0 pre  post "));
    EXPECT_EQ(c.settings.ColumnConditionMethod, 0);
    EXPECT_FLOAT_EQ(c.model.column.kilovolts, 20);

    c.settings.ColumnConditionPresent = true;
    b.journal.clear();
    // With such a column, the name is sent as typed, and method 1 and that name are stored.
    ASSERT_TRUE(ScriptExecute(c, cmd, true));
    EXPECT_EQ(b.journal.value(0), QStringLiteral("SetColumnCondition fe20KV 20 changed 1"));
    EXPECT_EQ(c.settings.ColumnConditionMethod, 1);
    EXPECT_EQ(c.settings.ColumnConditionString, QStringLiteral("fe20KV"));

    // The numbers again: by value, and a later count uses the values, not the name.
    b.journal.clear();
    // Three numbers set kilovolts, beam current and beam size; takeoff keeps the 40 already in
    // force.
    const ScriptCommand numbers{1, QStringLiteral("conditions"),
                                {QStringLiteral("15"), QStringLiteral("25"), QStringLiteral("2")}};
    ASSERT_TRUE(ScriptExecute(c, numbers, true));
    EXPECT_EQ(b.journal.value(0), QStringLiteral("SetConditions 40 15 25 2 force 0 pre  post "));
    EXPECT_EQ(c.settings.ColumnConditionMethod, 0);
    EXPECT_FLOAT_EQ(c.settings.BeamCurrent, 25);
}

TEST(ColumnTable, ListedInTheLog)
{
    TestBench b;
    Context& c = b.c();
    // With no table, the log says there are no column conditions.
    CondListColumns(c);
    EXPECT_TRUE(b.logText().contains(QStringLiteral(": no column conditions")));
    // The second record is all blanks, and listing it is not treated as an error.
    b.write(QStringLiteral("COLUMN.DAT"), record("Ti15kV", "40", "15", "20", "1") + QByteArray(44, ' ') + "\r\n");
    CondListColumns(c);
    const QString log = b.logText();
    // The log shows the name and the four values lined up in fixed columns.
    EXPECT_TRUE(log.contains(QStringLiteral("Ti15kV            40      15      20       1"))) << log.toStdString();
    EXPECT_FALSE(c.ierror);
}

}  // namespace

// The results file: CSV fields, a header whenever the columns change, rows
// readable while the file is open, and a file that cannot be written stopping
// nothing.
#include "CountBench.h"
#include "shell/CodeRESULTS.h"

#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

QStringList csvLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

// Runs count cycles to their end on the bench.
void countCycles(CountBench& b, int cycles)
{
    Context& c = b.c();
    const long first = c.count.resultLines;
    c.modes.cycleCounters = cycles > 1;
    CountStartButton(c);
    b.tickUntilIdle(100000, [&] {
        if (c.count.resultLines - first >= cycles - 1) c.modes.cycleCounters = false;
    });
}

}  // namespace

TEST(Results, FieldsAsCsvWritesThem)
{
    const QDateTime t(QDate(2024, 5, 1), QTime(12, 30, 5), QTimeZone(2 * 3600));
    const struct {
        QVariant value;
        const char* text;
    } cases[] = {
        {QVariant(30.1f), "30.1"},  // a float in its own shortest form, not 30.100000381
        {QVariant(1234.5), "1234.5"},
        {QVariant(100000.0f), "100000"},
        {QVariant(19.87f), "19.87"},
        {QVariant(2.5e-9), "2.5e-09"},
        {QVariant(-0.000125), "-0.000125"},
        {QVariant(7), "7"},
        {QVariant(QStringLiteral("Si ka")), "Si ka"},
        {QVariant(QStringLiteral("a,b")), "\"a,b\""},
        {QVariant(QStringLiteral("say \"hi\"")), "\"say \"\"hi\"\"\""},
        {QVariant(QStringLiteral("two\nlines")), "\"two\nlines\""},
        {QVariant(QStringLiteral(" padded")), "\" padded\""},
        {QVariant(t), "2024-05-01T12:30:05+02:00"},
    };
    for (const auto& k : cases) EXPECT_EQ(ResultsField(k.value), QString::fromUtf8(k.text)) << k.text;
    EXPECT_EQ(ResultsHeaderCell({QStringLiteral("Beam"), QStringLiteral("nA")}), QStringLiteral("Beam [nA]"));
    EXPECT_EQ(ResultsHeaderCell({QStringLiteral("Spectrometer"), QString()}), QStringLiteral("Spectrometer"));
}

// Rows of several kinds share the file; a header line comes before the first
// row and before every row whose columns differ from the row above. Each row
// can be read at once, while the file is still open.
TEST(Results, HeaderWheneverTheColumnsChangeAndRowsReadableAtOnce)
{
    TestBench b;
    Context& c = b.c();
    const QString path = b.path(QStringLiteral("run.csv"));
    ASSERT_TRUE(ResultsOpen(c, path));
    const ResultsColumns count{{QStringLiteral("Beam"), QStringLiteral("nA")}, {QStringLiteral("Spec 1"), QStringLiteral("counts")}};
    const ResultsColumns peak{{QStringLiteral("Spectrometer"), QString()}, {QStringLiteral("Peak"), QStringLiteral("spectrometer units")}};
    ResultsWrite(c, QStringLiteral("count"), count, {20.0, 1500.0});
    EXPECT_EQ(csvLines(path).size(), 2);  // flushed with the row
    ResultsWrite(c, QStringLiteral("count"), count, {20.5, 1510.0});
    ResultsWrite(c, QStringLiteral("peak"), peak, {1, 38456.5});
    ResultsWrite(c, QStringLiteral("count"), count, {21.0, 1490.0});
    const QStringList lines = csvLines(path);
    ASSERT_EQ(lines.size(), 7) << lines.join('\n').toStdString();
    const QString countHeader = QStringLiteral("Kind,Time,Beam [nA],Spec 1 [counts]");
    EXPECT_EQ(lines[0], countHeader);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("count,")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(",20,1500")));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(",20.5,1510")));
    EXPECT_EQ(lines[3], QStringLiteral("Kind,Time,Spectrometer,Peak [spectrometer units]"));
    EXPECT_TRUE(lines[4].startsWith(QStringLiteral("peak,")));
    EXPECT_TRUE(lines[4].endsWith(QStringLiteral(",1,38456.5")));
    EXPECT_EQ(lines[5], countHeader);
    // The time column: the clock's time in ISO 8601 with the offset from UTC.
    const QDateTime written = QDateTime::fromString(lines[1].section(QLatin1Char(','), 1, 1), Qt::ISODate);
    EXPECT_EQ(written.toSecsSinceEpoch(), qint64(c.clock().now()));
    ResultsClose(c);
    EXPECT_FALSE(ResultsIsOpen(c));
    ResultsWrite(c, QStringLiteral("count"), count, {1.0, 2.0});  // nothing open: nothing written
    EXPECT_EQ(csvLines(path).size(), 7);
}

namespace {
class ResultsUnwritable : public ::testing::TestWithParam<bool> {};
}  // namespace

// A results file that cannot be created, or that fails when rows are written
// (a full disk), stops nothing: both counts end normally with their result
// lines in the log, and the failure is said once.
TEST_P(ResultsUnwritable, StopsNothingAndSaysSoOnce)
{
    const bool fullDisk = GetParam();
    if (fullDisk && !QFileInfo::exists(QStringLiteral("/dev/full"))) GTEST_SKIP() << "no /dev/full";
    CountBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    const QString path = fullDisk ? QStringLiteral("/dev/full") : b.bench.path(QStringLiteral("no/such/folder/run.csv"));
    EXPECT_EQ(ResultsOpen(c, path), fullDisk);
    countCycles(b, 2);
    EXPECT_FALSE(c.ierror);
    EXPECT_FALSE(c.flags.counting);
    EXPECT_EQ(c.count.resultLines, 2);
    const QStringList log = b.newLog();
    EXPECT_EQ(log.filter(QStringLiteral("cannot be written")).size(), 1) << log.join('\n').toStdString();
    EXPECT_EQ(log.filter(QStringLiteral("Results file ") + path).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(CreateOrWrite, ResultsUnwritable, ::testing::Bool());

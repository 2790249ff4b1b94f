/*
 * Checks how the spreadsheet link writes rows, reports a sheet that has been closed, and handles
 * closing and saving. Each test opens a sheet with ExcelCreateSpreadsheet on a TestBench context.
 * It then sends label and data rows, closes the sheet, or does both. Cells are read back from
 * c.excel.sheet, and warnings are read from the bench UI's prompt list. Answers to the close
 * dialogs are queued on the UI before the close call, which takes them in order.
 */
#include "TestSupport.h"
#include "shell/CodeEXCEL.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {
const QStringList kLabels = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("Absorbed")};

// Sends the labels unforced and then one data row, with each count taken from its list's size.
void sendRow(Context& c, const QStringList& labels, const QList<double>& values)
{
    // A force argument of 0 means the title and label rows are written only when the column set
    // differs from the one last written.
    ExcelSendLabelToSpreadsheet(c, 0, int(labels.size()), QStringLiteral("Telvoran Sample"), labels);
    ExcelSendDataToSpreadsheet(c, int(values.size()), values);
}

TEST(Spreadsheet, HeaderOnlyWhenColumnsChange)
{
    TestBench b;
    Context& c = b.c();
    ExcelCreateSpreadsheet(c);
    ASSERT_TRUE(ExcelSheetIsOpen(c));
    sendRow(c, kLabels, {1.5, 2.5, 30.0});
    sendRow(c, kLabels, {1.75, 2.75, 31.0});
    SheetModel& s = *c.excel.sheet;
    // First call: title on row 1, labels on row 2, data on row 3. The second call has the same
    // labels, so only its data goes to row 4. Labels are stored with quotes.
    EXPECT_EQ(s.cell(1, 1).toString(), QStringLiteral("\"Telvoran Sample\""));
    EXPECT_EQ(s.cell(2, 3).toString(), QStringLiteral("\"Absorbed\""));
    EXPECT_DOUBLE_EQ(s.cell(3, 1).toDouble(), 1.5);
    EXPECT_DOUBLE_EQ(s.cell(4, 3).toDouble(), 31.0);
    // Four rows confirm that the unchanged header was not written again.
    EXPECT_EQ(s.rowCount(), 4);
    // A new column set writes a new header.
    sendRow(c, {QStringLiteral("1"), QStringLiteral("2")}, {5, 6});
    // The new header starts right after row 4: title on row 5, labels on row 6, data on row 7.
    EXPECT_EQ(s.cell(5, 1).toString(), QStringLiteral("\"Telvoran Sample\""));
    EXPECT_EQ(s.cell(6, 2).toString(), QStringLiteral("\"2\""));
    EXPECT_DOUBLE_EQ(s.cell(7, 2).toDouble(), 6);
    // Forcing writes the header again even when nothing changed.
    ExcelSendLabelToSpreadsheet(c, 1, 2, QStringLiteral("Telvoran Sample"), {QStringLiteral("1"), QStringLiteral("2")});
    // After row 7, the forced title and labels take rows 8 and 9, so the next free row is 10.
    EXPECT_EQ(c.excel.nextRow, 10);
}

TEST(Spreadsheet, ValuesCutToTenDigitsNotRounded)
{
    TestBench b;
    Context& c = b.c();
    ExcelCreateSpreadsheet(c);
    sendRow(c, {QStringLiteral("1")}, {1234.5678919});
    // 1234.5678919 has eleven significant digits. Cutting to ten gives ...891, whereas rounding
    // would give ...892.
    EXPECT_DOUBLE_EQ(c.excel.sheet->cell(3, 1).toDouble(), 1234.567891);
}

TEST(Spreadsheet, ClosedByHandReportsNotRunning)
{
    TestBench b;
    Context& c = b.c();
    ExcelCreateSpreadsheet(c);
    // The sheet is marked as no longer running while the link still holds it, as if the workbook
    // had been closed by hand.
    c.excel.sheet->setRunning(false);
    sendRow(c, kLabels, {1, 2, 3});
    EXPECT_TRUE(c.ierror);
    // Each routine titles its own warning, so the label send and the data send can be told apart.
    EXPECT_EQ(b.ui().prompts.first().text, QStringLiteral("Excel is not running"));
    EXPECT_EQ(b.ui().prompts.first().title, QStringLiteral("ExcelSendLabelToSpreadsheet"));
    ExcelSendDataToSpreadsheet(c, 1, {1});
    EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("ExcelSendDataToSpreadsheet"));
}

TEST(Spreadsheet, CloseWithoutRowsAsksNothing)
{
    TestBench b;
    Context& c = b.c();
    ExcelCreateSpreadsheet(c);
    auto sheet = c.excel.sheet;
    // With no rows written there is nothing to save, so the close shuts the sheet down without
    // asking.
    ExcelCloseSpreadsheet(c);
    EXPECT_TRUE(b.ui().prompts.isEmpty());
    EXPECT_FALSE(ExcelSheetIsOpen(c));
    EXPECT_FALSE(sheet->running());
}

TEST(Spreadsheet, CloseAnswers)
{
    TestBench b;
    Context& c = b.c();
    ExcelCreateSpreadsheet(c);
    sendRow(c, kLabels, {1, 2, 3});

    // The queued answers are taken by the next prompts in order.
    b.ui().queue(QStringLiteral("Cancel"));  // keeps the link open
    ExcelCloseSpreadsheet(c);
    EXPECT_TRUE(ExcelSheetIsOpen(c));
    EXPECT_EQ(b.ui().lastText(), QStringLiteral("Do you want to save the changes you made to the Excel spreadsheet?"));

    const QString file = b.path(QStringLiteral("counts.xlsx"));
    // "Yes" answers the save question, and the path answers the file dialog that follows.
    b.ui().queue({QStringLiteral("Yes"), file});
    ExcelCloseSpreadsheet(c);
    EXPECT_FALSE(c.ierror);
    EXPECT_FALSE(ExcelSheetIsOpen(c));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.read(2), QByteArray("PK"));  // an .xlsx is a zip package
    // A completed close resets the row counter, so the next sheet starts at the top.
    EXPECT_EQ(c.excel.nextRow, 1);
}

// Saving over an existing workbook keeps it until the new one is whole: a
// save that fails (a full disk) leaves the old file as it was.
TEST(Spreadsheet, AFailedSaveKeepsTheOldFile)
{
    TestBench b;
    Context& c = b.c();
    ExcelCreateSpreadsheet(c);
    sendRow(c, kLabels, {1, 2, 3});
    b.write(QStringLiteral("counts.xlsx"), "the old workbook");
    b.ui().queue({QStringLiteral("Yes"), b.path(QStringLiteral("counts.xlsx"))});
    {
        // Writes are capped at 100 bytes inside this block only, so the save fails partway; the
        // cap is lifted before the checks.
        FileSizeLimit full(100);
        ASSERT_TRUE(full.active());
        ExcelCloseSpreadsheet(c);
    }
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("ExcelCloseSpreadsheet"));
    EXPECT_EQ(b.read(QStringLiteral("counts.xlsx")), QByteArray("the old workbook"));
    EXPECT_TRUE(ExcelSheetIsOpen(c));  // nothing was saved: the link stays for another try
}

}  // namespace

/*
 * Shows a spreadsheet in FormEXCEL through a stub windows layer, checks the grid after a label and
 * a data row are sent, then closes the form by hand. The link must then report that the
 * application is gone, and closing it must ask nothing more.
 */
#include "TestSupport.h"
#include "shell/CodeEXCEL.h"
#include "shell/FormEXCEL.h"

#include <QApplication>
#include <QPointer>
#include <QTableWidget>
#include <gtest/gtest.h>

namespace {
struct SheetWindows : IWindows {
    // QPointer becomes null once the form is deleted, so the test can check whether the form still
    // exists.
    QPointer<FormEXCEL> form;
    void showSpreadsheet(std::shared_ptr<SheetModel> sheet) override
    {
        form = new FormEXCEL(sheet);
        form->show();
    }
};

TEST(SpreadsheetWindow, ShowsRowsAndClosingByHandEndsTheApplication)
{
    TestBench b;
    Context& c = b.c();
    auto w = std::make_shared<SheetWindows>();
    c.setWindows(w);
    ExcelCreateSpreadsheet(c);
    ASSERT_TRUE(w->form);
    ExcelSendLabelToSpreadsheet(c, 0, 2, QStringLiteral("Telvoran Sample"), {QStringLiteral("1"), QStringLiteral("Absorbed")});
    ExcelSendDataToSpreadsheet(c, 2, {1234.5, 29.87});
    // Data row 2 starts at column 0, so 1234.5 lands in cell (2, 0).
    EXPECT_EQ(w->form->grid()->item(2, 0)->text(), QStringLiteral("1234.5"));
    // The label text is stored quoted in the grid.
    EXPECT_EQ(w->form->grid()->item(1, 1)->text(), QStringLiteral("\"Absorbed\""));
    w->form->grab().save(b.path(QStringLiteral("sheet.png")));

    w->form->close();
    QApplication::processEvents();
    ExcelSendDataToSpreadsheet(c, 1, {1});
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.ui().lastText(), QStringLiteral("Excel is not running"));
    // Closing the link afterwards asks nothing: the application is gone.
    ExcelCloseSpreadsheet(c);
    EXPECT_FALSE(ExcelSheetIsOpen(c));
    // The one prompt is the "not running" error; closing the link adds none.
    EXPECT_EQ(b.ui().prompts.size(), 1);
}

}  // namespace

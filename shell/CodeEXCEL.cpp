/*
 * Keeps a grid of cells for count results and fills it row by row through the shared ExcelState,
 * which holds the next row, a column offset and the last label row sent. ExcelCreateSpreadsheet
 * closes any open sheet first and only then makes and shows a new SheetModel. The send functions
 * write only while the sheet exists and its running flag holds. ExcelCloseSpreadsheet offers to
 * save written rows as .xlsx through a scratch file and then quits the sheet. Every entry point
 * clears c.ierror first, and failures set it through the IO reporting functions.
 */
#include "shell/CodeEXCEL.h"

#include "config/CodeMISC.h"
#include "config/SaveWhole.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <xlsxwriter.h>

// A second value for the same cell replaces the first. rows_ and columns_ keep the highest index
// ever used, not the number of filled cells: cells only at (1,1) and (5,3) give 5 rows and 3
// columns.
void SheetModel::setCell(int row, int column, const QVariant& value)
{
    cells_.insert({row, column}, value);
    rows_ = qMax(rows_, row);
    columns_ = qMax(columns_, column);
    emit cellChanged(row, column);
}

void SheetModel::quit()
{
    // The flag is cleared before the signal goes out, so anything reacting to quitRequested
    // already sees running() as false.
    running_ = false;
    emit quitRequested();
}

bool SheetModel::saveXlsx(const QString& path, QString* error) const
{
    // The workbook is made in a scratch file first and then replaces the file
    // of that name whole, so a failure leaves an older file as it was.
    QTemporaryDir scratch;
    // A scratch folder that cannot be made ends the save before any workbook exists, and the
    // target file is not touched.
    if (!scratch.isValid()) {
        if (error) *error = QStringLiteral("Unable to create ") + path + QStringLiteral(": ") + scratch.errorString();
        return false;
    }
    const QString made = scratch.filePath(QStringLiteral("sheet.xlsx"));
    const QByteArray file = QFile::encodeName(made);
    // The workbook is written to the scratch path, never to the target path itself.
    lxw_workbook* wb = workbook_new(file.constData());
    if (!wb) {
        if (error) *error = QStringLiteral("Unable to create ") + path;
        return false;
    }
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    for (auto it = cells_.cbegin(); it != cells_.cend(); ++it) {
        // The model's 1-based keys become the library's 0-based row and column numbers: cell (1,1)
        // is written at (0,0), which is A1.
        const lxw_row_t r = lxw_row_t(it.key().first - 1);
        const lxw_col_t col = lxw_col_t(it.key().second - 1);
        // Only Double and Int values become numeric cells. Every other variant is written as its
        // string form in UTF-8, including the quoted label texts.
        if (it.value().typeId() == QMetaType::Double || it.value().typeId() == QMetaType::Int)
            worksheet_write_number(ws, r, col, it.value().toDouble(), nullptr);
        else
            worksheet_write_string(ws, r, col, it.value().toString().toUtf8().constData(), nullptr);
    }
    // Closing the workbook is what writes the file to disk and frees wb. wb is not used after this
    // call on any path.
    const lxw_error e = workbook_close(wb);
    if (e != LXW_NO_ERROR) {
        if (error) *error = QString::fromLatin1(lxw_strerror(e)) + QStringLiteral(": ") + path;
        return false;
    }
    QFile f(made);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("Unable to create ") + path + QStringLiteral(": ") + f.errorString();
        return false;
    }
    // The finished bytes go to the target through MiscWriteFileWhole. The scratch folder and its
    // copy are removed when scratch goes out of scope.
    const QByteArray bytes = f.readAll();
    QString failure;
    if (!MiscWriteFileWhole(path, bytes, failure)) {
        if (error) *error = failure;
        return false;
    }
    return true;
}

bool ExcelSheetIsOpen(Context& c) { return c.excel.sheet != nullptr; }

// True only while a sheet exists and has not been quit or closed by hand.
bool ExcelAppIsRunning(Context& c) { return c.excel.sheet && c.excel.sheet->running(); }

void ExcelCreateSpreadsheet(Context& c)
{
    c.ierror = false;
    // Any open sheet goes through the normal close path first, including the save question.
    ExcelCloseSpreadsheet(c);
    // A failed save, reported by the close, leaves the old sheet open, and no new one is made.
    if (c.ierror) return;
    if (c.excel.sheet) return;  // the operator kept the old link open
    c.excel.sheet = std::make_shared<SheetModel>();
    c.windows().showSpreadsheet(c.excel.sheet);
    // Writing starts again at row 1 in column 1. lastCount was already reset by the close, so the
    // next label row is always written.
    c.excel.nextRow = 1;
    c.excel.columnOffset = 0;
}

void ExcelCloseSpreadsheet(Context& c)
{
    c.ierror = false;
    ExcelState& x = c.excel;
    if (!x.sheet) return;
    // A sheet whose window was closed is dropped at once, with no question and no save offer.
    if (!x.sheet->running()) {
        // Closed by hand: nothing left to save or quit.
        x.sheet.reset();
        x.lastCount = 0;
        x.nextRow = 1;
        return;
    }
    const QString remembered = QDir::currentPath();
    // The save dialog opens with the program directory as the current folder. Every path out of
    // this function below puts the previous folder back.
    if (!c.paths.programDir.isEmpty()) QDir::setCurrent(c.paths.programDir);
    // nextRow 1 means nothing was written, so an empty sheet is quit without asking.
    if (x.nextRow >= 2) {
        const int answer = c.ui().msgBox(QStringLiteral("Do you want to save the changes you made to the Excel spreadsheet?"),
                                         Mb::YesNoCancel + Mb::Question, QStringLiteral("ExcelCloseSpreadsheet"));
        // Cancel returns with the sheet still open and c.ierror still false.
        if (answer == Mb::IdCancel) {
            QDir::setCurrent(remembered);
            return;
        }
        if (answer == Mb::IdYes) {
            QString name;
            IOGetFileName(c, 1, QStringLiteral("XLSX"), name);
            if (c.ierror) {
                c.ierror = false;  // a cancelled dialog leaves the link open, as Cancel does
                QDir::setCurrent(remembered);
                return;
            }
            QString error;
            // A failed save reports the error, which sets c.ierror, and keeps the sheet open so
            // that the data is not lost.
            if (!x.sheet->saveXlsx(name, &error)) {
                QDir::setCurrent(remembered);
                IOErrorBox(c, QStringLiteral("ExcelCloseSpreadsheet"), error);
                return;
            }
        }
    }
    // Reached after No, or after Yes with a successful save.
    x.sheet->quit();
    QDir::setCurrent(remembered);
    x.sheet.reset();
    x.lastCount = 0;
    x.nextRow = 1;
}

void ExcelSendLabelToSpreadsheet(Context& c, int force, int count, const QString& title, const QStringList& labels)
{
    c.ierror = false;
    ExcelState& x = c.excel;
    if (!ExcelSheetIsOpen(c)) return;
    if (!ExcelAppIsRunning(c)) {
        IOWarning(c, QStringLiteral("ExcelSendLabelToSpreadsheet"), QStringLiteral("Excel is not running"));
        return;
    }
    // A label row is written when forced, or when the count, the title or any of the first count
    // labels differs from the last row sent. Labels missing from the list count as empty strings.
    bool changed = force == 1 || count != x.lastCount || title != x.lastTitle;
    for (int i = 0; !changed && i < count; ++i)
        if (labels.value(i) != x.lastLabels.value(i)) changed = true;
    if (!changed) return;
    const QString q = QStringLiteral("\"");
    // The title always goes in column 1, ignoring columnOffset, on a row of its own.
    x.sheet->setCell(x.nextRow, 1, q + title + q);
    ++x.nextRow;
    // Example: nextRow 1, columnOffset 0, count 3. The title goes to (1,1), the labels to (2,1)
    // through (2,3), and nextRow becomes 3.
    for (int i = 0; i < count; ++i) x.sheet->setCell(x.nextRow, x.columnOffset + i + 1, q + labels.value(i) + q);
    ++x.nextRow;
    x.lastTitle = title;
    x.lastCount = count;
    // Only the first count labels are remembered, so extra entries in the list never trigger a new
    // label row later.
    x.lastLabels = labels.mid(0, count);
}

void ExcelSendDataToSpreadsheet(Context& c, int count, const QList<double>& values)
{
    c.ierror = false;
    ExcelState& x = c.excel;
    if (!ExcelSheetIsOpen(c)) return;
    if (!ExcelAppIsRunning(c)) {
        IOWarning(c, QStringLiteral("ExcelSendDataToSpreadsheet"), QStringLiteral("Excel is not running"));
        return;
    }
    for (int i = 0; i < count; ++i)
        x.sheet->setCell(x.nextRow, x.columnOffset + i + 1, MiscSetSignificantDigits(values.value(i), 10));
    ++x.nextRow;
}

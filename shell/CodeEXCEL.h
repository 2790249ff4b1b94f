#pragma once
// The spreadsheet link: count results written as rows of a live sheet. There is
// no spreadsheet automation on this platform, so the "application" is a sheet of
// the program's own (shown in a window by the window layer) that can be saved as
// an .xlsx workbook.
#include <QMap>
#include <QObject>
#include <QPair>
#include <QStringList>
#include <QVariant>
#include <memory>

class Context;

class SheetModel : public QObject {
    Q_OBJECT
public:
    void setCell(int row, int column, const QVariant& value);  // 1-based
    QVariant cell(int row, int column) const { return cells_.value({row, column}); }
    int rowCount() const { return rows_; }
    int columnCount() const { return columns_; }
    // The sheet's window (or, without windows, the sheet itself) is open.
    bool running() const { return running_; }
    void setRunning(bool on) { running_ = on; }
    // Ends the application: the window closes.
    void quit();
    // Writes the cells as the first worksheet of an .xlsx workbook.
    bool saveXlsx(const QString& path, QString* error) const;

signals:
    void cellChanged(int row, int column);
    void quitRequested();

private:
    QMap<QPair<int, int>, QVariant> cells_;
    int rows_ = 0;
    int columns_ = 0;
    bool running_ = true;
};

struct ExcelState {
    std::shared_ptr<SheetModel> sheet;  // the link is open while this exists
    int nextRow = 1;
    int columnOffset = 0;
    QString lastTitle;
    QStringList lastLabels;
    int lastCount = 0;
};

void ExcelCreateSpreadsheet(Context& c);
void ExcelCloseSpreadsheet(Context& c);
void ExcelSendLabelToSpreadsheet(Context& c, int force, int count, const QString& title, const QStringList& labels);
void ExcelSendDataToSpreadsheet(Context& c, int count, const QList<double>& values);
bool ExcelSheetIsOpen(Context& c);
bool ExcelAppIsRunning(Context& c);

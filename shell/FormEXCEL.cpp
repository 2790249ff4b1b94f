/*
 * Shows a SheetModel as a read-only grid window that deletes itself when closed. The constructor
 * draws every cell the sheet already holds, then redraws one cell at a time on cellChanged. A
 * quitRequested from the sheet closes the window without touching the sheet, while a close by the
 * operator marks the sheet as no longer running.
 */
#include "shell/FormEXCEL.h"

#include "shell/CodeEXCEL.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

FormEXCEL::FormEXCEL(std::shared_ptr<SheetModel> sheet, QWidget* parent)
    : QWidget(parent, Qt::Window), sheet_(std::move(sheet))
{
    setObjectName(QStringLiteral("FormEXCEL"));
    setWindowTitle(QStringLiteral("Telvoran Sample - Spreadsheet"));
    setAttribute(Qt::WA_DeleteOnClose);
    // The grid starts at 50 rows by 12 columns, and updateCell grows it as cells arrive.
    grid_ = new QTableWidget(50, 12, this);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->horizontalHeader()->setDefaultSectionSize(90);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(grid_);
    resize(820, 360);
    // Sheet cells are numbered from 1, while updateCell places them one row and one column lower
    // in the grid.
    for (int r = 1; r <= sheet_->rowCount(); ++r)
        for (int c = 1; c <= sheet_->columnCount(); ++c) updateCell(r, c);
    connect(sheet_.get(), &SheetModel::cellChanged, this, &FormEXCEL::updateCell);
    connect(sheet_.get(), &SheetModel::quitRequested, this, [this] {
        // Set before close() so that closeEvent skips setRunning(false) for a quit the sheet
        // itself asked for.
        quitting_ = true;
        close();
    });
}

void FormEXCEL::updateCell(int row, int column)
{
    const QVariant v = sheet_->cell(row, column);
    // An invalid value, such as an empty cell, leaves whatever the grid shows there unchanged.
    if (!v.isValid()) return;
    // Rows grow in steps of 50: a write to row 51 of a 50-row grid sets 101 rows, so the next 50
    // rows need no resize.
    if (row > grid_->rowCount()) grid_->setRowCount(row + 50);
    if (column > grid_->columnCount()) grid_->setColumnCount(column);
    // Doubles are shown with up to 10 significant digits and right-aligned, so 1/3 reads
    // 0.3333333333.
    auto* item = new QTableWidgetItem(v.typeId() == QMetaType::Double ? QString::number(v.toDouble(), 'g', 10)
                                                                      : v.toString());
    if (v.typeId() == QMetaType::Double) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid_->setItem(row - 1, column - 1, item);
    grid_->scrollToItem(item);
}

void FormEXCEL::closeEvent(QCloseEvent* e)
{
    // Closed by the operator: the next write reports that the sheet is gone.
    if (!quitting_) sheet_->setRunning(false);
    e->accept();
}

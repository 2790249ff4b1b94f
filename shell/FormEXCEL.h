#pragma once
// The sheet window of the spreadsheet link: a live grid of the rows the count
// display sends. Closing it by hand ends the link's "application".
#include <QWidget>
#include <memory>

class QTableWidget;
class SheetModel;

class FormEXCEL : public QWidget {
    Q_OBJECT
public:
    explicit FormEXCEL(std::shared_ptr<SheetModel> sheet, QWidget* parent = nullptr);
    QTableWidget* grid() const { return grid_; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void updateCell(int row, int column);
    std::shared_ptr<SheetModel> sheet_;
    QTableWidget* grid_;
    bool quitting_ = false;
};

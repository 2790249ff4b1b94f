#pragma once
// The log-data display ("Display Data"): count lines taken from the log window
// in a grid, and a chart of the selected block ("Graph") with optional lines
// at the mean plus and minus three standard deviations ("Use 3 S.D.").
#include <QDialog>

class Context;
class QCheckBox;
class QChart;
class QChartView;
class QGraphicsSimpleTextItem;
class QPushButton;
class QTableWidget;

class FormDISPLAY : public QDialog {
    Q_OBJECT
public:
    explicit FormDISPLAY(Context& c, QWidget* parent = nullptr);
    // Output > Plot Count Data: CountLoadData on the selected log text, then the
    // window (made once), filled and shown modally. Null when nothing was loaded.
    static FormDISPLAY* display(Context& c, const QString& selectedText, QWidget* parent = nullptr);
    // The window (made once) for what c.count.data holds, shown modally with
    // the chart of the whole table drawn (the PHA scan's result).
    static FormDISPLAY* showData(Context& c, QWidget* parent = nullptr);
    // The window, once made.
    static FormDISPLAY* current();

    // CountLoadGridData: fills the grid from c.count.data and preselects the data block.
    void loadGrid();
    // "Graph": the chart of the grid's selection.
    void graph();

    QTableWidget* grid() const { return grid_; }
    QChart* chart() const { return chart_; }
    QChartView* chartView() const { return view_; }
    QCheckBox* use3SD() const { return use3SD_; }
    QPushButton* graphButton() const { return graph_; }
    // The 3 S.D. lines drawn (upper, lower); NaN when none.
    double upperLine() const { return upper_; }
    double lowerLine() const { return lower_; }

private:
    static FormDISPLAY* open(Context& c, QWidget* parent);
    void draw3SD();
    void placeLabels();
    Context& c_;
    QTableWidget* grid_ = nullptr;
    QChart* chart_ = nullptr;
    QChartView* view_ = nullptr;
    QCheckBox* use3SD_ = nullptr;
    QPushButton* graph_ = nullptr;
    QPushButton* close_ = nullptr;
    QVector<double> plotted_;
    double upper_;
    double lower_;
    QGraphicsSimpleTextItem* upperText_ = nullptr;
    QGraphicsSimpleTextItem* lowerText_ = nullptr;
};

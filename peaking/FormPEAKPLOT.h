#pragma once
// The "Peak Center Plot" window: the raw counts of a spectrometer's last peak
// centering against the positions where they were counted, numbered in the
// order counted. Dragging a box over the chart zooms into it; "Zoom Full"
// returns to automatic scaling; "Print" prints the chart over the printer's
// whole printable area; two read-outs follow the mouse.
#include "peaking/CodeZOOM.h"
#include "peaking/PeakState.h"

#include <QDialog>
#include <QList>
#include <functional>

class Context;
class QChart;
class QChartView;
class QGraphicsSimpleTextItem;
class QLabel;
class QPrinter;
class QPushButton;
class QScatterSeries;
class QValueAxis;
class PeakChartView;

class FormPEAKPLOT : public QDialog {
    Q_OBJECT
public:
    explicit FormPEAKPLOT(Context& c, QWidget* parent = nullptr);
    ~FormPEAKPLOT() override;
    // Shows the plot (replacing what the window showed).
    void load(const PeakCenterPlot& plot);

    QChart* chart() const { return chart_; }
    QChartView* view() const;
    QLabel* readX() const { return readX_; }
    QLabel* readY() const { return readY_; }
    QPushButton* zoomFull() const { return zoomFull_; }
    QPushButton* print() const { return print_; }
    const ZoomAxes& axes() const { return axes_; }
    // Mouse press, track and release at data coordinates (what the chart view
    // forwards; tests call them directly).
    void zoomPress(double x, double y);
    void zoomTrack(double x, double y);
    void zoomRelease(double x, double y);
    // The printer dialog; false when cancelled (replaceable in tests).
    std::function<bool(QPrinter& printer)> printDialog;

private:
    void zoomToFull();
    void applyAxes();
    void printGraph();
    void placeLabels();

    Context& c_;
    QChart* chart_ = nullptr;
    PeakChartView* view_ = nullptr;
    QScatterSeries* points_ = nullptr;
    QValueAxis* axisX_ = nullptr;
    QValueAxis* axisY_ = nullptr;
    QList<QGraphicsSimpleTextItem*> labels_;
    QLabel* readYCaption_ = nullptr;
    QLabel* readX_ = nullptr;
    QLabel* readY_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* zoomFull_ = nullptr;
    QPushButton* print_ = nullptr;
    ZoomAxes axes_;
    ZoomAxes full_;
    double pressX_ = 0.0, pressY_ = 0.0;
    bool pressed_ = false;
    PeakCenterPlot plot_;
};

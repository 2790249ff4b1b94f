#pragma once
// The "Wavescan Acquisition (click graph to toggle size)" window: one chart
// per spectrometer (as many as there are tunable spectrometers, at least
// three, at most six) of the counts at each point against the position,
// drawn as the points come in. The read-outs follow the mouse (position,
// angstroms, counts); a click on a chart enlarges it (the others hidden,
// "Print" shown) and, with "Load Xray", draws the x-ray lines of its range
// with their labels (the spectrometer's set-up line highlighted, then the
// strongest first-order lines, as many as "Lines" says; "Higher Orders" adds
// the others) and lists them in the "Xray Database" window; a second
// click restores it. "Export Data" writes the data file. The window refuses
// to close while a scan runs.
#include "peaking/CodeWAVESCAN.h"

#include <QVector>
#include <QWidget>
#include <array>
#include <functional>

class Context;
class QChart;
class QChartView;
class QCheckBox;
class QGraphicsLineItem;
class QGraphicsSimpleTextItem;
class QGridLayout;
class QLabel;
class QLineSeries;
class QPrinter;
class QPushButton;
class QScatterSeries;
class QSpinBox;
class QValueAxis;

class FormWAVESCAN : public QWidget {
    Q_OBJECT
public:
    explicit FormWAVESCAN(Context& c, QWidget* parent = nullptr);
    ~FormWAVESCAN() override;

    // Every chart drawn again from c.peak.scan.charts (charts of spectrometers
    // beyond the model hidden).
    void loadAll();
    // One spectrometer's chart drawn again.
    void refreshChart(int motor);
    // WavescanToggleGraph: enlarge a chart (the others hidden) or restore every chart.
    void toggleGraph(bool enlarge, int motor);
    // WavescanPrint: the enlarged chart, when it has more than one point.
    void printGraph();
    // The mouse over a chart at data coordinates (what the chart view forwards).
    void track(int motor, double x, double y);

    int enlarged() const { return enlarged_; }
    QChart* chart(int motor) const;
    QChartView* view(int motor) const;
    QLabel* readPosition() const { return readPosition_; }
    QLabel* readAngstroms() const { return readAngstroms_; }
    QLabel* readCounts() const { return readCounts_; }
    QPushButton* closeButton() const { return close_; }
    QPushButton* exportButton() const { return export_; }
    QPushButton* printButton() const { return print_; }
    QCheckBox* loadXray() const { return loadXray_; }
    // How many lines an enlarged chart shows, and whether higher orders are among them.
    QSpinBox* lineCount() const { return lineCount_; }
    QCheckBox* higherOrders() const { return higherOrders_; }
    // The x-ray lines drawn over the enlarged chart (the set-up line, then the
    // strongest), and their labels (all, or those shown: where labels would
    // overlap, the set-up line and the stronger lines keep theirs).
    const QVector<WavescanLine>& lines() const { return lines_; }
    QStringList lineLabels(bool shownOnly = false) const;
    // The printer dialog; false when cancelled (replaceable in tests).
    std::function<bool(QPrinter& printer)> printDialog;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    struct Chart {
        QChart* chart = nullptr;
        QChartView* view = nullptr;
        QLineSeries* line = nullptr;
        QScatterSeries* points = nullptr;
        QValueAxis* x = nullptr;
        QValueAxis* y = nullptr;
    };
    void style(int motor, bool enlarged);
    void loadLines();
    void clearLines();
    void placeLines();

    Context& c_;
    std::array<Chart, WAVESCAN_CHARTS + 1> charts_{};  // by motor, 1-based
    QGridLayout* grid_ = nullptr;
    QLabel* readPosition_ = nullptr;
    QLabel* readAngstroms_ = nullptr;
    QLabel* readCounts_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* print_ = nullptr;
    QCheckBox* loadXray_ = nullptr;
    QSpinBox* lineCount_ = nullptr;
    QCheckBox* higherOrders_ = nullptr;
    int enlarged_ = 0;
    QVector<WavescanLine> lines_;
    QVector<QGraphicsLineItem*> lineItems_;
    QVector<QGraphicsSimpleTextItem*> labelItems_;
};

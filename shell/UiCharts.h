#pragma once
// Charts: the colours of plotted series, and printing a chart.
#include <QColor>
#include <QString>
#include <QVector>
#include <QWidget>
#include <functional>

class QChartView;
class QGridLayout;
class QLabel;

class Context;
class QPrinter;
class QGraphicsView;

// The colour of series number index (0, 1, ...): twelve distinct colours, then
// the same hues darker.
QColor UiSeriesColour(int index);

// Prints what a chart view shows over the printer's whole printable
// area, landscape. The printer comes from printDialog when one is given, else
// from the printer dialog; without a person (scripted messages) the answer to
// an input box names the PDF file to print to. False when cancelled or failed
// (the failure reported under routine).
bool UiPrintChart(Context& c, QGraphicsView* view, const QString& routine,
                   const std::function<bool(QPrinter& printer)>& printDialog);

// A results window of charts in a grid under a caption (the alignment and the
// calibration results): its own window, not closing the program, centred, with
// the help of the form `helpForm` (F1).
class UiChartGridWindow : public QWidget {
public:
    UiChartGridWindow(Context& c, const QString& objectName, const QString& title, const QString& helpForm,
                      int width, int height, QWidget* parent);
    QLabel* caption() const { return caption_; }
    const QVector<QChartView*>& charts() const { return views_; }

protected:
    Context& c_;
    QLabel* caption_ = nullptr;
    QGridLayout* grid_ = nullptr;
    QVector<QChartView*> views_;
};

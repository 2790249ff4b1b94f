#pragma once
// Charts: the colours of plotted series, and printing a chart.
#include <QColor>
#include <QString>
#include <functional>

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

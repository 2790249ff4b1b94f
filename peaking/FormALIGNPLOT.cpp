/*
 * Shows alignment results as a grid of charts, one per spectrometer of an AlignPlot, each plotting
 * the peak position (left axis, blue) and the intensity in counts per second (right axis, red)
 * against stage Z. load discards and rebuilds every chart on each call, so it can be called
 * repeatedly while an alignment runs; the caption then shows how many Z positions are done. The
 * window frame, caption label and grid layout come from UiChartGridWindow.
 */
#include "peaking/FormALIGNPLOT.h"

#include "config/CodeMISC.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/UiWidgets.h"

#include <QGridLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QScatterSeries>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <algorithm>
#include <cmath>

namespace {

// A range around the values with a margin; a single value or none still gives a usable axis.
void rangeOf(const QVector<double>& v, double& lo, double& hi, double minimumSpan)
{
    // Worked numbers: values 10 to 20 with a minimum span of 1 give a margin of max(1, 0.5) = 1
    // and a range of 9 to 21; a single value 5 with a minimum span of 10 gives a margin of 5 and a
    // range of 0 to 10.
    if (v.isEmpty()) {
        lo = 0.0;
        hi = 1.0;
        return;
    }
    lo = *std::min_element(v.begin(), v.end());
    hi = *std::max_element(v.begin(), v.end());
    const double margin = std::max((hi - lo) / 10.0, minimumSpan / 2.0);
    lo -= margin;
    hi += margin;
}

}  // namespace

FormALIGNPLOT::FormALIGNPLOT(Context& c, QWidget* parent)
    : UiChartGridWindow(c, QStringLiteral("FormALIGNPLOT"), QStringLiteral("Alignment Peak Center Results"), QStringLiteral("FormALIGN"), 900, 620, parent)
{
}

void FormALIGNPLOT::load(const AlignPlot& plot)
{
    // Spectrometers may hold different numbers of points, so progress is the largest count
    // recorded by any of them.
    int recorded = 0;
    for (const AlignPlot::Spectrometer& s : plot.spectrometers) recorded = std::max(recorded, int(s.z.size()));
    caption_->setText(plot.complete ? QStringLiteral("Alignment completed: %1 Z positions").arg(plot.points)
                                    : QStringLiteral("Alignment in progress: %1 of %2 Z positions done").arg(recorded).arg(plot.points));

    // Deleting a view also frees the chart it shows, because the view owns it.
    for (QChartView* v : views_) {
        grid_->removeWidget(v);
        delete v;
    }
    views_.clear();
    const int n = int(plot.spectrometers.size());
    // One spectrometer takes one column, two to four take two, more take three; five spectrometers
    // fill a row of three and a row of two.
    const int columns = n <= 1 ? 1 : n <= 4 ? 2 : 3;
    for (int i = 0; i < n; ++i) {
        const AlignPlot::Spectrometer& s = plot.spectrometers[i];
        auto* chart = new QChart;
        chart->setTitle(QStringLiteral("Spectrometer %1 (%2)").arg(s.motor).arg(s.crystal));
        chart->legend()->setAlignment(Qt::AlignBottom);
        auto* position = new QLineSeries;
        position->setName(QStringLiteral("Peak position"));
        auto* positionPoints = new QScatterSeries;
        positionPoints->setMarkerSize(7.0);
        auto* intensity = new QLineSeries;
        intensity->setName(QStringLiteral("Intensity (cps)"));
        auto* intensityPoints = new QScatterSeries;
        intensityPoints->setMarkerSize(7.0);
        intensityPoints->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
        // onPeak and intensity are read with value(k), so a list shorter than z gives 0 for the
        // missing points instead of reading past its end.
        for (int k = 0; k < s.z.size(); ++k) {
            position->append(s.z[k], s.onPeak.value(k));
            positionPoints->append(s.z[k], s.onPeak.value(k));
            intensity->append(s.z[k], s.intensity.value(k));
            intensityPoints->append(s.z[k], s.intensity.value(k));
        }
        const QColor blue(0x1f, 0x4e, 0xb4), red(0xc0, 0x30, 0x20);
        position->setColor(blue);
        positionPoints->setColor(blue);
        intensity->setColor(red);
        intensityPoints->setColor(red);
        // Each quantity is drawn twice in one colour, as a line and as scatter markers (rectangles
        // for intensity).
        for (QAbstractSeries* a : {static_cast<QAbstractSeries*>(position), static_cast<QAbstractSeries*>(positionPoints),
                                   static_cast<QAbstractSeries*>(intensity), static_cast<QAbstractSeries*>(intensityPoints)})
            chart->addSeries(a);
        // The scatter series' legend entries are hidden so the legend lists each quantity once.
        chart->legend()->markers(positionPoints).value(0)->setVisible(false);
        chart->legend()->markers(intensityPoints).value(0)->setVisible(false);

        auto* axisZ = new QValueAxis;
        axisZ->setTitleText(QStringLiteral("Stage Z"));
        axisZ->setLabelFormat(QStringLiteral("%.2f"));
        double lo = 0, hi = 1;
        rangeOf(s.z, lo, hi, 0.01);
        axisZ->setRange(lo, hi);
        auto* axisPosition = new QValueAxis;
        axisPosition->setTitleText(QStringLiteral("Peak position"));
        axisPosition->setLabelFormat(QStringLiteral("%.0f"));
        rangeOf(s.onPeak, lo, hi, 1.0);
        axisPosition->setRange(lo, hi);
        axisPosition->setLinePenColor(blue);
        auto* axisIntensity = new QValueAxis;
        axisIntensity->setTitleText(QStringLiteral("Counts per second"));
        axisIntensity->setLabelFormat(QStringLiteral("%.0f"));
        rangeOf(s.intensity, lo, hi, 10.0);
        // The margin can push the intensity range below zero, so its lower end is clipped at 0.
        axisIntensity->setRange(std::max(0.0, lo), hi);
        axisIntensity->setLinePenColor(red);
        // Nice numbers may widen each range to round tick values, so they are applied after the
        // ranges are set.
        for (QValueAxis* a : {axisZ, axisPosition, axisIntensity}) a->applyNiceNumbers();
        chart->addAxis(axisZ, Qt::AlignBottom);
        chart->addAxis(axisPosition, Qt::AlignLeft);
        chart->addAxis(axisIntensity, Qt::AlignRight);
        // Series and axes are both on the chart before any series is attached to an axis.
        for (QXYSeries* x : {static_cast<QXYSeries*>(position), static_cast<QXYSeries*>(positionPoints)}) {
            x->attachAxis(axisZ);
            x->attachAxis(axisPosition);
        }
        for (QXYSeries* x : {static_cast<QXYSeries*>(intensity), static_cast<QXYSeries*>(intensityPoints)}) {
            x->attachAxis(axisZ);
            x->attachAxis(axisIntensity);
        }
        auto* view = new QChartView(chart, this);
        view->setObjectName(QStringLiteral("ChartAlign%1").arg(s.motor));
        view->setRenderHint(QPainter::Antialiasing);
        view->setMinimumSize(280, 220);
        // Charts fill the grid row by row; with three columns the fifth chart (i = 4) goes to row
        // 1, column 1.
        grid_->addWidget(view, i / columns, i % columns);
        // Views added to an already visible window stay hidden until shown.
        view->show();
        views_ << view;
    }
}

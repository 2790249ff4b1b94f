/*
 * Draws one chart per spectrometer of a CalibrationPlot in the inherited chart grid. Each measured
 * line becomes its own scatter series. The fitted quadratic is drawn as a 61-point line across the
 * x range given by WaveCalibrateAxis. The y range covers both the curve and the points and always
 * includes zero. Each call to load throws away the previous charts and builds them again.
 */
#include "peaking/FormCALPLOT.h"

#include "peaking/CodeCALIBRATE.h"

#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/UiCharts.h"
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

double WaveCalibrateOffsetAt(const std::array<float, 3>& a, double x)
{
    // For example, a = {0.5, 0.01, 0} at x = 100 gives 0.5 + 1.0 + 0 = 1.5.
    return double(a[0]) + double(a[1]) * x + double(a[2]) * x * x;
}

FormCALPLOT::FormCALPLOT(Context& c, QWidget* parent)
    : UiChartGridWindow(c, QStringLiteral("FormCALPLOT"), QStringLiteral("Multiple Peak Calibration Fit"), QStringLiteral("FormCALIBRATE"), 900, 560, parent)
{
}

void FormCALPLOT::load(const CalibrationPlot& plot)
{
    caption_->setText(QStringLiteral("%1 series: offset (theoretical - measured) against the measured position, "
                                     "with the fitted curve; the coefficients are in the log")
                          .arg(plot.series));
    // The previous views are deleted first, so load can be called again after every fit.
    for (QChartView* v : views_) {
        grid_->removeWidget(v);
        delete v;
    }
    views_.clear();
    const int n = int(plot.spectrometers.size());
    // One chart uses one column, two to four charts use two columns, and five or more use three.
    // Five charts, for example, lie in rows of 3 and 2.
    const int columns = n <= 1 ? 1 : n <= 4 ? 2 : 3;
    for (int i = 0; i < n; ++i) {
        const CalibrationPlot::Spectrometer& s = plot.spectrometers[i];
        auto* chart = new QChart;
        chart->setTitle(QStringLiteral("Spectrometer %1 (%2), order %3%4")
                            .arg(s.motor)
                            .arg(s.crystal.trimmed())
                            .arg(s.order)
                            .arg(s.fitted ? QString() : QStringLiteral(", not fitted")));
        chart->legend()->setAlignment(Qt::AlignBottom);
        // One series per measured line, named by it, so the legend tells the points apart.
        QVector<QScatterSeries*> points;
        for (int k = 0; k < s.measured.size(); ++k) {
            auto* p = new QScatterSeries;
            p->setName(s.labels.value(k));
            p->setMarkerSize(10.0);
            p->setColor(UiSeriesColour(k + 1));
            // QVector::value yields 0 when there are fewer offsets than measured positions, and an
            // empty name when labels run short.
            p->append(s.measured[k], s.offset.value(k));
            points << p;
        }
        const CalibrateAxis ax =
            s.measured.isEmpty() ? CalibrateAxis{}
                                 : WaveCalibrateAxis(*std::min_element(s.measured.begin(), s.measured.end()),
                                                     *std::max_element(s.measured.begin(), s.measured.end()));
        const double lo = ax.lo, hi = ax.hi;
        auto* curve = new QLineSeries;
        curve->setName(QStringLiteral("Fit"));
        curve->setColor(UiSeriesColour(0));
        // There are 61 samples, k = 0..60, with both ends included. For lo 0 and hi 600 the curve
        // is sampled every 10 units.
        for (int k = 0; k <= 60; ++k) {
            const double x = lo + (hi - lo) * k / 60.0;
            curve->append(x, WaveCalibrateOffsetAt(s.coefficients, x));
        }
        chart->addSeries(curve);
        for (QScatterSeries* p : points) chart->addSeries(p);
        // The y extent starts at 0, so the zero-offset level always lies inside the y range.
        double ylo = 0.0, yhi = 0.0;
        for (const QPointF& p : curve->points()) {
            ylo = std::min(ylo, p.y());
            yhi = std::max(yhi, p.y());
        }
        for (double y : s.offset) {
            ylo = std::min(ylo, y);
            yhi = std::max(yhi, y);
        }
        const CalibrateAxis ay = WaveCalibrateAxis(ylo, yhi);
        auto* axisX = new QValueAxis;
        axisX->setTitleText(QStringLiteral("Measured position (spectrometer units)"));
        axisX->setLabelFormat(QStringLiteral("%.") + QString::number(ax.decimals) + QStringLiteral("f"));
        axisX->setRange(lo, hi);
        // applyNiceNumbers may widen the range to round ticks. The label decimals still come from
        // WaveCalibrateAxis.
        axisX->applyNiceNumbers();
        auto* axisY = new QValueAxis;
        axisY->setTitleText(QStringLiteral("Offset (spectrometer units)"));
        axisY->setLabelFormat(QStringLiteral("%.") + QString::number(ay.decimals) + QStringLiteral("f"));
        axisY->setRange(ay.lo, ay.hi);
        axisY->applyNiceNumbers();
        chart->addAxis(axisX, Qt::AlignBottom);
        chart->addAxis(axisY, Qt::AlignLeft);
        // The series were added to the chart above, which attachAxis needs before it can link them
        // to the axes.
        curve->attachAxis(axisX);
        curve->attachAxis(axisY);
        for (QScatterSeries* p : points) {
            p->attachAxis(axisX);
            p->attachAxis(axisY);
        }
        auto* view = new QChartView(chart, this);
        view->setObjectName(QStringLiteral("ChartCalibrate%1").arg(s.motor));
        view->setRenderHint(QPainter::Antialiasing);
        view->setMinimumSize(300, 240);
        // Chart i goes to row i / columns and column i % columns; i = 4 with 3 columns lands at
        // row 1, column 1.
        grid_->addWidget(view, i / columns, i % columns);
        // The view is shown explicitly because it is created after the window may already be
        // visible.
        view->show();
        views_ << view;
    }
}

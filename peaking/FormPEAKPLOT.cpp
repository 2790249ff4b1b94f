/*
 * Shows one peak-centre scan as numbered scatter points and lets the operator zoom in with a
 * rubber band. PeakChartView turns mouse positions into chart values and forwards press, move and
 * release to zoomPress, zoomTrack and zoomRelease. The form keeps the automatic range in full_ and
 * the current range in axes_; zoomToFull and applyAxes push them to the axes. The point numbers
 * are text items on the chart, placed again by placeLabels after every range or plot-area change.
 */
#include "peaking/FormPEAKPLOT.h"

#include "config/CodeMISC.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/UiCharts.h"
#include "shell/UiWidgets.h"

#include <QGraphicsSimpleTextItem>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QRubberBand>
#include <QScatterSeries>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <algorithm>

// The chart view: forwards the mouse in data coordinates and draws the zoom box.
class PeakChartView : public QChartView {
public:
    PeakChartView(QChart* chart, FormPEAKPLOT* form) : QChartView(chart, form), form_(form)
    {
        setMouseTracking(true);
        band_ = new QRubberBand(QRubberBand::Rectangle, viewport());
    }

protected:
    // The position is mapped from widget to scene, then into chart coordinates, then to data
    // values on the series axes.
    QPointF value(const QPoint& p) const { return chart()->mapToValue(chart()->mapFromScene(mapToScene(p))); }
    void mousePressEvent(QMouseEvent* e) override
    {
        // Only the left button starts a zoom box; any other press gets the default handling.
        if (e->button() != Qt::LeftButton) return QChartView::mousePressEvent(e);
        origin_ = e->pos();
        // The band starts with zero size at the press point and is grown by mouse moves.
        band_->setGeometry(QRect(origin_, QSize()));
        band_->show();
        const QPointF v = value(e->pos());
        form_->zoomPress(v.x(), v.y());
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        const QPointF v = value(e->pos());
        // Mouse tracking is on, so every move updates the position readout; the band is resized
        // only while it is visible, that is, during a left-button drag.
        if (band_->isVisible()) band_->setGeometry(QRect(origin_, e->pos()).normalized());
        form_->zoomTrack(v.x(), v.y());
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // A release with no visible band, or of another button, gets the default handling and does
        // not zoom.
        if (e->button() != Qt::LeftButton || !band_->isVisible()) return QChartView::mouseReleaseEvent(e);
        band_->hide();
        const QPointF v = value(e->pos());
        form_->zoomRelease(v.x(), v.y());
    }

private:
    FormPEAKPLOT* form_;
    QRubberBand* band_;
    QPoint origin_;
};

FormPEAKPLOT::FormPEAKPLOT(Context& c, QWidget* parent) : QDialog(parent), c_(c)
{
    setObjectName(QStringLiteral("FormPEAKPLOT"));
    setWindowTitle(QStringLiteral("Peak Center Plot"));
    setAttribute(Qt::WA_QuitOnClose, false);

    chart_ = new QChart;
    chart_->legend()->hide();
    points_ = new QScatterSeries;
    points_->setMarkerSize(9.0);
    chart_->addSeries(points_);
    axisX_ = new QValueAxis;
    axisY_ = new QValueAxis;
    axisX_->setLabelFormat(QStringLiteral("%.0f"));
    axisY_->setLabelFormat(QStringLiteral("%.0f"));
    chart_->addAxis(axisX_, Qt::AlignBottom);
    chart_->addAxis(axisY_, Qt::AlignLeft);
    points_->attachAxis(axisX_);
    points_->attachAxis(axisY_);
    // The view is a child of the form and calls back into it through form_.
    view_ = new PeakChartView(chart_, this);
    view_->setObjectName(QStringLiteral("ChartPeakCenter"));
    view_->setRenderHint(QPainter::Antialiasing);
    view_->setMinimumSize(560, 380);

    readX_ = new QLabel(this);
    readX_->setObjectName(QStringLiteral("LabelX"));
    readY_ = new QLabel(this);
    readY_->setObjectName(QStringLiteral("LabelY"));
    for (QLabel* l : {readX_, readY_}) {
        l->setMinimumWidth(90);
        l->setFrameShape(QFrame::Panel);
        l->setFrameShadow(QFrame::Sunken);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    close_ = new QPushButton(QStringLiteral("Close"), this);
    close_->setObjectName(QStringLiteral("CommandClose"));
    zoomFull_ = new QPushButton(QStringLiteral("Zoom Full"), this);
    zoomFull_->setObjectName(QStringLiteral("CommandZoomFull"));
    zoomFull_->setAutoDefault(false);
    print_ = new QPushButton(QStringLiteral("Print"), this);
    print_->setObjectName(QStringLiteral("CommandPrint"));
    print_->setAutoDefault(false);
    close_->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(new QLabel(QStringLiteral("Position"), this));
    buttons->addWidget(readX_);
    readYCaption_ = new QLabel(QStringLiteral("Counts"), this);
    buttons->addWidget(readYCaption_);
    buttons->addWidget(readY_);
    buttons->addStretch();
    buttons->addWidget(zoomFull_);
    buttons->addWidget(print_);
    buttons->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view_, 1);
    layout->addLayout(buttons);

    // Close is also Escape (QDialog's reject).
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    connect(zoomFull_, &QPushButton::clicked, this, &FormPEAKPLOT::zoomToFull);
    connect(print_, &QPushButton::clicked, this, &FormPEAKPLOT::printGraph);
    // The labels are placed in chart pixels, so any change of the plot area, such as a resize,
    // must place them again.
    connect(chart_, &QChart::plotAreaChanged, this, [this] { placeLabels(); });
    setProperty("HelpContextID", IOGetHelpContextID(c_, QStringLiteral("FormPLOT")));
    adjustSize();
    MiscCenterForm(this);
}

FormPEAKPLOT::~FormPEAKPLOT() = default;

QChartView* FormPEAKPLOT::view() const { return view_; }

void FormPEAKPLOT::load(const PeakCenterPlot& plot)
{
    plot_ = plot;
    QList<QPointF> pts;
    // Points are paired only up to the shorter of the two lists.
    for (int i = 0; i < std::min(plot.positions.size(), plot.counts.size()); ++i)
        pts << QPointF(plot.positions[i], plot.counts[i]);
    points_->replace(pts);
    axisX_->setTitleText(plot.bottomTitle);
    axisY_->setTitleText(plot.leftTitle);
    readYCaption_->setText(plot.leftTitle == QLatin1String("Counts per second") ? QStringLiteral("Counts/s")
                                                                              : QStringLiteral("Counts"));
    // The old number labels are deleted and one label is made per point, numbered from 1 in scan
    // order as children of the chart.
    qDeleteAll(labels_);
    labels_.clear();
    for (int i = 0; i < pts.size(); ++i) {
        auto* t = new QGraphicsSimpleTextItem(QString::number(i + 1), chart_);
        t->setZValue(10);
        labels_ << t;
    }

    // Automatic scaling: the points with a margin of a twentieth of their spread.
    double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
    if (!pts.isEmpty()) {
        x0 = x1 = pts[0].x();
        y0 = y1 = pts[0].y();
        for (const QPointF& p : pts) {
            x0 = std::min(x0, p.x());
            x1 = std::max(x1, p.x());
            y0 = std::min(y0, p.y());
            y1 = std::max(y1, p.y());
        }
    }
    // For example, positions 1000..1200 give mx = 10 and a range of 990..1210. Equal values fall
    // back to max(1, |x|/1000) for x and max(1, |y|/10) for y: counts all at 500 get a margin of
    // 50. With no points the range is 0..1 widened by 0.05.
    const double mx = x1 > x0 ? (x1 - x0) / 20.0 : std::max(1.0, std::abs(x0) / 1000.0);
    const double my = y1 > y0 ? (y1 - y0) / 20.0 : std::max(1.0, std::abs(y0) / 10.0);
    full_ = ZoomAxes{x0 - mx, x1 + mx, y0 - my, y1 + my, false, false};
    zoomToFull();
}

void FormPEAKPLOT::zoomPress(double x, double y)
{
    pressed_ = true;
    pressX_ = x;
    pressY_ = y;
}

void FormPEAKPLOT::zoomTrack(double x, double y)
{
    readX_->setText(MiscAutoFormat(float(x)).trimmed());
    readY_->setText(MiscAutoFormat(float(y)).trimmed());
}

void FormPEAKPLOT::zoomRelease(double x, double y)
{
    // A release with no recorded press is ignored.
    if (!pressed_) return;
    pressed_ = false;
    // Negative values are allowed on this plot.
    ZoomApply(pressX_, pressY_, x, y, true, axes_);
    applyAxes();
}

void FormPEAKPLOT::zoomToFull()
{
    // Automatic scaling: round tick values around the points.
    axisX_->setRange(full_.xMin, full_.xMax);
    axisY_->setRange(full_.yMin, full_.yMax);
    // applyNiceNumbers may widen the range, so axes_ is read back from the axes afterwards and a
    // zoom starts from the range actually shown.
    axisX_->applyNiceNumbers();
    axisY_->applyNiceNumbers();
    axes_ = ZoomAxes{axisX_->min(), axisX_->max(), axisY_->min(), axisY_->max(), false, false};
    placeLabels();
}

void FormPEAKPLOT::applyAxes()
{
    axisX_->setRange(axes_.xMin, axes_.xMax);
    axisY_->setRange(axes_.yMin, axes_.yMax);
    // No nice-number rounding is done here, so a zoom keeps the edges of the dragged box exactly.
    placeLabels();
}

void FormPEAKPLOT::placeLabels()
{
    const QList<QPointF> pts = points_->points();
    const QRectF area = chart_->plotArea();
    QList<QPointF> placed;
    // Both counts bound the loop, so labels and points of different lengths cannot index out of
    // range.
    for (int i = 0; i < labels_.size() && i < pts.size(); ++i) {
        const QPointF at = chart_->mapToPosition(pts[i], points_);
        // Numbers of points counted at the same place stand side by side.
        int before = 0;
        for (const QPointF& p : placed)
            if (QLineF(p, at).length() < 4.0) ++before;
        placed << at;
        labels_[i]->setPos(at + QPointF(6 + 14 * before, -20));
        // Labels of points outside the plot area are hidden, so a zoomed-in view shows no numbers
        // beyond the axes.
        labels_[i]->setVisible(area.contains(at));
    }
}

// The print goes through the shared chart printer with the printDialog member.
void FormPEAKPLOT::printGraph() { UiPrintChart(c_, view_, QStringLiteral("ZoomPrintGraph"), printDialog); }

/*
 * Shows one wavescan chart per spectrometer, three to a grid row, in a top-level window. Each
 * chart's view forwards mouse clicks and motion to the form: a left click enlarges that chart
 * across the grid or puts it back, and motion fills the position, counts and angstrom read-outs.
 * refreshChart copies the measured points of c_.peak.scan.charts into a chart. Only an enlarged
 * chart carries x-ray line overlays, which loadLines fetches and filters, placeLines positions
 * over the plot area and clearLines deletes. Closing is refused while a wavescan holds the gate;
 * otherwise the graph data is unloaded and every chart is reset.
 */
#include "peaking/FormWAVESCAN.h"

#include "config/CodeMISC.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/UiCharts.h"
#include "shell/UiPlacement.h"
#include "shell/UiWidgets.h"
#include "xray/CodeXRAY.h"
#include "xray/FormXRAY.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGraphicsLineItem>
#include <QGraphicsSimpleTextItem>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScatterSeries>
#include <QSpinBox>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <algorithm>

// A chart of the window: forwards the mouse in data coordinates; a left click toggles its size.
class WavescanChartView : public QChartView {
public:
    WavescanChartView(QChart* chart, FormWAVESCAN* form, int motor) : QChartView(chart, form), form_(form), motor_(motor)
    {
        setMouseTracking(true);
    }

protected:
    // Maps a view pixel to the scene, then into the chart item, then to data values on the chart's
    // axes.
    QPointF value(const QPoint& p) const { return chart()->mapToValue(chart()->mapFromScene(mapToScene(p))); }
    void mousePressEvent(QMouseEvent* e) override
    {
        // Other buttons keep the default handling. A left click enlarges this chart unless it is
        // already the enlarged one, in which case it restores the grid.
        if (e->button() != Qt::LeftButton) return QChartView::mousePressEvent(e);
        form_->toggleGraph(form_->enlarged() != motor_, motor_);
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        // Runs on hover with no button held, because the constructor turns on mouse tracking.
        const QPointF v = value(e->pos());
        form_->track(motor_, v.x(), v.y());
    }

private:
    FormWAVESCAN* form_;
    int motor_;
};

FormWAVESCAN::FormWAVESCAN(Context& c, QWidget* parent) : QWidget(parent, Qt::Window), c_(c)
{
    setObjectName(QStringLiteral("FormWAVESCAN"));
    setWindowTitle(QStringLiteral("Wavescan Acquisition (click graph to toggle size)"));
    setAttribute(Qt::WA_QuitOnClose, false);

    grid_ = new QGridLayout;
    grid_->setSpacing(4);
    // charts_ is indexed by motor 1..WAVESCAN_CHARTS; motor m sits at grid row (m-1)/3 and column
    // (m-1)%3, e.g. motor 5 at row 1, column 1.
    for (int m = 1; m <= WAVESCAN_CHARTS; ++m) {
        Chart& g = charts_[size_t(m)];
        g.chart = new QChart;
        g.chart->legend()->hide();
        g.chart->setTitle(QStringLiteral("Spectrometer %1").arg(m));
        g.chart->setMargins(QMargins(4, 4, 4, 4));
        g.line = new QLineSeries;
        g.points = new QScatterSeries;
        // The line and the points of a spectrometer share one colour, taken from UiSeriesColour at
        // index m - 1.
        const QColor colour = UiSeriesColour(m - 1);
        g.line->setColor(colour);
        g.points->setColor(colour);
        g.points->setBorderColor(colour);
        g.chart->addSeries(g.line);
        g.chart->addSeries(g.points);
        g.x = new QValueAxis;
        g.y = new QValueAxis;
        g.x->setLabelFormat(QStringLiteral("%.0f"));
        g.y->setLabelFormat(QStringLiteral("%.0f"));
        g.x->setTickCount(3);
        g.chart->addAxis(g.x, Qt::AlignBottom);
        g.chart->addAxis(g.y, Qt::AlignLeft);
        // Both series attach to both axes, so the line and its markers map through the same
        // ranges.
        for (QAbstractSeries* s : {static_cast<QAbstractSeries*>(g.line), static_cast<QAbstractSeries*>(g.points)}) {
            s->attachAxis(g.x);
            s->attachAxis(g.y);
        }
        g.view = new WavescanChartView(g.chart, this, m);
        g.view->setObjectName(QStringLiteral("Graph%1").arg(m));
        g.view->setRenderHint(QPainter::Antialiasing);
        g.view->setMinimumSize(300, 220);
        grid_->addWidget(g.view, (m - 1) / 3, (m - 1) % 3);
        style(m, false);
        // The plot area moves on resize and on enlarging; only the enlarged chart has overlays
        // that need placing again.
        connect(g.chart, &QChart::plotAreaChanged, this, [this, m] {
            if (enlarged_ == m) placeLines();
        });
    }

    auto readOut = [this](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        l->setMinimumWidth(90);
        l->setFrameShape(QFrame::Panel);
        l->setFrameShadow(QFrame::Sunken);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    readPosition_ = readOut("LabelPosition");
    readAngstroms_ = readOut("LabelAngstroms");
    readCounts_ = readOut("LabelCounts");
    loadXray_ = new QCheckBox(QStringLiteral("Load Xray"), this);
    loadXray_->setObjectName(QStringLiteral("CheckLoadXray"));
    lineCount_ = new QSpinBox(this);
    lineCount_->setObjectName(QStringLiteral("SpinLines"));
    lineCount_->setRange(1, 99);
    // The stored count is clamped into the spin box's 1..99 range before it is shown.
    lineCount_->setValue(std::clamp(c_.peak.scan.overlayLines, 1, 99));
    lineCount_->setToolTip(QStringLiteral("How many x-ray lines an enlarged chart shows: the spectrometer's "
                                          "set-up line, then the strongest"));
    higherOrders_ = new QCheckBox(QStringLiteral("Higher Orders"), this);
    higherOrders_->setObjectName(QStringLiteral("CheckHigherOrders"));
    higherOrders_->setChecked(c_.peak.scan.overlayHigherOrders);
    higherOrders_->setToolTip(QStringLiteral("Show the lines of the second and higher diffraction orders too"));
    close_ = new QPushButton(QStringLiteral("Close"), this);
    close_->setObjectName(QStringLiteral("CommandClose"));
    export_ = new QPushButton(QStringLiteral("Export Data"), this);
    export_->setObjectName(QStringLiteral("CommandExportData"));
    print_ = new QPushButton(QStringLiteral("Print"), this);
    print_->setObjectName(QStringLiteral("CommandPrint"));
    for (QPushButton* b : {close_, export_, print_}) b->setAutoDefault(false);
    // Print stays hidden until a chart is enlarged; toggleGraph shows and hides it.
    print_->setVisible(false);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(QStringLiteral("Position"), this));
    bottom->addWidget(readPosition_);
    bottom->addWidget(new QLabel(QStringLiteral("Angstroms"), this));
    bottom->addWidget(readAngstroms_);
    bottom->addWidget(new QLabel(QStringLiteral("Counts"), this));
    bottom->addWidget(readCounts_);
    bottom->addWidget(loadXray_);
    auto* linesLabel = new QLabel(QStringLiteral("Lines"), this);
    linesLabel->setBuddy(lineCount_);
    bottom->addWidget(linesLabel);
    bottom->addWidget(lineCount_);
    bottom->addWidget(higherOrders_);
    bottom->addStretch();
    bottom->addWidget(export_);
    bottom->addWidget(print_);
    bottom->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid_, 1);
    layout->addLayout(bottom);

    // Close is also Cancel (Escape).
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
    // Gives this top-level window an Escape key; like Close, it goes through closeEvent, which can
    // refuse.
    auto* escape = new QAction(this);
    escape->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(escape, &QAction::triggered, this, &QWidget::close);
    addAction(escape);
    connect(export_, &QPushButton::clicked, this, [this] { WavescanSaveData(c_); });
    connect(print_, &QPushButton::clicked, this, &FormWAVESCAN::printGraph);
    // The check box acts at once only when a chart is enlarged; otherwise its state is read at the
    // next enlarge.
    connect(loadXray_, &QCheckBox::toggled, this, [this](bool on) {
        if (!enlarged_) return;
        if (on) loadLines();
        else clearLines();
    });
    // Both controls write their values back to c_.peak.scan, and the overlays are fetched again
    // only when they are on screen.
    auto reload = [this] {
        c_.peak.scan.overlayLines = lineCount_->value();
        c_.peak.scan.overlayHigherOrders = higherOrders_->isChecked();
        if (enlarged_ && loadXray_->isChecked()) loadLines();
    };
    connect(lineCount_, &QSpinBox::valueChanged, this, reload);
    connect(higherOrders_, &QCheckBox::toggled, this, reload);
    UiHelpKey(c_, this, QStringLiteral("FormWAVESCAN"));
    resize(1000, 620);
    UiPlaceClear(this, UiVisibleWindow(QStringLiteral("FormCOUNT")));
}

FormWAVESCAN::~FormWAVESCAN() = default;

QChart* FormWAVESCAN::chart(int motor) const
{
    // A motor outside 1..WAVESCAN_CHARTS gives nullptr instead of an index out of range.
    return motor >= 1 && motor <= WAVESCAN_CHARTS ? charts_[size_t(motor)].chart : nullptr;
}

QChartView* FormWAVESCAN::view(int motor) const
{
    return motor >= 1 && motor <= WAVESCAN_CHARTS ? charts_[size_t(motor)].view : nullptr;
}

QStringList FormWAVESCAN::lineLabels(bool shownOnly) const
{
    // With shownOnly, labels that placeLines hid for want of a free tier are left out.
    QStringList l;
    for (const QGraphicsSimpleTextItem* t : labelItems_)
        if (!shownOnly || t->isVisible()) l << t->text();
    return l;
}

void FormWAVESCAN::loadAll()
{
    // The grid is restored first, so every chart is refreshed with its normal visibility.
    if (enlarged_) toggleGraph(false, enlarged_);
    for (int m = 1; m <= WAVESCAN_CHARTS; ++m) refreshChart(m);
}

void FormWAVESCAN::refreshChart(int motor)
{
    if (motor < 1 || motor > WAVESCAN_CHARTS) return;
    Chart& g = charts_[size_t(motor)];
    const WavescanChart& d = c_.peak.scan.charts[size_t(motor)];
    // As many charts as tunable spectrometers, at least three.
    const int shown = std::max(3, std::min(c_.model.numberOfTunableSpecs, WAVESCAN_CHARTS));
    // While a chart is enlarged, visibility is left to toggleGraph.
    if (!enlarged_) g.view->setVisible(motor <= shown);

    QList<QPointF> pts;
    double yMax = 0.0;
    // Only points flagged measured are drawn; the loop stops at the shorter of x and measured, and
    // yMax tracks the highest drawn count.
    for (int i = 0; i < d.x.size() && i < d.measured.size(); ++i) {
        if (!d.measured[i]) continue;
        pts << QPointF(d.x[i], d.y[i]);
        yMax = std::max(yMax, d.y[i]);
    }
    g.line->replace(pts);
    g.points->replace(pts);
    // markerStyle 5 gets markers of size 7; any other style gets 4.
    g.points->setMarkerSize(d.markerStyle == 5 ? 7.0 : 4.0);
    g.x->setTitleText(d.enabled ? d.crystal : QString());
    g.y->setTitleText(c_.peak.scan.perSecond ? QStringLiteral("Counts/s") : QStringLiteral("Counts"));
    // start and stop may come in either order. A chart with no scan, or with start equal to stop,
    // shows the axis as 0..1.
    const double lo = std::min(d.start, d.stop), hi = std::max(d.start, d.stop);
    if (d.enabled && hi > lo) g.x->setRange(lo, hi);
    else g.x->setRange(0.0, 1.0);
    // The counts axis runs from zero to 10% above the highest point before applyNiceNumbers rounds
    // it, e.g. yMax 200 gives 0..220; with no counts it runs 0..10.
    g.y->setRange(0.0, yMax > 0.0 ? yMax * 1.1 : 10.0);
    g.y->applyNiceNumbers();
    // A chart without a scan shows no numbers on its axes.
    g.x->setLabelsVisible(d.enabled);
    g.y->setLabelsVisible(d.enabled);
    // A disabled view gets no mouse events, so a chart without a scan neither enlarges nor tracks.
    g.view->setEnabled(d.enabled);
    if (enlarged_ == motor) placeLines();
}

void FormWAVESCAN::style(int motor, bool enlarged)
{
    Chart& g = charts_[size_t(motor)];
    QFont title = font();
    // Small charts get a bold title 10% larger than the window font; the enlarged chart gets a
    // plain title, grid lines and 9 ticks instead of 3.
    title.setPointSizeF(title.pointSizeF() * (enlarged ? 1.0 : 1.1));
    title.setBold(!enlarged);
    g.chart->setTitleFont(title);
    g.x->setGridLineVisible(enlarged);
    g.y->setGridLineVisible(enlarged);
    g.x->setTickCount(enlarged ? 9 : 3);
}

void FormWAVESCAN::toggleGraph(bool enlarge, int motor)
{
    if (motor < 1 || motor > WAVESCAN_CHARTS) return;
    // Overlays are cleared first in both directions, since they belong to whichever chart was
    // enlarged before.
    clearLines();
    if (enlarge) {
        // A different chart enlarged while one already is: the old one gets its small style back,
        // and the visibility loop below hides it.
        if (enlarged_ && enlarged_ != motor) style(enlarged_, false);
        enlarged_ = motor;
        for (int m = 1; m <= WAVESCAN_CHARTS; ++m) charts_[size_t(m)].view->setVisible(m == motor);
        grid_->removeWidget(charts_[size_t(motor)].view);
        // The chart is added again spanning two rows and three columns, with every other chart
        // hidden.
        grid_->addWidget(charts_[size_t(motor)].view, 0, 0, 2, 3);
        style(motor, true);
        print_->setVisible(true);
        if (loadXray_->isChecked()) loadLines();
    } else {
        const int was = enlarged_;
        enlarged_ = 0;
        // When was is zero nothing was enlarged, so only Print and the chart visibility are reset.
        if (was) {
            grid_->removeWidget(charts_[size_t(was)].view);
            grid_->addWidget(charts_[size_t(was)].view, (was - 1) / 3, (was - 1) % 3);
            style(was, false);
        }
        print_->setVisible(false);
        const int shown = std::max(3, std::min(c_.model.numberOfTunableSpecs, WAVESCAN_CHARTS));
        for (int m = 1; m <= WAVESCAN_CHARTS; ++m) charts_[size_t(m)].view->setVisible(m <= shown);
    }
}

void FormWAVESCAN::loadLines()
{
    clearLines();
    const int m = enlarged_;
    // No overlays unless a chart is enlarged and its motor is within the tunable spectrometers.
    if (!m || m > c_.model.numberOfTunableSpecs) return;
    const QValueAxis* x = charts_[size_t(m)].x;
    // Only lines inside the x range now shown are fetched; on an error nothing is drawn.
    const QVector<WavescanLine> all = WavescanLoadLines(c_, m, x->min(), x->max());
    if (c_.ierror) return;
    // Not every line of the range: the set-up line, then the strongest.
    for (int i : WavescanOverlayChoice(all, c_.peak.scan.overlayLines, c_.peak.scan.overlayHigherOrders)) lines_ << all[i];
    // The list beside the window, never over the chart just enlarged.
    FormXRAY::display(c_, this);
    QChart* chart = charts_[size_t(m)].chart;
    // The set-up line is solid red, width 2, drawn above the grey dashed others (z 7 and 8 against
    // 5 and 6), and its label is bold and red.
    QPen pen(QColor(150, 150, 150));
    pen.setStyle(Qt::DashLine);
    QPen setupPen(QColor(200, 0, 0));
    setupPen.setWidth(2);
    for (const WavescanLine& l : lines_) {
        // Items are children of the chart item, so they draw in its scene; lineItems_ and
        // labelItems_ keep pointers so clearLines can delete them.
        auto* line = new QGraphicsLineItem(chart);
        line->setPen(l.setup ? setupPen : pen);
        line->setZValue(l.setup ? 7 : 5);
        auto* label = new QGraphicsSimpleTextItem(l.label, chart);
        label->setRotation(-90.0);
        label->setZValue(l.setup ? 8 : 6);
        if (l.setup) {
            QFont bold = label->font();
            bold.setBold(true);
            label->setFont(bold);
            label->setBrush(QColor(200, 0, 0));
        }
        lineItems_ << line;
        labelItems_ << label;
    }
    placeLines();
}

void FormWAVESCAN::clearLines()
{
    qDeleteAll(lineItems_);
    qDeleteAll(labelItems_);
    lineItems_.clear();
    labelItems_.clear();
    lines_.clear();
}

void FormWAVESCAN::placeLines()
{
    if (!enlarged_) return;
    const Chart& g = charts_[size_t(enlarged_)];
    const QRectF area = g.chart->plotArea();
    // Labels read upwards beside their lines, in up to three tiers from the top
    // of the plot area; the strongest lines are labelled first, and a label
    // that finds no free place in any tier is left out (its line stays).
    constexpr int kTiers = 3;
    // taken[t] holds the horizontal spans of the labels already placed in tier t.
    QVector<QVector<QPair<double, double>>> taken(kTiers);  // x spans used per tier
    QVector<int> order(lines_.size());
    for (int i = 0; i < order.size(); ++i) order[i] = i;
    // The stable sort keeps fetch order among lines of equal intensity.
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
        if (lines_[a].setup != lines_[b].setup) return lines_[a].setup;  // the set-up line is labelled first
        return lines_[a].intensity > lines_[b].intensity;
    });
    double tierDepth = 0.0;
    // Rotated by -90 degrees, a label's text width runs vertically, so the widest label plus 6 px
    // sets the depth of one tier.
    for (const QGraphicsSimpleTextItem* t : labelItems_) tierDepth = std::max(tierDepth, t->boundingRect().width() + 6.0);
    for (int i : order) {
        if (i >= lineItems_.size()) continue;
        // Only the x of the mapped point is used; the y value is just a point on the axis.
        const double x = g.chart->mapToPosition(QPointF(lines_[i].position, g.y->min()), g.line).x();
        const bool inside = x >= area.left() && x <= area.right();
        // Lines outside the plot area are still positioned, then hidden.
        lineItems_[i]->setLine(x, area.top(), x, area.bottom());
        lineItems_[i]->setVisible(inside);
        QGraphicsSimpleTextItem* label = labelItems_[i];
        const QRectF r = label->boundingRect();
        // A rotated label spans its text height to the left of the line, with 1 px added on the
        // right for the overlap test.
        const double left = x - r.height(), right = x + 1.0;
        int tier = -1;
        for (int t = 0; inside && t < kTiers && tier < 0; ++t) {
            // A tier is used only if its whole depth fits in the plot area, e.g. a plot 300 px
            // tall with 120 px tiers allows tiers 0 and 1 (240 px) but not tier 2 (360 px).
            if (area.top() + (t + 1) * tierDepth > area.bottom()) break;
            bool free = true;
            // Two spans clash when they overlap at all; spans that only touch at an edge do not
            // count as a clash.
            for (const auto& span : taken[t])
                if (left < span.second && right > span.first) free = false;
            if (free) tier = t;
        }
        if (tier >= 0) taken[tier] << qMakePair(left, right);
        // The y is the tier's top plus the label's width and 4 px, since the rotated text rises
        // from its position. A label with tier -1 still gets a position but is hidden.
        label->setPos(left, area.top() + tier * tierDepth + r.width() + 4.0);
        label->setVisible(tier >= 0);
    }
}

void FormWAVESCAN::track(int motor, double x, double y)
{
    // Position and counts are always shown; the angstrom read-out stays blank for x not above
    // zero, for a motor beyond the tunable spectrometers, or when the conversion fails or gives no
    // positive value.
    readPosition_->setText(MiscAutoFormat(float(x)).trimmed());
    readCounts_->setText(MiscAutoFormat(float(y)).trimmed());
    readAngstroms_->clear();
    if (!(x > 0.0) || motor > c_.model.numberOfTunableSpecs) return;
    // The conversion uses the offset stored with that motor's chart.
    const float lambda = XrayConvert(c_, motor, float(x), c_.peak.scan.charts[size_t(motor)].offset);
    if (c_.ierror || !(lambda > 0.0f)) return;
    readAngstroms_->setText(MiscAutoFormat(lambda).trimmed());
}

void FormWAVESCAN::printGraph()
{
    const QString routine = QStringLiteral("WavescanPrint");
    c_.ierror = false;
    const int m = enlarged_;
    // Printing needs an enlarged chart with at least two measured points; otherwise a warning is
    // shown and nothing prints.
    if (!m || c_.peak.scan.charts[size_t(m)].measuredCount() < 2) {
        IOWarning(c_, routine, QStringLiteral("No wavescan data to print"));
        return;
    }
    UiPrintChart(c_, charts_[size_t(m)].view, routine, printDialog);
}

void FormWAVESCAN::closeEvent(QCloseEvent* e)
{
    // A scan running or still ending (its Faraday wait, the return to the peak).
    if (GateRunning(c_) == GateActivity::Wavescan) {
        // Ignoring the event keeps the window open.
        e->ignore();
        IOWarning(c_, QStringLiteral("Wavescan"),
                  QStringLiteral("Please cancel the wavescan or peakscan acquisition before closing the wavescan window"));
        // The status window, whose Cancel stops the scan, comes back up.
        c_.rt.statusVisible = true;
        c_.windows().statusShow(c_.rt.statusText);
        return;
    }
    // Unloading resets every chart.
    clearLines();
    // loadAll then returns any enlarged chart to the grid and redraws each chart from c_.peak.scan
    // as WavescanUnLoadGraph leaves it, so a reopened window starts in grid layout.
    WavescanUnLoadGraph(c_);
    loadAll();
    e->accept();
}

/*
 * Shows the count data of c.count.data, filled by CountLoadData from the selected log text, as a
 * table, and plots the chosen cells on a scatter chart. There is one window per process, held in
 * g_display: display loads the data then opens, open creates or reuses the window and reloads the
 * grid, showData opens and graphs at once. graph passes the selection to CountPlotData, draws its
 * series and keeps the plotted y values in plotted_. draw3SD uses them to draw two dashed lines at
 * the levels from CountDraw3SD, and placeLabels moves their text labels whenever the plot area
 * changes.
 */
#include "counting/FormDISPLAY.h"

#include "config/CodeMISC.h"
#include "counting/CodeCOUNT.h"
#include "shell/UiPlacement.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/UiWidgets.h"
#include "shell/UiCharts.h"

#include <QApplication>
#include <QCheckBox>
#include <QGraphicsSimpleTextItem>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineSeries>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QScatterSeries>
#include <QTableWidget>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <cmath>
#include <limits>

namespace {
// A QPointer, so it turns null once the window is deleted with its context and the next open
// builds a new one.
QPointer<FormDISPLAY> g_display;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

// NaN in upper_ and lower_ means no 3 S.D. lines are drawn.
FormDISPLAY::FormDISPLAY(Context& c, QWidget* parent) : QDialog(parent), c_(c), upper_(kNaN), lower_(kNaN)
{
    setObjectName(QStringLiteral("FormDISPLAY"));
    setWindowTitle(QStringLiteral("Display Data"));
    setAttribute(Qt::WA_QuitOnClose, false);
    grid_ = new QTableWidget(this);
    grid_->setObjectName(QStringLiteral("GridData"));
    grid_->horizontalHeader()->hide();
    grid_->verticalHeader()->hide();
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setSelectionMode(QAbstractItemView::ContiguousSelection);
    chart_ = new QChart;
    chart_->legend()->setAlignment(Qt::AlignRight);
    view_ = new QChartView(chart_, this);
    view_->setObjectName(QStringLiteral("ChartCountPlotData"));
    view_->setRenderHint(QPainter::Antialiasing);
    view_->setMinimumHeight(300);
    use3SD_ = new QCheckBox(QStringLiteral("Use 3 S.D."), this);
    use3SD_->setObjectName(QStringLiteral("CheckUse3SD"));
    graph_ = new QPushButton(QStringLiteral("Graph"), this);
    graph_->setObjectName(QStringLiteral("CommandGraph"));
    graph_->setDefault(true);
    close_ = new QPushButton(QStringLiteral("Close"), this);
    close_->setObjectName(QStringLiteral("CommandClose"));
    close_->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(use3SD_);
    buttons->addStretch();
    buttons->addWidget(graph_);
    buttons->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(grid_, 1);
    layout->addLayout(buttons);
    layout->addWidget(view_, 2);
    connect(graph_, &QPushButton::clicked, this, &FormDISPLAY::graph);
    // A click on a column heading (row 0) selects that column's data; with
    // Shift the columns from the last one chosen.
    connect(grid_, &QTableWidget::cellClicked, this, [this](int row, int column) {
        // Only clicks on the heading row select; Shift is read from the keyboard state at the
        // click.
        if (row == 0) selectColumns(column, QApplication::keyboardModifiers() & Qt::ShiftModifier);
    });
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
    connect(use3SD_, &QCheckBox::toggled, this, [this] { draw3SD(); });
    connect(chart_, &QChart::plotAreaChanged, this, [this] { placeLabels(); });
    // The window serves one context and goes with it (tests make a fresh one each).
    connect(&c_, &QObject::destroyed, this, [this] { delete this; });
    UiHelpKey(c_, this, QStringLiteral("FormDISPLAY"));
    resize(760, 640);
    MiscCenterForm(this);
}

FormDISPLAY* FormDISPLAY::display(Context& c, const QString& selectedText, QWidget* parent)
{
    // When CountLoadData fails no window is opened and nullptr is returned.
    CountLoadData(c, selectedText);
    if (c.ierror) return nullptr;
    return open(c, parent);
}

FormDISPLAY* FormDISPLAY::open(Context& c, QWidget* parent)
{
    // The parent counts only when the window is created; later calls keep the first one.
    if (!g_display) g_display = new FormDISPLAY(c, parent);
    g_display->loadGrid();
    g_display->setWindowModality(Qt::ApplicationModal);
    g_display->show();
    g_display->raise();
    return g_display.data();
}

FormDISPLAY* FormDISPLAY::current() { return g_display.data(); }

FormDISPLAY* FormDISPLAY::showData(Context& c, QWidget* parent)
{
    FormDISPLAY* d = open(c, parent);
    d->graph();
    return d;
}

void FormDISPLAY::loadGrid()
{
    const CountDataTable& t = c_.count.data;
    grid_->clear();
    // One more row for the headings and one more column for the x values; cell (0, 0) stays empty.
    grid_->setRowCount(t.rows + 1);
    grid_->setColumnCount(t.columns + 1);
    auto cell = [](const QString& text) {
        auto* item = new QTableWidgetItem(text);
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return item;
    };
    grid_->setItem(0, 0, cell(QString()));
    for (int col = 0; col < t.columns; ++col) grid_->setItem(0, col + 1, cell(t.headings.value(col)));
    for (int r = 0; r < t.rows; ++r) {
        grid_->setItem(r + 1, 0, cell(MiscAutoFormat(float(t.x.value(r)))));
        for (int col = 0; col < t.columns; ++col) {
            const double v = t.data[r].value(col);
            // A NaN value shows as "-".
            grid_->setItem(r + 1, col + 1, cell(std::isnan(v) ? QStringLiteral("-") : MiscAutoFormat(float(v))));  // "-": not measured
        }
    }
    // Equal columns across the grid's width, less the scroll bar when it shows.
    int width = grid_->viewport()->width() > 100 ? grid_->viewport()->width() : this->width() - 40;
    if (t.rows > 5) width -= grid_->verticalScrollBar()->sizeHint().width();
    const int each = std::max(60, width / std::max(1, t.columns + 1));
    for (int col = 0; col <= t.columns; ++col) grid_->setColumnWidth(col, each);
    grid_->clearSelection();
    // All the data starts selected, so Graph without a click plots everything.
    if (t.rows > 0 && t.columns > 0)
        grid_->setRangeSelected(QTableWidgetSelectionRange(1, 1, t.rows, t.columns), true);
    // The spread of raw counts: counts per second have none to show. Said
    // beside the box, not only by its grey.
    const bool raw = !c_.count.settings.normalize;
    // With normalised counts the box is disabled and unchecked, and its text says why.
    use3SD_->setEnabled(raw);
    if (!raw) use3SD_->setChecked(false);
    use3SD_->setText(raw ? QStringLiteral("Use 3 S.D.") : QStringLiteral("Use 3 S.D. (raw counts only)"));
    use3SD_->setToolTip(raw ? QStringLiteral("Draw the mean and the mean plus and minus 3 standard deviations of the "
                                             "counts plotted")
                            : QStringLiteral("Available for raw counts only: these counts are normalised to counts per "
                                             "second (Count Times, \"Normalize To Counts Per Second\")"));
}

void FormDISPLAY::selectColumns(int column, bool extend)
{
    // A column index is clamped into 1..last. The corner (0) selects every column. Shift with an
    // anchor selects from the anchor to the clicked column over all data rows (anchor 2,
    // Shift-click 5 gives columns 2..5) and keeps the anchor; a plain click makes the clicked
    // column the anchor.
    const int rows = grid_->rowCount() - 1;
    const int last = grid_->columnCount() - 1;
    if (rows < 1 || last < 1) return;
    int from = std::clamp(column, 1, last), to = from;
    if (column == 0) {  // the corner: every column
        from = 1;
        to = last;
    } else if (extend && anchorColumn_ >= 1) {
        from = std::min(anchorColumn_, to);
        to = std::max(anchorColumn_, to);
    } else {
        anchorColumn_ = from;
    }
    grid_->clearSelection();
    grid_->setRangeSelected(QTableWidgetSelectionRange(1, from, rows, to), true);
}

void FormDISPLAY::graph()
{
    // The selection, in data rows and columns (grid row 0 and column 0 are the
    // headings and the x values).
    const QList<QTableWidgetSelectionRange> ranges = grid_->selectedRanges();
    // Only the first selection range is used, turned into zero-based data indexes. Grid rows 1..4
    // and columns 2..3 give rows 0..3, columns 1..2 and 8 cells.
    int cells = 0;
    int row0 = 0, row1 = -1, col0 = 0, col1 = -1;
    if (!ranges.isEmpty()) {
        const QTableWidgetSelectionRange& s = ranges.first();
        cells = s.rowCount() * s.columnCount();
        row0 = std::max(s.topRow(), 1) - 1;
        row1 = s.bottomRow() - 1;
        col0 = std::max(s.leftColumn(), 1) - 1;
        col1 = s.rightColumn() - 1;
    }
    // A selection lying only on the heading row or the x column gives an empty index range (row 0
    // alone gives row1 -1), and the cell count is then cut to at most 1.
    if (row1 < row0 || col1 < col0) cells = std::min(cells, 1);
    CountPlot plot;
    CountPlotData(c_, row0, row1, col0, col1, cells, plot);
    if (c_.ierror) return;

    // QChart::removeAllSeries deletes the old series, including the 3 S.D. lines; their labels and
    // levels are cleared with them.
    chart_->removeAllSeries();
    delete upperText_;
    delete lowerText_;
    upperText_ = lowerText_ = nullptr;
    upper_ = lower_ = kNaN;
    plotted_.clear();
    chart_->setTitle(plot.title);
    // The chart keeps its two axes from one graph to the next: axes taken off
    // and deleted leave their drawing on the chart.
    // The right axis (currents beside counts) is kept too, hidden when unused.
    QValueAxis* x = axisAt(Qt::AlignBottom, true);
    QValueAxis* y = axisAt(Qt::AlignLeft, true);
    x->setTitleText(plot.bottomTitle);
    y->setTitleText(plot.leftTitle);
    // The right axis is created only when a right title is given; once it exists it is kept, and
    // hidden when unused, and right is then treated as absent so every series goes to the left
    // axis.
    QValueAxis* right = axisAt(Qt::AlignRight, !plot.rightTitle.isEmpty());
    if (right) {
        right->setTitleText(plot.rightTitle);
        right->setVisible(!plot.rightTitle.isEmpty());
        if (plot.rightTitle.isEmpty()) right = nullptr;
    }
    // Ranges per axis: [0] bottom, [1] left, [2] right.
    double lo[3], hi[3];
    // Ranges start inverted so the first value sets both ends; an axis that gets no point keeps hi
    // below lo.
    for (int i = 0; i < 3; ++i) {
        lo[i] = std::numeric_limits<double>::max();
        hi[i] = -lo[i];
    }
    int index = 0;
    for (const CountPlot::Series& s : plot.series) {
        auto* series = new QScatterSeries;
        series->setName(s.name);
        series->setMarkerSize(plot.markerStyle == 5 ? 9.0 : 5.0);
        // Every series its own colour, and the currents round markers, the counts square.
        const QColor colour = UiSeriesColour(index++);
        series->setColor(colour);
        series->setBorderColor(colour.darker(130));
        series->setMarkerShape(s.rightAxis ? QScatterSeries::MarkerShapeCircle : QScatterSeries::MarkerShapeRectangle);
        // A current goes to the right axis only when that axis is in use; otherwise it shares the
        // left one.
        const int axis = s.rightAxis && right ? 2 : 1;
        for (int i = 0; i < s.x.size(); ++i) {
            series->append(s.x[i], s.y[i]);
            lo[0] = std::min(lo[0], s.x[i]);
            hi[0] = std::max(hi[0], s.x[i]);
            lo[axis] = std::min(lo[axis], s.y[i]);
            hi[axis] = std::max(hi[axis], s.y[i]);
            plotted_ << s.y[i];
        }
        chart_->addSeries(series);
        series->attachAxis(x);
        series->attachAxis(axis == 2 ? right : y);
    }
    QValueAxis* axes[3] = {x, y, right};
    for (int i = 0; i < 3; ++i) {
        if (!axes[i]) continue;
        // An axis without points gets the range around 0.
        if (hi[i] < lo[i]) lo[i] = hi[i] = 0;
        // The bottom axis gets 5% of its span on each side, the vertical ones 10%. Flat data gets
        // 1 on the bottom and max(1, 10% of the value) upright: x 0..100 gives -5..105, y all 200
        // gives 180..220, both before applyNiceNumbers.
        const double margin = i == 0 ? (hi[i] > lo[i] ? (hi[i] - lo[i]) * 0.05 : 1.0)
                                     : (hi[i] > lo[i] ? (hi[i] - lo[i]) * 0.1 : std::max(1.0, std::fabs(hi[i]) * 0.1));
        axes[i]->setRange(lo[i] - margin, hi[i] + margin);
        axes[i]->applyNiceNumbers();
    }
    // Called last, so the box's state carries over to every new graph.
    draw3SD();
}

QValueAxis* FormDISPLAY::axisAt(Qt::Alignment side, bool create)
{
    // Left and right are vertical axes, anything else horizontal; an axis is found by its
    // alignment, and qobject_cast gives nullptr when the one there is not a QValueAxis.
    const Qt::Orientation o = side & (Qt::AlignLeft | Qt::AlignRight) ? Qt::Vertical : Qt::Horizontal;
    for (QAbstractAxis* a : chart_->axes(o))
        if (a->alignment() == side) return qobject_cast<QValueAxis*>(a);
    if (!create) return nullptr;
    auto* a = new QValueAxis;
    chart_->addAxis(a, side);
    return a;
}

void FormDISPLAY::draw3SD()
{
    // Remove earlier lines.
    for (QAbstractSeries* s : chart_->series())
        if (s->name() == QLatin1String("+3 S.D.") || s->name() == QLatin1String("-3 S.D.")) {
            chart_->removeSeries(s);
            delete s;
        }
    delete upperText_;
    delete lowerText_;
    upperText_ = lowerText_ = nullptr;
    upper_ = lower_ = kNaN;
    // Nothing is drawn when the box is unchecked, nothing has been plotted, or no graph has yet
    // made the axes.
    if (!use3SD_->isChecked() || plotted_.isEmpty() || chart_->axes(Qt::Horizontal).isEmpty()) return;
    double upper = 0, lower = 0;
    // When CountDraw3SD returns false no lines are drawn and upper_ and lower_ stay NaN.
    if (!CountDraw3SD(c_, plotted_, upper, lower)) return;
    QValueAxis* x = axisAt(Qt::AlignBottom, false);
    QValueAxis* y = axisAt(Qt::AlignLeft, false);
    if (!x || !y) return;
    // The left range only grows, to hold both levels plus 5% of their spread: levels 90 and 110
    // need at least 89..111.
    y->setRange(std::min(y->min(), lower - (upper - lower) * 0.05), std::max(y->max(), upper + (upper - lower) * 0.05));
    y->applyNiceNumbers();
    const char* names[] = {"+3 S.D.", "-3 S.D."};
    const double levels[] = {upper, lower};
    for (int i = 0; i < 2; ++i) {
        auto* line = new QLineSeries;
        line->setName(QString::fromLatin1(names[i]));
        line->setPen(QPen(Qt::red, 1.5, Qt::DashLine));
        // Each line runs across the bottom axis's present range, end to end.
        line->append(x->min(), levels[i]);
        line->append(x->max(), levels[i]);
        chart_->addSeries(line);
        line->attachAxis(x);
        line->attachAxis(y);
    }
    upper_ = upper;
    lower_ = lower;
    upperText_ = new QGraphicsSimpleTextItem(QStringLiteral("+3 S.D."), chart_);
    lowerText_ = new QGraphicsSimpleTextItem(QStringLiteral("-3 S.D."), chart_);
    upperText_->setBrush(Qt::red);
    lowerText_->setBrush(Qt::red);
    placeLabels();
}

void FormDISPLAY::placeLabels()
{
    if (!upperText_ || !lowerText_ || chart_->axes(Qt::Horizontal).isEmpty()) return;
    auto* x = qobject_cast<QValueAxis*>(chart_->axes(Qt::Horizontal).first());
    for (QGraphicsSimpleTextItem* t : {upperText_, lowerText_}) {
        const double level = t == upperText_ ? upper_ : lower_;
        QAbstractSeries* line = nullptr;
        for (QAbstractSeries* s : chart_->series())
            if (s->name() == (t == upperText_ ? QLatin1String("+3 S.D.") : QLatin1String("-3 S.D."))) line = s;
        // The level is mapped through its own line so the point uses that line's axes; the label
        // sits 4 pixels right of the axis minimum.
        const QPointF p = chart_->mapToPosition(QPointF(x->min(), level), line);
        // "+3 S.D." above its line, "-3 S.D." below.
        t->setPos(p.x() + 4, t == upperText_ ? p.y() - t->boundingRect().height() - 1 : p.y() + 1);
    }
}

/*
 * Builds and runs the single modeless "Xray Database" window. It shows the x-ray line list and the
 * range fields that the context's xray.view holds. display() creates or reuses the window, places
 * it and calls refresh(), which copies the fields, element choices and rows from the context into
 * the widgets. Loading a new range, highlighting an element and copying all pass list row indices
 * to the Xray functions, so list row i must match view.rows[i]. Each copy action puts the text for
 * its rows on the clipboard.
 */
#include "xray/FormXRAY.h"

#include "shell/UiPlacement.h"
#include "shell/Context.h"
#include "xray/CodeXRAY.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <numeric>

namespace {
// Becomes null on its own when the window is deleted, so "no window" and "window destroyed" look
// the same to display() and current().
QPointer<FormXRAY> g_window;
}

FormXRAY::FormXRAY(Context& c, QWidget* parent) : QWidget(parent, Qt::Window), c_(c)
{
    setObjectName(QStringLiteral("FormXRAY"));
    setWindowTitle(QStringLiteral("Xray Database"));
    // Closing this window never ends the application, even when it is the last one open.
    setAttribute(Qt::WA_QuitOnClose, false);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);

    // The list frame with its column titles and copy buttons.
    auto* frame = new QGroupBox(QStringLiteral("NIST Xray Lines (multi-select)"), this);
    list_ = new QListWidget(frame);
    list_->setObjectName(QStringLiteral("ListXray"));
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setFont(fixed);
    list_->setUniformItemSizes(true);
    // Column titles over the list's tab-separated columns (item text is laid out
    // with the default tab stops of 80 pixels).
    const double cw = QFontMetricsF(fixed).horizontalAdvance(QLatin1Char('0'));
    const double tab = 80.0;
    // First tab stop past 16 characters; e.g. cw = 8 gives floor(128/80 + 1) * 80 = 160.
    const double nextStop1 = std::floor(16 * cw / tab + 1) * tab;               // after "Fe Ka1       II"
    // Next tab stop past 30 more characters; with cw = 8 and nextStop1 = 160 this is floor(400/80
    // + 1) * 80 = 480.
    const double nextStop2 = std::floor((nextStop1 + 30 * cw) / tab + 1) * tab;  // after the numbers and edge
    // Title x positions in characters from the first tab stop: "Angstroms" ends over
    // the end of the wavelength, "Energy" and "Intensity" start over their first digit.
    const double widths[] = {nextStop1 - cw, 11 * cw, 9 * cw, nextStop2 - nextStop1 - 19 * cw, 0};
    const char* const columns[] = {"Xray Line", "Angstroms", "Energy", "Intensity", "Reference"};
    auto* titles = new QHBoxLayout;
    titles->setSpacing(0);
    // Shifts the titles by the list frame and focus margin so they start where item text starts.
    titles->setContentsMargins(list_->frameWidth() + style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1, 0, 0, 0);
    for (int i = 0; i < 5; ++i) {
        auto* l = new QLabel(QString::fromLatin1(columns[i]), frame);
        l->setFont(fixed);
        if (widths[i] > 0) l->setFixedWidth(int(std::lround(widths[i])));
        titles->addWidget(l);
    }
    titles->addStretch();
    copyAll_ = new QPushButton(QStringLiteral("Copy to Clipboard"), frame);
    copySelected_ = new QPushButton(QStringLiteral("Copy Selected to Clipboard"), frame);
    auto* copies = new QHBoxLayout;
    copies->addWidget(copyAll_);
    copies->addWidget(copySelected_);
    copies->addStretch();
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->addLayout(titles);
    frameLayout->addWidget(list_, 1);
    frameLayout->addLayout(copies);

    // The controls beside it.
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    auto* highlight = new QGroupBox(QStringLiteral("Highlight Element"), this);
    element_ = new QComboBox(highlight);
    element_->setObjectName(QStringLiteral("ComboElement"));
    element_->setEditable(true);
    // Typed text adds no combo items; it reaches highlight() through currentTextChanged.
    element_->setInsertPolicy(QComboBox::NoInsert);
    auto* hl = new QVBoxLayout(highlight);
    hl->addWidget(element_);
    load_ = new QPushButton(QStringLiteral("Load New Range"), this);
    edges_ = new QCheckBox(QStringLiteral("Absorption Edges"), this);
    minimum_ = new QLineEdit(this);
    start_ = new QLineEdit(this);
    stop_ = new QLineEdit(this);
    kev_ = new QLineEdit(this);
    auto* fields = new QGridLayout;
    const QList<QPair<QString, QLineEdit*>> named = {{QStringLiteral("Minimum Intensity"), minimum_},
                                                     {QStringLiteral("Start Angstroms"), start_},
                                                     {QStringLiteral("Stop Angstroms"), stop_},
                                                     {QStringLiteral("KeV"), kev_}};
    for (int i = 0; i < named.size(); ++i) {
        fields->addWidget(new QLabel(named[i].first, this), i, 0);
        fields->addWidget(named[i].second, i, 1);
        named[i].second->setObjectName(named[i].first);
        // Lets eventFilter select the field's contents on focus.
        named[i].second->installEventFilter(this);
    }
    auto* side = new QVBoxLayout;
    side->addWidget(close);
    side->addWidget(highlight);
    side->addWidget(load_);
    side->addWidget(edges_);
    side->addLayout(fields);
    side->addStretch();

    auto* top = new QHBoxLayout(this);
    top->addWidget(frame, 1);
    top->addLayout(side);

    connect(close, &QPushButton::clicked, this, &QWidget::close);
    connect(load_, &QPushButton::clicked, this, &FormXRAY::loadNewRange);
    connect(copyAll_, &QPushButton::clicked, this, &FormXRAY::copyAll);
    connect(copySelected_, &QPushButton::clicked, this, &FormXRAY::copySelected);
    connect(element_, &QComboBox::currentTextChanged, this, &FormXRAY::highlight);
    connect(element_, &QComboBox::textActivated, this, &FormXRAY::highlight);

    resize(900, 480);
    UiHelpKey(c_, this, QStringLiteral("FormXRAY"));
}

FormXRAY* FormXRAY::display(Context& c, QWidget* beside)
{
    // A window built for another Context is discarded; the QPointer then reads null and a new one
    // is made.
    if (g_window && &g_window->c_ != &c) delete g_window;
    const bool fresh = !g_window;
    if (!g_window) {
        g_window = new FormXRAY(c);
        if (!beside) UiPlaceBeside(g_window, UiMainWindow());
        // The aboutToQuit connection is made once per run, however often the window is recreated.
        static bool cleanup = false;
        if (!cleanup && qApp) {
            cleanup = true;
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { delete g_window; });
        }
    }
    // Moves the window clear of the requesting window only if it is new, hidden or overlapping it,
    // so a position the user chose is kept otherwise.
    if (beside && (fresh || !g_window->isVisible() || g_window->frameGeometry().intersects(beside->frameGeometry())))
        UiPlaceClear(g_window, beside);
    g_window->refresh();
    g_window->show();
    g_window->raise();
    return g_window;
}

FormXRAY* FormXRAY::current() { return g_window; }

void FormXRAY::refresh()
{
    const XrayDatabaseView& v = c_.xray.view;
    minimum_->setText(v.minimumIntensity);
    start_->setText(v.startAngstroms);
    stop_->setText(v.stopAngstroms);
    kev_->setText(v.kilovolts);
    edges_->setChecked(v.absorptionEdges);
    {
        // Keeps clear() and addItems() from firing highlight(), which would wipe the list
        // selection. The typed text is put back with no item chosen.
        const QSignalBlocker block(element_);
        const QString chosen = element_->currentText();
        element_->clear();
        element_->addItems(v.elementSymbols);
        element_->setCurrentIndex(-1);
        element_->setEditText(chosen);
    }
    refreshList();
}

void FormXRAY::refreshList()
{
    // Rows are added in view.rows order, so a list index is also a view.rows index.
    list_->clear();
    for (const XrayListRow& r : c_.xray.view.rows) {
        auto* item = new QListWidgetItem(r.text, list_);
        item->setData(Qt::UserRole, r.atomicNumber);
    }
}

void FormXRAY::loadNewRange()
{
    XrayLoadNewRange(c_, minimum_->text(), kev_->text(), start_->text(), stop_->text(), edges_->isChecked());
    // On an error the old list stays; the fields keep what the user typed.
    if (c_.ierror) return;
    refreshList();
}

void FormXRAY::highlight(const QString& symbol)
{
    list_->clearSelection();
    const QVector<int> rows = XrayHighlightElement(c_, symbol);
    // Each index returned by XrayHighlightElement selects that list row, added to the selection
    // after it was cleared.
    for (int i : rows) list_->item(i)->setSelected(true);
    // Brings the first matching row into view.
    if (!rows.isEmpty()) list_->scrollToItem(list_->item(rows.first()));
}

void FormXRAY::copyAll()
{
    QVector<int> rows(list_->count());
    // Fills rows with 0 to count-1, so every list row is copied.
    std::iota(rows.begin(), rows.end(), 0);
    QApplication::clipboard()->setText(XrayListText(c_, rows));
}

void FormXRAY::copySelected()
{
    QVector<int> rows;
    for (int i = 0; i < list_->count(); ++i)
        if (list_->item(i)->isSelected()) rows.append(i);
    QApplication::clipboard()->setText(XrayListText(c_, rows));
}

bool FormXRAY::eventFilter(QObject* o, QEvent* e)
{
    // Focusing a field selects its contents.
    if (e->type() == QEvent::FocusIn)
        if (auto* edit = qobject_cast<QLineEdit*>(o)) QTimer::singleShot(0, edit, &QLineEdit::selectAll);
    // The event is always passed on, never consumed.
    return QWidget::eventFilter(o, e);
}

/*
 * The non-modal Position Database window, kept as a single instance in g_window. It draws
 * everything from c_.positions.view: each button or choice calls a Position routine that updates
 * that view, and then refresh() rebuilds the type option, the list and the sample, or
 * refreshSample() rebuilds only the sample. filling_ is set while widgets are repopulated, so
 * their change signals do not call the routines back. Button enables come from PositionGetEnables
 * after each full refresh and each list choice.
 */
#include "positions/FormPOSITION.h"

#include "positions/CodePOSITION.h"
#include "positions/FormPOSITIONEDIT.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/UiPlacement.h"
#include "shell/UiWidgets.h"

#include <QButtonGroup>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// QPointer becomes null when the window is deleted on close, so display() then builds a new one.
QPointer<FormPOSITION> g_window;
}

FormPOSITION::FormPOSITION(Context& c, QWidget* parent) : QDialog(parent), c_(c)
{
    setObjectName(QStringLiteral("FormPOSITION"));
    setWindowTitle(QStringLiteral("Position Database"));
    setAttribute(Qt::WA_QuitOnClose, false);
    setAttribute(Qt::WA_DeleteOnClose, true);
    setModal(false);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);

    // ---- type options, list, reorder, count ----
    auto* typeFrame = new QGroupBox(QStringLiteral("Sample Type"), this);
    auto* typeLayout = new QHBoxLayout(typeFrame);
    auto* group = new QButtonGroup(this);
    const char* captions[] = {"All", "Standards", "Unknowns", "Wavescans"};
    const char* names[] = {"OptionAll", "OptionStandards", "OptionUnknowns", "OptionWavescans"};
    // Index t is both the caption index and the button id and matches view.type; the buttons
    // appear as Standards, Unknowns, Wavescans, then All.
    for (int t : {1, 2, 3, 0}) {
        types_[size_t(t)] = new QRadioButton(QString::fromLatin1(captions[t]), typeFrame);
        types_[size_t(t)]->setObjectName(QString::fromLatin1(names[t]));
        group->addButton(types_[size_t(t)], t);
        typeLayout->addWidget(types_[size_t(t)]);
    }
    // idClicked comes only from user clicks, so refresh's setChecked does not call typeChosen.
    connect(group, &QButtonGroup::idClicked, this, &FormPOSITION::typeChosen);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("ListSamples"));
    list_->setFont(fixed);
    list_->setMinimumWidth(360);
    // Clearing and refilling the list in refresh changes the current row; filling_ makes
    // itemChosen ignore that.
    connect(list_, &QListWidget::currentRowChanged, this, &FormPOSITION::itemChosen);
    up_ = new QToolButton(this);
    up_->setObjectName(QStringLiteral("SpinUp"));
    up_->setArrowType(Qt::UpArrow);
    up_->setToolTip(QStringLiteral("Move the sample up (exchange its number with the one above)"));
    down_ = new QToolButton(this);
    down_->setObjectName(QStringLiteral("SpinDown"));
    down_->setArrowType(Qt::DownArrow);
    down_->setToolTip(QStringLiteral("Move the sample down (exchange its number with the one below)"));
    // The direction passed to PositionChangeOrder is -1 for up and +1 for down.
    connect(up_, &QToolButton::clicked, this, [this] { reorder(-1); });
    connect(down_, &QToolButton::clicked, this, [this] { reorder(1); });
    auto* spins = new QVBoxLayout;
    spins->addWidget(up_);
    spins->addWidget(down_);
    spins->addStretch();
    auto* listRow = new QHBoxLayout;
    listRow->addWidget(list_, 1);
    listRow->addLayout(spins);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("LabelNumberOfPositions"));

    auto* left = new QVBoxLayout;
    left->addWidget(typeFrame);
    left->addLayout(listRow, 1);
    left->addWidget(count_);

    // ---- the sample ----
    auto label = [this](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        l->setTextFormat(Qt::PlainText);
        return l;
    };
    conditions_ = label("LabelConditions");
    setup_ = label("LabelSetup");
    fileSetup_ = label("LabelFileSetup");
    multiple_ = label("LabelMultipleSetups");
    // Seven columns, headed by PositionGridHeader and filled from PositionGridCells.
    grid_ = new QTableWidget(0, 7, this);
    grid_->setObjectName(QStringLiteral("GridPositions"));
    grid_->setHorizontalHeaderLabels(PositionGridHeader());
    grid_->verticalHeader()->setVisible(false);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setFont(fixed);
    grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    grid_->verticalHeader()->setDefaultSectionSize(grid_->fontMetrics().height() + 6);
    grid_->setMinimumWidth(470);
    // Only the new row is taken; gridRowChosen stores it 1-based.
    connect(grid_, &QTableWidget::currentCellChanged, this, [this](int row) { gridRowChosen(row); });
    connect(grid_, &QTableWidget::cellDoubleClicked, this, [this](int row) { gridDoubleClicked(row); });

    auto* right = new QVBoxLayout;
    right->addWidget(conditions_);
    right->addWidget(setup_);
    right->addWidget(fileSetup_);
    right->addWidget(multiple_);
    right->addWidget(grid_, 1);

    // ---- buttons ----
    auto button = [this](const QString& caption, const char* name) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        return b;
    };
    go_ = button(QStringLiteral("Go"), "CommandGo");
    // Not a refresh (that is Re-Load): it moves every stored position of the
    // sample. The caption stays "Update"; the tooltip and the question say what it does.
    update_ = button(QStringLiteral("Update"), "CommandUpdate");
    update_->setToolTip(QStringLiteral("Shift every stored position of the sample by the present stage position minus "
                                       "the selected stored position (asks first, with the shift)"));
    edit_ = button(QStringLiteral("Edit"), "CommandEdit");
    reload_ = button(QStringLiteral("Re-Load"), "CommandReLoad");
    reload_->setToolTip(QStringLiteral("Read the database again (changes nothing)"));
    stage_ = button(QStringLiteral("Stage"), "CommandStage");
    close_ = button(QStringLiteral("Close"), "CommandClose");
    // Go moves the stage: not the default button, so that Enter never starts a move.
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {go_, update_, edit_, reload_, stage_}) buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(close_);
    connect(go_, &QPushButton::clicked, this, &FormPOSITION::go);
    connect(update_, &QPushButton::clicked, this, &FormPOSITION::update);
    connect(edit_, &QPushButton::clicked, this, &FormPOSITION::edit);
    connect(reload_, &QPushButton::clicked, this, &FormPOSITION::reload);
    // Opens the stage map window.
    connect(stage_, &QPushButton::clicked, this, [this] { c_.windows().showStageMapWindow(); });
    connect(close_, &QPushButton::clicked, this, &FormPOSITION::close);

    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 4);
    layout->addLayout(right, 5);
    layout->addLayout(buttons);

    UiHelpKey(c_, this, QStringLiteral("FormPOSITION"));
    resize(1100, 480);
    MiscCenterForm(this);
}

FormPOSITION::~FormPOSITION() = default;

FormPOSITION* FormPOSITION::display(Context& c)
{
    // The database is loaded before any window appears; an error returns nullptr and shows
    // nothing.
    PositionLoad(c);
    if (c.ierror) return nullptr;
    // A window built for a different Context is deleted and rebuilt, so c_ always refers to the
    // caller's context.
    if (g_window && &g_window->c_ != &c) delete g_window;
    if (!g_window) g_window = new FormPOSITION(c);
    g_window->refresh();
    g_window->show();
    g_window->raise();
    g_window->activateWindow();
    return g_window;
}

FormPOSITION* FormPOSITION::current() { return g_window; }

void FormPOSITION::refresh()
{
    const PositionWindowView& v = c_.positions.view;
    filling_ = true;
    // A type outside 0..3 leaves the options as they are.
    if (v.type >= 0 && v.type <= 3) types_[size_t(v.type)]->setChecked(true);
    list_->clear();
    for (const PositionListItem& it : v.items) {
        auto* item = new QListWidgetItem(it.text, list_);
        item->setData(Qt::UserRole, it.data);
    }
    // Selected while filling_ is set, so the routines are not called again for the same row.
    list_->setCurrentRow(v.selected);
    filling_ = false;
    refreshSample();
    applyEnables();
}

void FormPOSITION::refreshSample()
{
    const PositionWindowView& v = c_.positions.view;
    filling_ = true;
    count_->setText(v.positionCount);  // the shown sample's positions
    conditions_->setText(v.conditions);
    setup_->setText(v.setup);
    fileSetup_->setText(v.fileSetup);
    multiple_->setText(v.multipleSetups);
    grid_->clearContents();
    grid_->setRowCount(int(v.points.size()));
    for (int r = 0; r < v.points.size(); ++r) {
        const QStringList cells = PositionGridCells(v.points[r]);
        for (int col = 0; col < cells.size(); ++col) {
            auto* item = new QTableWidgetItem(cells[col]);
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            grid_->setItem(r, col, item);
        }
    }
    // gridRow is 1-based; 0 leaves the grid without a current cell.
    if (v.gridRow >= 1) grid_->setCurrentCell(v.gridRow - 1, 0);
    filling_ = false;
}

void FormPOSITION::applyEnables()
{
    const PositionEnables e = PositionGetEnables(c_);
    go_->setEnabled(e.go);
    update_->setEnabled(e.update);
    edit_->setEnabled(e.edit);
    reload_->setEnabled(e.reload);
    stage_->setEnabled(e.stage);
    up_->setEnabled(e.reorder);
    down_->setEnabled(e.reorder);
}

void FormPOSITION::typeChosen(int type)
{
    if (filling_) return;
    PositionLoadType(c_, type);
    refresh();
}

void FormPOSITION::itemChosen(int index)
{
    if (filling_ || index < 0) return;
    PositionSelectItem(c_, index);
    refreshSample();
    applyEnables();
}

void FormPOSITION::gridRowChosen(int row)
{
    if (filling_ || row < 0) return;
    // Kept 1-based in the shared view, which update() and refreshSample() expect.
    c_.positions.view.gridRow = row + 1;
}

void FormPOSITION::gridDoubleClicked(int row)
{
    const PositionWindowView& v = c_.positions.view;
    // A double click moves the stage only when Go would be enabled.
    if (row < 0 || row >= v.points.size() || !PositionGetEnables(c_).go) return;
    PositionGotoPosition2(c_, v.points[row].stage);
}

void FormPOSITION::go() { PositionGoButton(c_); }

void FormPOSITION::update()
{
    const PositionWindowView& v = c_.positions.view;
    // Does nothing when there are no points and no sample is shown. The selected grid row is used
    // when it is valid, otherwise the first: gridRow 3 of 5 points gives index 2. The order passed
    // is 0 when there are no points.
    if (v.points.isEmpty() && v.shownRow == 0) return;
    const int index = v.gridRow >= 1 && v.gridRow <= v.points.size() ? v.gridRow - 1 : 0;
    const int order = v.points.isEmpty() ? 0 : v.points[index].order;
    PositionUpdatePositions(c_, PositionShiftByPosition, order);
    refreshSample();
}

void FormPOSITION::edit()
{
    const int row = c_.positions.view.shownRow;
    if (row == 0) return;
    PositionEditView view;
    if (!PositionEditLoad(c_, row, view)) return;
    // Modal without a loop of its own: the list shows the saved values as
    // soon as OK has saved them.
    auto* w = new FormPOSITIONEDIT(c_, row, view, this);
    // Deleted when closed. Only acceptance triggers a refresh, so Cancel leaves the list as it
    // was.
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowModality(Qt::ApplicationModal);
    connect(w, &QDialog::accepted, this, &FormPOSITION::refresh);
    w->show();
    w->raise();
}

void FormPOSITION::reload()
{
    // Read again: the sample shown stays selected.
    PositionLoadType(c_, c_.positions.view.type, c_.positions.view.shownRow);
    refresh();
}

void FormPOSITION::reorder(int direction)
{
    // A full refresh is needed because the move exchanges numbers between two list entries.
    PositionChangeOrder(c_, direction);
    refresh();
}

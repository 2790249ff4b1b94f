/*
 * Builds the PHA settings dialog: a ten-column grid with a row of edits, check box and combos for
 * each scaler 1 to 9, a scan frame with count time, intervals and progress, and five buttons. load
 * copies c_.pha.view into the widgets, and view() copies them back onto a copy of that view for
 * StartPHASave. updateEnables runs on every displayRefresh and gateChanged signal, so the enables
 * and the progress text follow the gate and the scan without any polling here. Set, Graph and OK
 * save first and go no further when c_.ierror is set; Get reloads only when the read succeeded.
 */
#include "peaking/FormPHA.h"
#include "shell/UiGate.h"

#include "peaking/CodePHA.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/UiPlacement.h"
#include "shell/UiWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Replaces the items and selects the one equal to selected. When selected is not among them,
// indexOf gives -1, which leaves the combo with no current item, so view() later reads an empty
// currentText.
void fillCombo(QComboBox* box, const QStringList& options, const QString& selected)
{
    box->clear();
    box->addItems(options);
    box->setCurrentIndex(int(options.indexOf(selected)));
}

}  // namespace

FormPHA::FormPHA(Context& c, QWidget* parent) : QDialog(parent), c_(c)
{
    setObjectName(QStringLiteral("FormPHA"));
    setWindowTitle(QStringLiteral("PHA Parameters"));
    setAttribute(Qt::WA_QuitOnClose, false);

    auto* table = new QGroupBox(QStringLiteral("Pulse Height Analyser and Detector Settings"), this);
    auto* grid = new QGridLayout(table);
    // Ten headings, one for each widget in a row's cells array below; the two arrays must keep the
    // same order.
    const char* const titles[] = {"Scaler",       "Baseline (V)",  "Window (V)", "Gain",          "Bias (V)",
                                  "Differential", "Deadtime (us)", "Slit Size",  "Slit Position", "Detector Mode"};
    for (int col = 0; col < 10; ++col) {
        auto* l = new QLabel(QString::fromLatin1(titles[col]), table);
        l->setAlignment(Qt::AlignCenter);
        grid->addWidget(l, 0, col);
    }
    // Object names join a prefix, the field and the scaler number, e.g. "TextBaseline3" for scaler
    // 3's baseline, so each widget in the grid has its own name.
    auto edit = [table](const QString& name, int i) {
        auto* e = new QLineEdit(table);
        e->setObjectName(QStringLiteral("Text") + name + QString::number(i));
        e->setAlignment(Qt::AlignRight);
        e->setFixedWidth(72);
        return e;
    };
    auto combo = [table](const QString& name, int i) {
        auto* b = new QComboBox(table);
        b->setObjectName(QStringLiteral("Combo") + name + QString::number(i));
        b->setMinimumWidth(90);
        return b;
    };
    // Element 0 of rows is never built: rows are indexed by scaler number, and grid row i holds
    // scaler i below the heading row 0.
    for (int i = 1; i <= 9; ++i) {
        Row& r = rows[size_t(i)];
        r.label = new QLabel(QString::number(i), table);
        r.label->setObjectName(QStringLiteral("LabelScaler%1").arg(i));
        r.baseline = edit(QStringLiteral("Baseline"), i);
        r.window = edit(QStringLiteral("Window"), i);
        r.gain = edit(QStringLiteral("Gain"), i);
        r.bias = edit(QStringLiteral("Bias"), i);
        r.differential = new QCheckBox(table);
        r.differential->setObjectName(QStringLiteral("CheckDifferential%1").arg(i));
        r.deadtime = edit(QStringLiteral("Deadtime"), i);
        r.slitSize = combo(QStringLiteral("SlitSize"), i);
        r.slitPosition = combo(QStringLiteral("SlitPosition"), i);
        r.detectorMode = combo(QStringLiteral("DetectorMode"), i);
        QWidget* cells[] = {r.label, r.baseline,     r.window,   r.gain,         r.bias,
                            r.differential, r.deadtime, r.slitSize, r.slitPosition, r.detectorMode};
        // Column 5 is the differential check box, centred under its heading; every other cell uses
        // the default alignment.
        for (int col = 0; col < 10; ++col) grid->addWidget(cells[col], i, col, col == 5 ? Qt::AlignCenter : Qt::Alignment());
    }

    auto* scanFrame = new QGroupBox(QStringLiteral("PHA Scan"), this);
    auto* scanLayout = new QHBoxLayout(scanFrame);
    countTime = new QLineEdit(scanFrame);
    countTime->setObjectName(QStringLiteral("TextCountTime"));
    countTime->setAlignment(Qt::AlignRight);
    countTime->setFixedWidth(80);
    intervals = new QLineEdit(scanFrame);
    intervals->setObjectName(QStringLiteral("TextIntervals"));
    intervals->setAlignment(Qt::AlignRight);
    intervals->setFixedWidth(60);
    progress = new QLabel(scanFrame);
    progress->setObjectName(QStringLiteral("LabelProgress"));
    scanLayout->addWidget(new QLabel(QStringLiteral("Count Time (sec)"), scanFrame));
    scanLayout->addWidget(countTime);
    scanLayout->addSpacing(12);
    scanLayout->addWidget(new QLabel(QStringLiteral("Intervals"), scanFrame));
    scanLayout->addWidget(intervals);
    scanLayout->addSpacing(12);
    scanLayout->addWidget(progress, 1);

    // With autoDefault off, a focused button does not become the default, so Enter always goes to
    // OK, which is made the default below.
    auto button = [this](const char* caption, const char* name) {
        auto* b = new QPushButton(QString::fromLatin1(caption), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        return b;
    };
    setPHA = button("Set PHA", "CommandSetPHA");
    getPHA = button("Get PHA", "CommandGetPHA");
    graphPHA = button("Graph PHA", "CommandGraphPHA");
    ok = button("OK", "CommandOK");
    cancel = button("Cancel", "CommandCancel");
    // The default button sends the settings; none starts a scan.
    ok->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(setPHA);
    buttons->addWidget(getPHA);
    buttons->addWidget(graphPHA);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    // The demonstration instrument counts the same rate in every window: its
    // scan is flat, which is no fault of the analyser.
    demoNote = new QLabel(QStringLiteral("The demonstration instrument has no pulse-height distribution: every "
                                         "interval counts the same rate, so its PHA scan is flat. The simulated "
                                         "instrument (scripts/run-sim) has one."),
                          this);
    demoNote->setObjectName(QStringLiteral("LabelDemoNote"));
    demoNote->setWordWrap(true);
    // Visibility is set once here from c_.model.interfaceType; load and updateEnables never change
    // it.
    demoNote->setVisible(c_.model.interfaceType == 0);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table);
    layout->addWidget(scanFrame);
    layout->addWidget(demoNote);
    layout->addLayout(buttons);

    connect(setPHA, &QPushButton::clicked, this, &FormPHA::setClicked);
    connect(getPHA, &QPushButton::clicked, this, &FormPHA::getClicked);
    connect(graphPHA, &QPushButton::clicked, this, &FormPHA::graphClicked);
    connect(ok, &QPushButton::clicked, this, &FormPHA::okClicked);
    connect(cancel, &QPushButton::clicked, this, &FormPHA::reject);
    // Every tick of the position timer: the scan's progress, and the buttons back when it ends.
    connect(&c_, &Context::displayRefresh, this, &FormPHA::updateEnables);
    // gateChanged updates the enables as soon as the gate moves, instead of waiting for the next
    // displayRefresh tick.
    connect(&c_, &Context::gateChanged, this, &FormPHA::updateEnables);
    // During the scan's waits (its start too) Cancel is the scan's stop.
    UiGateMarkStop(cancel);
    UiHelpKey(c_, this, QStringLiteral("FormPHA"));
    adjustSize();
    MiscCenterForm(this);
}

void FormPHA::load()
{
    const PHAView& v = c_.pha.view;
    // Every row 1..9 is filled, enabled or not; rows the view marks disabled are then hidden in
    // the loop below.
    for (int i = 1; i <= 9; ++i) {
        const PHAView::Row& src = v.rows[size_t(i)];
        Row& r = rows[size_t(i)];
        r.label->setText(src.label);
        r.baseline->setText(src.baseline);
        r.window->setText(src.window);
        r.gain->setText(src.gain);
        r.bias->setText(src.bias);
        r.differential->setChecked(src.differential);
        r.deadtime->setText(src.deadtime);
        fillCombo(r.slitSize, src.slitSizes, src.slitSize);
        fillCombo(r.slitPosition, src.slitPositions, src.slitPosition);
        fillCombo(r.detectorMode, src.detectorModes, src.detectorMode);
    }
    countTime->setText(v.countTime);
    intervals->setText(v.intervals);
    // Only the instrument's own scalers have a row (no greyed rows beyond them).
    for (int i = 1; i <= 9; ++i) {
        Row& r = rows[size_t(i)];
        // All ten widgets of a row, its label too, hide or show together, and the adjustSize below
        // shrinks the window to the rows left.
        for (QWidget* w : std::initializer_list<QWidget*>{r.label, r.baseline, r.window, r.gain, r.bias, r.differential,
                                                          r.deadtime, r.slitSize, r.slitPosition, r.detectorMode})
            w->setVisible(v.rows[size_t(i)].enabled);
    }
    // The combo enables depend on how many items fillCombo just put in, so this must come after
    // the filling.
    updateEnables();
    adjustSize();
}

PHAView FormPHA::view() const
{
    // Starts from a copy of c_.pha.view, so fields the window does not edit (labels, option lists,
    // enable flags) pass through unchanged and only the edited values are overwritten.
    PHAView v = c_.pha.view;
    for (int i = 1; i <= 9; ++i) {
        const Row& r = rows[size_t(i)];
        PHAView::Row& dst = v.rows[size_t(i)];
        dst.baseline = r.baseline->text();
        dst.window = r.window->text();
        dst.gain = r.gain->text();
        dst.bias = r.bias->text();
        dst.differential = r.differential->isChecked();
        dst.deadtime = r.deadtime->text();
        dst.slitSize = r.slitSize->currentText();
        dst.slitPosition = r.slitPosition->currentText();
        dst.detectorMode = r.detectorMode->currentText();
    }
    v.countTime = countTime->text();
    v.intervals = intervals->text();
    return v;
}

void FormPHA::updateEnables()
{
    const PHAView& v = c_.pha.view;
    const bool scanning = c_.flags.phaScanning;
    // Nothing is sent or started while anything runs, ends or waits (the
    // scan's own start and ending too).
    const bool idle = !GateBusy(c_);
    for (int i = 1; i <= 9; ++i) {
        // A control needs its row enabled, the gate idle and its column's flag from the view; a
        // combo with no items also stays disabled even when all three allow it.
        const bool on = v.rows[size_t(i)].enabled && idle;
        Row& r = rows[size_t(i)];
        // The label follows only the row's own enable, not the gate, so row numbers stay readable
        // while a scan runs.
        r.label->setEnabled(v.rows[size_t(i)].enabled);
        r.baseline->setEnabled(on && v.baselineWindowEnabled);
        r.window->setEnabled(on && v.baselineWindowEnabled);
        r.gain->setEnabled(on && v.gainBiasEnabled);
        r.bias->setEnabled(on && v.gainBiasEnabled);
        r.differential->setEnabled(on && v.modeEnabled);
        r.deadtime->setEnabled(on && v.deadtimeEnabled);
        r.slitSize->setEnabled(on && v.slitSizeEnabled && r.slitSize->count() > 0);
        r.slitPosition->setEnabled(on && v.slitPositionEnabled && r.slitPosition->count() > 0);
        r.detectorMode->setEnabled(on && v.detectorModeEnabled && r.detectorMode->count() > 0);
    }
    countTime->setEnabled(idle && v.scanSettingsEnabled);
    intervals->setEnabled(idle && v.scanSettingsEnabled);
    setPHA->setEnabled(idle && v.setPHA);
    getPHA->setEnabled(idle && v.getPHA);
    graphPHA->setEnabled(idle && v.graphPHA);
    // OK needs only an idle gate; Cancel is never disabled here, so it stays usable as the scan's
    // stop.
    ok->setEnabled(idle);
    const PHAScan& scan = c_.pha.scan;
    // While scanning the text reads, e.g., "Counting interval 3 of 10... " followed by the
    // real-time progress text; otherwise it is empty.
    progress->setText(scanning ? QStringLiteral("Counting interval %1 of %2... ").arg(scan.interval).arg(scan.intervals) +
                                     RealTimeProgressText(StartPHAGetProgress(c_))
                               : QString());
}

void FormPHA::setClicked() { StartPHASave(c_, view()); }

// The window is refilled only when the read left no error, so a failed read keeps the values the
// user sees.
void FormPHA::getClicked()
{
    StartPHAGetPHA(c_);
    if (c_.ierror) return;
    load();
}

void FormPHA::graphClicked()
{
    // The shown values are saved before the distribution is requested, so it runs with them; a
    // failed save requests nothing. The updateEnables call afterwards shows the new gate state at
    // once.
    StartPHASave(c_, view());
    if (c_.ierror) return;
    StartPHAGetPHADistribution(c_);
    updateEnables();
}

void FormPHA::okClicked()
{
    // The dialog closes only when the save succeeded; on an error it stays open with the edits
    // intact.
    StartPHASave(c_, view());
    if (c_.ierror) return;
    accept();
}

void FormPHA::reject()
{
    // A scan running, starting or ending: Cancel stops it.
    if (GateRunning(c_) == GateActivity::PHAScan) c_.flags.stopRequest = true;
    QDialog::reject();
}

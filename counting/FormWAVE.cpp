/*
 * Dialog for the peak and wavescan options of six spectrometers, plus the peak-centering method,
 * alignment/calibration and stage-increment settings. load copies c_.count.waveView into the
 * widgets. view returns that stored view with the editable fields replaced by the widgets' values.
 * OK passes view() to WaveSave and closes only when c_.ierror stays clear; "Update On Peaks" calls
 * WaveReset and then reloads. Each row's step size is recomputed whenever its start, stop or
 * points text changes.
 */
#include "counting/FormWAVE.h"

#include "counting/CodeWAVE.h"
#include "peaking/CodePEAK.h"
#include "peaking/FormALIGN.h"
#include "peaking/FormCALIBRATE.h"
#include "peaking/CodeCALIBRATE.h"
#include "shell/UiPlacement.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/UiWidgets.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

FormWAVE::FormWAVE(Context& c, QWidget* parent) : QDialog(parent), c_(c)
{
    setObjectName(QStringLiteral("FormWAVE"));
    // Named as the button that opens it.
    setWindowTitle(QStringLiteral("Peak/Scan Options"));
    setAttribute(Qt::WA_QuitOnClose, false);

    auto* table = new QGroupBox(QStringLiteral("Spectrometer Peak and Wavescan Parameters"), this);
    auto* grid = new QGridLayout(table);
    // The nine titles line up with the nine cells placed in each row below; both lists must keep
    // the same order.
    const char* const titles[] = {"Motor", "Crystal", "On Peak", "Start", "Stop", "Step Size", "Points", "Time", "Peak"};
    for (int col = 0; col < 9; ++col) {
        auto* l = new QLabel(QString::fromLatin1(titles[col]), table);
        l->setAlignment(Qt::AlignCenter);
        grid->addWidget(l, 0, col);
    }
    auto edit = [table](int width) {
        auto* e = new QLineEdit(table);
        e->setAlignment(Qt::AlignRight);
        e->setFixedWidth(width);
        return e;
    };
    // Rows are indexed 1 to 6 to match spectrometer numbers; index 0 of rows is unused.
    for (int i = 1; i <= 6; ++i) {
        Row& r = rows[size_t(i)];
        r.motor = new QPushButton(QString::number(i), table);
        r.motor->setObjectName(QStringLiteral("CommandMotor%1").arg(i));
        // With autoDefault off, pressing Enter in an edit goes to OK, the default button, and not
        // to a motor button that has focus.
        r.motor->setAutoDefault(false);
        r.motor->setFixedWidth(44);
        // The spectrometer's last peak centering in the "Peak Center Plot" window.
        connect(r.motor, &QPushButton::clicked, this, [this, i] { WavePlotPeakCenter(c_, i); });
        r.crystal = new QLabel(table);
        r.crystal->setMinimumWidth(50);
        r.crystal->setAlignment(Qt::AlignCenter);
        r.onPeak = edit(80);
        r.start = edit(80);
        r.stop = edit(80);
        // The step size is a label because it is derived, never typed.
        r.step = new QLabel(table);
        r.step->setMinimumWidth(70);
        r.step->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        r.points = edit(50);
        r.time = edit(60);
        r.peak = new QCheckBox(QStringLiteral("Yes"), table);
        r.onPeak->setObjectName(QStringLiteral("TextOnPeak%1").arg(i));
        r.start->setObjectName(QStringLiteral("TextStart%1").arg(i));
        r.stop->setObjectName(QStringLiteral("TextStop%1").arg(i));
        r.points->setObjectName(QStringLiteral("TextPoints%1").arg(i));
        r.time->setObjectName(QStringLiteral("TextTime%1").arg(i));
        r.peak->setObjectName(QStringLiteral("CheckPeak%1").arg(i));
        QWidget* cells[] = {r.motor, r.crystal, r.onPeak, r.start, r.stop, r.step, r.points, r.time, r.peak};
        for (int col = 0; col < 9; ++col) grid->addWidget(cells[col], i, col);
        // A change to any of points, start or stop recomputes the step label of that row only.
        connect(r.points, &QLineEdit::textChanged, this, [this, i] { stepChanged(i); });
        connect(r.start, &QLineEdit::textChanged, this, [this, i] { stepChanged(i); });
        connect(r.stop, &QLineEdit::textChanged, this, [this, i] { stepChanged(i); });
    }

    auto* methodFrame = new QGroupBox(QStringLiteral("Peak Center Method"), this);
    auto* methodLayout = new QVBoxLayout(methodFrame);
    // The button index 0..2 is the value stored in v.method.
    for (int m = 0; m < 3; ++m) {
        methods[size_t(m)] = new QRadioButton(WavePeakCenterMethodName(m), methodFrame);
        methods[size_t(m)]->setObjectName(QStringLiteral("OptionMethod%1").arg(m));
        methodLayout->addWidget(methods[size_t(m)]);
    }

    auto* alignFrame = new QGroupBox(QStringLiteral("Alignment and Calibration"), this);
    auto* alignLayout = new QGridLayout(alignFrame);
    align = new QCheckBox(QStringLiteral("Alignment Peak Center"), alignFrame);
    alignParameters = new QPushButton(QStringLiteral("Alignment Parameters"), alignFrame);
    calibrate = new QCheckBox(QStringLiteral("Calibrate Peak Center"), alignFrame);
    calibrateParameters = new QPushButton(QStringLiteral("Calibrate Parameters"), alignFrame);
    alignParameters->setAutoDefault(false);
    calibrateParameters->setAutoDefault(false);
    alignLayout->addWidget(align, 0, 0);
    alignLayout->addWidget(alignParameters, 0, 1);
    alignLayout->addWidget(calibrate, 1, 0);
    alignLayout->addWidget(calibrateParameters, 1, 1);

    stageFrame = new QGroupBox(QStringLiteral("Stage Step During Wavescan and/or Peaking (X-Axis Only)"), this);
    auto* stageLayout = new QFormLayout(stageFrame);
    incrementScanning = new QCheckBox(QStringLiteral("Use Increment During Scanning"), stageFrame);
    incrementPeaking = new QCheckBox(QStringLiteral("Use Increment During Peaking"), stageFrame);
    incrementSize = new QLineEdit(stageFrame);
    incrementSize->setObjectName(QStringLiteral("TextIncrementSize"));
    incrementSize->setAlignment(Qt::AlignRight);
    incrementSize->setMaximumWidth(90);
    incrementInterval = new QLineEdit(stageFrame);
    incrementInterval->setObjectName(QStringLiteral("TextIncrementInterval"));
    incrementInterval->setAlignment(Qt::AlignRight);
    incrementInterval->setMaximumWidth(90);
    stageLayout->addRow(incrementScanning);
    stageLayout->addRow(incrementPeaking);
    stageLayout->addRow(QStringLiteral("Increment Size (microns)"), incrementSize);
    stageLayout->addRow(QStringLiteral("Increment Interval (seconds)"), incrementInterval);

    update = new QPushButton(QStringLiteral("Update On Peaks Based On Current Positions"), this);
    update->setObjectName(QStringLiteral("CommandUpdate"));
    update->setAutoDefault(false);
    ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("CommandOK"));
    ok->setDefault(true);
    cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("CommandCancel"));
    cancel->setAutoDefault(false);

    auto* frames = new QHBoxLayout;
    frames->addWidget(methodFrame);
    frames->addWidget(alignFrame);
    frames->addWidget(stageFrame, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(update);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table);
    layout->addLayout(frames);
    layout->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, &FormWAVE::save);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(update, &QPushButton::clicked, this, &FormWAVE::reset);
    // WaveCalibrateLoad fills c_.cal.view first; if it sets c_.ierror, no calibration window
    // opens. The window deletes itself on close.
    connect(calibrateParameters, &QPushButton::clicked, this, [this] {
        WaveCalibrateLoad(c_);
        if (c_.ierror) return;
        auto* w = new FormCALIBRATE(c_, this);
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->load(c_.cal.view);
        w->setWindowModality(Qt::ApplicationModal);
        w->show();
    });
    connect(alignParameters, &QPushButton::clicked, this, [this] {
        auto* w = new FormALIGN(c_, this);
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->load();
        // FormALIGN::load runs before the check, so a failed load discards the new window with
        // deleteLater and shows nothing.
        if (c_.ierror) return w->deleteLater();
        w->setWindowModality(Qt::ApplicationModal);
        w->show();
    });
    UiHelpKey(c_, this, QStringLiteral("FormWAVE"));
    adjustSize();
    MiscCenterForm(this);
}

void FormWAVE::load()
{
    const WaveOptionsView& v = c_.count.waveView;
    for (int i = 1; i <= 6; ++i) {
        const WaveOptionsView::Row& src = v.rows[size_t(i)];
        Row& r = rows[size_t(i)];
        r.crystal->setText(src.crystal);
        r.onPeak->setText(src.onPeak);
        r.start->setText(src.start);
        r.stop->setText(src.stop);
        r.points->setText(src.points);
        r.time->setText(src.time);
        r.peak->setChecked(src.peak);
        r.step->setText(src.step);
        // Rows of spectrometers the instrument does not have are not shown.
        for (QWidget* w : std::initializer_list<QWidget*>{r.crystal, r.onPeak, r.start, r.stop, r.step, r.points,
                                                           r.time, r.peak, r.motor}) {
            // A row of a missing spectrometer is both disabled and hidden, so it can neither be
            // seen nor receive focus.
            w->setEnabled(src.enabled);
            w->setVisible(src.enabled);
        }
        // Present spectrometers show the text from src.motor on the button; absent ones fall back
        // to the row number.
        r.motor->setText(src.enabled ? src.motor : QString::number(i));
    }
    // The size is recomputed after rows are hidden or shown.
    adjustSize();
    // An out-of-range stored method is clamped, so 5 selects button 2 and -1 selects button 0.
    methods[size_t(std::clamp(v.method, 0, 2))]->setChecked(true);
    // The third method is offered only when romEnabled is set; it can still appear checked while
    // disabled.
    methods[2]->setEnabled(v.romEnabled);
    align->setChecked(v.align);
    align->setEnabled(v.alignEnabled);
    alignParameters->setEnabled(v.alignEnabled);
    calibrate->setChecked(v.calibrate);
    calibrate->setEnabled(v.calibrateEnabled);
    calibrateParameters->setEnabled(v.calibrateEnabled);
    incrementScanning->setChecked(v.incrementScanning);
    incrementPeaking->setChecked(v.incrementPeaking);
    incrementSize->setText(v.incrementSize);
    incrementInterval->setText(v.incrementInterval);
    stageFrame->setEnabled(v.stageEnabled);
}

WaveOptionsView FormWAVE::view() const
{
    // Starting from the stored view keeps the fields this dialog does not edit (crystal, step
    // text, motor names, enabled flags) unchanged.
    WaveOptionsView v = c_.count.waveView;
    for (int i = 1; i <= 6; ++i) {
        const Row& r = rows[size_t(i)];
        WaveOptionsView::Row& dst = v.rows[size_t(i)];
        dst.onPeak = r.onPeak->text();
        dst.start = r.start->text();
        dst.stop = r.stop->text();
        dst.points = r.points->text();
        dst.time = r.time->text();
        dst.peak = r.peak->isChecked();
    }
    // The radio buttons share one frame, so they are exclusive and at most one matches; if none is
    // checked, the stored method stays.
    for (int m = 0; m < 3; ++m)
        if (methods[size_t(m)]->isChecked()) v.method = m;
    v.align = align->isChecked();
    v.calibrate = calibrate->isChecked();
    v.incrementScanning = incrementScanning->isChecked();
    v.incrementPeaking = incrementPeaking->isChecked();
    v.incrementSize = incrementSize->text();
    v.incrementInterval = incrementInterval->text();
    return v;
}

void FormWAVE::stepChanged(int i)
{
    const Row& r = rows[size_t(i)];
    // The step text depends only on the three texts, so any edit to them is reflected here right
    // away.
    r.step->setText(WaveStepSizeText(r.start->text(), r.stop->text(), r.points->text()));
}

void FormWAVE::save()
{
    // When WaveSave reports an error, the dialog stays open with the user's edits intact.
    WaveSave(c_, view());
    if (c_.ierror) return;
    accept();
}

void FormWAVE::reset()
{
    // After a successful WaveReset, load overwrites every field, including unsaved edits, with
    // what is now in c_.count.waveView; on error the form is left as it was.
    WaveReset(c_);
    if (c_.ierror) return;
    load();
}

/*
 * Builds the calibration dialog as a grid of widgets with one row per spectrometer (1..6) and one
 * entry per element (1..CAL_MAX_ENTRIES). It then treats those widgets as a mirror of a
 * CalibrateView: view() reads them out over the stored c.cal.view, and load() rebuilds them from a
 * view. Most operator actions copy the window into a view, pass it to a WaveCalibrate routine,
 * store the result in c.cal.view and load it back. Routines report failure through c.ierror, and
 * the handlers check it before storing or closing. OK closes only when validation passes and the
 * file is reported written; Cancel and Escape both go through reject.
 */
#include "peaking/FormCALIBRATE.h"

#include "peaking/CodeCALIBRATE.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/UiPlacement.h"
#include "shell/UiWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <initializer_list>

FormCALIBRATE::FormCALIBRATE(Context& c, QWidget* parent) : QDialog(parent), c_(c)
{
    setObjectName(QStringLiteral("FormCALIBRATE"));
    setWindowTitle(QStringLiteral("Calibrate Spectrometers (multiple peak method)"));
    // Without the close button, the window can be left only by OK, Cancel or Escape, which go
    // through save or reject.
    setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint & ~Qt::WindowContextHelpButtonHint);
    setAttribute(Qt::WA_QuitOnClose, false);

    auto* elementsFrame = new QGroupBox(QStringLiteral("Element Peak Parameters (choose 1 to 5 elements to peak)"), this);
    auto* standardsFrame = new QGroupBox(QStringLiteral("Element Peak Standards (choose a standard for each element/xray)"), this);
    auto* positionsFrame =
        new QGroupBox(QStringLiteral("Element Peak Positions (edit the starting peak center position if necessary)"), this);
    auto* flagsFrame = new QGroupBox(QStringLiteral("Automate Flags"), this);
    auto* eg = new QGridLayout(elementsFrame);
    auto* sg = new QGridLayout(standardsFrame);
    auto* pg = new QGridLayout(positionsFrame);
    auto* fl = new QVBoxLayout(flagsFrame);
    // Each entry takes two grid columns in the elements frame, element and line, and its header
    // spans both. Entry e sits at columns 2e-1 and 2e, so entry 3 uses columns 5 and 6. Column 0
    // holds the row label, and column 2*CAL_MAX_ENTRIES+1 the coefficients.
    for (int e = 1; e <= CAL_MAX_ENTRIES; ++e) {
        eg->addWidget(new QLabel(QStringLiteral("Element %1").arg(e), elementsFrame), 0, 2 * e - 1, 1, 2);
        sg->addWidget(new QLabel(QStringLiteral("Standard %1").arg(e), standardsFrame), 0, e);
        pg->addWidget(new QLabel(QStringLiteral("Position %1").arg(e), positionsFrame), 0, e);
    }
    eg->addWidget(new QLabel(QStringLiteral("Current Fit Coefficients"), elementsFrame), 0, 2 * CAL_MAX_ENTRIES + 1);
    // Widgets are built for all six spectrometers whatever the instrument has; load hides the rows
    // whose view row is not enabled. Index 0 of rows is unused.
    for (int s = 1; s <= 6; ++s) {
        Row& r = rows[size_t(s)];
        r.label = new QLabel(elementsFrame);
        r.label->setObjectName(QStringLiteral("LabelSpectrometer%1").arg(s));
        r.label->setMinimumWidth(70);
        eg->addWidget(r.label, s, 0);
        r.standardLabel = new QLabel(QString::number(s), standardsFrame);
        r.positionLabel = new QLabel(QString::number(s), positionsFrame);
        sg->addWidget(r.standardLabel, s, 0);
        pg->addWidget(r.positionLabel, s, 0);
        for (int e = 1; e <= CAL_MAX_ENTRIES; ++e) {
            Entry& en = r.entries[size_t(e)];
            en.element = new QComboBox(elementsFrame);
            // The editable element box with NoInsert lets the operator type a symbol, reported
            // through textEdited, without the typed text ever being added to the list.
            en.element->setEditable(true);
            en.element->setInsertPolicy(QComboBox::NoInsert);
            en.element->setObjectName(QStringLiteral("ComboElement%1_%2").arg(s).arg(e));
            en.element->setMinimumContentsLength(3);
            en.xray = new QComboBox(elementsFrame);
            en.xray->setObjectName(QStringLiteral("ComboXray%1_%2").arg(s).arg(e));
            en.xray->setMinimumContentsLength(3);
            en.standard = new QComboBox(standardsFrame);
            en.standard->setObjectName(QStringLiteral("ComboStandard%1_%2").arg(s).arg(e));
            en.standard->setMinimumContentsLength(12);
            en.standard->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            en.start = new QLineEdit(positionsFrame);
            en.start->setObjectName(QStringLiteral("TextStart%1_%2").arg(s).arg(e));
            en.start->setAlignment(Qt::AlignRight);
            en.start->setMaximumWidth(110);
            // The dialog filters each start field's events, so focusing the field selects its text
            // (see eventFilter).
            en.start->installEventFilter(this);
            eg->addWidget(en.element, s, 2 * e - 1);
            eg->addWidget(en.xray, s, 2 * e);
            sg->addWidget(en.standard, s, e);
            pg->addWidget(en.start, s, e);
            // The lambdas capture s and e by value, so every widget reports its own row and entry.
            connect(en.element, &QComboBox::activated, this, [this, s, e] { elementPicked(s, e); });
            connect(en.element->lineEdit(), &QLineEdit::textEdited, this, [this, s, e] { elementTyped(s, e); });
            connect(en.xray, &QComboBox::activated, this, [this, s, e] { linePicked(s, e); });
            connect(en.standard, &QComboBox::activated, this, [this, s, e] { standardPicked(s, e); });
        }
        r.coefficients = new QLabel(elementsFrame);
        r.coefficients->setObjectName(QStringLiteral("LabelCoefficients%1").arg(s));
        r.coefficients->setMinimumWidth(210);
        r.coefficients->setFrameShape(QFrame::StyledPanel);
        eg->addWidget(r.coefficients, s, 2 * CAL_MAX_ENTRIES + 1);
        r.clear = new QPushButton(QStringLiteral("Clear"), elementsFrame);
        r.clear->setObjectName(QStringLiteral("CommandClear%1").arg(s));
        r.clear->setAutoDefault(false);
        eg->addWidget(r.clear, s, 2 * CAL_MAX_ENTRIES + 2);
        connect(r.clear, &QPushButton::clicked, this, [this, s] { clearRow(s); });
        // "Calibrate Sp1": the spectrometer by its label, as every other window names it.
        const QString name = s <= c_.model.numberOfTunableSpecs ? c_.model.motors[s].label.trimmed() : QString();
        // Spectrometers past numberOfTunableSpecs, or with a blank label, get the numbered caption
        // instead.
        r.calibrate = new QCheckBox(name.isEmpty() ? QStringLiteral("Calibrate spectrometer %1").arg(s)
                                                   : QStringLiteral("Calibrate ") + name,
                                    flagsFrame);
        r.calibrate->setObjectName(QStringLiteral("CheckCalibrate%1").arg(s));
        fl->addWidget(r.calibrate);
    }
    fl->addSpacing(8);
    for (int i = 0; i < CAL_SERIES; ++i) {
        // The radios are connected through clicked, which setChecked in load does not emit, so
        // reloading the window does not run seriesPicked again.
        series[size_t(i)] = new QRadioButton(QStringLiteral("Use %1 Series").arg(WaveCalibrateSeriesName(i)), flagsFrame);
        series[size_t(i)]->setObjectName(QStringLiteral("OptionSeries%1").arg(i));
        fl->addWidget(series[size_t(i)]);
        connect(series[size_t(i)], &QRadioButton::clicked, this, [this, i] { seriesPicked(i); });
    }
    fl->addSpacing(8);
    usePrevious = new QCheckBox(QStringLiteral("Load Peak Center Start Using Previous Peak Positions"), flagsFrame);
    usePrevious->setObjectName(QStringLiteral("CheckUsePrevious"));
    fl->addWidget(usePrevious);
    fl->addStretch();
    ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("CommandOK"));
    ok->setAutoDefault(false);
    cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("CommandCancel"));
    cancel->setAutoDefault(false);
    fl->addWidget(ok);
    fl->addWidget(cancel);
    // OK goes to save rather than straight to accept, so the dialog closes only after validation
    // and writing.
    connect(ok, &QPushButton::clicked, this, [this] { save(); });
    connect(cancel, &QPushButton::clicked, this, [this] { cancelWindow(); });

    auto* left = new QVBoxLayout;
    left->addWidget(elementsFrame);
    left->addWidget(standardsFrame);
    left->addWidget(positionsFrame);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addWidget(flagsFrame);
    UiHelpKey(c_, this, QStringLiteral("FormCALIBRATE"));
    MiscCenterForm(this);
}

void FormCALIBRATE::load(const CalibrateView& v)
{
    for (int s = 1; s <= 6; ++s) {
        Row& r = rows[size_t(s)];
        const CalibrateView::Row& src = v.rows[size_t(s)];
        // An enabled row shows its number and trimmed crystal, for example "2 " followed by the
        // crystal; a disabled row shows only its number.
        r.label->setText(src.enabled ? QStringLiteral("%1 %2").arg(s).arg(src.crystal.trimmed()) : QString::number(s));
        r.coefficients->setText(src.coefficients);
        r.calibrate->setChecked(src.calibrate);
        for (QWidget* w : {static_cast<QWidget*>(r.clear), static_cast<QWidget*>(r.calibrate)}) w->setEnabled(src.enabled);
        // Rows of spectrometers the instrument does not have are not shown.
        for (QWidget* w : std::initializer_list<QWidget*>{r.label, r.coefficients, r.clear, r.calibrate, r.standardLabel,
                                                          r.positionLabel})
            w->setVisible(src.enabled);
        for (int e = 1; e <= CAL_MAX_ENTRIES; ++e) {
            Entry& en = r.entries[size_t(e)];
            const CalibrateView::Entry& ve = src.entries[size_t(e)];
            // The combos' signals are blocked while they are cleared and refilled, so the rebuild
            // emits nothing from them.
            const QSignalBlocker b1(en.element), b2(en.xray), b3(en.standard);
            en.element->clear();
            // Item 0 of each list is an empty entry meaning "none". The lookups below add 1 to the
            // list index to skip it, so a miss (-1) lands on item 0.
            en.element->addItem(QString());
            en.element->addItems(v.elements);
            en.element->setEditText(ve.element);
            en.xray->clear();
            en.xray->addItem(QString());
            en.xray->addItems(v.xrays);
            // The view's line is trimmed and lower-cased before it is looked up. If it is at index
            // 2 of v.xrays, item 3 is selected; if it is missing, item 0 is selected.
            en.xray->setCurrentIndex(std::max(0, int(v.xrays.indexOf(ve.xray.trimmed().toLower())) + 1));
            en.standard->clear();
            en.standard->addItem(QString(), 0);
            for (const CalibrateView::Standard& st : v.standards) en.standard->addItem(st.text, st.number);
            // The standard combo's item data is the standard number, with 0 for the empty item; a
            // number not in the list selects that empty item.
            en.standard->setCurrentIndex(std::max(0, en.standard->findData(ve.standard)));
            en.start->setText(ve.start);
            for (QWidget* w : {static_cast<QWidget*>(en.element), static_cast<QWidget*>(en.xray),
                               static_cast<QWidget*>(en.standard), static_cast<QWidget*>(en.start)}) {
                w->setEnabled(src.enabled);
                w->setVisible(src.enabled);
            }
        }
    }
    for (int i = 0; i < CAL_SERIES; ++i) series[size_t(i)]->setChecked(i == v.series);
    usePrevious->setChecked(v.usePrevious);
}

CalibrateView FormCALIBRATE::view() const
{
    // Starting from the stored view keeps everything the window does not edit, such as each row's
    // enabled flag, its crystal and the lists. Only the fields below are overwritten.
    CalibrateView v = c_.cal.view;
    for (int s = 1; s <= 6; ++s) {
        const Row& r = rows[size_t(s)];
        CalibrateView::Row& dst = v.rows[size_t(s)];
        dst.calibrate = r.calibrate->isChecked();
        dst.coefficients = r.coefficients->text();
        for (int e = 1; e <= CAL_MAX_ENTRIES; ++e) {
            const Entry& en = r.entries[size_t(e)];
            CalibrateView::Entry& ve = dst.entries[size_t(e)];
            ve.element = en.element->currentText().trimmed();
            ve.xray = en.xray->currentText().trimmed();
            // A standard left on the empty item reads back as 0.
            ve.standard = en.standard->currentData().toInt();
            ve.start = en.start->text();
        }
    }
    // With no radio checked, v.series keeps the stored value.
    for (int i = 0; i < CAL_SERIES; ++i)
        if (series[size_t(i)]->isChecked()) v.series = i;
    v.usePrevious = usePrevious->isChecked();
    return v;
}

template <class F>
void FormCALIBRATE::apply(F&& f)
{
    // The routine sees the operator's current edits. Its result becomes both the stored view and
    // the window's content, so the two stay the same.
    CalibrateView v = view();
    f(v);
    c_.cal.view = v;
    load(v);
}

void FormCALIBRATE::elementPicked(int s, int e)
{
    apply([&](CalibrateView& v) {
        WaveCalibrateElementUpdate(c_, v, s, e);
        WaveCalibrateCheckPosition(c_, v, s, e);
        // Picking an element also ticks the row's calibrate box.
        v.rows[size_t(s)].calibrate = true;
    });
}

void FormCALIBRATE::elementTyped(int s, int e)
{
    // Only the line follows; the typed text stays as it is being typed.
    CalibrateView v = view();
    WaveCalibrateElementUpdate(c_, v, s, e);
    // The result is neither stored nor loaded, so the edit text and cursor are left alone. Only
    // this entry's line box moves, with its signals blocked.
    QComboBox* x = rows[size_t(s)].entries[size_t(e)].xray;
    const QSignalBlocker b(x);
    x->setCurrentIndex(std::max(0, int(v.xrays.indexOf(v.rows[size_t(s)].entries[size_t(e)].xray)) + 1));
}

void FormCALIBRATE::linePicked(int s, int e)
{
    apply([&](CalibrateView& v) {
        v.rows[size_t(s)].calibrate = true;
        WaveCalibrateCheckXray(c_, v, s, e);
        // A line the check rejects stops here and the position check is skipped. apply still
        // stores and reloads the view.
        if (c_.ierror) return;
        WaveCalibrateCheckPosition(c_, v, s, e);
    });
}

void FormCALIBRATE::standardPicked(int s, int)
{
    // Only the calibrate box changes here; the chosen standard reaches the view the next time
    // view() reads the window.
    rows[size_t(s)].calibrate->setChecked(true);
}

void FormCALIBRATE::clearRow(int s)
{
    apply([&](CalibrateView& v) { WaveCalibrateClear(v, s); });
}

void FormCALIBRATE::seriesPicked(int i)
{
    CalibrateView v = view();
    WaveCalibrateXraySeriesSaveLast(c_, v, i, isVisible());
    // On failure the radios go back to c_.cal.windowSeries and the window is reloaded, but
    // c_.cal.view is not updated.
    if (c_.ierror) {
        v.series = c_.cal.windowSeries;
        load(v);
        return;
    }
    // The use-previous box wins over whatever the routine left in the view.
    v.usePrevious = usePrevious->isChecked();
    c_.cal.view = v;
    load(v);
}

void FormCALIBRATE::save()
{
    const CalibrateView v = view();
    // The view is stored before validating, so a failed save keeps the edits in c_.cal.view while
    // the window stays open.
    c_.cal.view = v;
    WaveCalibrateSave(c_, v);
    if (c_.ierror) return;
    bool written = false;
    WaveCalibrateSave2(c_, v, &written);
    // Cancel in the overwrite question: nothing written, the window and its
    // entries stay as they are.
    if (c_.ierror || !written) return;
    accept();
}

void FormCALIBRATE::cancelWindow() { reject(); }

void FormCALIBRATE::reject()
{
    // Cancel (and Escape) discard the edits: the selected series is read again.
    WaveCalibrateCancel(c_);
    // WaveCalibrateCancel runs first, then the dialog closes with Rejected. Escape also arrives
    // here through QDialog.
    QDialog::reject();
}

bool FormCALIBRATE::eventFilter(QObject* watched, QEvent* event)
{
    // Focusing a start position selects its text.
    if (event->type() == QEvent::FocusIn)
        if (auto* e = qobject_cast<QLineEdit*>(watched)) QTimer::singleShot(0, e, &QLineEdit::selectAll);
    // The event is always passed on, so the field still takes the focus.
    return QDialog::eventFilter(watched, event);
}

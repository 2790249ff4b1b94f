/*
 * Builds the "Count Times" dialog and carries values between its fields and c.count.timesView.
 * load copies the view, which CountLoad has filled, into the fields. view returns a copy of the
 * stored view with the edited fields replaced, so the two label texts pass through untouched. OK
 * hands that copy to CountSave and closes with accept only when the error flag stays clear; Cancel
 * rejects without storing anything.
 */
#include "counting/FormCOUNTTIM.h"

#include "counting/CodeCOUNT.h"
#include "shell/UiPlacement.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/UiWidgets.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

FormCOUNTTIM::FormCOUNTTIM(Context& c, QWidget* parent) : QDialog(parent), c_(c)
{
    setObjectName(QStringLiteral("FormCOUNTTIM"));
    setWindowTitle(QStringLiteral("Count Times"));
    setAttribute(Qt::WA_QuitOnClose, false);
    // Each number field is right-aligned and at most 120 pixels wide.
    auto edit = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setAlignment(Qt::AlignRight);
        e->setMaximumWidth(120);
        return e;
    };
    onPeak = edit("TextOnPeakTime");
    offPeak = edit("TextOffPeakTime");
    maxCount = edit("TextMaxCount");
    nominalBeam = edit("TextNominalBeam");
    beamCountTime = edit("TextBeamCountTime");
    normalize = new QCheckBox(QStringLiteral("Normalize To Counts Per Second"), this);
    normalize->setObjectName(QStringLiteral("CheckNormalize"));
    integrated = new QCheckBox(QStringLiteral("Use Integrated Intensities"), this);
    integrated->setObjectName(QStringLiteral("CheckIntegrated"));
    driftCorrection = new QCheckBox(QStringLiteral("Use Beam Drift Correction"), this);
    driftCorrection->setObjectName(QStringLiteral("CheckDriftCorrection"));
    // Both labels have no text here: load sets them from the view, which chooses, for example,
    // between "Beam Count Time" and "Beam Averages".
    nominalBeamLabel = new QLabel(this);
    beamCountLabel = new QLabel(this);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("On Peak Time (seconds)"), onPeak);
    form->addRow(QStringLiteral("Off Peak Time (seconds)"), offPeak);
    form->addRow(QStringLiteral("Max Count"), maxCount);
    form->addRow(normalize);
    form->addRow(integrated);
    form->addRow(nominalBeamLabel, nominalBeam);
    form->addRow(beamCountLabel, beamCountTime);
    form->addRow(driftCorrection);

    ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("CommandOK"));
    // As the default button, Enter in any field runs save.
    ok->setDefault(true);
    cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("CommandCancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, &FormCOUNTTIM::save);
    // Cancel leaves c.count.timesView and the settings as they were.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    UiHelpKey(c_, this, QStringLiteral("FormCOUNTTIM"));
    adjustSize();
    MiscCenterForm(this);
}

void FormCOUNTTIM::load()
{
    const CountTimesView& v = c_.count.timesView;
    onPeak->setText(v.onPeak);
    offPeak->setText(v.offPeak);
    maxCount->setText(v.maxCount);
    normalize->setChecked(v.normalize);
    integrated->setChecked(v.integrated);
    nominalBeamLabel->setText(v.nominalBeamLabel);
    nominalBeam->setText(v.nominalBeam);
    beamCountLabel->setText(v.beamCountLabel);
    beamCountTime->setText(v.beamCountTime);
    driftCorrection->setChecked(v.driftCorrection);
}

CountTimesView FormCOUNTTIM::view() const
{
    // Starting from the stored view keeps nominalBeamLabel and beamCountLabel, which the fields
    // cannot change.
    CountTimesView v = c_.count.timesView;
    v.onPeak = onPeak->text();
    v.offPeak = offPeak->text();
    v.maxCount = maxCount->text();
    v.normalize = normalize->isChecked();
    v.integrated = integrated->isChecked();
    v.nominalBeam = nominalBeam->text();
    v.beamCountTime = beamCountTime->text();
    v.driftCorrection = driftCorrection->isChecked();
    return v;
}

void FormCOUNTTIM::save()
{
    CountSave(c_, view());
    // When CountSave refuses the values the dialog stays open with the entries as typed, so they
    // can be corrected.
    if (c_.ierror) return;
    accept();
}

/*
 * Builds the modal sample editor from a PositionEditView. Each text field starts with the view's
 * string, the fiducial combo and the two method options show its set and method, and each beam
 * center axis is enabled or not as the view says. entries() copies the stored view and overwrites
 * only the fields the form shows, so row, type, number and the fiducial list go back unchanged. OK
 * passes that copy and the row to PositionEditSave and accepts only on success; Cancel rejects.
 * The object name on each widget lets field() find it.
 */
#include "positions/FormPOSITIONEDIT.h"

#include "positions/CodePOSITION.h"
#include "shell/Context.h"
#include "shell/UiWidgets.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

FormPOSITIONEDIT::FormPOSITIONEDIT(Context& c, int row, const PositionEditView& view, QWidget* parent)
    : QDialog(parent), c_(c), row_(row), view_(view)
{
    setObjectName(QStringLiteral("FormPOSITIONEDIT"));
    setWindowTitle(QStringLiteral("Edit Position Sample"));
    setAttribute(Qt::WA_QuitOnClose, false);
    // Each line edit is parented to the dialog, so Qt deletes it with the dialog. The name is the
    // object name that field() looks up, and enabled defaults to true.
    auto edit = [this](const char* name, const QString& text, bool enabled = true) {
        auto* e = new QLineEdit(text, this);
        e->setObjectName(QString::fromLatin1(name));
        e->setEnabled(enabled);
        return e;
    };
    name_ = edit("TextName", view.name);
    // The length caps match the Sample columns in the database layout: Names TEXT(64),
    // Descriptions TEXT(255), ColumnConditionStrings TEXT(64) and FileSetupNames TEXT(128).
    name_->setMaxLength(64);
    description_ = edit("TextDescription", view.description);
    description_->setMaxLength(255);
    for (QLineEdit* e : {name_, description_}) e->setMinimumWidth(300);
    // Take-off is shown but disabled, so the operator cannot change it; entries() still copies its
    // text back.
    takeoff_ = edit("TextTakeoff", view.takeoff, false);
    kilovolts_ = edit("TextKilovolts", view.kilovolts);
    current_ = edit("TextBeamCurrent", view.beamCurrent);
    size_ = edit("TextBeamSize", view.beamSize);
    conditionString_ = edit("TextColumnConditionString", view.columnConditionString);
    conditionString_->setMaxLength(64);
    setup_ = edit("TextSetupNumber", view.setupNumber);
    multiple_ = edit("TextMultipleSetups", view.multipleSetups);
    fileSetupName_ = edit("TextFileSetupName", view.fileSetupName);
    fileSetupName_->setMaxLength(128);
    fileSetupNumber_ = edit("TextFileSetupNumber", view.fileSetupNumber);
    magnification_ = edit("TextMagnification", view.magnification);
    const char* axes[] = {"X", "Y", "Z", "W"};
    for (int i = 0; i < 4; ++i) {
        // Each axis field is made with an empty name and given TextBeamCenterX to TextBeamCenterW
        // on the next line. Whether it can be edited comes from that axis's beamCenterEnabled.
        center_[size_t(i)] = edit("", view.beamCenter[size_t(i)], view.beamCenterEnabled[size_t(i)]);
        center_[size_t(i)]->setObjectName(QStringLiteral("TextBeamCenter") + QLatin1String(axes[i]));
    }
    fiducial_ = new QComboBox(this);
    fiducial_->setObjectName(QStringLiteral("ComboFiducialSet"));
    fiducial_->addItems(view.fiducialSets);
    // indexOf gives -1 when the stored set is not in the list, and qMax turns that into 0. For
    // example, sets {"1","2"} with set "3" select the first entry.
    fiducial_->setCurrentIndex(qMax(0, int(view.fiducialSets.indexOf(view.fiducialSet))));
    // Both options end up in the Conditions group box, so as sibling radio buttons only one can be
    // checked. A method above 0 checks the string option; 0 or below checks the conditions option.
    methodConditions_ = new QRadioButton(QStringLiteral("Use Analytical Conditions"), this);
    methodConditions_->setObjectName(QStringLiteral("OptionConditions"));
    methodString_ = new QRadioButton(QStringLiteral("Use Column Condition String"), this);
    methodString_->setObjectName(QStringLiteral("OptionConditionString"));
    (view.columnConditionMethod > 0 ? methodString_ : methodConditions_)->setChecked(true);

    // The three-argument arg fills %1 to %3 in one pass, so a value that itself contains "%2" is
    // not substituted again.
    auto* info = new QLabel(QStringLiteral("Row %1     Type %2     Number %3").arg(view.row, view.type, view.number), this);
    info->setObjectName(QStringLiteral("LabelSample"));

    auto* sample = new QFormLayout;
    sample->addRow(QStringLiteral("Name"), name_);
    sample->addRow(QStringLiteral("Description"), description_);
    sample->addRow(QStringLiteral("Fiducial Set"), fiducial_);
    sample->addRow(QStringLiteral("Setup Number"), setup_);
    sample->addRow(QStringLiteral("Multiple Setup Numbers"), multiple_);
    sample->addRow(QStringLiteral("File Setup Name"), fileSetupName_);
    sample->addRow(QStringLiteral("File Setup Number"), fileSetupNumber_);

    auto* conditionsFrame = new QGroupBox(QStringLiteral("Conditions"), this);
    auto* conditions = new QFormLayout(conditionsFrame);
    conditions->addRow(QStringLiteral("Take-Off (degrees)"), takeoff_);
    conditions->addRow(QStringLiteral("Kilovolts"), kilovolts_);
    conditions->addRow(QStringLiteral("Beam Current (nA)"), current_);
    conditions->addRow(QStringLiteral("Beam Size (microns)"), size_);
    conditions->addRow(methodConditions_);
    conditions->addRow(methodString_);
    conditions->addRow(QStringLiteral("Column Condition String"), conditionString_);
    conditions->addRow(QStringLiteral("Magnification"), magnification_);

    auto* centreFrame = new QGroupBox(QStringLiteral("Beam Center"), this);
    auto* centre = new QFormLayout(centreFrame);
    for (int i = 0; i < 4; ++i) centre->addRow(QLatin1String(axes[i]), center_[size_t(i)]);

    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("CommandOK"));
    // OK is the default, so Enter saves. Cancel has autoDefault off, so it does not take Enter
    // when it has focus.
    ok_->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("CommandCancel"));
    cancel->setAutoDefault(false);
    // OK goes through save rather than accept, so a refused value leaves the dialog open with the
    // operator's entries intact.
    connect(ok_, &QPushButton::clicked, this, &FormPOSITIONEDIT::save);
    connect(cancel, &QPushButton::clicked, this, &FormPOSITIONEDIT::reject);

    auto* columns = new QHBoxLayout;
    // Stretch factors 3 and 2 give the sample fields three fifths of the width and the right
    // column two fifths.
    columns->addLayout(sample, 3);
    auto* rightColumn = new QVBoxLayout;
    rightColumn->addWidget(conditionsFrame);
    rightColumn->addWidget(centreFrame);
    columns->addLayout(rightColumn, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(info);
    layout->addLayout(columns);
    layout->addLayout(buttons);
    // The size is settled before MiscCenterForm places the window.
    adjustSize();
    MiscCenterForm(this);
}

QLineEdit* FormPOSITIONEDIT::field(const QString& objectName) const { return findChild<QLineEdit*>(objectName); }

PositionEditView FormPOSITIONEDIT::entries() const
{
    // Starting from the stored view keeps every field the form does not edit.
    PositionEditView v = view_;
    v.name = name_->text();
    v.description = description_->text();
    v.fiducialSet = fiducial_->currentText();
    v.takeoff = takeoff_->text();
    v.kilovolts = kilovolts_->text();
    v.beamCurrent = current_->text();
    v.beamSize = size_->text();
    // Only the two options exist, so 1 means the string option and 0 means analytical conditions.
    v.columnConditionMethod = methodString_->isChecked() ? 1 : 0;
    v.columnConditionString = conditionString_->text();
    v.setupNumber = setup_->text();
    v.multipleSetups = multiple_->text();
    v.fileSetupName = fileSetupName_->text();
    v.fileSetupNumber = fileSetupNumber_->text();
    v.magnification = magnification_->text();
    for (int i = 0; i < 4; ++i) v.beamCenter[size_t(i)] = center_[size_t(i)]->text();
    return v;
}

void FormPOSITIONEDIT::save()
{
    if (PositionEditSave(c_, row_, entries())) accept();
}

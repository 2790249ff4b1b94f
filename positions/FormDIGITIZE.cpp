/*
 * Builds the modal linear traverse dialog and keeps its fields consistent by round-tripping a
 * TraverseView. Each change reads the whole window with entries(), passes that view to a Digitize
 * routine that recalculates it, and writes it back with fill(). Start and stop edits go to
 * DigitizeUpdateDistance; edits to points or step size and mode changes go to
 * DigitizeUpdateTraverse; the Update buttons go to DigitizeGetPosition; OK goes to
 * DigitizeSaveTraverse. filling_ is set during fill so the signals raised by its own writes do not
 * start another recalculation.
 */
#include "positions/FormDIGITIZE.h"

#include "positions/CodeDIGITIZE.h"
#include "shell/Context.h"
#include "shell/UiWidgets.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

FormDIGITIZE::FormDIGITIZE(Context& c, const TraverseView& view, QWidget* parent) : QDialog(parent), c_(c)
{
    setObjectName(QStringLiteral("FormDIGITIZE"));
    setWindowTitle(QStringLiteral("Linear Traverse Parameters"));
    setAttribute(Qt::WA_QuitOnClose, false);
    auto edit = [this](const QString& name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(name);
        e->setAlignment(Qt::AlignRight);
        e->setMaximumWidth(110);
        return e;
    };
    auto readOut = [this](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        l->setFrameShape(QFrame::StyledPanel);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        l->setMinimumWidth(110);
        return l;
    };

    auto* positions = new QGroupBox(QStringLiteral("Stage Positions"), this);
    auto* grid = new QGridLayout(positions);
    const char* axes[] = {"X", "Y", "Z"};
    grid->addWidget(new QLabel(QStringLiteral("Start"), positions), 1, 0);
    grid->addWidget(new QLabel(QStringLiteral("Stop"), positions), 2, 0);
    for (int i = 0; i < 3; ++i) {
        auto* head = new QLabel(QLatin1String(axes[i]), positions);
        head->setAlignment(Qt::AlignCenter);
        grid->addWidget(head, 0, i + 1);
        start_[size_t(i)] = edit(QStringLiteral("TextStart") + QLatin1String(axes[i]));
        stop_[size_t(i)] = edit(QStringLiteral("TextStop") + QLatin1String(axes[i]));
        grid->addWidget(start_[size_t(i)], 1, i + 1);
        grid->addWidget(stop_[size_t(i)], 2, i + 1);
        // textChanged also fires on fill's own setText calls, so distanceChanged depends on
        // filling_ to avoid recalculating in a loop.
        connect(start_[size_t(i)], &QLineEdit::textChanged, this, &FormDIGITIZE::distanceChanged);
        connect(stop_[size_t(i)], &QLineEdit::textChanged, this, &FormDIGITIZE::distanceChanged);
    }
    auto* updateStart = new QPushButton(QStringLiteral("Update Start"), positions);
    updateStart->setObjectName(QStringLiteral("CommandUpdateStart"));
    // Not auto-default, so Enter reaches only OK.
    updateStart->setAutoDefault(false);
    auto* updateStop = new QPushButton(QStringLiteral("Update Stop"), positions);
    updateStop->setObjectName(QStringLiteral("CommandUpdateStop"));
    updateStop->setAutoDefault(false);
    grid->addWidget(updateStart, 1, 4);
    grid->addWidget(updateStop, 2, 4);
    // which is 1 for the start position and 2 for the stop position.
    connect(updateStart, &QPushButton::clicked, this, [this] { update(1); });
    connect(updateStop, &QPushButton::clicked, this, [this] { update(2); });

    auto* modeFrame = new QGroupBox(QStringLiteral("Traverse Points"), this);
    auto* modeGrid = new QGridLayout(modeFrame);
    pointsMode_ = new QRadioButton(QStringLiteral("Use Number Of Points Per Traverse"), modeFrame);
    pointsMode_->setObjectName(QStringLiteral("OptionNumberOfPoints"));
    stepMode_ = new QRadioButton(QStringLiteral("Use Step Size In Microns Per Step"), modeFrame);
    stepMode_->setObjectName(QStringLiteral("OptionStepSize"));
    // The group makes the two options exclusive. Checking one therefore unchecks the other, so
    // pointsMode_ emits toggled on either change, and only it needs a connection.
    auto* group = new QButtonGroup(this);
    group->addButton(pointsMode_);
    group->addButton(stepMode_);
    points_ = edit(QStringLiteral("TextNumberOfPoints"));
    step_ = edit(QStringLiteral("TextStepSize"));
    modeGrid->addWidget(pointsMode_, 0, 0);
    modeGrid->addWidget(points_, 0, 1);
    modeGrid->addWidget(stepMode_, 1, 0);
    modeGrid->addWidget(step_, 1, 1);
    // Ignored during fill, which sets the enables itself.
    connect(pointsMode_, &QRadioButton::toggled, this, [this] {
        if (filling_) return;
        points_->setEnabled(pointsMode_->isChecked());
        step_->setEnabled(stepMode_->isChecked());
        dependentChanged();
    });
    // textEdited fires only on user typing, unlike textChanged above.
    connect(points_, &QLineEdit::textEdited, this, &FormDIGITIZE::dependentChanged);
    connect(step_, &QLineEdit::textEdited, this, &FormDIGITIZE::dependentChanged);

    auto* results = new QGroupBox(QStringLiteral("Traverse"), this);
    auto* resultGrid = new QGridLayout(results);
    total_ = readOut("LabelTotalDistance");
    microns_ = readOut("LabelMicronDistance");
    fractional_ = readOut("LabelFractionalSteps");
    remaining_ = readOut("LabelMicronsRemaining");
    const QString captions[] = {QStringLiteral("Total Distance"), QStringLiteral("Distance in Microns"),
                                QStringLiteral("Fractional Steps Remaining"), QStringLiteral("Microns Remaining")};
    QLabel* values[] = {total_, microns_, fractional_, remaining_};
    for (int i = 0; i < 4; ++i) {
        // Four readouts laid out 2 by 2: row i / 2, caption column (i % 2) * 2 with the value
        // beside it; i = 3 goes in row 1, columns 2 and 3.
        resultGrid->addWidget(new QLabel(captions[i], results), i / 2, (i % 2) * 2);
        resultGrid->addWidget(values[i], i / 2, (i % 2) * 2 + 1);
    }

    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("CommandOK"));
    ok_->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("CommandCancel"));
    cancel->setAutoDefault(false);
    connect(ok_, &QPushButton::clicked, this, &FormDIGITIZE::save);
    connect(cancel, &QPushButton::clicked, this, &FormDIGITIZE::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(positions);
    layout->addWidget(modeFrame);
    layout->addWidget(results);
    layout->addLayout(buttons);
    // Filled before adjustSize so the window is sized with its texts in place.
    fill(view);
    adjustSize();
    MiscCenterForm(this);
}

// 1 means step-size mode and 2 means number-of-points mode; this is the mode the Digitize routines
// receive.
int FormDIGITIZE::mode() const { return stepMode_->isChecked() ? 1 : 2; }

TraverseView FormDIGITIZE::entries() const
{
    TraverseView v;
    for (int i = 0; i < 3; ++i) {
        v.start[size_t(i)] = start_[size_t(i)]->text();
        v.stop[size_t(i)] = stop_[size_t(i)]->text();
    }
    v.stepMode = stepMode_->isChecked();
    v.points = points_->text();
    v.stepSize = step_->text();
    v.totalDistance = total_->text();
    v.micronDistance = microns_->text();
    v.fractionalSteps = fractional_->text();
    v.micronsRemaining = remaining_->text();
    return v;
}

namespace {
// Only a text that changes is replaced, so the field being typed in keeps its cursor.
void setText(QLineEdit* e, const QString& t)
{
    // Leaving an unchanged field alone also raises no textChanged for it.
    if (e->text() != t) e->setText(t);
}
}  // namespace

void FormDIGITIZE::fill(const TraverseView& v)
{
    filling_ = true;
    for (int i = 0; i < 3; ++i) {
        setText(start_[size_t(i)], v.start[size_t(i)]);
        setText(stop_[size_t(i)], v.stop[size_t(i)]);
    }
    (v.stepMode ? stepMode_ : pointsMode_)->setChecked(true);
    points_->setEnabled(!v.stepMode);
    step_->setEnabled(v.stepMode);
    setText(points_, v.points);
    setText(step_, v.stepSize);
    // The readouts are labels, with no cursor to keep, so they are written every time.
    total_->setText(v.totalDistance);
    microns_->setText(v.micronDistance);
    fractional_->setText(v.fractionalSteps);
    remaining_->setText(v.micronsRemaining);
    filling_ = false;
}

void FormDIGITIZE::distanceChanged()
{
    if (filling_) return;
    TraverseView v = entries();
    DigitizeUpdateDistance(c_, mode(), v);
    fill(v);
}

void FormDIGITIZE::dependentChanged()
{
    if (filling_) return;
    TraverseView v = entries();
    DigitizeUpdateTraverse(c_, mode(), v);
    fill(v);
}

void FormDIGITIZE::update(int which)
{
    // The whole window is passed, so only the position chosen by which is replaced; if c_.ierror
    // is set afterwards, the window keeps its texts.
    TraverseView v = entries();
    DigitizeGetPosition(c_, which, v);
    if (c_.ierror) return;
    fill(v);
}

void FormDIGITIZE::save()
{
    // A refused save leaves the dialog open with its entries.
    if (DigitizeSaveTraverse(c_, entries())) accept();
}

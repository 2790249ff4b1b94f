/*
 * Shows a countdown dialog for the confirm delay, counted in whole tenths of a second. The
 * constructor turns AutomateConfirmDelay into a number of tenths. A 100 ms timer then calls tick,
 * which lowers that count, refreshes the time label and accepts the dialog when it reaches zero.
 * The buttons act on the shared Context: Cancel raises the stop request before rejecting, and the
 * beam button toggles the beam and takes its caption again from MoveBeamCaption. Pause only sets a
 * flag that makes every later tick return at once.
 */
#include "peaking/FormAUTOCONFIRM.h"

#include "config/CodeMISC.h"
#include "motion/CodeMOVE.h"
#include "shell/Context.h"
#include "shell/UiPlacement.h"
#include "shell/UiWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

QString FormAUTOCONFIRM::remainingText(double seconds)
{
    // Negative seconds are clamped to zero, so the label never shows a time below zero even after
    // the count has passed zero.
    return MiscRight(MiscFormat(std::max(seconds, 0.0), QStringLiteral("#####.00")));
}

FormAUTOCONFIRM::FormAUTOCONFIRM(Context& c, const QString& label, QWidget* parent) : QDialog(parent), c_(c)
{
    setObjectName(QStringLiteral("FormAUTOCONFIRM"));
    setWindowTitle(QStringLiteral("Confirm Positions"));
    setAttribute(Qt::WA_QuitOnClose, false);
    // The delay is rounded to whole tenths. For example, 2.5 s becomes 25 tenths, which is 25
    // ticks of 100 ms. A delay of zero gives 0 tenths.
    tenths_ = std::lround(double(c.settings.AutomateConfirmDelay) * 10.0);
    remaining_ = tenths_ / 10.0;
    sample = new QLabel(label, this);
    sample->setObjectName(QStringLiteral("LabelSample"));
    QFont f = sample->font();
    f.setBold(true);
    sample->setFont(f);
    time = new QLabel(remainingText(remaining_), this);
    time->setObjectName(QStringLiteral("LabelTime"));
    ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("CommandOK"));
    cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("CommandCancel"));
    pause = new QPushButton(QStringLiteral("Pause"), this);
    pause->setObjectName(QStringLiteral("CommandPause"));
    beam = new QPushButton(MoveBeamCaption(c), this);
    beam->setObjectName(QStringLiteral("CommandBeam"));
    // autoDefault is off for every button, so none of them becomes the dialog's default push
    // button when it has focus.
    for (QPushButton* b : {ok, cancel, pause, beam}) b->setAutoDefault(false);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Seconds remaining:"), this));
    row->addWidget(time);
    row->addStretch();
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {ok, cancel, pause, beam}) buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Confirm the stage position of the standard:"), this));
    layout->addWidget(sample);
    layout->addLayout(row);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, [this] {
        // The stop request is set on the shared flags before the dialog closes, so it is already
        // raised when the dialog ends as Rejected.
        c_.flags.stopRequest = true;
        reject();
    });
    connect(pause, &QPushButton::clicked, this, [this] {
        // Pausing cannot be undone: the button is disabled and nothing clears paused_, so the
        // window then waits for OK or Cancel.
        paused_ = true;
        pause->setEnabled(false);
    });
    connect(beam, &QPushButton::clicked, this, [this] {
        MoveBeamToggle(c_);
        beam->setText(MoveBeamCaption(c_));
    });
    timer_ = new QTimer(this);
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, &FormAUTOCONFIRM::tick);
    timer_->start();
    UiHelpKey(c_, this, QStringLiteral("FormAUTOCONFIRM"));
    MiscCenterForm(this);
}

void FormAUTOCONFIRM::tick()
{
    if (paused_) return;
    // Counted in whole tenths, so that a delay ends on the tick it should.
    remaining_ = --tenths_ / 10.0;
    time->setText(remainingText(remaining_));
    // The test is <= rather than ==. With a zero delay the first decrement gives -1 tenths, and
    // the dialog still accepts on that first tick.
    if (tenths_ <= 0) {
        // The timer is stopped before accept, so no tick runs after the dialog has closed.
        timer_->stop();
        accept();
    }
}

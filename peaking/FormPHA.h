#pragma once
// The "PHA Parameters" window: per scaler the pulse-height-analyser and
// detector settings (baseline, window, gain, bias, integral or differential
// mode, deadtime, slit size, slit position, detector mode), the PHA scan's
// count time and intervals, and "Set PHA", "Get PHA", "Graph PHA", "OK" and
// "Cancel". Columns follow the presence settings; while a PHA scan runs only
// "Cancel" (which stops it) stays enabled.
#include <QDialog>
#include <array>

class Context;
struct PHAView;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class FormPHA : public QDialog {
    Q_OBJECT
public:
    explicit FormPHA(Context& c, QWidget* parent = nullptr);
    // Fills the window from c.pha.view (StartPHALoad has run).
    void load();
    // The window as the view StartPHASave reads.
    PHAView view() const;
    // Enables for the view and for a scan in progress, and the scan's progress.
    void updateEnables();

    struct Row {
        QLabel* label = nullptr;
        QLineEdit* baseline = nullptr;
        QLineEdit* window = nullptr;
        QLineEdit* gain = nullptr;
        QLineEdit* bias = nullptr;
        QCheckBox* differential = nullptr;
        QLineEdit* deadtime = nullptr;
        QComboBox* slitSize = nullptr;
        QComboBox* slitPosition = nullptr;
        QComboBox* detectorMode = nullptr;
    };
    std::array<Row, 10> rows{};  // 1..9
    QLineEdit* countTime = nullptr;
    QLineEdit* intervals = nullptr;
    QLabel* progress = nullptr;
    // On the demonstration instrument: that it has no pulse-height distribution.
    QLabel* demoNote = nullptr;
    QPushButton* setPHA = nullptr;
    QPushButton* getPHA = nullptr;
    QPushButton* graphPHA = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;

public slots:
    // "Cancel", Escape and the window's close box: a scan in progress is stopped.
    void reject() override;

private:
    void setClicked();
    void getClicked();
    void graphClicked();
    void okClicked();
    Context& c_;
};

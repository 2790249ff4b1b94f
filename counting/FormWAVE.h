#pragma once
// The acquisition setup window ("Peak/Scan Options", caption "Simple
// Wavescan"): one row per tunable spectrometer, the peak center method, the
// alignment and calibration options and the stage step options. "OK" stores
// it (WaveSave) and closes only when it was accepted.
#include <QDialog>
#include <array>

class Context;
struct WaveOptionsView;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class FormWAVE : public QDialog {
    Q_OBJECT
public:
    explicit FormWAVE(Context& c, QWidget* parent = nullptr);
    // Fills the window from c.count.waveView (WaveLoad has run).
    void load();
    // The window as the view WaveSave reads.
    WaveOptionsView view() const;

    struct Row {
        QPushButton* motor = nullptr;
        QLabel* crystal = nullptr;
        QLineEdit* onPeak = nullptr;
        QLineEdit* start = nullptr;
        QLineEdit* stop = nullptr;
        QLabel* step = nullptr;
        QLineEdit* points = nullptr;
        QLineEdit* time = nullptr;
        QCheckBox* peak = nullptr;
    };
    std::array<Row, 7> rows{};  // 1..6
    std::array<QRadioButton*, 3> methods{};
    QCheckBox* align = nullptr;
    QPushButton* alignParameters = nullptr;
    QCheckBox* calibrate = nullptr;
    QPushButton* calibrateParameters = nullptr;
    QGroupBox* stageFrame = nullptr;
    QCheckBox* incrementScanning = nullptr;
    QCheckBox* incrementPeaking = nullptr;
    QLineEdit* incrementSize = nullptr;
    QLineEdit* incrementInterval = nullptr;
    QPushButton* update = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;

private:
    void save();
    void reset();
    void stepChanged(int row);
    Context& c_;
};

#pragma once
// The calibration window ("Calibrate Spectrometers (multiple peak method)",
// modal): per tunable spectrometer up to five elements with their lines, the
// standard of each and the position where its peak search starts, the fit
// coefficients of the spectrometer's current crystal, and its "Calibrate
// Spectrometer!" box; the line series options and the use-previous box. It
// shows c.cal.view and hands it to the calibration routines; OK validates and
// writes the selected series' file, Cancel reads it again.
#include "peaking/CalibrateState.h"

#include <QDialog>
#include <array>

class Context;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class FormCALIBRATE : public QDialog {
    Q_OBJECT
public:
    explicit FormCALIBRATE(Context& c, QWidget* parent = nullptr);
    // Fills the window from a view.
    void load(const CalibrateView& view);
    // The window as a view.
    CalibrateView view() const;

    struct Entry {
        QComboBox* element = nullptr;
        QComboBox* xray = nullptr;
        QComboBox* standard = nullptr;
        QLineEdit* start = nullptr;
    };
    struct Row {
        QLabel* label = nullptr;
        QLabel* coefficients = nullptr;
        QPushButton* clear = nullptr;
        QCheckBox* calibrate = nullptr;
        QLabel* standardLabel = nullptr;  // the row's number in the standards and positions frames
        QLabel* positionLabel = nullptr;
        std::array<Entry, CAL_MAX_ENTRIES + 1> entries{};  // 1-based
    };
    std::array<Row, 7> rows{};  // 1..6
    std::array<QRadioButton*, CAL_SERIES> series{};
    QCheckBox* usePrevious = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;

    // The operator's actions (also called by the tests).
    void elementPicked(int spectrometer, int entry);
    void elementTyped(int spectrometer, int entry);
    void linePicked(int spectrometer, int entry);
    void standardPicked(int spectrometer, int entry);
    void clearRow(int spectrometer);
    void seriesPicked(int series);
    void save();
    void cancelWindow();
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Runs a routine on the view and shows the result.
    template <class F>
    void apply(F&& f);
    Context& c_;
};

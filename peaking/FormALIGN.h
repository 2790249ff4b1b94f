#pragma once
// The "Alignment Peak Center Parameters" window: Z start and Z stop, each with
// an "Update" button that reads the Z motor's present position, and the number
// of Z positions. "OK" stores them (WaveAlignSave) and closes only when they
// were accepted.
#include <QDialog>

class Context;
class QLineEdit;
class QPushButton;

class FormALIGN : public QDialog {
    Q_OBJECT
public:
    explicit FormALIGN(Context& c, QWidget* parent = nullptr);
    // Fills the window (WaveAlignLoad).
    void load();

    QLineEdit* zStart = nullptr;
    QLineEdit* zStop = nullptr;
    QLineEdit* intervals = nullptr;
    QPushButton* updateStart = nullptr;
    QPushButton* updateStop = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void save();
    Context& c_;
};

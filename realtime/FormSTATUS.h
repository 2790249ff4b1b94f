#pragma once
// The automation status window ("Automation Status"): one line of text, "Cancel"
// and "Pause"/"Continue". Escape and Cancel request a stop; the buttons call the
// real-time layer's status operations.
#include <QWidget>

class Context;
class QLabel;
class QPushButton;

class FormSTATUS : public QWidget {
    Q_OBJECT
public:
    explicit FormSTATUS(Context& c, QWidget* parent = nullptr);
    // Shows the window (centred on its first showing) with the text.
    void showStatus(const QString& text);
    void hideStatus();
    QLabel* textLabel() const { return text_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* pauseButton() const { return pause_; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void syncPause();
    Context& c_;
    QLabel* text_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* pause_ = nullptr;
    bool placed_ = false;
};

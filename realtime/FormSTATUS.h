#pragma once
// The automation status window ("Automation Status"): the text of the running
// activity (room for two lines and more), a progress bar with the time left
// when the activity can tell, "Cancel" and "Pause"/"Continue". Escape and Cancel
// request a stop; the buttons call the real-time layer's status operations. It
// appears beside the count window, never over its rows.
#include <QWidget>

class Context;
class QLabel;
class QProgressBar;
class QPushButton;

class FormSTATUS : public QWidget {
    Q_OBJECT
public:
    explicit FormSTATUS(Context& c, QWidget* parent = nullptr);
    // Shows the window with the text (placed beside the count window each time it appears).
    void showStatus(const QString& text);
    void hideStatus();
    QLabel* textLabel() const { return text_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* pauseButton() const { return pause_; }
    QProgressBar* progressBar() const { return progress_; }
    QLabel* progressLabel() const { return left_; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void syncPause();
    Context& c_;
    QLabel* text_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* pause_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* left_ = nullptr;
};

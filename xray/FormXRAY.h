#pragma once
// The "Xray Database" window: x-ray lines and edges in a wavelength range,
// with element highlighting and copying. Modeless; one per run.
#include <QWidget>

class Context;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

class FormXRAY : public QWidget {
    Q_OBJECT
public:
    explicit FormXRAY(Context& c, QWidget* parent = nullptr);

    // Shows the window (made on first use) with what the last XrayLoad left in the
    // context. The Xray menu and the wavescan window call this after XrayLoad.
    // Shown (made on first use); beside a window that asks for the list (the
    // wavescan window), clear of it and of the other windows that report.
    static FormXRAY* display(Context& c, QWidget* beside = nullptr);
    static FormXRAY* current();

    // Takes the fields and the list from the context.
    void refresh();

    QListWidget* list() const { return list_; }
    QComboBox* elementBox() const { return element_; }
    QLineEdit* minimumIntensityField() const { return minimum_; }
    QLineEdit* startField() const { return start_; }
    QLineEdit* stopField() const { return stop_; }
    QLineEdit* kilovoltsField() const { return kev_; }
    QCheckBox* edgesBox() const { return edges_; }
    QPushButton* loadButton() const { return load_; }
    QPushButton* copyAllButton() const { return copyAll_; }
    QPushButton* copySelectedButton() const { return copySelected_; }

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void refreshList();
    void loadNewRange();
    void highlight(const QString& symbol);
    void copyAll();
    void copySelected();

    Context& c_;
    QListWidget* list_ = nullptr;
    QComboBox* element_ = nullptr;
    QLineEdit* minimum_ = nullptr;
    QLineEdit* start_ = nullptr;
    QLineEdit* stop_ = nullptr;
    QLineEdit* kev_ = nullptr;
    QCheckBox* edges_ = nullptr;
    QPushButton* load_ = nullptr;
    QPushButton* copyAll_ = nullptr;
    QPushButton* copySelected_ = nullptr;
};

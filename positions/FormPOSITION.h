#pragma once
// The position window: the samples of the position database by type, the
// selected sample's conditions and stored positions, and the commands that
// drive the stage to a position ("Go", double-click on a grid row), shift a
// remounted sample ("Update"), edit it ("Edit"), reorder unknowns and
// wavescans (the spin buttons) and open the stage map ("Stage"). Modeless,
// one per run. It shows c.positions.view, which the routines of
// positions/CodePOSITION fill.
#include <QDialog>
#include <array>

class Context;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QToolButton;

class FormPOSITION : public QDialog {
    Q_OBJECT
public:
    explicit FormPOSITION(Context& c, QWidget* parent = nullptr);
    ~FormPOSITION() override;

    // PositionLoad, then shows the window (made on first use); nothing when
    // the database cannot be prepared.
    static FormPOSITION* display(Context& c);
    static FormPOSITION* current();

    // Shows the view: the type option, the list, the sample and its grid.
    void refresh();
    void refreshSample();
    void applyEnables();

    QRadioButton* typeOption(int type) const { return types_[size_t(type)]; }
    QListWidget* list() const { return list_; }
    QTableWidget* grid() const { return grid_; }
    QLabel* countLabel() const { return count_; }
    QLabel* conditionsLabel() const { return conditions_; }
    QLabel* setupLabel() const { return setup_; }
    QLabel* fileSetupLabel() const { return fileSetup_; }
    QLabel* multipleLabel() const { return multiple_; }
    QToolButton* spinUp() const { return up_; }
    QToolButton* spinDown() const { return down_; }
    QPushButton* goButton() const { return go_; }
    QPushButton* updateButton() const { return update_; }
    QPushButton* editButton() const { return edit_; }
    QPushButton* reloadButton() const { return reload_; }
    QPushButton* stageButton() const { return stage_; }
    QPushButton* closeButton() const { return close_; }

private:
    void typeChosen(int type);
    void itemChosen(int index);
    void gridRowChosen(int row);
    void gridDoubleClicked(int row);
    void go();
    void update();
    void edit();
    void reload();
    void reorder(int direction);

    Context& c_;
    bool filling_ = false;
    std::array<QRadioButton*, 4> types_{};  // all, standards, unknowns, wavescans
    QListWidget* list_ = nullptr;
    QLabel* count_ = nullptr;
    QToolButton* up_ = nullptr;
    QToolButton* down_ = nullptr;
    QLabel* conditions_ = nullptr;
    QLabel* setup_ = nullptr;
    QLabel* fileSetup_ = nullptr;
    QLabel* multiple_ = nullptr;
    QTableWidget* grid_ = nullptr;
    QPushButton* go_ = nullptr;
    QPushButton* update_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* reload_ = nullptr;
    QPushButton* stage_ = nullptr;
    QPushButton* close_ = nullptr;
};

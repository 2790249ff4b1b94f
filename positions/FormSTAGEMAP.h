#pragma once
// The stage map window ("Stage Map (click to move)"): the configured map
// picture over the whole client area, scaled to its stage ranges, with the
// present stage position marked in red once a second, the stage coordinates
// under the pointer, and a click moving the stage there. The "Stage Bit Map"
// frame (map list, X and Y read-outs, beam button) can be dragged anywhere on
// the window. Modeless, one per run; closing it stops its timer.
#include "positions/CodeSTAGEMAP.h"

#include <QWidget>
#include <memory>

class Context;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSvgRenderer;
class PeriodicTimer;

class FormSTAGEMAP : public QWidget {
    Q_OBJECT
public:
    explicit FormSTAGEMAP(Context& c, QWidget* parent = nullptr);
    ~FormSTAGEMAP() override;

    // Shows the window (made on first use); nothing without a configured map.
    static FormSTAGEMAP* display(Context& c);
    static FormSTAGEMAP* current();

    // Loads map n (1-based) and sizes the window to its stage aspect ratio.
    void selectMap(int map);
    // The stage map timer's tick: the marker of the present position.
    void tick();
    void setBeamCaption(const QString& caption);
    void disableBeam();
    void applyEnables();

    bool hasPicture() const;
    QComboBox* mapList() const { return maps_; }
    QLabel* xReadout() const { return x_; }
    QLabel* yReadout() const { return y_; }
    QPushButton* beamButton() const { return beam_; }
    QGroupBox* frame() const { return frame_; }
    PeriodicTimer* timer() const { return timer_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    bool event(QEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    Context& c_;
    StageMapPicture picture_;
    std::unique_ptr<QSvgRenderer> svg_;
    QGroupBox* frame_ = nullptr;
    QComboBox* maps_ = nullptr;
    QLabel* x_ = nullptr;
    QLabel* y_ = nullptr;
    QPushButton* beam_ = nullptr;
    PeriodicTimer* timer_ = nullptr;
    QPoint dragOffset_;
    bool dragging_ = false;
    bool filling_ = false;
};

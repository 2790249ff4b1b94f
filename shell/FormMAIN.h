#pragma once
// The main window: the log and the program's menus. Handlers call one
// operation each and hold no logic of their own.
#include <QHash>
#include <QMainWindow>
#include <memory>

class Context;
struct Modes;
class QAction;
class QPlainTextEdit;
class PeriodicTimer;
class TextEditLogView;
class WidgetWindows;

class FormMAIN : public QMainWindow {
    Q_OBJECT
public:
    explicit FormMAIN(Context& c, QWidget* parent = nullptr);
    ~FormMAIN() override;

    // Menu command by its caption without the '&' ("Debug Mode", "Cycle Counters").
    QAction* action(const QString& caption) const;
    QList<QAction*> menuActions() const { return actions_.values(); }
    // The log's text box, with every flushed line in it.
    QPlainTextEdit* logBox() const;
    PeriodicTimer* logTimer() const { return logTimer_; }
    WidgetWindows& windowsImpl() const { return *windows_; }
    int helpContextId() const { return helpContextId_; }
    // Runs the start-up sequence once (first activation). False: the program must end.
    bool runStartup(const QString& exePath);
    bool startupRan() const { return startupRan_; }
    bool shutdownRan() const { return shutdownRan_; }
    // A termination signal: the program ends through the shutdown sequence, also
    // when the start-up is waiting in a dialog (every dialog open or opened from
    // now on is dismissed and every question answered with its default). A
    // running activity is stopped without asking, as on a confirmed Exit.
    void terminate();

signals:
    // The shutdown sequence has run: the program ends.
    void ended();

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    QAction* add(QMenu* menu, const QString& caption, void (FormMAIN::*slot)(), bool checkable = false);
    void buildMenus();
    void syncChecks();
    void syncEnables();
    void toggleMode(bool Modes::*member, const QString& caption);

    void fileExit();
    void filePreflight();
    void editCut();
    void editCopy();
    void editPaste();
    void editSelectAll();
    void editClearAll();
    void modesCycle();
    void modesMoveOff();
    void modesMeasureOff();
    void modesFaraday();
    void modesAbsorbed();
    void modesTraverse();
    void modesTimeStamp();
    void outputDebug();
    void outputExtended();
    void outputDiskLog();
    void outputViewLog();
    void outputResults();
    void outputOpenExcel();
    void outputCloseExcel();
    void outputFont();
    void outputPlotCountData();
    void outputListSetup();
    void windowRatemeter();
    void windowCountAcquisition();
    void fileFaradayStage();
    void filePrintLog();
    void filePrintSetup();
    void helpAbout();
    void helpContents();
    void helpContext();

    Context& c_;
    QPlainTextEdit* log_ = nullptr;
    std::weak_ptr<TextEditLogView> view_;
    PeriodicTimer* logTimer_ = nullptr;
    std::shared_ptr<WidgetWindows> windows_;
    QHash<QString, QAction*> actions_;
    int helpContextId_ = 1;
    bool startupRan_ = false;
    bool startupRunning_ = false;
    bool closePending_ = false;
    bool shutdownRan_ = false;
    bool exitConfirmed_ = false;  // the operator agreed to stop the running activity
};

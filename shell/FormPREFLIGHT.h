#pragma once
// "Preflight": the report of a script's run on the simulated twin
// (File > Preflight Script...). The preflight runs in a child process
// (shell/CodePREFLIGHT); the window shows its report when it ends and stops
// it on Cancel or when closed.
#include "shell/CodePREFLIGHT.h"

#include <QDialog>
#include <QPointer>

class Context;
class QLabel;
class QPlainTextEdit;
class QProcess;
class QPushButton;

class FormPREFLIGHT : public QDialog {
    Q_OBJECT
public:
    FormPREFLIGHT(Context& c, const QString& exePath, const QString& script, QWidget* parent = nullptr);
    ~FormPREFLIGHT() override;

    bool running() const { return running_; }
    QLabel* caption() const { return caption_; }
    QPlainTextEdit* report() const { return report_; }
    QPushButton* closeButton() const { return close_; }

signals:
    void finished(const PreflightResult& result);

private:
    void showResult(const PreflightResult& r);

    QPointer<QProcess> process_;
    bool running_ = true;
    QString script_;
    QLabel* caption_ = nullptr;
    QPlainTextEdit* report_ = nullptr;
    QPushButton* close_ = nullptr;
};

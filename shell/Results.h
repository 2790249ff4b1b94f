#pragma once
// State of the results file (one member of Context): the CSV file that every
// result of the run is written to as it is made (shell/CodeRESULTS.h).
#include <QFile>
#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

struct ResultsColumn {
    QString name;
    QString unit;  // empty: a count, a label or a number without unit
};
using ResultsColumns = QList<ResultsColumn>;

struct ResultsState {
    std::unique_ptr<QFile> file;  // open while results are recorded
    QString path;
    QString lastHeader;           // the header line written last
    bool failed = false;          // a write failed: said once, nothing more is written
    long rows = 0;                // rows written to the present file
    // Called with every row, whether a file is open or not (the control socket's result events).
    std::function<void(const QString& kind, const ResultsColumns& columns, const QVariantList& values)> observer;
};

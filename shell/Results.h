#pragma once
// State of the results file (one member of Context): the CSV file that every
// result of the run is written to as it is made (shell/CodeRESULTS.h).
#include <QFile>
#include <QString>
#include <memory>

struct ResultsState {
    std::unique_ptr<QFile> file;  // open while results are recorded
    QString path;
    QString lastHeader;           // the header line written last
    bool failed = false;          // a write failed: said once, nothing more is written
    long rows = 0;                // rows written to the present file
};

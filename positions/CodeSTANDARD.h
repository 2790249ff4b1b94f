#pragma once
// The suite's standards database STANDARD.MDB (read only): the standards by
// number and name, and each standard's composition in weight percent.
#include <QString>
#include <QVector>

class Context;

struct StandardComposition {
    int number = 0;
    QString name;
    QVector<QString> elements;      // symbols as stored
    QVector<double> weightPercents; // parallel to elements
};

struct StandardIndexItem {
    int number = 0;
    QString name;
};

// Every standard, by number.
QVector<StandardIndexItem> StandardGetMDBIndex(Context& c);
// One standard's composition; false (warning titled StandardGetMDBStandard)
// when the database cannot be read or has no such standard.
bool StandardGetMDBStandard(Context& c, int number, StandardComposition& standard);

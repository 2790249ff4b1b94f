#pragma once
// Position databases for tests: a current-layout POSITION.MDB with the given
// samples, and plain reads of what a file holds.
#include <QString>
#include <QVariant>
#include <QVector>
#include <array>

struct TestSample {
    int row = 0;
    int type = 2;
    int number = 0;
    QString name;
    QVector<std::array<float, 4>> points;   // X, Y, Z, W in PosOrder 1, 2, ...
    std::array<float, 4> centre{};          // beam centre
    QVector<std::array<float, 4>> boundary; // Digitize rows
};

// Makes a new file at path holding the samples; false when it fails.
bool MakePositionDatabase(const QString& path, const QVector<TestSample>& samples);
// Every row of a query on the file (read-only), one list of column values per row.
QVector<QVariantList> PositionRows(const QString& path, const QString& sql, const QVariantList& values = {});
// The first column of the first row (invalid when there is none).
QVariant PositionValue(const QString& path, const QString& sql, const QVariantList& values = {});

#pragma once
// Helpers for the x-ray tests: the data files the build generated, element
// data files made by hand, and a model with the real element symbols.
#include "TestSupport.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <map>

// Directory of the generated data files (build/data).
QString GeneratedDataDir();
// Copies the named generated files into the bench's program directory.
void CopyGeneratedData(const TestBench& b, const QStringList& names);
// FillSmallModel, then the 100 element symbols of the periodic table.
void FillXrayModel(Context& c, int fixed = 0, int tunable = 2, int stage = 4);
// An element data file (188-byte records, record Z + 2) with the given values per element.
QByteArray ElementDataFile(const std::map<int, std::vector<float>>& values, int records = 102);
// A MAC file (2400-byte records) with the given values: emitter -> absorber -> six values.
QByteArray MacFile(const std::map<int, std::map<int, std::array<float, 6>>>& values, int records = 100);

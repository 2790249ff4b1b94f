#pragma once
// Readers of the hardware description files and the checks made on them at
// start-up (CRYSTALS.DAT, ELEMENTS.DAT, MOTORS.DAT, SCALERS.DAT, CHARGES.DAT,
// DETECTORS.DAT), the creators of the two optional files, the data-file check
// and the comma-list splitters shared with the settings reader.
#include <QString>
#include <QStringList>
#include <QVector>

class Context;

// The data files that must exist in the program directory, in the order checked.
QStringList InitRequiredFiles();
// The first missing required file ends start-up with "The <path> file was not found".
void InitCheckFiles(Context& c);

void InitCrystals(Context& c);
void InitElements(Context& c);
void InitMotors(Context& c);
void InitScalers(Context& c);
void InitChargesCreate(Context& c);
void InitCharges(Context& c);
void InitDetectorsCreate(Context& c);
void InitDetectors(Context& c);
// FaradayStagePositionsX..W must lie within the limits of the stage motors.
void InitFaradayStageCheck(Context& c);

// The description files in their order (crystals, elements, motors, scalers,
// charges and detectors, each optional file created first when missing), then
// the Faraday cup stage check. Stops at the first failure with the error flag set.
void InitDescriptionFiles(Context& c);

// Split text at commas into the first count entries (pieces not trimmed; missing
// pieces give empty entries or 0). Numbers take their leading numeric part.
void InitParseStringToString(Context& c, const QString& text, int count, QStringList& list);
void InitParseStringToReal(Context& c, const QString& text, int count, QVector<float>& list);

// The leading numeric part of text (leading blanks skipped, conversion stops at
// the first character that cannot continue a number, no number gives 0).
double InitVal(const QString& text);

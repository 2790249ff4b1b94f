#pragma once
// The saved motor positions (MIRANTEX.COR) and the element set-up file
// (MIRANTEX.ELM), both in the program directory.
//
// MIRANTEX.COR: the current position of every motor, then the position offset
// of every motor, one number per line, then the current crystal of every
// spectrometer motor in double quotes, one per line. It is written to a new
// file that then replaces the old one, so an interrupted save leaves the
// previous file whole. A file that does not hold exactly what the present
// configuration needs (too few or too many values, text where a number
// belongs) is never read in part: it is reported, moved aside as
// MIRANTEX.COR.BAD, and the start-up falls back to the mid-range positions.
//
// MIRANTEX.ELM: one line per scaler (scaler number, element, x-ray line,
// crystal), then any number of sample lines (scaler, spectrometer motor,
// element, x-ray line, crystal, on-peak, hi off-peak and lo off-peak position).
// Fields are separated by commas, texts are in double quotes.
#include <QString>

class Context;
struct Sample;

QString RecalbCorFile(Context& c);
QString RecalbElmFile(Context& c);

// mode 1 reads MIRANTEX.COR into the motor table (a missing file sets the error
// flag without a message); mode 2 writes it.
void RecalbGetSetCrystalMotorPositions(Context& c, int mode);
// Start-up: mode 1, or the mid-range defaults when the file is missing or
// unusable. Never leaves the error flag set.
void RecalbLoadCrystalMotorPositions(Context& c);
// The crystals of MIRANTEX.COR only.
void RecalbGetCrystalPositionsOnly(Context& c);
// Exit: asks before saving positions outside their limits, then mode 2.
void RecalbSaveCrystalMotorPositions(Context& c);
// Start-up: the confirmation window for interfaces that cannot report their
// positions (types 0, 1, 3, 4 and 8). Cancel sets the error flag.
void RecalbConfirmCrystalMotorPositions(Context& c);

// Reads MIRANTEX.ELM into c.motion (defaults when it is missing).
void RecalbGetDataFromFile(Context& c);
// Sets one spectrometer's line and rewrites the spectrometer lines only.
void RecalbUpdateElementXrayPositions(Context& c, int motor, const QString& element, const QString& xray,
                                      const QString& crystal);
// Every tunable spectrometer's line takes its current crystal; the sample lines are kept.
void RecalbUpdateCrystalPositionsOnly(Context& c);
// Appends one sample line per element row of the sample.
void RecalbAppendSampleToELMFile(Context& c, const Sample& sample);

// A number as the files hold it: the shortest general form that reads back as
// the same value (a non-negative number with one leading blank when blank is set).
QString RecalbNumberText(float value, bool blank = true);
// The start-up default of a motor: the middle of its range (W cut to a whole number).
float RecalbDefaultPosition(Context& c, int motor);

#pragma once
// Shared look-ups on the instrument model, number formatting and the delay helpers.
#include <QDateTime>
#include <QString>
#include <QStringList>

class Context;

// Trimmed, case-blind comparison used for every name of the model.
bool MiscStringsAreSame(const QString& a, const QString& b);

int IPOS1(int count, const QString& text, const QStringList& list);
int MiscElementToNumber(Context& c, const QString& symbol);
struct CrystalParameters {
    float twoD = 0.0f;
    float k = 0.0f;
    QString element;
    QString xray;
};
CrystalParameters MiscGetCrystalParameters(Context& c, const QString& crystal);
int MiscGetCrystalIndex(Context& c, int scaler, const QString& crystal);
int MiscGetSlitSizeIndex(Context& c, int scaler, const QString& option);
int MiscGetSlitPositionIndex(Context& c, int scaler, const QString& option);
int MiscGetDetectorModeIndex(Context& c, int scaler, const QString& option);
bool MiscMotorInBounds(Context& c, int motor, float position);
bool MiscDifferenceIsSmall(double a, double b, double tolerance);

// Number text: shortest general form, one leading blank when not negative.
QString MiscStr(double value);
QString MiscStr(float value);
QString MiscStr(int value);
// Positions and currents in 8 characters.
QString MiscAutoFormat(float value);
QString MiscAutoFormatI(int value);
// A value with the given explicit pattern ("#####.00", "#######.", "####.000", "#######0").
QString MiscFormat(double value, const QString& pattern);
// A formatted number as a window's text box shows it: no blanks around it, a
// digit before the point (".05000" -> "0.05000") and no point without decimals
// after it ("1700." -> "1700"). The log's tables keep the patterns' own forms.
QString MiscTextBox(const QString& formatted);
// Numbers typed by the operator. The whole text, blanks around it aside, must
// be one number (sign, digits, point, exponent with e or E): "5l.5", "12abc",
// "", "1,5" and "inf" are not numbers. Every window that moves a motor, sets
// a count time, a PHA value or a column condition reads its texts with these.
bool MiscIsNumber(const QString& text, double* value = nullptr);
// The same, refused out loud: a text that is not a number is reported as
// <what>: "<text>" is not a number (warning titled routine, error flag set).
bool MiscReadNumber(Context& c, const QString& routine, const QString& what, const QString& text, double& value);
// Right-align text in the given width (longer text is kept whole).
QString MiscRight(const QString& text, int width = 8);
// A message that quotes outside input: every word (a run without blanks) longer
// than `longest` characters is cut to its first `longest` characters followed
// by "... (N characters)", so that a huge word never floods a message.
QString MiscCutLongWords(const QString& text, int longest = 64);
// Digits after the given number of significant digits become 0 (no rounding).
double MiscSetSignificantDigits(double value, int digits);

// Delay helpers. MiscDelay waits until start + seconds with the hourglass
// pointer; a stop request ends the wait with the error flag set.
void MiscDelay(Context& c, double seconds, double startTime);
void MiscDelay(Context& c, double seconds);  // from now
void MiscDelay2(Context& c, long count);
void MiscDoEvents(Context& c, int count);

// Path of the file of the given name in dir, found whatever the letter case of
// the name on disk; dir + name when no such file exists.
QString MiscFindFile(const QString& dir, const QString& name);

// Make dir the current directory; a failure is reported (title "MiscChangePath").
bool MiscChangePath(Context& c, const QString& dir);
// A name chosen for saving: refuses characters that no file name may hold.
bool MiscCheckName(Context& c, const QString& path);

// Sets a flag for as long as it lives. An activity's step marks itself running
// with it: a wait inside the step yields to the event loop, and a tick that
// comes in then must not step (or stop) the same activity again.
class MiscFlagWhile {
public:
    explicit MiscFlagWhile(bool& flag) : flag_(flag) { flag_ = true; }
    ~MiscFlagWhile() { flag_ = false; }
    MiscFlagWhile(const MiscFlagWhile&) = delete;
    MiscFlagWhile& operator=(const MiscFlagWhile&) = delete;

private:
    bool& flag_;
};

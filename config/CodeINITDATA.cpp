/*
 * Loads the instrument's description files (crystals, elements, motors, scalers, charges,
 * detectors) into the model through DescFile, checking each value as it is read. It also writes
 * default charges and detectors files when they are missing, and parses comma lists and numbers.
 * Each loader clears c.ierror, stops at the first bad field with a message naming the file and
 * line, and leaves the values read before the failure in place. InitDescriptionFiles runs the
 * loaders in the order their cross-checks need: crystal names before elements and scalers, motor
 * limits before scalers and detectors, and scaler labels before detectors. File paths are found
 * once and cached in Context::paths by pathOf.
 */
#include "config/CodeINITDATA.h"

#include "config/CodeMISC.h"
#include "config/DescFile.h"
#include "config/SaveWhole.h"
#include "peaking/CodeCALIBRATE.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"

#include <QFileInfo>
#include <cmath>

// Looks the file up in the program directory only while the cached member is empty, then stores
// it. Later calls return the stored path without searching again, and an empty result from
// MiscFindFile is searched for again next time.
static QString pathOf(Context& c, QString& member, const char* name)
{
    if (member.isEmpty()) member = MiscFindFile(c.paths.programDir, QString::fromLatin1(name));
    return member;
}

// Shorthand for turning Latin-1 literals into QStrings.
static QString S(const char* t) { return QString::fromLatin1(t); }

QStringList InitRequiredFiles()
{
    return {S("STANDARD.MDB"), S("XLINE.DAT"),  S("XEDGE.DAT"),  S("XFLUR.DAT"),
            S("ELEMENTS.DAT"), S("ABSORB.DAT"), S("EMPMAC.DAT"), S("EMPAPF.DAT"),
            S("LINEMU.DAT"),   S("CITZMU.DAT"), S("EMPFAC.DAT"), S("EMPPHA.DAT")};
}

// Checks the required files in list order and warns only about the first missing one. A path that
// exists but is not a regular file, such as a directory, counts as missing.
void InitCheckFiles(Context& c)
{
    c.ierror = false;
    for (const QString& name : InitRequiredFiles()) {
        const QString path = MiscFindFile(c.paths.programDir, name);
        if (!QFileInfo(path).isFile()) {
            IOWarning(c, S("InitCheckFiles"), S("The ") + path + S(" file was not found"));
            return;
        }
    }
}

// A positive position means the symbol is among the first MAXRAY x-ray line symbols of the model.
static bool isLineSymbol(const Model& m, const QString& s) { return IPOS1(MAXRAY, s, m.xraySymbols) > 0; }

// Reads up to MAXCRYSTYPE records of name, 2d, k, element and line. The table is cleared first, so
// a failed read leaves only the rows read before it. A row whose name is blank is stored without
// the range checks and still takes its numbered slot.
void InitCrystals(Context& c)
{
    c.ierror = false;
    Model& m = c.model;
    const QString path = pathOf(c, c.paths.crystals, "CRYSTALS.DAT");
    DescFile f(c, path, S("InitCrystals"));
    if (!f.open()) return;
    m.numberOfCrystalTypes = 0;
    for (int i = 1; i <= MAXCRYSTYPE; ++i) m.crystals[i] = CrystalRow();
    int n = 0;
    // Records after MAXCRYSTYPE are ignored, and trailing blank lines end the loop without an
    // error.
    while (n < MAXCRYSTYPE && !f.onlyBlanksLeft()) {
        CrystalRow r;
        if (!f.text(r.name) || !f.real(r.twoD) || !f.real(r.k) || !f.text(r.element) || !f.text(r.xray)) return;
        // The line text is taken before endRecord moves on, so the message names the record's own
        // line.
        const QString where = f.onLine();
        if (!f.endRecord(false)) return;
        if (!r.name.trimmed().isEmpty()) {
            // The 2d must lie in (1, 300], k must not be negative, and the line must be a known
            // symbol. A 2d of 25.757 passes; 0.9 or 301 is refused.
            if (r.twoD <= 1.0f || r.twoD > 300.0f || r.k < 0.0f || !isLineSymbol(m, r.xray)) {
                f.refuse(S("Invalid crystal data in ") + path + where);
                return;
            }
        }
        m.crystals[++n] = r;
        m.numberOfCrystalTypes = n;
    }
    // Row 3 is the reference crystal: every spectrometer conversion divides by its 2d.
    if (n < 3 || m.crystals[3].twoD <= 1.0f || m.crystals[3].twoD > 300.0f) {
        f.refuse(S("Invalid crystal data in ") + path + S(" on line ") + MiscStr(3));
        return;
    }
}

// Expects exactly MAXELM records, and record i fills element slot i whatever atomic number it
// states. The crystal must be among the first numberOfCrystalTypes names, so InitCrystals must
// have run.
void InitElements(Context& c)
{
    c.ierror = false;
    Model& m = c.model;
    const QString path = pathOf(c, c.paths.elements, "ELEMENTS.DAT");
    DescFile f(c, path, S("InitElements"));
    if (!f.open()) return;
    const QStringList crystals = m.crystalNames();
    for (int i = 1; i <= MAXELM; ++i) {
        ElementRow e;
        if (!f.integer(e.atomicNumber) || !f.text(e.symbol) || !f.text(e.display) || !f.text(e.xray) ||
            !f.text(e.crystal) || !f.real(e.atomicWeight) || !f.integer(e.cations) || !f.integer(e.oxygens))
            return;
        const QString where = f.onLine();
        if (!f.endRecord(false)) return;
        // The symbol and the display text must match under MiscStringsAreSame. The atomic weight
        // must be in 1..254, the cations in 1..9 and the oxygens in 0..9.
        const bool ok = e.atomicNumber >= 1 && e.atomicNumber <= MAXELM && MiscStringsAreSame(e.symbol, e.display) &&
                        isLineSymbol(m, e.xray) && IPOS1(m.numberOfCrystalTypes, e.crystal, crystals) > 0 &&
                        e.atomicWeight >= 1.0f && e.atomicWeight <= 254.0f && e.cations >= 1 && e.cations <= 9 &&
                        e.oxygens >= 0 && e.oxygens <= 9;
        if (!ok) {
            f.refuse(S("Invalid element data in ") + path + where);
            return;
        }
        // ELEMENTS.DAT carries no charge, so the charge already in the slot (from an earlier
        // InitCharges) is kept across the reload.
        e.charge = m.elements[i].charge;
        m.elements[i] = e;
    }
}

// Writes the section title, after two empty log lines, only in debug mode.
static void heading(Context& c, const char* text)
{
    if (!c.flags.debugMode) return;
    IOWriteLog(c, QString());
    IOWriteLog(c, QString());
    IOWriteLog(c, S(text));
}

// Each record holds one property for all n motors, in the numbered order of the comments below. A
// value is checked as soon as it is read, so a failure leaves the earlier motors and properties
// already filled in.
void InitMotors(Context& c)
{
    c.ierror = false;
    Model& m = c.model;
    const QString path = pathOf(c, c.paths.motors, "MOTORS.DAT");
    DescFile f(c, path, S("InitMotors"));
    if (!f.open()) return;
    heading(c, "Motors Configuration Information:");
    const int n = m.numberOfMotors();
    // The W axis exists only with four or more stage motors, and it is exempt from the backlash,
    // relative-tolerance and park-range checks.
    auto isW = [&](int i) { return m.numberOfStageMotors >= 4 && i == m.wMotor; };
    auto bad = [&](const char* text) { f.refuse(S(text) + path + f.onLine()); };

    // 1 labels, 2 low limits, 3 high limits
    for (int i = 1; i <= n; ++i)
        if (!f.text(m.motors[i].label)) return;
    if (!f.endRecord(true)) return;
    for (int i = 1; i <= n; ++i)
        if (!f.real(m.motors[i].lowLimit)) return;
    if (!f.endRecord(true)) return;
    for (int i = 1; i <= n; ++i) {
        MotorRow& r = m.motors[i];
        if (!f.real(r.highLimit)) return;
        if (r.lowLimit >= r.highLimit) return bad("Low is greater than or equal to high in ");
    }
    if (!f.endRecord(true)) return;
    // 4 steps per unit, 5 unit conversion factor
    for (int i = 1; i <= n; ++i) {
        if (!f.real(m.motors[i].stepsPerUnit)) return;
        if (m.motors[i].stepsPerUnit == 0.0f) return bad("Invalid motor data in ");
    }
    if (!f.endRecord(true)) return;
    for (int i = 1; i <= n; ++i) {
        if (!f.real(m.motors[i].unitConversion)) return;
        if (m.motors[i].unitConversion == 0.0f) return bad("Invalid motor data in ");
    }
    if (!f.endRecord(true)) return;
    // 6 positioning tolerance
    for (int i = 1; i <= n; ++i) {
        if (!f.integer(m.motors[i].tolerance)) return;
        if (m.motors[i].tolerance < 1) return bad("Invalid motor data in ");
    }
    if (!f.endRecord(true)) return;
    // 7 backlash factor
    for (int i = 1; i <= n; ++i) {
        if (!f.real(m.motors[i].backlashFactor)) return;
        // Only the magnitude is checked. A factor of -100 passes and 5 is refused.
        if (!isW(i) && std::fabs(m.motors[i].backlashFactor) < 10.0f) return bad("Invalid motor data in ");
    }
    if (!f.endRecord(true)) return;
    // 8..14 DCX parameters
    for (int k = 1; k <= MAXDCX; ++k) {
        for (int i = 1; i <= n; ++i) {
            if (!f.number(m.motors[i].dcx[k])) return;
            // The negated comparison also refuses a NaN, which a plain `<= 0` test would let
            // through.
            if (!(m.motors[i].dcx[k] > 0.0)) return bad("Invalid DCX motion data in ");
        }
        if (!f.endRecord(true)) return;
    }
    // 15 DCX mode word
    for (int i = 1; i <= n; ++i) {
        if (!f.integer(m.motors[i].dcxMode)) return;
        // Only the mode words 7 and 11 are accepted.
        if (m.motors[i].dcxMode != 7 && m.motors[i].dcxMode != 11) return bad("Invalid DCX motion data in ");
    }
    if (!f.endRecord(true)) return;
    // 16, 17 joystick data
    for (int i = 1; i <= n; ++i) {
        if (!f.real(m.motors[i].joy1)) return;
        if (!(m.motors[i].joy1 > 0.0f)) return bad("Invalid joystick data in ");
    }
    if (!f.endRecord(true)) return;
    for (int i = 1; i <= n; ++i) {
        if (!f.real(m.motors[i].joy2)) return;
        if (!(m.motors[i].joy2 > 0.0f)) return bad("Invalid joystick data in ");
    }
    if (!f.endRecord(true)) return;
    // 18 relative tolerance
    for (int i = 1; i <= n; ++i) {
        float& t = m.motors[i].relativeTolerance;
        if (!f.real(t)) return;
        // A zero is replaced by 0.002 before the check, and that value passes the check (0.00001
        // to 0.1 in magnitude).
        if (t == 0.0f) t = 0.002f;
        if (!isW(i) && (std::fabs(t) > 0.1f || std::fabs(t) < 0.00001f)) return bad("Invalid motor data in ");
    }
    if (!f.endRecord(true)) return;
    // 19 park position
    for (int i = 1; i <= n; ++i) {
        MotorRow& r = m.motors[i];
        if (!f.real(r.parkPosition)) return;
        // A zero park position is filled in: a spectrometer with limits 17000..87000 parks at
        // 87000, and a stage axis with -20000..20000 at the midpoint 0.
        if (r.parkPosition == 0.0f)
            r.parkPosition = m.isSpectrometerMotor(i) ? r.highLimit : r.lowLimit + (r.highLimit - r.lowLimit) / 2.0f;
        if (!isW(i) && (r.parkPosition < r.lowLimit || r.parkPosition > r.highLimit))
            return bad("Invalid motor data in ");
    }
    if (!f.endRecord(true)) return;
    f.commentLine();
}

// Uses the same one-property-per-record layout with one value per scaler. Most range checks apply
// only to tunable scalers. Crystal names and motor limits must already be loaded.
void InitScalers(Context& c)
{
    c.ierror = false;
    Model& m = c.model;
    const QString path = pathOf(c, c.paths.scalers, "SCALERS.DAT");
    const QString crystalsPath = pathOf(c, c.paths.crystals, "CRYSTALS.DAT");
    DescFile f(c, path, S("InitScalers"));
    if (!f.open()) return;
    heading(c, "Scalers Configuration Information:");
    const int n = m.numberOfScalers();
    const QStringList elements = m.elementSymbols();
    const QStringList crystals = m.crystalNames();
    auto tunable = [&](int s) { return m.isTunableScaler(s); };
    // Form A: text + " on line " + n + " in " + path; form B: text + path + " on line " + n.
    auto badA = [&](const char* text) { f.refuse(S(text) + f.onLine() + S(" in ") + path); };
    auto badB = [&](const char* text) { f.refuse(S(text) + path + f.onLine()); };
    // An empty text field is stored as one space, so these fields are never empty.
    auto blankAsSpace = [](QString& v) {
        if (v.isEmpty()) v = S(" ");
    };
    // Keeps the file's microsecond deadtimes, because record 35 defaults from them after the table
    // holds seconds.
    std::array<float, MAXSPEC + 1> deadtimeMicro{};

    // 1 labels
    for (int s = 1; s <= n; ++s) {
        if (!f.text(m.scalers[s].label)) return;
        blankAsSpace(m.scalers[s].label);
    }
    if (!f.endRecord(true)) return;
    // 2 fixed element, 3 fixed x-ray line
    for (int s = 1; s <= n; ++s) {
        QString& v = m.scalers[s].fixedElement;
        if (!f.text(v)) return;
        blankAsSpace(v);
        // Only the first numberOfFixedSpecs scalers are fixed, and only they must name a known
        // element.
        if (s <= m.numberOfFixedSpecs && IPOS1(MAXELM, v, elements) == 0)
            return badA("Bad fixed spectrometer element symbol");
    }
    if (!f.endRecord(true)) return;
    for (int s = 1; s <= n; ++s) {
        QString& v = m.scalers[s].fixedXray;
        if (!f.text(v)) return;
        if (s <= m.numberOfFixedSpecs && !isLineSymbol(m, v)) return badA("Bad fixed element xray symbol");
    }
    if (!f.endRecord(true)) return;
    // 4 crystal flip flag, 5 flip position
    for (int s = 1; s <= n; ++s) {
        int& v = m.scalers[s].flipFlag;
        if (!f.integer(v)) return;
        if (v < 0 || v > 4) return badA("Invalid crystal flip flag");
    }
    if (!f.endRecord(true)) return;
    for (int s = 1; s <= n; ++s) {
        float& v = m.scalers[s].flipPosition;
        if (!f.real(v)) return;
        // A positive flip position is required only from tunable scalers whose flip flag is above
        // 1.
        if (tunable(s) && m.scalers[s].flipFlag > 1 && !(v > 0.0f)) return badB("Invalid scaler data values in ");
    }
    if (!f.endRecord(true)) return;
    // 6 number of crystals
    for (int s = 1; s <= n; ++s) {
        int& v = m.scalers[s].numberOfCrystals;
        if (!f.integer(v)) return;
        if (v < 1 || v > MAXCRYS) {
            f.refuse(S("Invalid number of crystals on scaler ") + MiscStr(s) + f.onLine() + S(" in ") + path);
            return;
        }
    }
    if (!f.endRecord(true)) return;
    // 7..12 crystal names
    for (int k = 1; k <= MAXCRYS; ++k) {
        for (int s = 1; s <= n; ++s) {
            QString& v = m.scalers[s].crystals[k];
            if (!f.text(v)) return;
            blankAsSpace(v);
            // Crystal slots beyond the scaler's own count are read but not checked.
            if (k <= m.scalers[s].numberOfCrystals && IPOS1(m.numberOfCrystalTypes, v, crystals) == 0) {
                f.refuse(S("Crystal name ") + v + S(", on line ") + MiscStr(f.line()) + S(" in ") + path +
                         S(" does not match any crystal from ") + crystalsPath);
                return;
            }
        }
        if (!f.endRecord(true)) return;
    }
    // 13 deadtime, microseconds in the file, seconds in the table
    for (int s = 1; s <= n; ++s) {
        float& v = deadtimeMicro[s];
        if (!f.real(v)) return;
        // The file value must be 0.1 to 10 microseconds. For example, 3.5 is stored as 3.5e-6
        // seconds.
        if (v < 0.1f || v > 10.0f) return badB("Invalid scaler data values in ");
        m.scalers[s].deadtime = v / 1000000.0f;
    }
    if (!f.endRecord(true)) return;
    // 14..16 size divisors (tunable only)
    for (float ScalerRow::*field : {&ScalerRow::offPeakDivisor, &ScalerRow::wavescanDivisor, &ScalerRow::peakScanDivisor}) {
        for (int s = 1; s <= n; ++s) {
            float& v = m.scalers[s].*field;
            if (!f.real(v)) return;
            if (tunable(s) && (v < 20.0f || v > 500.0f)) return badB("Invalid scaler data values in ");
        }
        if (!f.endRecord(true)) return;
    }
    // 17 wavescan points, 18 reserved count
    for (int s = 1; s <= n; ++s) {
        int& v = m.scalers[s].wavescanPoints;
        if (!f.integer(v)) return;
        if (tunable(s) && (v < 5 || v > 200)) return badB("Invalid scaler data values in ");
    }
    if (!f.endRecord(true)) return;
    for (int s = 1; s <= n; ++s) {
        int& v = m.scalers[s].reservedCount;
        if (!f.integer(v)) return;
        if (tunable(s) && (v < 5 || v > 50)) return badB("Invalid scaler data values in ");
    }
    if (!f.endRecord(true)) return;
    // 19 peaking start size, 20 stop size
    for (int s = 1; s <= n; ++s) {
        float& v = m.scalers[s].peakingStartSize;
        if (!f.real(v)) return;
        if (tunable(s)) {
            const MotorRow& mr = m.motors[m.motorOfScaler(s)];
            // The bounds scale with the motor's travel. Limits 17000..87000 give r = 70000/6000 ≈
            // 11.67, so the start size must be 11.67 to 1166.7.
            const float r = (mr.highLimit - mr.lowLimit) / 6000.0f;
            if (v < r) return badB("Peaking start size is too small in ");
            if (v > 100.0f * r) return badB("Peaking start size is too large in ");
        }
    }
    if (!f.endRecord(true)) return;
    for (int s = 1; s <= n; ++s) {
        float& v = m.scalers[s].peakingStopSize;
        if (!f.real(v)) return;
        if (tunable(s)) {
            if (!(v > 0.0f)) return badB("Invalid scaler data values in ");
            // The stop size must be positive and smaller than the start size read in the previous
            // record.
            if (v >= m.scalers[s].peakingStartSize)
                return badB("Peaking stop size is greater than or equal to peaking start size in ");
        }
    }
    if (!f.endRecord(true)) return;
    // 21 maximum peaking cycles, 22 minimum peak-to-background, 23 minimum peak counts
    for (int s = 1; s <= n; ++s) {
        int& v = m.scalers[s].maxPeakingCycles;
        if (!f.integer(v)) return;
        if (tunable(s) && (v < 5 || v > 50)) return badB("Invalid scaler data values in ");
    }
    if (!f.endRecord(true)) return;
    for (int s = 1; s <= n; ++s) {
        float& v = m.scalers[s].minPeakToBackground;
        if (!f.real(v)) return;
        if (tunable(s) && (v < 2.0f || v > 200.0f)) return badB("Invalid scaler data values in ");
    }
    if (!f.endRecord(true)) return;
    for (int s = 1; s <= n; ++s) {
        float& v = m.scalers[s].minPeakCounts;
        if (!f.real(v)) return;
        if (tunable(s) && v < 10.0f) return badB("Invalid scaler data values in ");
    }
    if (!f.endRecord(true)) return;
    // 24..31 PHA defaults and factors, 32 default Rowland position: all above 0
    for (float ScalerRow::*field :
         {&ScalerRow::phaBaseline, &ScalerRow::phaWindow, &ScalerRow::phaGain, &ScalerRow::phaBias,
          &ScalerRow::phaBaselineFactor, &ScalerRow::phaWindowFactor, &ScalerRow::phaGainFactor,
          &ScalerRow::phaBiasFactor, &ScalerRow::defaultRowland}) {
        for (int s = 1; s <= n; ++s) {
            float& v = m.scalers[s].*field;
            if (!f.real(v)) return;
            if (!(v > 0.0f)) return badB("Invalid scaler data values in ");
        }
        if (!f.endRecord(true)) return;
    }
    // 33 crystal change wait: -1 or 0 and above
    for (int s = 1; s <= n; ++s) {
        float& v = m.scalers[s].crystalChangeWait;
        if (!f.real(v)) return;
        // Only -1 or a value of 0 and above is accepted. For example, -0.5 is refused.
        if (v < 0.0f && v != -1.0f) return badB("Invalid scaler data values in ");
    }
    if (!f.endRecord(true)) return;
    // 34 reserved value
    for (int s = 1; s <= n; ++s) {
        float& v = m.scalers[s].reservedValue;
        if (!f.real(v)) return;
        // A value of zero or below becomes 400.
        if (v <= 0.0f) v = 400.0f;
    }
    if (!f.endRecord(true)) return;
    // 35 integer deadtime
    for (int s = 1; s <= n; ++s) {
        int& v = m.scalers[s].integerDeadtime;
        if (!f.integer(v)) return;
        // A zero takes the file deadtime rounded to nearest, so 2.6 gives 3. A deadtime of 0.4
        // rounds to 0 and fails the 1..10 check.
        if (v == 0) v = int(std::nearbyint(deadtimeMicro[s]));
        if (v < 1 || v > 10) return badB("Invalid scaler data values in ");
    }
    if (!f.endRecord(true)) return;
    f.commentLine();
}

// Converts the text to Latin-1 and writes it in one piece. On failure it shows an error box and
// returns false.
static bool writeFile(Context& c, const QString& routine, const QString& path, const QString& text)
{
    QString error;
    if (!MiscWriteFileWhole(path, text.toLatin1(), error)) {
        IOErrorBox(c, routine, error);
        return false;
    }
    return true;
}

// Created files use CR LF line ends.
static const char* const kEol = "\r\n";

// Writes one line per element: the number right-aligned in 4 columns, the quoted display text,
// then the charge in 5 columns. The charge is 2·oxygens/cations, rounded; for example, 3 oxygens
// and 2 cations give 3. Elements without oxygens get -1. Needs the elements already loaded.
void InitChargesCreate(Context& c)
{
    c.ierror = false;
    const Model& m = c.model;
    const QString path = pathOf(c, c.paths.charges, "CHARGES.DAT");
    QString text;
    for (int i = 1; i <= MAXELM; ++i) {
        const ElementRow& e = m.elements[i];
        int charge = -1;
        if (e.oxygens > 0 && e.cations != 0) charge = int(std::nearbyint(2.0 * e.oxygens / e.cations));
        // These six atomic numbers are set to 0 and element 8 to -2, whatever the formula gives.
        if (i == 2 || i == 10 || i == 18 || i == 36 || i == 54 || i == 86) charge = 0;
        if (i == 8) charge = -2;
        text += MiscRight(QString::number(i), 4) + S("  ") + MiscRight(S("\"") + e.display + S("\""), 5) +
                MiscRight(QString::number(charge), 5) + S(kEol);
    }
    writeFile(c, S("InitChargesCreate"), path, text);
}

// Reads MAXELM records of number, symbol and charge. Only the charge is kept, and record i sets
// element i. The -10..10 check comes before endRecord, so the message names the record's line.
void InitCharges(Context& c)
{
    c.ierror = false;
    Model& m = c.model;
    const QString path = pathOf(c, c.paths.charges, "CHARGES.DAT");
    DescFile f(c, path, S("InitCharges"));
    if (!f.open()) return;
    for (int i = 1; i <= MAXELM; ++i) {
        int number = 0;
        QString symbol;
        float charge = 0.0f;
        if (!f.integer(number) || !f.text(symbol) || !f.real(charge)) return;
        if (charge < -10.0f || charge > 10.0f) {
            f.refuse(S("Invalid charge data in ") + path + f.onLine());
            return;
        }
        if (!f.endRecord(false)) return;
        m.elements[i].charge = charge;
    }
}

namespace {
const char* const kKindNames[4] = {"Slit Size", "Slit Position", "Detector Mode", "Unused"};
const char* const kKindPlural[4] = {"Slit Sizes", "Slit Positions", "Detector Modes", "Unused"};
}

// Writes a default file in the exact layout InitDetectors reads. Each row holds one value per
// scaler followed by its quoted label. The defaults are counts 0 with MAXDETOPT empty option rows
// per kind, flags 0, positions and Rowlands 0.0, and default indexes 1, which pass InitDetectors
// because an index is range-checked only when the count is positive.
void InitDetectorsCreate(Context& c)
{
    c.ierror = false;
    const Model& m = c.model;
    const QString path = pathOf(c, c.paths.detectors, "DETECTORS.DAT");
    const int n = m.numberOfScalers();
    QString text;
    auto line = [&](const QString& value, const QString& label) {
        // A null value stands for each scaler's own quoted label, so the created labels match
        // SCALERS.DAT.
        for (int s = 1; s <= n; ++s) text += MiscRight(value.isNull() ? S("\"") + m.scalers[s].label + S("\"") : value);
        text += QString(8, QLatin1Char(' ')) + S("\"") + label + S("\"") + S(kEol);
    };
    line(QString(), S("Scaler Labels"));
    for (int k = 0; k < 4; ++k) {
        line(S("0"), S("Number of ") + S(kKindPlural[k]));
        for (int i = 1; i <= MAXDETOPT; ++i)
            line(S("\"\""), S(kKindNames[k]) + S(" Strings [") + QString::number(i) + S("]"));
    }
    for (int k = 0; k < 4; ++k)
        line(S("0"), S(kKindNames[k]) + S(" Exchange Flags [0=none, 1=any position, 2=at position]"));
    for (int k = 0; k < 4; ++k) line(S("0.0"), S(kKindNames[k]) + S(" Exchange Positions"));
    for (int k = 0; k < 4; ++k) line(S("0.0"), S(kKindNames[k]) + S(" Exchange Rowlands"));
    for (int k = 0; k < 4; ++k)
        line(S("1"), S("Default ") + S(kKindNames[k]) + S(" Indexes [1 to Number of ") + S(kKindPlural[k]) + S("]"));
    writeFile(c, S("InitDetectorsCreate"), path, text);
}

// Fills a local table and copies the first three kinds into the scalers only after every record
// has passed. A failed load therefore leaves the scalers' detector data unchanged.
void InitDetectors(Context& c)
{
    c.ierror = false;
    Model& m = c.model;
    const QString path = pathOf(c, c.paths.detectors, "DETECTORS.DAT");
    const QString scalersPath = pathOf(c, c.paths.scalers, "SCALERS.DAT");
    DescFile f(c, path, S("InitDetectors"));
    if (!f.open()) return;
    heading(c, "Detectors Configuration Information:");
    const int n = m.numberOfScalers();
    auto bad = [&](const char* text) { f.refuse(S(text) + path + f.onLine()); };
    // The fourth kind ("Unused") is read and discarded.
    std::array<std::array<DetectorKind, 4>, MAXSPEC + 1> kinds{};

    // 1 scaler labels
    for (int s = 1; s <= n; ++s) {
        QString label;
        if (!f.text(label)) return;
        // The labels must match those loaded from SCALERS.DAT, so InitScalers must run first.
        if (!MiscStringsAreSame(label, m.scalers[s].label)) {
            f.refuse(S("Invalid scaler labels in ") + path + S(" (must be the same as those in ") + scalersPath + S(")"));
            return;
        }
    }
    if (!f.endRecord(true)) return;
    // 2..53 number of options and option strings of each kind
    const char* const tooMany[4] = {"Too many slit sizes defined in ", "Too many slit positions defined in ",
                                    "Too many detector modes defined in ", "Too many unused defined in "};
    for (int k = 0; k < 4; ++k) {
        for (int s = 1; s <= n; ++s) {
            int& v = kinds[s][k].count;
            if (!f.integer(v)) return;
            if (v > MAXDETOPT) return bad(tooMany[k]);
        }
        if (!f.endRecord(true)) return;
        for (int i = 1; i <= MAXDETOPT; ++i) {
            for (int s = 1; s <= n; ++s) {
                QString& v = kinds[s][k].options[i];
                if (!f.text(v)) return;
                if (v.isEmpty()) v = S(" ");
            }
            if (!f.endRecord(true)) return;
        }
    }
    // 54..57 exchange flags
    for (int k = 0; k < 4; ++k) {
        for (int s = 1; s <= n; ++s) {
            int& v = kinds[s][k].exchangeFlag;
            if (!f.integer(v)) return;
            if (v < 0 || v > 2) return bad("Invalid detector data values in ");
        }
        if (!f.endRecord(true)) return;
    }
    // 58..61 exchange positions
    for (int k = 0; k < 4; ++k) {
        for (int s = 1; s <= n; ++s) {
            float& v = kinds[s][k].exchangePosition;
            if (!f.real(v)) return;
            // A position is checked against the motor limits only for the first three kinds,
            // exchange flag 2 and tunable scalers.
            if (k < 3 && kinds[s][k].exchangeFlag == 2 && m.isTunableScaler(s)) {
                const MotorRow& mr = m.motors[m.motorOfScaler(s)];
                if (v < mr.lowLimit || v > mr.highLimit) return bad("Position out of range in ");
            }
        }
        if (!f.endRecord(true)) return;
    }
    // 62..65 exchange Rowland positions
    for (int k = 0; k < 4; ++k) {
        for (int s = 1; s <= n; ++s)
            if (!f.real(kinds[s][k].exchangeRowland)) return;
        if (!f.endRecord(true)) return;
    }
    // 66..69 default option indexes
    for (int k = 0; k < 4; ++k) {
        for (int s = 1; s <= n; ++s) {
            int& v = kinds[s][k].defaultIndex;
            if (!f.integer(v)) return;
            // With a count of 3, an index of 0 or 4 is refused. With a count of 0, any index of 0
            // or above passes.
            if (k == 3) continue;
            if (v < 0) return bad("Invalid detector data values in ");
            if (kinds[s][k].count > 0 && (v < 1 || v > kinds[s][k].count))
                return bad("Detector default index out of range in ");
        }
        if (!f.endRecord(true)) return;
    }
    for (int s = 1; s <= n; ++s)
        for (int k = 0; k < 3; ++k) m.scalers[s].detector[k] = kinds[s][k];
}

// Runs only when a Faraday stage is present, comparing the configured X, Y, Z and W positions with
// the limits of the axes that exist. It warns at the first position out of range and stops there.
void InitFaradayStageCheck(Context& c)
{
    c.ierror = false;
    const Settings& st = c.settings;
    const Model& m = c.model;
    if (!st.FaradayStagePresent) return;
    const float pos[4] = {st.FaradayStagePositionsX, st.FaradayStagePositionsY, st.FaradayStagePositionsZ,
                          st.FaradayStagePositionsW};
    const int motor[4] = {m.xMotor, m.yMotor, m.zMotor, m.wMotor};
    // Only the axes that exist can be checked.
    for (int a = 0; a < qMin(4, m.numberOfStageMotors); ++a) {
        const MotorRow& r = m.motors[motor[a]];
        if (pos[a] < r.lowLimit || pos[a] > r.highLimit) {
            IOWarning(c, S("InitINI"), S("Faraday Cup X Stage Position out of range in ") + pathOf(c, c.paths.ini, "MIRANTEX.INI"));
            return;
        }
    }
}

// Stops at the first loader that sets c.ierror. When the charges or detectors file is missing, it
// is first created from the data just loaded and then read back. The Faraday check comes last
// because it needs the motor limits.
void InitDescriptionFiles(Context& c)
{
    c.ierror = false;
    InitCrystals(c);
    if (c.ierror) return;
    InitElements(c);
    if (c.ierror) return;
    InitMotors(c);
    if (c.ierror) return;
    InitScalers(c);
    if (c.ierror) return;
    if (!QFileInfo::exists(pathOf(c, c.paths.charges, "CHARGES.DAT"))) {
        InitChargesCreate(c);
        if (c.ierror) return;
    }
    InitCharges(c);
    if (c.ierror) return;
    if (!QFileInfo::exists(pathOf(c, c.paths.detectors, "DETECTORS.DAT"))) {
        InitDetectorsCreate(c);
        if (c.ierror) return;
    }
    InitDetectors(c);
    if (c.ierror) return;
    // The multiple-peak calibration coefficients of every line series.
    for (int series = 0; series < 6; ++series) {
        InitCoefficients(c, series);
        if (c.ierror) return;
    }
    InitFaradayStageCheck(c);
}

// Clears c.ierror and warns on empty text or a count below 1. The callers then return with their
// list untouched.
static bool splitChecks(Context& c, const char* routine, const QString& text, int count)
{
    c.ierror = false;
    if (text.isEmpty()) {
        IOWarning(c, S(routine), S("Empty string"));
        return false;
    }
    if (count < 1) {
        IOWarning(c, S(routine), S("Array count is less than one"));
        return false;
    }
    return true;
}

void InitParseStringToString(Context& c, const QString& text, int count, QStringList& list)
{
    if (!splitChecks(c, "InitParseStringToString", text, count)) return;
    // Always yields exactly count entries: missing pieces are padded and extra pieces dropped. For
    // example, "a,b" with count 3 gives a, b and a null string.
    const QStringList pieces = text.split(QLatin1Char(','));
    list.clear();
    for (int i = 0; i < count; ++i) list << (i < pieces.size() ? pieces[i] : QString());
}

void InitParseStringToReal(Context& c, const QString& text, int count, QVector<float>& list)
{
    if (!splitChecks(c, "InitParseStringToReal", text, count)) return;
    const QStringList pieces = text.split(QLatin1Char(','));
    list.clear();
    // Pieces go through InitVal and missing ones become 0. For example, "1.5,x" with count 3 gives
    // 1.5, 0, 0.
    for (int i = 0; i < count; ++i) list << (i < pieces.size() ? float(InitVal(pieces[i])) : 0.0f);
}

// Reads only the leading number and ignores what follows it. The steps are: skip spaces and tabs,
// take an optional sign, digits with an optional point, and an exponent marked e, E, d or D only
// if digits follow the marker. For example, "  -.5D2xyz" becomes "-.5D2", then "-.5e2", then
// "-0.5e2", which is -50.
double InitVal(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t'))) ++i;
    const qsizetype start = i;
    auto digit = [&](qsizetype k) { return k < n && text[k] >= QLatin1Char('0') && text[k] <= QLatin1Char('9'); };
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) ++i;
    int digits = 0;
    while (digit(i)) ++i, ++digits;
    if (i < n && text[i] == QLatin1Char('.')) {
        ++i;
        while (digit(i)) ++i, ++digits;
    }
    // A sign or point without digits, such as "-." or "+", returns 0.
    if (digits == 0) return 0.0;
    qsizetype end = i;
    // An exponent marker without digits is left off, so "3e" reads as 3.
    if (i < n && QStringLiteral("eEdD").contains(text[i])) {
        qsizetype k = i + 1;
        if (k < n && (text[k] == QLatin1Char('+') || text[k] == QLatin1Char('-'))) ++k;
        if (digit(k)) {
            while (digit(k)) ++k;
            end = k;
        }
    }
    QString num = text.mid(start, end - start);
    num.replace(QLatin1Char('d'), QLatin1Char('e')).replace(QLatin1Char('D'), QLatin1Char('e'));
    // A trailing point is dropped and a leading one gets a 0 in front, so "5." reads as "5" and
    // "+.5" as "+0.5".
    if (num.endsWith(QLatin1Char('.'))) num.chop(1);
    if (num.startsWith(QLatin1Char('.')) || num.startsWith(QLatin1String("-.")) || num.startsWith(QLatin1String("+.")))
        num.insert(num.indexOf(QLatin1Char('.')), QLatin1Char('0'));
    bool ok = false;
    const double v = num.toDouble(&ok);
    if (ok) return v;
    // Out of the range of a double: too small gives 0, too large an infinity that
    // the callers report as an overflow.
    if (num.contains(QLatin1String("e-"))) return 0.0;
    return num.startsWith(QLatin1Char('-')) ? -HUGE_VAL : HUGE_VAL;
}

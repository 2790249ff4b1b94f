#pragma once
// The instrument model: fixed-size, 1-based tables describing the microprobe
// (motors, spectrometers, crystals, elements, detector options), the current
// column conditions and the counting limits of the connected instrument.
// Index 0 of every table is unused so that motor, scaler, crystal and element
// numbers index the arrays directly.
#include <QString>
#include <QStringList>
#include <array>

constexpr int MAXMOTOR = 13;      // motor table rows
constexpr int MAXSPEC = 9;        // spectrometer (scaler) rows
constexpr int MAXCRYSTYPE = 40;   // crystal table rows
constexpr int MAXELM = 100;       // element rows
constexpr int MAXCRYS = 6;        // crystals per spectrometer
constexpr int MAXDETOPT = 12;     // detector options per kind
constexpr int MAXRAY = 6;         // x-ray lines ka..mb
constexpr int MAXEDGE = 9;        // absorption edges k..m5
constexpr int MAXDCX = 7;         // DCX axis parameters per motor

struct MotorRow {
    // configuration (MOTORS.DAT)
    QString label;
    float lowLimit = 0.0f;
    float highLimit = 0.0f;
    float stepsPerUnit = 1.0f;
    float unitConversion = 1.0f;
    int tolerance = 1;                 // hardware steps
    float backlashFactor = 0.0f;
    std::array<double, MAXDCX + 1> dcx{};  // 1-based
    int dcxMode = 7;
    float joy1 = 1.0f;
    float joy2 = 1.0f;
    float relativeTolerance = 0.002f;
    float parkPosition = 0.0f;

    // runtime
    float position = 0.0f;             // current position, motor units
    float offset = 0.0f;               // added to raw hardware positions
    QString crystal;                   // crystal in place (spectrometer motors)
    float rowland = 0.0f;              // 0 = unknown
    bool moveComplete = true;
    bool limitBypass = false;          // MiscMotorInBounds accepts anything while set
    bool ignoreHardLimits = false;
    bool backlashSkip = false;
};

struct DetectorKind {
    int count = 0;                                 // 0..12 options
    std::array<QString, MAXDETOPT + 1> options{};  // 1-based; blank stored as one space
    int exchangeFlag = 0;                          // 0 none, 1 any position, 2 at a position
    float exchangePosition = 0.0f;
    float exchangeRowland = 0.0f;
    int defaultIndex = 0;
};

enum DetectorKindIndex { DetSlitSize = 0, DetSlitPosition = 1, DetMode = 2 };

struct ScalerRow {
    QString label = QStringLiteral(" ");
    QString fixedElement;
    QString fixedXray;
    int flipFlag = 0;                  // 0..4
    float flipPosition = 0.0f;
    int numberOfCrystals = 1;
    std::array<QString, MAXCRYS + 1> crystals{};  // 1-based
    float deadtime = 0.0f;             // seconds
    float offPeakDivisor = 100.0f;
    float wavescanDivisor = 50.0f;
    float peakScanDivisor = 200.0f;
    int wavescanPoints = 100;
    int reservedCount = 10;
    float peakingStartSize = 0.0f;
    float peakingStopSize = 0.0f;
    int maxPeakingCycles = 10;
    float minPeakToBackground = 2.0f;
    float minPeakCounts = 100.0f;
    float phaBaseline = 1.0f, phaWindow = 5.0f, phaGain = 1.0f, phaBias = 1.0f;                // defaults
    float phaBaselineFactor = 1.0f, phaWindowFactor = 1.0f, phaGainFactor = 1.0f, phaBiasFactor = 1.0f;
    float defaultRowland = 100.0f;
    float crystalChangeWait = 0.0f;
    float reservedValue = 400.0f;
    int integerDeadtime = 1;
    std::array<DetectorKind, 3> detector{};   // slit sizes, slit positions, modes
};

struct CrystalRow {
    QString name;
    float twoD = 0.0f;       // angstroms
    float k = 0.0f;          // refractive-index constant
    QString element;         // default element
    QString xray;            // default line
};

struct ElementRow {
    int atomicNumber = 0;
    QString symbol;          // as read (compared without case)
    QString display;         // display form written to CHARGES.DAT
    QString xray;            // default line
    QString crystal;         // default crystal
    float atomicWeight = 0.0f;
    int cations = 1;
    int oxygens = 0;
    float charge = 0.0f;
};

struct ColumnConditions {
    float kilovolts = 15.0f;
    float takeoff = 40.0f;
    float beamCurrent = 30.0f;   // nA
    float beamSize = 2.0f;       // microns
    float magnification = 400.0f;
};

struct CountingLimits {
    float phaVoltageLimit = 10.0f;     // baseline + window
    float minCountTime = 0.01f;
    float maxCountTime = 1000000.0f;
    QString beamUnit = QStringLiteral("nA");
    QString beamFormat = QStringLiteral("####.000");
};

struct Model {
    int interfaceType = 0;
    int numberOfFixedSpecs = 0;
    int numberOfTunableSpecs = 0;
    int numberOfStageMotors = 0;

    // stage motor numbers, computed when the settings are read
    int xMotor = 1, yMotor = 2, zMotor = 3, wMotor = 4;

    std::array<MotorRow, MAXMOTOR + 1> motors{};
    std::array<ScalerRow, MAXSPEC + 1> scalers{};
    std::array<CrystalRow, MAXCRYSTYPE + 1> crystals{};
    int numberOfCrystalTypes = 0;
    std::array<ElementRow, MAXELM + 1> elements{};

    ColumnConditions column;
    CountingLimits limits;

    // fixed symbol lists (7 line entries, the last empty; 9 edges)
    QStringList xraySymbols = {QStringLiteral("ka"), QStringLiteral("kb"), QStringLiteral("la"),
                               QStringLiteral("lb"), QStringLiteral("ma"), QStringLiteral("mb"), QString()};
    QStringList edgeSymbols = {QStringLiteral("k"),  QStringLiteral("l1"), QStringLiteral("l2"),
                               QStringLiteral("l3"), QStringLiteral("m1"), QStringLiteral("m2"),
                               QStringLiteral("m3"), QStringLiteral("m4"), QStringLiteral("m5")};

    int numberOfMotors() const { return numberOfTunableSpecs + numberOfStageMotors; }
    int numberOfScalers() const { return numberOfFixedSpecs + numberOfTunableSpecs; }
    // tunable scaler s is driven by motor s - fixed; spectrometer motor m belongs to scaler fixed + m
    int motorOfScaler(int scaler) const { return scaler - numberOfFixedSpecs; }
    int scalerOfMotor(int motor) const { return numberOfFixedSpecs + motor; }
    bool isSpectrometerMotor(int motor) const { return motor >= 1 && motor <= numberOfTunableSpecs; }
    bool isStageMotor(int motor) const { return motor > numberOfTunableSpecs && motor <= numberOfMotors(); }
    bool isTunableScaler(int scaler) const {
        return scaler > numberOfFixedSpecs && scaler <= numberOfScalers();
    }
    void setStageMotorNumbers() {
        xMotor = numberOfTunableSpecs + 1;
        yMotor = numberOfTunableSpecs + 2;
        zMotor = numberOfTunableSpecs + 3;
        wMotor = numberOfTunableSpecs + 4;
    }
    QStringList elementSymbols() const;   // 100 symbols in atomic-number order
    QStringList crystalNames() const;     // the numberOfCrystalTypes names
};

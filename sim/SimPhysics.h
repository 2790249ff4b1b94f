#pragma once
// The x-ray physics of the simulated instrument, from xraylib: which lines a
// sample emits under the beam and how strongly, the continuum beneath them,
// where a wavelength-dispersive spectrometer sees them (Bragg's law with the
// crystal's refraction constant, in every reflection order), how wide its
// Gaussian profile is on a given crystal, and which share of the pulses a
// pulse-height analyser lets through. Pure functions of their arguments.
#include <QString>
#include <vector>

// ---- samples -------------------------------------------------------------------
struct SimElement {
    int z = 0;
    double fraction = 0.0;  // weight fraction
};

struct SimSample {
    QString name;
    std::vector<SimElement> elements;  // fractions add up to 1
    double meanZ() const;              // weight-averaged atomic number
    double meanA() const;              // weight-averaged atomic weight
    // Mass attenuation coefficient (cm²/g) of the sample at an energy (keV).
    double massAttenuation(double keV) const;
    // Share of the beam electrons that are backscattered.
    double backscatter() const;
};

// "Fe:69.94, O:30.06": element symbols with weight percents (or fractions);
// the amounts are normalised to add up to 1.
bool SimParseComposition(const QString& text, SimSample& sample, QString& error);
// The composition of a standard of the standards database (STANDARD.MDB:
// tables Standard(Number, Name, ...) and Composition(Number, Element, WeightPercent)).
bool SimStandardFromDatabase(const QString& path, int number, SimSample& sample, QString& error);
// Atomic number of an element symbol (any letter case); 0 when unknown.
int SimAtomicNumber(const QString& symbol);

// ---- emission ---------------------------------------------------------------------
// One x-ray line of one element of the sample.
struct SimEmission {
    int z = 0;
    int line = 0;           // xraylib line macro (negative IUPAC number)
    double keV = 0.0;       // line energy
    double cpsPerNa = 0.0;  // photons counted at the line's peak per nA of beam
};

// Scale of line intensities: counts per second per nA at the peak of a line
// with unit weight fraction, fluorescence yield, radiative rate and excitation.
constexpr double SIM_LINE_SCALE = 1650.0;
// Scale of the continuum: counts per second per nA per eV of spectrometer
// acceptance and per unit of mean atomic number (Kramers' law).
constexpr double SIM_CONTINUUM_SCALE = 0.0016;

// Every line with a radiative rate of every element of the sample, above 0.1
// keV and excited by the beam: weight fraction × fluorescence yield × radiative
// rate × (U − 1)^1.67 (U the overvoltage of its shell) × the absorption of the
// x-rays on their way out of the sample (Philibert's φ(χ) at the takeoff angle).
std::vector<SimEmission> SimEmissionLines(const SimSample& sample, double kilovolts, double takeoffDegrees);
// Continuum photons per second per nA per eV at an energy (keV).
double SimContinuum(const SimSample& sample, double kilovolts, double keV);
// xraylib's line macro of a line symbol ("ka" ... "mb": Kα1, Kβ1, Lα1, Lβ1, Mα1, Mβ); 0 when unknown.
int SimLineMacro(const QString& xraySymbol);
// Energy (keV) of a line of an element; 0 when it has none.
double SimLineEnergy(int z, int line);

// ---- the spectrometer ----------------------------------------------------------------
constexpr double SIM_EV_ANGSTROM = 12398.54;  // wavelength (Å) × energy (eV)

// The optics of one spectrometer with one crystal. Positions are motor units
// linear in the first-order wavelength: λ = position × F × 2d × (1 − K) / reference 2d.
struct SimOptics {
    double unitFactor = 1.0;   // F: Å per motor unit for the reference crystal
    double reference2d = 1.0;  // 2d of the reference crystal (row 3 of the crystal table)
    double twoD = 1.0;         // of the crystal in place
    double k = 0.0;            // its refraction constant
};
// Reflectivity of the orders 1 to 3 relative to the first.
constexpr double SIM_ORDER_WEIGHT[4] = {0.0, 1.0, 0.12, 0.03};

// Wavelength (Å) reflected in order n at a position; position of a wavelength in order n.
double SimWavelengthAt(const SimOptics& o, double position, int order);
double SimPositionOf(const SimOptics& o, double wavelength, int order);
// Width (FWHM, motor units) of a line at a position: the crystal's angular
// width (0.0011 rad scaled by (2d / reference 2d)^(1/3), three times wider for
// layered crystals above a 2d of 30 Å) through Bragg's law.
double SimAngularWidth(const SimOptics& o);
double SimWidthAt(const SimOptics& o, double position);

// ---- the pulse-height analyser -----------------------------------------------------------
struct SimPha {
    double baseline = 1.0;       // V
    double window = 6.0;         // V
    double gain = 32.0;
    double bias = 1700.0;        // V
    double maxVolts = 10.0;      // the amplifier saturates here
    // Calibration of the detector: pulse height per keV at the reference gain and bias.
    double voltsPerKeV = 1.0;
    double referenceGain = 32.0;
    double referenceBias = 1700.0;
};
// Volts of bias that double the gas gain.
constexpr double SIM_BIAS_DOUBLING = 50.0;
// Mean pulse height (V) of a photon of the given energy.
double SimPulseHeight(const SimPha& p, double keV);
// Share of photons of an energy whose pulses fall into baseline..baseline + window
// (Gaussian pulse distribution, relative FWHM 0.40 × √(1.5 keV / E); pulses
// above the saturation pile up at maxVolts; argon escape peak above 3.2 keV).
double SimPhaPass(const SimPha& p, double keV);

// Counts per second per nA at a position (true rate, before dead time): the
// Gaussian profiles of every line in the first three orders, the continuum in
// first order, each through the pulse-height analyser.
double SimRatePerNa(const std::vector<SimEmission>& lines, const SimSample& sample, double kilovolts,
                    const SimOptics& optics, const SimPha& pha, double position);

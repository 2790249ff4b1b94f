/*
 * Computes simulated X-ray count rates for a sample seen through a crystal spectrometer and a
 * pulse-height analyser, using atomic data from xraylib. A sample is a list of elements whose
 * fractions are normalised to sum to 1; it is parsed from text or read from a SQLite standards
 * table. SimEmissionLines turns a sample into line intensities. SimRatePerNa then takes one
 * spectrometer position and sums each line as a Gaussian peak in orders 1 to 3, weighted by the
 * analyser's pass fraction. It adds the continuum over the spectrometer's acceptance and scales
 * the total by crystal efficiency. SimWavelengthAt, SimPositionOf and SimWidthAt link position,
 * wavelength and peak width.
 */
#include "sim/SimPhysics.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUuid>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <xraylib.h>

namespace {

// An xraylib call; 0 when xraylib has no data for it.
template <typename F>
double xrl(F f)
{
    // xraylib reports failure through the error object, not the return value. A failure is freed
    // and treated as no data, and NaN or infinite results also become 0.
    xrl_error* error = nullptr;
    const double v = f(&error);
    if (error) {
        xrl_error_free(error);
        return 0.0;
    }
    return std::isfinite(v) ? v : 0.0;
}

// The shell a line starts from, by xraylib's numbering of the IUPAC line
// macros: K lines -1..-29, L1 -30..-58, L2 -59..-85, L3 -86..-113, M1 -114..-136,
// M2 -137..-158, M3 -159..-180, M4 -181..-200, M5 -201..-219.
constexpr int kShellEnds[] = {-29, -58, -85, -113, -136, -158, -180, -200, -219};
constexpr int kShells[] = {K_SHELL, L1_SHELL, L2_SHELL, L3_SHELL, M1_SHELL, M2_SHELL, M3_SHELL, M4_SHELL, M5_SHELL};

// Checks the range ends from K outwards. Line -45 is not ≥ -29 but is ≥ -58, so it belongs to L1.
// Anything below -219 gives -1.
int shellOf(int line)
{
    for (int i = 0; i < 9; ++i)
        if (line >= kShellEnds[i]) return kShells[i];
    return -1;
}

// Philibert's absorption correction φ(χ) for x-rays of a shell with edge Ec
// leaving the sample at the takeoff angle.
double absorption(const SimSample& s, double kilovolts, double edgeKeV, double keV, double takeoffDegrees)
{
    // Takeoff is floored at 1° so that 1/sin θ stays finite. chi is the emitted energy's mass
    // attenuation along that path.
    const double sinT = std::sin(std::max(1.0, takeoffDegrees) * M_PI / 180.0);
    const double chi = s.massAttenuation(keV) / sinT;
    // The floor at 1e-6 keeps a beam voltage at or below the edge from dividing by zero or
    // flipping the sign.
    const double sigma = 4.5e5 / std::max(1e-6, std::pow(kilovolts, 1.65) - std::pow(edgeKeV, 1.65));
    // The floor at 1 keeps an empty composition, whose mean Z is 0, from dividing by zero.
    const double z = std::max(1.0, s.meanZ());
    const double h = 1.2 * s.meanA() / (z * z);
    const double x = chi / sigma;
    // With no attenuation x is 0 and the factor is exactly 1. It falls toward 0 as chi grows
    // relative to sigma.
    return (1.0 + h) / ((1.0 + x) * (1.0 + h * (1.0 + x)));
}

double normalCdf(double x) { return 0.5 * std::erfc(-x / M_SQRT2); }

// Share of a Gaussian pulse distribution (mean v, deviation sd) inside the window.
double windowShare(const SimPha& p, double v, double sd)
{
    const double lo = p.baseline, hi = p.baseline + p.window;
    // An empty window, or one that starts above maxVolts, admits no pulses.
    if (p.window <= 0.0 || lo > p.maxVolts) return 0.0;
    sd = std::max(sd, 1e-9);
    const double above = 1.0 - normalCdf((lo - v) / sd);
    if (hi >= p.maxVolts) return above;  // saturated pulses pile up at maxVolts, inside the window
    return std::max(0.0, normalCdf((hi - v) / sd) - normalCdf((lo - v) / sd));
}

}  // namespace

// ============================================================================
// Samples

double SimSample::meanZ() const
{
    // Sums fraction times Z, so a normalised composition gives the weighted mean. Half Fe (26) and
    // half Ni (28) give 27.
    double z = 0.0;
    for (const SimElement& e : elements) z += e.fraction * e.z;
    return z;
}

double SimSample::meanA() const
{
    double a = 0.0;
    for (const SimElement& e : elements) a += e.fraction * xrl([&](xrl_error** er) { return AtomicWeight(e.z, er); });
    return a;
}

double SimSample::massAttenuation(double keV) const
{
    double mu = 0.0;
    for (const SimElement& e : elements) mu += e.fraction * xrl([&](xrl_error** er) { return CS_Total(e.z, keV, er); });
    return mu;
}

double SimSample::backscatter() const
{
    double eta = 0.0;
    for (const SimElement& e : elements) {
        const double z = e.z;
        eta += e.fraction * (-0.0254 + 0.016 * z - 1.86e-4 * z * z + 8.3e-7 * z * z * z);
    }
    // The polynomial's result is clamped to between 0 and 0.6.
    return std::clamp(eta, 0.0, 0.6);
}

int SimAtomicNumber(const QString& symbol)
{
    const QString t = symbol.trimmed();
    if (t.isEmpty() || t.size() > 3) return 0;
    // Case is normalised before the lookup, so "FE" and "fe" both become "Fe". Text longer than
    // three characters is refused.
    const QByteArray s = (t.left(1).toUpper() + t.mid(1).toLower()).toLatin1();
    xrl_error* error = nullptr;
    const int z = SymbolToAtomicNumber(s.constData(), &error);
    if (error) {
        xrl_error_free(error);
        return 0;
    }
    // Only Z from 1 to 100 is accepted. Anything else, like a lookup error, gives 0, which callers
    // treat as unknown.
    return z > 0 && z <= 100 ? z : 0;
}

static bool normalise(SimSample& sample, QString& error)
{
    double total = 0.0;
    for (const SimElement& e : sample.elements) total += e.fraction;
    if (sample.elements.empty() || total <= 0.0) {
        error = QStringLiteral("The composition holds no element");
        return false;
    }
    // Divides every amount by the total, so Fe:69.9 and Ni:30.1 become 0.699 and 0.301. The input
    // need not sum to 100.
    for (SimElement& e : sample.elements) e.fraction /= total;
    return true;
}

bool SimParseComposition(const QString& text, SimSample& sample, QString& error)
{
    sample = SimSample{};
    sample.name = text.trimmed();
    // Elements are separated by commas or semicolons, and empty parts such as a trailing comma are
    // skipped.
    const QStringList parts = text.split(QRegularExpression(QStringLiteral("[,;]")), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        // Each part must split into exactly two tokens, so "Fe:69.9", "Fe=69.9" and "Fe 69.9" read
        // the same.
        const QStringList kv = part.split(QRegularExpression(QStringLiteral("[:=\\s]+")), Qt::SkipEmptyParts);
        bool ok = false;
        const double amount = kv.size() == 2 ? kv[1].toDouble(&ok) : 0.0;
        const int z = kv.isEmpty() ? 0 : SimAtomicNumber(kv[0]);
        // The !(amount > 0.0) form rejects NaN as well as zero and negative amounts; infinity is
        // rejected separately.
        if (kv.size() != 2 || !ok || z == 0 || !(amount > 0.0) || !std::isfinite(amount)) {
            error = QStringLiteral("\"%1\" is not an element with an amount (for example Fe:69.9)").arg(part.trimmed());
            return false;
        }
        // An element named twice stays as two entries, and the weighted sums add them.
        sample.elements.push_back({z, amount});
    }
    return normalise(sample, error);
}

bool SimStandardFromDatabase(const QString& path, int number, SimSample& sample, QString& error)
{
    sample = SimSample{};
    // A unique connection name lets calls repeat without clashing with another open connection.
    const QString name = QStringLiteral("sim-standards-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool ok = false;
    {
        // The connection and its queries live in this block, so they are destroyed before
        // removeDatabase, as Qt requires.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open()) {
            error = QStringLiteral("Unable to open the standards database %1: %2").arg(path, db.lastError().text());
        } else {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT Name FROM Standard WHERE Number = ?"));
            q.addBindValue(number);
            if (!q.exec() || !q.next()) {
                error = QStringLiteral("No standard %1 in %2").arg(number).arg(path);
            } else {
                sample.name = q.value(0).toString();
                QSqlQuery e(db);
                e.prepare(QStringLiteral("SELECT Element, WeightPercent FROM Composition WHERE Number = ?"));
                e.addBindValue(number);
                ok = e.exec();
                while (ok && e.next()) {
                    const int z = SimAtomicNumber(e.value(0).toString());
                    if (z == 0) {
                        error = QStringLiteral("Standard %1 names an unknown element \"%2\"").arg(number).arg(e.value(0).toString());
                        ok = false;
                    } else {
                        sample.elements.push_back({z, e.value(1).toDouble()});
                    }
                }
                // Only a failed exec reaches this point with error still empty, so the query's own
                // error text is used.
                if (!ok && error.isEmpty()) error = e.lastError().text();
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    // Normalisation runs only on success. A standard with no composition rows reaches it with no
    // elements and fails there.
    return ok && normalise(sample, error);
}

// ============================================================================
// Emission

std::vector<SimEmission> SimEmissionLines(const SimSample& sample, double kilovolts, double takeoffDegrees)
{
    std::vector<SimEmission> out;
    for (const SimElement& e : sample.elements) {
        // Every line macro from -1 down to the last M5 line is tried for each element, and lines
        // with no radiative rate are skipped.
        for (int line = -1; line >= kShellEnds[8]; --line) {
            const double rate = xrl([&](xrl_error** er) { return RadRate(e.z, line, er); });
            if (rate <= 0.0) continue;
            const double keV = SimLineEnergy(e.z, line);
            if (keV < 0.1) continue;
            const int shell = shellOf(line);
            const double edge = xrl([&](xrl_error** er) { return EdgeEnergy(e.z, shell, er); });
            // The shell's edge must lie below the beam voltage, or the shell cannot be ionised.
            if (edge <= 0.0 || edge >= kilovolts) continue;
            const double omega = xrl([&](xrl_error** er) { return FluorYield(e.z, shell, er); });
            const double u = kilovolts / edge;
            // The overvoltage is u = kV / edge. At 20 kV and a 5 keV edge, u = 4 and the
            // excitation is 3^1.67 / 4 ≈ 1.57. At u = 1 it is 0.
            const double excitation = std::pow(u - 1.0, 1.67) / u;
            const double i = SIM_LINE_SCALE * e.fraction * omega * rate * excitation *
                             absorption(sample, kilovolts, edge, keV, takeoffDegrees);
            if (i > 0.0) out.push_back({e.z, line, keV, i});
        }
    }
    return out;
}

double SimContinuum(const SimSample& sample, double kilovolts, double keV)
{
    if (keV <= 0.0 || keV >= kilovolts) return 0.0;
    // Zero outside 0 < keV < kV and rising toward low energies. At 20 kV, 10 keV gives
    // SIM_CONTINUUM_SCALE × mean Z × 1.
    return SIM_CONTINUUM_SCALE * sample.meanZ() * (kilovolts / keV - 1.0);
}

int SimLineMacro(const QString& xraySymbol)
{
    // The symbol is trimmed and lower-cased, so "Ka" and " KA " match; an unknown symbol gives 0.
    const QString s = xraySymbol.trimmed().toLower();
    if (s == QLatin1String("ka")) return KL3_LINE;
    if (s == QLatin1String("kb")) return KM3_LINE;
    if (s == QLatin1String("la")) return L3M5_LINE;
    if (s == QLatin1String("lb")) return L2M4_LINE;
    if (s == QLatin1String("ma")) return M5N7_LINE;
    if (s == QLatin1String("mb")) return M4N6_LINE;
    return 0;
}

double SimLineEnergy(int z, int line) { return xrl([&](xrl_error** er) { return LineEnergy(z, line, er); }); }

// ============================================================================
// The spectrometer

double SimWavelengthAt(const SimOptics& o, double position, int order)
{
    // The inverse of SimPositionOf for the same order, so a wavelength mapped to a position and
    // back is unchanged. The k/n² term corrects each order separately.
    const double n = order;
    return position * o.unitFactor * o.twoD * (1.0 - o.k / (n * n)) / (o.reference2d * n);
}

double SimPositionOf(const SimOptics& o, double wavelength, int order)
{
    const double n = order;
    return n * wavelength * o.reference2d / (o.unitFactor * o.twoD * (1.0 - o.k / (n * n)));
}

double SimAngularWidth(const SimOptics& o)
{
    double w = 0.0011 * std::cbrt(o.twoD / o.reference2d);
    // Crystals whose 2d exceeds 30 get three times the width.
    if (o.twoD > 30.0) w *= 3.0;
    return w;
}

double SimWidthAt(const SimOptics& o, double position)
{
    // sin θ = position × F / reference 2d whatever the crystal; dp = (ref 2d / F) cos θ dθ.
    const double sinT = position * o.unitFactor / o.reference2d;
    // A sin θ outside (0, 1), NaN included, lies off the spectrometer and gets zero width.
    if (!(sinT > 0.0) || sinT >= 1.0) return 0.0;
    return o.reference2d / o.unitFactor * std::sqrt(1.0 - sinT * sinT) * SimAngularWidth(o);
}

// ============================================================================
// The pulse-height analyser

double SimPulseHeight(const SimPha& p, double keV)
{
    // Pulse height scales with energy and the gain ratio, and doubles for every SIM_BIAS_DOUBLING
    // of bias above the reference. At reference gain with bias one SIM_BIAS_DOUBLING up, it is 2 ×
    // keV × voltsPerKeV.
    return keV * p.voltsPerKeV * (p.gain / p.referenceGain) * std::exp2((p.bias - p.referenceBias) / SIM_BIAS_DOUBLING);
}

double SimPhaPass(const SimPha& p, double keV)
{
    if (keV <= 0.0) return 0.0;
    const double v = SimPulseHeight(p, keV);
    // The relative spread falls as 1/√E from 0.40 FWHM at 1.5 keV. Dividing by 2.3548 turns the
    // FWHM into a standard deviation.
    const double relative = 0.40 * std::sqrt(1.5 / keV) / 2.3548;
    constexpr double argonEdge = 3.206, argonKa = 2.957, escape = 0.12;
    // Below argonEdge all pulses stay at v. Above it, a share escape of the pulses loses argonKa
    // and forms a lower peak.
    if (keV <= argonEdge) return windowShare(p, v, v * relative);
    const double e = keV - argonKa;
    // At 5 keV, the escape pulses sit at the height of 5 − 2.957 = 2.043 keV.
    const double ve = v * e / keV;
    return (1.0 - escape) * windowShare(p, v, v * relative) +
           escape * windowShare(p, ve, ve * 0.40 * std::sqrt(1.5 / e) / 2.3548);
}

double SimRatePerNa(const std::vector<SimEmission>& lines, const SimSample& sample, double kilovolts,
                    const SimOptics& optics, const SimPha& pha, double position)
{
    const double width = SimWidthAt(optics, position);
    if (width <= 0.0) return 0.0;
    const double sd = width / 2.3548;
    const double efficiency = std::sqrt(optics.twoD / optics.reference2d);
    double rate = 0.0;
    for (const SimEmission& l : lines) {
        const double lambda = SIM_EV_ANGSTROM / (l.keV * 1000.0);
        // Each line appears in orders 1 to 3 as a Gaussian, with sd taken from the width at this
        // position. SIM_ORDER_WEIGHT is indexed up to 3, so it needs at least four entries.
        for (int n = 1; n <= 3; ++n) {
            const double centre = SimPositionOf(optics, lambda, n);
            const double x = (position - centre) / sd;
            // Peaks more than 8 sd away are skipped, since they would add less than exp(-32) of
            // their height.
            if (std::fabs(x) > 8.0) continue;
            // The analyser sees the photon's true energy in every order, so the window can cut
            // higher orders.
            rate += SIM_ORDER_WEIGHT[n] * l.cpsPerNa * std::exp(-0.5 * x * x) * SimPhaPass(pha, l.keV);
        }
    }
    // The continuum in first order over the spectrometer's acceptance (eV).
    const double lambda = SimWavelengthAt(optics, position, 1);
    if (lambda > 0.0) {
        const double keV = SIM_EV_ANGSTROM / lambda / 1000.0;
        // Converts the width in position units into an energy band in eV at this wavelength.
        const double acceptance = keV * 1000.0 * width * optics.unitFactor * optics.twoD * (1.0 - optics.k) /
                                  optics.reference2d / lambda;
        rate += SimContinuum(sample, kilovolts, keV) * acceptance * SimPhaPass(pha, keV);
    }
    return rate * efficiency;
}

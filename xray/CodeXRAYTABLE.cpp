// The x-ray tables written to the log from the Xray menu.
#include "xray/CodeXRAY.h"

#include "config/CodeMISC.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"

#include <QFileInfo>
#include <algorithm>

namespace {

// Each table begins with a blank line, and each heading and row ends with this CR LF pair.
const QString kBreak = QStringLiteral("\r\n");

// Every cell: the text right-aligned in 8 characters, then one blank.
QString cell(const QString& text) { return MiscRight(text, 8) + QLatin1Char(' '); }

// Builds a heading row of 9-character cells, the first title and then one per column. For example,
// "Element" and the six line names give 7 cells, 63 characters.
QString header(const QString& first, const QStringList& columns)
{
    QString t = cell(first);
    for (const QString& s : columns) t += cell(s);
    return t;
}

// The order of these names is the order of the values in a record. positionCell relies on it: even
// indices (Ka, La, Ma) are alpha lines and odd ones (Kb, Lb, Mb) are beta lines.
const QStringList& lineColumns()
{
    static const QStringList l = {QStringLiteral("Ka"), QStringLiteral("Kb"), QStringLiteral("La"),
                                  QStringLiteral("Lb"), QStringLiteral("Ma"), QStringLiteral("Mb")};
    return l;
}

// z is counted from 1, the same as the record and loop numbering below.
QString symbolCell(Context& c, int z) { return cell(c.model.elements[z].display); }

// An energy (eV) as keV ("##.00000", unit 1) or as angstroms ("###.0000", unit 2);
// no value (0 or less) gives an empty cell.
QString energyCell(float e, int unit)
{
    // Written as !(e > 0) so that a NaN also gives an empty cell. Example: 1486.7 eV gives
    // "1.48670" for keV, or 12398.54 / 1486.7 = "8.3396" for angstroms.
    if (!(e > 0.0f)) return cell(QString());
    if (unit == 2) return cell(MiscFormat(XRAY_EV_ANGSTROM / e, QStringLiteral("###.0000")));
    return cell(MiscFormat(e / 1000.0f, QStringLiteral("##.00000")));
}

// Emission or edge table from an element data file of n values per record.
QString energyTable(Context& c, const QString& routine, const QString& path, const QString& title,
                    const QStringList& columns, int unit)
{
    // Cleared so that the caller's later check sees only a failure from this table's reads.
    c.ierror = false;
    QString t = kBreak + title + kBreak + header(QStringLiteral("Element"), columns) + kBreak;
    // One value is read per column into an array of MAXEDGE floats, which is why the edge table
    // passes at most MAXEDGE column names.
    const int n = int(columns.size());
    float values[MAXEDGE];
    for (int z = 1; z <= MAXELM; ++z) {
        // Element z is stored in record z + 2, so element 1 is in record 3. On a failed read
        // XrayReadRecord has already reported the error and set the flag, and the partial table is
        // discarded.
        if (!XrayReadRecord(c, routine, path, XRAY_RECORD_LENGTH, z + 2, n, values)) return QString();
        t += symbolCell(c, z);
        for (int i = 0; i < n; ++i) t += energyCell(values[i], unit);
        t += kBreak;
    }
    return t;
}

}  // namespace

QString XrayGetEmissionTable(Context& c, int unit)
{
    return energyTable(c, QStringLiteral("XrayGetEmissionTable"), XrayLineFile(c),
                       unit == 2 ? QStringLiteral("Table of Emission Angstroms")
                                 : QStringLiteral("Table of Emission Energies (KeV)"),
                       lineColumns(), unit);
}

QString XrayGetEdgeTable(Context& c, int unit)
{
    // The edge columns are the model's edge symbols, cut to the first MAXEDGE.
    return energyTable(c, QStringLiteral("XrayGetEdgeTable"), XrayEdgeFile(c),
                       unit == 2 ? QStringLiteral("Table of Edge Angstroms") : QStringLiteral("Table of Edge Energies (KeV)"),
                       c.model.edgeSymbols.mid(0, MAXEDGE), unit);
}

QString XrayGetFluorescentYieldTable(Context& c)
{
    c.ierror = false;
    const QString routine = QStringLiteral("XrayGetFluorescentYieldTable");
    const QString path = XrayFluorFile(c);
    QString t = kBreak + QStringLiteral("Table of Fluorescent Yields") + kBreak +
                header(QStringLiteral("Element"), lineColumns()) + kBreak;
    // Every one of the MAXRAY yields in the record is shown, and a yield of 0 or less gives an
    // empty cell.
    float values[MAXRAY];
    for (int z = 1; z <= MAXELM; ++z) {
        if (!XrayReadRecord(c, routine, path, XRAY_RECORD_LENGTH, z + 2, MAXRAY, values)) return QString();
        t += symbolCell(c, z);
        for (float v : values) t += cell(v > 0.0f ? MiscFormat(v, QStringLiteral("###.0000")) : QString());
        t += kBreak;
    }
    return t;
}

QString XrayGetMACTable(Context& c, const QString& emitter)
{
    c.ierror = false;
    const QString routine = QStringLiteral("XrayGetMACTable");
    if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("Now loading MACs..."));
    // A result of 0 means the symbol is not among the first MAXELM element symbols.
    const int z = IPOS1(MAXELM, emitter, c.model.elementSymbols());
    if (z == 0) {
        IOErrorBox(c, routine, QStringLiteral("Invalid element symbol"));
        return QString();
    }
    const QString path = XrayMACFile(c);
    const qint64 expected = qint64(MAXELM) * XRAY_MAC_RECORD_LENGTH;
    const QFileInfo info(path);
    // A MAC file of any other size is rejected before reading. A missing file passes this check
    // and is reported by XrayReadRecord instead.
    if (info.isFile() && info.size() != expected) {
        IOErrorBox(c, routine, QStringLiteral("The MAC file ") + path + QStringLiteral(" has ") +
                                   QString::number(info.size()) + QStringLiteral(" bytes instead of ") +
                                   QString::number(expected) + QStringLiteral(" (100 records of 2400 bytes)"));
        return QString();
    }
    QVector<float> macs(MAXELM * MAXRAY);
    // One record holds MAXRAY values for each absorber, stored absorber after absorber. Absorber
    // k's line i is at index (k − 1) × MAXRAY + i, so absorber 2's Kb is at MAXRAY + 1.
    if (!XrayReadRecord(c, routine, path, XRAY_MAC_RECORD_LENGTH, z, int(macs.size()), macs.data())) return QString();
    QString t = kBreak + QStringLiteral("Table of MACs (mass absorption coefficients) from ") + path + kBreak +
                QStringLiteral("Emitting Element: ") + c.model.elements[z].display + kBreak +
                header(QStringLiteral("Absorber"), lineColumns()) + kBreak;
    for (int k = 1; k <= MAXELM; ++k) {
        t += symbolCell(c, k);
        for (int i = 0; i < MAXRAY; ++i) {
            const float v = macs[(k - 1) * MAXRAY + i];
            t += cell(v > 0.0f ? MiscFormat(v, QStringLiteral("#####.00")) : QString());
        }
        t += kBreak;
    }
    return t;
}

QString XrayGetSpectrometerTable(Context& c)
{
    c.ierror = false;
    const QString routine = QStringLiteral("XrayGetSpectrometerTable");
    if (c.model.numberOfTunableSpecs < 1) {
        IOWarning(c, routine, QStringLiteral("No tunable spectrometers are defined"));
        return QString();
    }
    // The distinct crystals of all spectrometers, in order of 2d.
    struct Crystal {
        QString name;
        float twoD;
        float k;
    };
    QVector<Crystal> crystals;
    // Names are compared with MiscStringsAreSame, so the first spelling seen is kept. Once
    // MAXCRYSTYPE crystals are collected, further new names are skipped.
    for (int s = 1; s <= c.model.numberOfScalers(); ++s) {
        const ScalerRow& row = c.model.scalers[s];
        for (int j = 1; j <= qMin(row.numberOfCrystals, MAXCRYS); ++j) {
            const QString name = row.crystals[j].trimmed();
            if (name.isEmpty() || crystals.size() >= MAXCRYSTYPE) continue;
            bool known = false;
            for (const Crystal& x : crystals)
                if (MiscStringsAreSame(x.name, name)) known = true;
            if (known) continue;
            const CrystalParameters p = MiscGetCrystalParameters(c, name);
            // A crystal whose parameters cannot be found ends the table with the error flag set.
            if (c.ierror) return QString();
            crystals.append({name, p.twoD, p.k});
        }
    }
    // The sort is stable so that crystals with equal 2d stay in the order they were first met.
    std::stable_sort(crystals.begin(), crystals.end(),
                     [](const Crystal& a, const Crystal& b) { return a.twoD < b.twoD; });
    const int n = int(crystals.size());

    QString t = kBreak + QStringLiteral("Table of Emission Line Spectrometer Positions") + kBreak;
    // This places "Alpha" above the first alpha column and "Beta" above the first beta column.
    // With 3 crystals, Beta starts at 9 + 3 × 9 + 2 = 38 characters in.
    t += QString(9, QLatin1Char(' ')) + cell(QStringLiteral("Alpha")) + QString(qMax(n - 1, 0) * 9, QLatin1Char(' ')) +
         QStringLiteral("  ") + cell(QStringLiteral("Beta")) + kBreak;
    QString names;
    for (const Crystal& x : crystals) names += cell(x.name);
    t += cell(QStringLiteral("Element")) + names + QStringLiteral("  ") + names + kBreak;

    const QString path = XrayLineFile(c);
    float energies[MAXRAY];
    for (int z = 1; z <= MAXELM; ++z) {
        if (!XrayReadRecord(c, routine, path, XRAY_RECORD_LENGTH, z + 2, MAXRAY, energies)) return QString();
        // Alpha: Ka, La, Ma; beta: Kb, Lb, Mb. A later line that fits replaces an earlier one.
        auto positionCell = [&](const Crystal& x, int first) -> QString {
            QString text;
            for (int i = first; i < MAXRAY; i += 2) {
                const float e = energies[i];
                if (!(e > 0.0f)) continue;
                const float lambda = XRAY_EV_ANGSTROM / e;
                const float position = XrayCalculatePositions(c, 0, 1, 1, x.twoD, x.k, lambda);
                if (c.ierror) return QString();
                if (MiscMotorInBounds(c, 1, position)) text = MiscAutoFormat(position);
            }
            return cell(text);
        };
        QString alpha, beta;
        for (const Crystal& x : crystals) {
            alpha += positionCell(x, 0);
            if (c.ierror) return QString();
        }
        for (const Crystal& x : crystals) {
            beta += positionCell(x, 1);
            if (c.ierror) return QString();
        }
        t += symbolCell(c, z) + alpha + QStringLiteral("  ") + beta + kBreak;
    }
    return t;
}

void XrayGetTable(Context& c, int kind)
{
    c.ierror = false;
    const QString routine = QStringLiteral("XrayGetTable");
    int unit = 1;
    QString emitter;
    switch (kind) {
    case 1:
    case 2: {
        // Yes gives angstroms (unit 2), No gives keV, and No is the default button. Cancel leaves
        // without building anything.
        const int answer = c.ui().msgBox(QStringLiteral("Display the x-ray table values in angstrom units?"),
                                         Mb::YesNoCancel + Mb::Question + Mb::DefaultButton2, QStringLiteral("X-ray Table Units"));
        if (answer == Mb::IdCancel) return;
        unit = answer == Mb::IdYes ? 2 : 1;
        break;
    }
    case 3:
    case 5: break;
    case 4:
        // The input box starts with element 8's symbol. A blank answer or a cancel builds no
        // table.
        emitter = c.model.elements[8].display;
        if (!c.ui().inputBox(QStringLiteral("Enter the emitter element symbol for MAC table"), routine, emitter)) return;
        if (emitter.trimmed().isEmpty()) return;
        break;
    default:
        IOWarning(c, routine, QStringLiteral("Invalid table type") + MiscStr(kind));
        return;
    }
    c.ui().setBusy(true);
    QString text;
    switch (kind) {
    case 1: text = XrayGetEmissionTable(c, unit); break;
    case 2: text = XrayGetEdgeTable(c, unit); break;
    case 3: text = XrayGetFluorescentYieldTable(c); break;
    case 4: text = XrayGetMACTable(c, emitter); break;
    default: text = XrayGetSpectrometerTable(c); break;
    }
    c.ui().setBusy(false);
    // A table that failed returns empty text with the flag set, so nothing is written to the log.
    if (c.ierror) return;
    IOWriteLog(c, text);
}

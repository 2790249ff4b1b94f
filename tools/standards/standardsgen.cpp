// standardsgen ELEMENTS.DAT OUT: writes the standards database OUT (SQLite).
//
// Tables:
//   Standard(Number INTEGER PRIMARY KEY, Name TEXT, Description TEXT)
//   Composition(Number INTEGER, Element TEXT, WeightPercent REAL)
// Pure elements are 100 wt%; compounds get the weight percents of their formula,
// computed from the atomic weights of ELEMENTS.DAT (so that the database and the
// element table agree). Each compound's percents add up to 100.
#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <cstdio>

// Each formula term is a symbol followed by an explicit count, separated by spaces. The count is
// required even when it is 1, because the term pattern demands digits.
struct StandardDef {
    int number;
    const char* name;
    const char* description;
    const char* formula;  // element symbols with counts, e.g. "Ca1 Si1 O3"
};

// The numbers become primary keys, so each must be unique: 1 to 20 are pure elements and 101
// onward are compounds.
static const StandardDef kStandards[] = {
    {1, "Al", "Aluminium metal", "Al1"},
    {2, "Si", "Silicon metal", "Si1"},
    {3, "Ti", "Titanium metal", "Ti1"},
    {4, "V", "Vanadium metal", "V1"},
    {5, "Cr", "Chromium metal", "Cr1"},
    {6, "Mn", "Manganese metal", "Mn1"},
    {7, "Fe", "Iron metal", "Fe1"},
    {8, "Co", "Cobalt metal", "Co1"},
    {9, "Ni", "Nickel metal", "Ni1"},
    {10, "Cu", "Copper metal", "Cu1"},
    {11, "Zn", "Zinc metal", "Zn1"},
    {12, "Ge", "Germanium metal", "Ge1"},
    {13, "Nb", "Niobium metal", "Nb1"},
    {14, "Mo", "Molybdenum metal", "Mo1"},
    {15, "Ag", "Silver metal", "Ag1"},
    {16, "Sn", "Tin metal", "Sn1"},
    {17, "W", "Tungsten metal", "W1"},
    {18, "Pt", "Platinum metal", "Pt1"},
    {19, "Au", "Gold metal", "Au1"},
    {20, "Mg", "Magnesium metal", "Mg1"},
    {101, "MgO", "Periclase, synthetic", "Mg1 O1"},
    {102, "Al2O3", "Corundum, synthetic", "Al2 O3"},
    {103, "SiO2", "Quartz", "Si1 O2"},
    {104, "TiO2", "Rutile, synthetic", "Ti1 O2"},
    {105, "Fe2O3", "Hematite", "Fe2 O3"},
    {106, "Cr2O3", "Eskolaite, synthetic", "Cr2 O3"},
    {107, "MnO", "Manganosite, synthetic", "Mn1 O1"},
    {108, "NiO", "Bunsenite, synthetic", "Ni1 O1"},
    {109, "ZnO", "Zincite, synthetic", "Zn1 O1"},
    {110, "Fe3O4", "Magnetite", "Fe3 O4"},
    {111, "MgAl2O4", "Spinel, synthetic", "Mg1 Al2 O4"},
    {112, "CaSiO3", "Wollastonite", "Ca1 Si1 O3"},
    {113, "Mg2SiO4", "Forsterite, synthetic", "Mg2 Si1 O4"},
    {114, "Fe2SiO4", "Fayalite, synthetic", "Fe2 Si1 O4"},
    {115, "CaMgSi2O6", "Diopside", "Ca1 Mg1 Si2 O6"},
    {116, "KAlSi3O8", "Orthoclase (end member)", "K1 Al1 Si3 O8"},
    {117, "NaAlSi3O8", "Albite (end member)", "Na1 Al1 Si3 O8"},
    {118, "CaAl2Si2O8", "Anorthite (end member)", "Ca1 Al2 Si2 O8"},
    {119, "ZrSiO4", "Zircon", "Zr1 Si1 O4"},
    {120, "Y3Al5O12", "Yttrium aluminium garnet, synthetic", "Y3 Al5 O12"},
    {121, "CaCO3", "Calcite", "Ca1 C1 O3"},
    {122, "Ca5(PO4)3F", "Fluorapatite (end member)", "Ca5 P3 O12 F1"},
    {123, "BaSO4", "Barite", "Ba1 S1 O4"},
    {124, "SrSO4", "Celestine", "Sr1 S1 O4"},
    {125, "NaCl", "Halite", "Na1 Cl1"},
    {126, "KCl", "Sylvite", "K1 Cl1"},
    {127, "CaF2", "Fluorite", "Ca1 F2"},
    {128, "FeS2", "Pyrite", "Fe1 S2"},
    {129, "ZnS", "Sphalerite, synthetic", "Zn1 S1"},
    {130, "PbS", "Galena", "Pb1 S1"},
    {131, "CuFeS2", "Chalcopyrite", "Cu1 Fe1 S2"},
    {132, "BN", "Boron nitride, hexagonal", "B1 N1"},
    {133, "SiC", "Silicon carbide", "Si1 C1"},
    {134, "GaAs", "Gallium arsenide", "Ga1 As1"},
    {135, "InP", "Indium phosphide", "In1 P1"},
};

// Prints the message with the tool's prefix to stderr and returns 1 for use as the exit status.
static int fail(const QString& text)
{
    std::fprintf(stderr, "standardsgen: %s\n", qPrintable(text));
    return 1;
}

// Atomic weights by display symbol from ELEMENTS.DAT (number, symbol, display
// symbol, line, crystal, atomic weight, cations, oxygens per line).
static QHash<QString, double> readWeights(const QString& path, QString* error)
{
    QHash<QString, double> w;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot read ") + path;
        return w;
    }
    // Fields split on whitespace or commas, with quotes stripped after the split. The display
    // symbol in field 2 is the key and field 5 the weight. Lines with fewer than six fields or an
    // unreadable weight are skipped without notice. A later line with the same display symbol
    // overwrites an earlier one.
    const QRegularExpression sep(QStringLiteral("[\\s,]+"));
    while (!f.atEnd()) {
        const QString line = QString::fromLatin1(f.readLine()).trimmed();
        if (line.isEmpty()) continue;
        QStringList p = line.split(sep, Qt::SkipEmptyParts);
        if (p.size() < 6) continue;
        for (QString& s : p) s.remove(QLatin1Char('"'));
        bool ok = false;
        const double aw = p[5].toDouble(&ok);
        if (ok) w.insert(p[2], aw);
    }
    return w;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) return fail(QStringLiteral("usage: standardsgen ELEMENTS.DAT OUT"));
    QString error;
    const QHash<QString, double> weights = readWeights(QString::fromLocal8Bit(argv[1]), &error);
    // error is set only when the file cannot be opened. A missing element is caught later, term by
    // term.
    if (!error.isEmpty()) return fail(error);

    const QString out = QString::fromLocal8Bit(argv[2]);
    // Everything is built in OUT.tmp and renamed at the end, so an existing OUT is replaced only
    // by a complete database.
    const QString tmp = out + QStringLiteral(".tmp");
    QFile::remove(tmp);
    {
        // A named connection is used so it can be removed after the inner block. That block
        // destroys db and the queries first.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("gen"));
        db.setDatabaseName(tmp);
        if (!db.open()) return fail(db.lastError().text());
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("CREATE TABLE Standard (Number INTEGER PRIMARY KEY, Name TEXT NOT NULL, "
                                   "Description TEXT)")) ||
            !q.exec(QStringLiteral("CREATE TABLE Composition (Number INTEGER NOT NULL REFERENCES Standard(Number), "
                                   "Element TEXT NOT NULL, WeightPercent REAL NOT NULL)")) ||
            !q.exec(QStringLiteral("CREATE INDEX CompositionNumber ON Composition (Number)")))
            return fail(q.lastError().text());
        // All inserts go into one transaction, committed once at the end.
        db.transaction();
        QSqlQuery ins(db), comp(db);
        ins.prepare(QStringLiteral("INSERT INTO Standard (Number, Name, Description) VALUES (?, ?, ?)"));
        comp.prepare(QStringLiteral("INSERT INTO Composition (Number, Element, WeightPercent) VALUES (?, ?, ?)"));
        // One capital letter, an optional lower-case letter, then digits. "Si2" gives "Si" and 2,
        // and "O12" gives "O" and 12.
        const QRegularExpression term(QStringLiteral("^([A-Z][a-z]?)(\\d+)$"));
        for (const StandardDef& s : kStandards) {
            QList<QPair<QString, double>> parts;
            double total = 0.0;
            for (const QString& t : QString::fromLatin1(s.formula).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                const auto m = term.match(t);
                if (!m.hasMatch()) return fail(QStringLiteral("bad formula term ") + t);
                const QString el = m.captured(1);
                if (!weights.contains(el)) return fail(QStringLiteral("no atomic weight for ") + el);
                // Each mass is the atomic weight times the count. With Si 28.09 and O 16.00, SiO2
                // gives masses 28.09 and 32.00, total 60.09, so 46.75 % Si and 53.25 % O.
                const double mass = weights.value(el) * m.captured(2).toInt();
                parts.append({el, mass});
                total += mass;
            }
            ins.addBindValue(s.number);
            ins.addBindValue(QString::fromLatin1(s.name));
            ins.addBindValue(QString::fromLatin1(s.description));
            // The Standard row is inserted before its Composition rows, which refer to its number.
            if (!ins.exec()) return fail(ins.lastError().text());
            for (const auto& p : parts) {
                comp.addBindValue(s.number);
                comp.addBindValue(p.first);
                // Percents are mass over total, so a pure element gets exactly 100 and a
                // compound's parts add up to 100.
                comp.addBindValue(100.0 * p.second / total);
                if (!comp.exec()) return fail(comp.lastError().text());
            }
        }
        if (!db.commit()) return fail(db.lastError().text());
        db.close();
    }
    // The connection is released only after the block has closed and destroyed the database
    // handle.
    QSqlDatabase::removeDatabase(QStringLiteral("gen"));
    // The old OUT is removed first because QFile::rename fails when the target exists.
    QFile::remove(out);
    if (!QFile::rename(tmp, out)) return fail(QStringLiteral("cannot write ") + out);
    return 0;
}

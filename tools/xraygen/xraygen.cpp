// xraygen DIR: writes the x-ray data files of the program directory into DIR,
// from xraylib (C interface only). See README.md beside this file for the
// layouts, units and the choices made where xraylib has no direct answer.
#include <xraylib.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

struct LineMacro {
    const char* name;
    int line;
};
const LineMacro kLines[] = {
#include "xrl_lines.inc"
};

constexpr int kRecordLength = 188;     // element data files
constexpr int kElementRecords = 102;   // record Z + 2 for Z = 1..100
constexpr int kMacRecordLength = 2400; // 600 floats per emitter
constexpr double kHcEvAngstrom = 12398.54;  // the program's own constant
constexpr double kMaxAngstroms = 200.0;      // the widest wavelength the line window accepts
constexpr int kMaxOrder = 10;

#define XRAYGEN_STR2(x) #x
#define XRAYGEN_STR(x) XRAYGEN_STR2(x)
// Reference code of every row of the line database: xraylib major and minor version.
const char* const kReference = "XRL" XRAYGEN_STR(XRAYLIB_MAJOR) XRAYGEN_STR(XRAYLIB_MINOR);

// ka, kb, la, lb, ma, mb: the line and the shell its vacancy is in.
struct MainLine {
    int line;
    int shell;
};
const MainLine kMainLines[6] = {{KL3_LINE, K_SHELL},   {KM3_LINE, K_SHELL},   {L3M5_LINE, L3_SHELL},
                                {L2M4_LINE, L2_SHELL}, {M5N7_LINE, M5_SHELL}, {M4N6_LINE, M4_SHELL}};
const int kEdgeShells[9] = {K_SHELL,  L1_SHELL, L2_SHELL, L3_SHELL, M1_SHELL,
                            M2_SHELL, M3_SHELL, M4_SHELL, M5_SHELL};
const char* const kShellNames[] = {"K",  "L1", "L2", "L3", "M1", "M2", "M3", "M4", "M5", "N1", "N2",
                                   "N3", "N4", "N5", "N6", "N7", "O1", "O2", "O3", "O4", "O5", "O6",
                                   "O7", "P1", "P2", "P3", "P4", "P5", "Q1", "Q2", "Q3"};
constexpr int kLastEdgeShell = M5_SHELL;  // edges K to M5 (those of XEDGE.DAT) go into the line database

// Siegbahn names of the lines that have one (xraylib's own mapping).
const std::map<int, const char*>& siegbahnNames()
{
    static const std::map<int, const char*> m = {
        {KA1_LINE, "Ka1"},  {KA2_LINE, "Ka2"},  {KA3_LINE, "Ka3"},   {KB1_LINE, "Kb1"},   {KB2_LINE, "Kb2"},
        {KB3_LINE, "Kb3"},  {KB4_LINE, "Kb4"},  {KB5_LINE, "Kb5"},   {LA1_LINE, "La1"},   {LA2_LINE, "La2"},
        {LB1_LINE, "Lb1"},  {LB2_LINE, "Lb2"},  {LB3_LINE, "Lb3"},   {LB4_LINE, "Lb4"},   {LB5_LINE, "Lb5"},
        {LB6_LINE, "Lb6"},  {LB7_LINE, "Lb7"},  {LB9_LINE, "Lb9"},   {LB10_LINE, "Lb10"}, {LB15_LINE, "Lb15"},
        {LB17_LINE, "Lb17"}, {LG1_LINE, "Lg1"}, {LG2_LINE, "Lg2"},   {LG3_LINE, "Lg3"},   {LG4_LINE, "Lg4"},
        {LG5_LINE, "Lg5"},  {LG6_LINE, "Lg6"},  {LG8_LINE, "Lg8"},   {L2M1_LINE, "Ln"},   {LL_LINE, "Ll"},
        {LS_LINE, "Ls"},    {LT_LINE, "Lt"},    {LU_LINE, "Lu"},     {LV_LINE, "Lv"},     {MA1_LINE, "Ma1"},
        {MA2_LINE, "Ma2"},  {MB_LINE, "Mb"},    {MG_LINE, "Mg"}};
    return m;
}

// xraylib calls: 0 when xraylib reports an error (no data).
template <typename F>
double call(F f)
{
    xrl_error* error = nullptr;
    const double v = f(&error);
    if (error) {
        xrl_error_free(error);
        return 0.0;
    }
    return std::isfinite(v) ? v : 0.0;
}

double radRate(int z, int line) { return call([&](xrl_error** e) { return RadRate(z, line, e); }); }
double lineEnergy(int z, int line) { return call([&](xrl_error** e) { return LineEnergy(z, line, e); }); }
double edgeEnergy(int z, int shell) { return call([&](xrl_error** e) { return EdgeEnergy(z, shell, e); }); }
double fluorYield(int z, int shell) { return call([&](xrl_error** e) { return FluorYield(z, shell, e); }); }
double csTotal(int z, double kev) { return call([&](xrl_error** e) { return CS_Total(z, kev, e); }); }
double csFluorLine(int z, int line, double kev)
{
    return call([&](xrl_error** e) { return CS_FluorLine_Kissel_no_Cascade(z, line, kev, e); });
}

std::string symbolOf(int z)
{
    xrl_error* error = nullptr;
    char* s = AtomicNumberToSymbol(z, &error);
    if (error) xrl_error_free(error);
    std::string r = s ? s : "";
    if (s) xrlFree(s);
    return r;
}

// The shell whose vacancy a line fills, from its IUPAC name ("L3M5" -> L3).
int initialShell(const char* name)
{
    switch (name[0]) {
    case 'K': return K_SHELL;
    case 'L': return L1_SHELL + (name[1] - '1');
    case 'M': return M1_SHELL + (name[1] - '1');
    case 'N': return N1_SHELL + (name[1] - '1');
    case 'O': return O1_SHELL + (name[1] - '1');
    default: return P1_SHELL + (name[1] - '1');
    }
}

int familyOf(int shell)
{
    if (shell == K_SHELL) return 0;
    if (shell <= L3_SHELL) return 1;
    if (shell <= M5_SHELL) return 2;
    if (shell <= N7_SHELL) return 3;
    if (shell <= O7_SHELL) return 4;
    return 5;
}
const int kFamilyFirstShell[6] = {K_SHELL, L1_SHELL, M1_SHELL, N1_SHELL, O1_SHELL, P1_SHELL};
const int kFamilyLastShell[6] = {K_SHELL, L3_SHELL, M5_SHELL, N7_SHELL, O7_SHELL, P5_SHELL};

// Six line energies (eV) of one element; 0 for a line xraylib lacks or whose
// radiative rate is zero.
std::array<double, 6> mainLineEnergies(int z)
{
    std::array<double, 6> e{};
    for (int i = 0; i < 6; ++i)
        if (radRate(z, kMainLines[i].line) > 0) e[i] = lineEnergy(z, kMainLines[i].line) * 1000.0;
    return e;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "xraygen: cannot write %s: %s\n", qPrintable(path), qPrintable(f.errorString()));
        return false;
    }
    return true;
}

void putFloat(QByteArray& bytes, qsizetype offset, double v)
{
    qToLittleEndian<float>(float(v), bytes.data() + offset);
}

// Element data files: record Z + 2 (1-based) holds n values at its start.
QByteArray elementFile(int n, const std::function<double(int z, int i)>& value)
{
    QByteArray bytes(kElementRecords * kRecordLength, '\0');
    for (int z = 1; z <= 100; ++z)
        for (int i = 0; i < n; ++i) putFloat(bytes, qsizetype(z + 1) * kRecordLength + i * 4, value(z, i));
    return bytes;
}

QByteArray macFile(const std::vector<std::array<double, 6>>& energies)
{
    QByteArray bytes(100 * kMacRecordLength, '\0');
    for (int emitter = 1; emitter <= 100; ++emitter) {
        const auto& e = energies[emitter];
        for (int absorber = 1; absorber <= 100; ++absorber)
            for (int i = 0; i < 6; ++i) {
                const double mac = e[i] > 0 ? csTotal(absorber, e[i] / 1000.0) : 0.0;
                putFloat(bytes, qsizetype(emitter - 1) * kMacRecordLength + ((absorber - 1) * 6 + i) * 4, mac);
            }
    }
    return bytes;
}

struct DbRow {
    int z;
    int order;
    std::string symbol;
    std::string line;
    bool edge;
    double lambda;
    double energy;     // keV
    double intensity;
};

// Relative intensities of the lines of one element, 100 for the strongest line
// of each family (K, L, M ...). A line's emission is proportional to the
// vacancy production of its initial subshell times that subshell's
// fluorescence yield times the line's radiative rate; xraylib's fluorescence
// line cross section (no cascade, excitation 1.5 times the family's first edge)
// gives the first two for a subshell through any line of it that xraylib
// accepts. Where xraylib has no such line for a subshell, the subshell's weight
// relative to another subshell of the family is borrowed from the nearest
// element that has both.
struct SubshellWeights {
    std::array<double, 31> w{};  // 0 = unknown
};

SubshellWeights measuredWeights(int z)
{
    SubshellWeights s;
    for (const auto& m : kLines) {
        const double rr = radRate(z, m.line);
        if (rr <= 0) continue;
        const int shell = initialShell(m.name);
        if (s.w[shell] > 0) continue;
        const int fam = familyOf(shell);
        const double excite = 1.5 * edgeEnergy(z, kFamilyFirstShell[fam]);
        if (excite <= 0) continue;
        const double cs = csFluorLine(z, m.line, excite);
        if (cs > 0) s.w[shell] = cs / rr;
    }
    return s;
}

std::vector<SubshellWeights> allWeights()
{
    std::vector<SubshellWeights> measured(101);
    for (int z = 1; z <= 100; ++z) measured[z] = measuredWeights(z);
    std::vector<SubshellWeights> out = measured;
    for (int z = 1; z <= 100; ++z) {
        for (int fam = 0; fam < 6; ++fam) {
            for (int shell = kFamilyFirstShell[fam]; shell <= kFamilyLastShell[fam]; ++shell) {
                if (out[z].w[shell] > 0) continue;
                bool needed = false;
                for (const auto& m : kLines)
                    if (initialShell(m.name) == shell && radRate(z, m.line) > 0) needed = true;
                if (!needed) continue;
                // Nearest element with a measured weight for this subshell and for a
                // subshell of the family this element knows.
                for (int d = 1; d < 100 && out[z].w[shell] <= 0; ++d) {
                    for (int zz : {z - d, z + d}) {
                        if (zz < 1 || zz > 100 || measured[zz].w[shell] <= 0) continue;
                        int ref = -1;
                        for (int t = kFamilyFirstShell[fam]; t <= kFamilyLastShell[fam]; ++t)
                            if (t != shell && out[z].w[t] > 0 && measured[zz].w[t] > 0 &&
                                (ref < 0 || out[z].w[t] > out[z].w[ref]))
                                ref = t;
                        bool familyKnown = false;
                        for (int t = kFamilyFirstShell[fam]; t <= kFamilyLastShell[fam]; ++t)
                            if (out[z].w[t] > 0) familyKnown = true;
                        if (ref >= 0)
                            out[z].w[shell] = out[z].w[ref] * measured[zz].w[shell] / measured[zz].w[ref];
                        else if (!familyKnown)
                            out[z].w[shell] = measured[zz].w[shell];
                        if (out[z].w[shell] > 0) break;
                    }
                }
                if (out[z].w[shell] <= 0) out[z].w[shell] = 1.0;  // nothing to go by: equal weight
            }
        }
    }
    return out;
}

bool writeDatabase(const QString& path, QString& error)
{
    const auto weights = allWeights();
    std::vector<DbRow> rows;
    for (int z = 1; z <= 100; ++z) {
        const std::string sym = symbolOf(z);
        struct Line {
            std::string name;
            int shell;
            double energy;
            double strength;
        };
        std::vector<Line> lines;
        std::array<double, 6> familyMax{};
        for (const auto& m : kLines) {
            const double rr = radRate(z, m.line);
            if (rr <= 0) continue;
            const double e = lineEnergy(z, m.line);
            if (e <= 0) continue;
            const auto& names = siegbahnNames();
            auto it = names.find(m.line);
            const int shell = initialShell(m.name);
            Line l{it != names.end() ? it->second : m.name, shell, e, weights[z].w[shell] * rr};
            familyMax[familyOf(shell)] = std::max(familyMax[familyOf(shell)], l.strength);
            lines.push_back(l);
        }
        for (const Line& l : lines) {
            const double rel = 100.0 * l.strength / familyMax[familyOf(l.shell)];
            const double lambda = kHcEvAngstrom / (l.energy * 1000.0);
            for (int n = 1; n <= kMaxOrder && (n == 1 || n * lambda <= kMaxAngstroms); ++n)
                rows.push_back({z, n, sym, l.name, false, n * lambda, l.energy, rel / n});
        }
        for (int shell = K_SHELL; shell <= kLastEdgeShell; ++shell) {
            const double e = edgeEnergy(z, shell);
            if (e <= 0) continue;
            rows.push_back({z, 1, sym, kShellNames[shell], true, kHcEvAngstrom / (e * 1000.0), e, 0.0});
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const DbRow& a, const DbRow& b) {
        if (a.lambda != b.lambda) return a.lambda < b.lambda;
        return a.z < b.z;
    });

    QFile::remove(path);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("xraygen"));
        db.setDatabaseName(path);
        if (!db.open()) {
            error = db.lastError().text();
        } else {
            QSqlQuery q(db);
            ok = q.exec(QStringLiteral(
                     "CREATE TABLE Xray (XrayAtomNum INTEGER, XrayOrder INTEGER, XraySymbol VARCHAR(2), "
                     "XrayLine VARCHAR(8), XrayAbsEdge VARCHAR(3), XrayReference VARCHAR(5), "
                     "XrayLambda DOUBLE, XrayEnergy DOUBLE, XrayIntensity DOUBLE)")) &&
                 q.exec(QStringLiteral("CREATE INDEX XrayLambdaIndex ON Xray (XrayLambda)")) && db.transaction();
            if (ok) {
                ok = q.prepare(QStringLiteral("INSERT INTO Xray VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
                for (const DbRow& r : rows) {
                    if (!ok) break;
                    q.addBindValue(r.z);
                    q.addBindValue(r.order);
                    q.addBindValue(QString::fromStdString(r.symbol));
                    q.addBindValue(QString::fromStdString(r.line));
                    q.addBindValue(r.edge ? QStringLiteral("ABS") : QString(QLatin1String("")));
                    q.addBindValue(QString::fromLatin1(kReference));
                    q.addBindValue(r.lambda);
                    q.addBindValue(r.energy);
                    q.addBindValue(r.intensity);
                    ok = q.exec();
                }
                ok = ok && db.commit();
            }
            if (!ok) error = q.lastError().text();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("xraygen"));
    if (ok) std::printf("xraygen: %zu rows in %s (xraylib %s)\n", rows.size(), qPrintable(path), XRL_VERSION_TEXT);
    return ok;
}

QByteArray note(const char* text) { return QByteArray(text); }

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: xraygen DIR\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "xraygen: cannot create %s\n", argv[1]);
        return 1;
    }
    auto out = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };

    std::vector<std::array<double, 6>> energies(101);
    for (int z = 1; z <= 100; ++z) energies[z] = mainLineEnergies(z);

    bool ok = writeFile(out("XLINE.DAT"), elementFile(6, [&](int z, int i) { return energies[z][i]; }));
    ok = ok && writeFile(out("XEDGE.DAT"), elementFile(9, [](int z, int i) {
             return edgeEnergy(z, kEdgeShells[i]) * 1000.0;
         }));
    ok = ok && writeFile(out("XFLUR.DAT"), elementFile(6, [&](int z, int i) {
             return energies[z][i] > 0 ? fluorYield(z, kMainLines[i].shell) : 0.0;
         }));
    if (ok) {
        const QByteArray mac = macFile(energies);
        for (const char* name : {"LINEMU.DAT", "CITZMU.DAT", "MCMASTER.DAT", "MAC30.DAT", "MACJTA.DAT"})
            ok = ok && writeFile(out(name), mac);
    }
    // Files that the program only checks for: each says what it is.
    const char* const placeholders[][2] = {
        {"ABSORB.DAT", "Telvoran data file ABSORB.DAT: holds no data.\r\n"
                       "The program checks that this file exists and never reads it.\r\n"},
        {"EMPMAC.DAT", "Telvoran data file EMPMAC.DAT: no empirical mass absorption coefficients are defined.\r\n"
                       "The program checks that this file exists and never reads it.\r\n"},
        {"EMPAPF.DAT", "Telvoran data file EMPAPF.DAT: no empirical area peak factors are defined.\r\n"
                       "The program checks that this file exists and never reads it.\r\n"},
        {"EMPFAC.DAT", "Telvoran data file EMPFAC.DAT: no empirical correction factors are defined.\r\n"
                       "The program checks that this file exists and never reads it.\r\n"},
        {"EMPPHA.DAT", "Telvoran data file EMPPHA.DAT: no empirical PHA settings are defined.\r\n"
                       "The program checks that this file exists and never reads it.\r\n"},
    };
    for (const auto& p : placeholders) ok = ok && writeFile(out(p[0]), note(p[1]));

    QString error;
    if (ok && !writeDatabase(out("XRAY.MDB"), error)) {
        std::fprintf(stderr, "xraygen: XRAY.MDB: %s\n", qPrintable(error));
        ok = false;
    }
    return ok ? 0 : 1;
}

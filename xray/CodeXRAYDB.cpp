// The x-ray line database (XRAY.MDB) and the contents of the "Xray Database" window.
#include "xray/CodeXRAY.h"

#include "config/CodeMISC.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

namespace {

constexpr int kMaxRows = 1000;  // the list is kept below this many rows

const char* const kOrderNumerals[] = {"I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X"};

// A number as the query text would carry it: the general number form of the
// 32-bit value, read back as the SQL engine reads a literal.
double queryNumber(float v) { return MiscStr(v).trimmed().toDouble(); }

QString fixedWidth(const QString& text, int width) { return text.leftJustified(width, QLatin1Char(' '), true); }

// The fields of one row, kept until the list is final.
struct RawRow {
    int atom;
    int order;
    QString symbol, line, edge, reference;
    double lambda, energy, intensity;
};

QString listItem(const RawRow& r)
{
    QString orderText = QStringLiteral("    ");
    if (r.order > 1)
        orderText = MiscRight(r.order <= 10 ? QString::fromLatin1(kOrderNumerals[r.order - 1]) : QString::number(r.order), 4);
    return fixedWidth(r.symbol, 2) + QLatin1Char(' ') + fixedWidth(r.line, 8) + QLatin1Char(' ') + orderText +
           QLatin1Char('\t') + MiscAutoFormat(float(r.lambda)) + QLatin1Char(' ') + MiscAutoFormat(float(r.energy)) +
           QLatin1Char(' ') + MiscAutoFormat(float(r.intensity)) + QLatin1Char(' ') + MiscRight(r.edge, 3) +
           QLatin1Char('\t') + r.reference;
}

// The rows of the list: lines of the range at or above the threshold, and with
// edges asked for, every absorption edge of the range.
QString listCondition(bool edges)
{
    const QString lines = QStringLiteral("XrayIntensity >= ? AND XrayEnergy <= ? AND XrayLambda > ? AND XrayLambda < ?");
    return edges ? QLatin1Char('(') + lines +
                       QStringLiteral(") OR (XrayAbsEdge = 'ABS' AND XrayEnergy <= ? AND XrayLambda > ? AND XrayLambda < ?)")
                 : lines;
}

QByteArray listStatement(bool edges)
{
    return (QStringLiteral("SELECT XrayAtomNum, XrayOrder, XraySymbol, XrayLine, XrayAbsEdge, XrayReference, "
                           "XrayLambda, XrayEnergy, XrayIntensity FROM Xray WHERE ") +
            listCondition(edges))
        .toUtf8();
}

QString sqliteError(sqlite3* db) { return QString::fromUtf8(sqlite3_errmsg(db)); }

QString columnText(sqlite3_stmt* st, int i)
{
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    return t ? QString::fromUtf8(t, sqlite3_column_bytes(st, i)) : QString();
}

RawRow rawRow(sqlite3_stmt* st)
{
    return {sqlite3_column_int(st, 0),    sqlite3_column_int(st, 1),    columnText(st, 2),
            columnText(st, 3),            columnText(st, 4),            columnText(st, 5),
            sqlite3_column_double(st, 6), sqlite3_column_double(st, 7), sqlite3_column_double(st, 8)};
}

// One row of the range at the lowest threshold, with what decides whether it
// passes a higher one: its intensity (a NULL passes no threshold) and whether it
// is an absorption edge (listed whatever the threshold when edges are asked for).
struct RangeRow {
    RawRow row;
    bool hasIntensity;
    bool edge;
};

bool passes(const RangeRow& r, double threshold) { return (r.hasIntensity && r.row.intensity >= threshold) || r.edge; }

// Every row the list query gives at the lowest threshold, in the order it gives them.
bool readRange(sqlite3* db, bool edges, float threshold, float kilovolts, float lmin, float lmax,
               QVector<RangeRow>& out, QString& error)
{
    sqlite3_stmt* st = nullptr;
    const QByteArray sql = listStatement(edges);
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &st, nullptr) != SQLITE_OK) {
        error = sqliteError(db);
        sqlite3_finalize(st);
        return false;
    }
    const double values[] = {queryNumber(threshold), queryNumber(kilovolts), queryNumber(lmin), queryNumber(lmax),
                             queryNumber(kilovolts), queryNumber(lmin), queryNumber(lmax)};
    for (int i = 0; i < (edges ? 7 : 4); ++i) sqlite3_bind_double(st, i + 1, values[i]);
    out.clear();
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        RangeRow r;
        r.row = rawRow(st);
        r.hasIntensity = sqlite3_column_type(st, 8) != SQLITE_NULL;
        r.edge = edges && r.row.edge == QLatin1String("ABS");
        out.append(std::move(r));
    }
    if (rc != SQLITE_DONE) error = sqliteError(db);
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
}

bool tableMaximum(sqlite3* db, double& maximum, QString& error)
{
    sqlite3_stmt* st = nullptr;
    const char* sql = "SELECT MAX(XrayIntensity) FROM Xray";
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK || sqlite3_step(st) != SQLITE_ROW) {
        error = sqliteError(db);
        sqlite3_finalize(st);
        return false;
    }
    maximum = sqlite3_column_double(st, 0);
    sqlite3_finalize(st);
    return true;
}

// The order in which the list statement gives its rows, when the plan is one
// that a plain reading of the table can reproduce: a scan of the table (rowid
// order) or a search of the single-column index on XrayLambda (wavelength, then
// rowid). Unknown for any other plan.
// With edges asked for and the index present, the statement is run as two index
// searches, one per alternative of its condition: first the lines at or above
// the threshold, then the edges not already given, each in wavelength order.
enum class PlanOrder { Unknown, Rowid, Lambda, LambdaOr };

PlanOrder planOrder(sqlite3* db, const QByteArray& sql)
{
    sqlite3_stmt* st = nullptr;
    const QByteArray explain = "EXPLAIN QUERY PLAN " + sql;
    if (sqlite3_prepare_v2(db, explain.constData(), int(explain.size()), &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return PlanOrder::Unknown;
    }
    QStringList details;
    while (sqlite3_step(st) == SQLITE_ROW) details << columnText(st, 3);
    sqlite3_finalize(st);
    auto isScan = [](const QString& d) { return d == QLatin1String("SCAN Xray") || d == QLatin1String("SCAN TABLE Xray"); };
    auto isSearch = [](const QString& d) {
        return d == QLatin1String("SEARCH Xray USING INDEX XrayLambdaIndex (XrayLambda>? AND XrayLambda<?)") ||
               d == QLatin1String("SEARCH TABLE Xray USING INDEX XrayLambdaIndex (XrayLambda>? AND XrayLambda<?)");
    };
    PlanOrder order = PlanOrder::Unknown;
    if (details.size() == 1 && isScan(details[0])) return PlanOrder::Rowid;
    if (details.size() == 1 && isSearch(details[0])) order = PlanOrder::Lambda;
    if (details.size() == 5 && details[0] == QLatin1String("MULTI-INDEX OR") && details[1] == QLatin1String("INDEX 1") &&
        isSearch(details[2]) && details[3] == QLatin1String("INDEX 2") && isSearch(details[4]))
        order = PlanOrder::LambdaOr;
    if (order == PlanOrder::Unknown) return order;
    // The index must hold the wavelength alone for its order to be (wavelength, rowid).
    if (sqlite3_prepare_v2(db, "PRAGMA index_info(XrayLambdaIndex)", -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return PlanOrder::Unknown;
    }
    QStringList columns;
    while (sqlite3_step(st) == SQLITE_ROW) columns << columnText(st, 2);
    sqlite3_finalize(st);
    return columns == QStringList{QStringLiteral("XrayLambda")} ? order : PlanOrder::Unknown;
}

// A row of the range as the fast reading sees it.
struct Candidate {
    sqlite3_int64 rowid;
    double lambda, intensity;
    bool hasIntensity, edge;
};

bool passes(const Candidate& r, double threshold) { return (r.hasIntensity && r.intensity >= threshold) || r.edge; }

// What identifies the file's contents: path, size, modification time, inode and
// the database's change counter (raised by every write transaction).
QString fileKey(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return QString();
    QFile f(path);
    QByteArray header;
    if (f.open(QIODevice::ReadOnly)) header = f.read(28);
    const QByteArray counter = header.size() == 28 ? header.mid(24, 4).toHex() : QByteArray();
    return path + QLatin1Char('|') + QString::number(qint64(st.st_size)) + QLatin1Char('|') +
           QString::number(qint64(st.st_mtim.tv_sec)) + QLatin1Char('.') + QString::number(qint64(st.st_mtim.tv_nsec)) +
           QLatin1Char('|') + QString::number(qulonglong(st.st_ino)) + QLatin1Char('|') + QString::fromLatin1(counter);
}

bool numeric(int type) { return type == SQLITE_FLOAT || type == SQLITE_INTEGER; }

// Reads what the list is chosen by for every row of the table, unless the cache
// already holds it for this file. False with an empty error when the table holds
// values that cannot be compared as the list statement compares them (text where
// numbers belong); the caller then reads the statement itself.
bool loadLevels(Context& c, sqlite3* db, const QString& path, QString& error)
{
    XrayLevelCache& cache = c.xray.levels;
    const QString key = fileKey(path);
    if (!key.isEmpty() && key == cache.key) return true;
    cache = XrayLevelCache();
    sqlite3_stmt* st = nullptr;
    const char* sql = "SELECT rowid, XrayLambda, XrayEnergy, XrayIntensity, COALESCE(XrayAbsEdge = 'ABS', 0) FROM Xray";
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        error = sqliteError(db);
        sqlite3_finalize(st);
        return false;
    }
    QVector<XrayLevelRow> rows;
    bool comparable = true;
    double maximum = 0.0;
    bool anyIntensity = false;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        XrayLevelRow r;
        const int tl = sqlite3_column_type(st, 1), te = sqlite3_column_type(st, 2), ti = sqlite3_column_type(st, 3);
        if ((tl != SQLITE_NULL && !numeric(tl)) || (te != SQLITE_NULL && !numeric(te)) ||
            (ti != SQLITE_NULL && !numeric(ti))) {
            comparable = false;
            break;
        }
        r.rowid = sqlite3_column_int64(st, 0);
        r.hasLambda = tl != SQLITE_NULL;
        r.hasEnergy = te != SQLITE_NULL;
        r.hasIntensity = ti != SQLITE_NULL;
        r.lambda = sqlite3_column_double(st, 1);
        r.energy = sqlite3_column_double(st, 2);
        r.intensity = sqlite3_column_double(st, 3);
        r.edge = sqlite3_column_int(st, 4) != 0;
        if (r.hasIntensity && (!anyIntensity || r.intensity > maximum)) {
            maximum = r.intensity;
            anyIntensity = true;
        }
        rows.append(r);
    }
    if (comparable && rc != SQLITE_DONE) error = sqliteError(db);
    sqlite3_finalize(st);
    if (!comparable || !error.isEmpty()) return false;
    // Kept in wavelength order, so that a range is found by a binary search; a row
    // without a wavelength is in no range.
    rows.erase(std::remove_if(rows.begin(), rows.end(), [](const XrayLevelRow& r) { return !r.hasLambda; }), rows.end());
    std::sort(rows.begin(), rows.end(), [](const XrayLevelRow& a, const XrayLevelRow& b) { return a.lambda < b.lambda; });
    cache.key = key;
    cache.rows = std::move(rows);
    cache.haveMaximum = true;  // MAX() of a table without intensities reads as 0
    cache.maximum = maximum;
    return true;
}

// The rows in the range (the part of the list condition that does not depend on
// the threshold), in wavelength order.
QVector<Candidate> candidatesOf(const XrayLevelCache& cache, bool edges, float kilovolts, float lmin, float lmax)
{
    const double kv = queryNumber(kilovolts), lo = queryNumber(lmin), hi = queryNumber(lmax);
    QVector<Candidate> out;
    auto it = std::upper_bound(cache.rows.begin(), cache.rows.end(), lo,
                               [](double v, const XrayLevelRow& r) { return v < r.lambda; });
    for (; it != cache.rows.end() && it->lambda < hi; ++it)
        if (it->hasEnergy && it->energy <= kv)
            out.append({it->rowid, it->lambda, it->intensity, it->hasIntensity, edges && it->edge});
    return out;
}

// Puts the listed rows in the order the list statement gives them at threshold t.
void sortAsListed(QVector<Candidate>& rows, PlanOrder order, double t)
{
    if (order == PlanOrder::Rowid) {
        std::sort(rows.begin(), rows.end(), [](const Candidate& a, const Candidate& b) { return a.rowid < b.rowid; });
        return;
    }
    // Lines at or above the threshold first when the alternatives are searched apart.
    auto part = [&](const Candidate& r) { return order == PlanOrder::LambdaOr && !(r.hasIntensity && r.intensity >= t); };
    std::sort(rows.begin(), rows.end(), [&](const Candidate& a, const Candidate& b) {
        const bool pa = part(a), pb = part(b);
        if (pa != pb) return pb;
        return a.lambda < b.lambda || (a.lambda == b.lambda && a.rowid < b.rowid);
    });
}

// The full rows of the list, read by rowid.
bool readRows(sqlite3* db, const QVector<sqlite3_int64>& rowids, QVector<RawRow>& rows, QString& error)
{
    sqlite3_stmt* st = nullptr;
    const char* sql = "SELECT XrayAtomNum, XrayOrder, XraySymbol, XrayLine, XrayAbsEdge, XrayReference, XrayLambda, "
                      "XrayEnergy, XrayIntensity FROM Xray WHERE rowid = ?1";
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        error = sqliteError(db);
        sqlite3_finalize(st);
        return false;
    }
    rows.clear();
    rows.reserve(rowids.size());
    for (sqlite3_int64 id : rowids) {
        sqlite3_reset(st);
        sqlite3_bind_int64(st, 1, id);
        if (sqlite3_step(st) != SQLITE_ROW) {
            error = sqliteError(db);
            sqlite3_finalize(st);
            return false;
        }
        rows.append(rawRow(st));
    }
    sqlite3_finalize(st);
    return true;
}

// How many rows pass the threshold, counting no further than limit.
template <typename Row>
int passCount(const QVector<Row>& rows, float threshold, int limit)
{
    const double t = queryNumber(threshold);
    int n = 0;
    for (const Row& r : rows)
        if (passes(r, t) && ++n >= limit) break;
    return n;
}

// The threshold doubling: from the lowest threshold, doubled while the list
// would hold kMaxRows rows or more. Once the threshold is above every intensity
// of the table only edges remain, and raising it further cannot shorten the
// list: then every row is listed (limit 0).
template <typename Row>
bool doubleThreshold(const QVector<Row>& rows, const std::function<bool(double&)>& tableMaximum, float& threshold,
                     int& limit)
{
    bool haveMaximum = false;
    double maximum = 0.0;
    limit = kMaxRows;
    while (passCount(rows, threshold, kMaxRows) >= kMaxRows) {
        if (!haveMaximum) {
            if (!tableMaximum(maximum)) return false;
            haveMaximum = true;
        }
        if (double(threshold) > maximum) {
            limit = 0;
            break;
        }
        threshold = threshold > 0.0f ? threshold * 2.0f : 0.005f;
    }
    return true;
}

}  // namespace

XrayLineSettings& XrayGetLineSettings(Context& c)
{
    XrayLineSettings& s = c.xray.line;
    if (!s.initialised) {
        s.initialised = true;
        s.minimumIntensity = c.settings.MinimumKLMDisplay;
        s.kilovolts = c.settings.KiloVolts;
    }
    return s;
}

void XrayLoadDatabase(Context& c, int edges, float minimumIntensity, float kilovolts, float lambdaA, float lambdaB)
{
    c.ierror = false;
    const QString routine = QStringLiteral("XrayLoadDatabase");
    const float lmin = qMin(lambdaA, lambdaB);
    const float lmax = qMax(lambdaA, lambdaB);
    const QString path = XrayDatabaseFile(c);
    c.ui().setBusy(true);

    QString error;
    QVector<RawRow> rows;
    float threshold = minimumIntensity;
    if (!QFileInfo(path).isFile()) {
        error = QStringLiteral("file not found");
    } else {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            error = db ? sqliteError(db) : QStringLiteral("out of memory");
        } else {
            // The rows at a higher threshold are those of the lowest that pass it, in
            // the same order (the statement's plan does not depend on the bound
            // values), so the threshold doubling runs in memory on one reading. When
            // the plan is a table scan or the wavelength index, one sequential pass
            // over the table gives the rows of the range in that order, and only the
            // listed rows are read whole; otherwise the statement itself is read.
            const PlanOrder order = planOrder(db, listStatement(edges == 1));
            int limit = kMaxRows;
            if (order != PlanOrder::Unknown && loadLevels(c, db, path, error)) {
                const XrayLevelCache& cache = c.xray.levels;
                const QVector<Candidate> candidates = candidatesOf(cache, edges == 1, kilovolts, lmin, lmax);
                auto tableMax = [&](double& m) {
                    m = cache.maximum;
                    return true;
                };
                if (doubleThreshold(candidates, tableMax, threshold, limit)) {
                    // Counting does not depend on the order: only the listed rows are
                    // put in the statement's order and read whole.
                    const double t = queryNumber(threshold);
                    QVector<Candidate> listed;
                    for (const Candidate& r : candidates)
                        if (passes(r, t)) listed.append(r);
                    sortAsListed(listed, order, t);
                    if (limit > 0 && listed.size() > limit) listed.resize(limit);
                    QVector<sqlite3_int64> ids;
                    ids.reserve(listed.size());
                    for (const Candidate& r : listed) ids.append(r.rowid);
                    readRows(db, ids, rows, error);
                }
            } else if (error.isEmpty()) {
                QVector<RangeRow> range;
                if (readRange(db, edges == 1, threshold, kilovolts, lmin, lmax, range, error) &&
                    doubleThreshold(range, [&](double& m) { return tableMaximum(db, m, error); }, threshold, limit)) {
                    const double t = queryNumber(threshold);
                    for (const RangeRow& r : range) {
                        if (limit > 0 && rows.size() >= limit) break;
                        if (passes(r, t)) rows.append(r.row);
                    }
                }
            }
        }
        sqlite3_close(db);
    }
    c.ui().setBusy(false);
    if (!error.isEmpty()) {
        IOErrorBox(c, routine, QStringLiteral("Unable to read the x-ray line database ") + path +
                                   QStringLiteral(": ") + error);
        return;
    }
    QVector<XrayListRow>& list = c.xray.view.rows;
    list.clear();
    list.reserve(rows.size());
    for (const RawRow& r : rows)
        list.append({listItem(r), r.atom, r.lambda, r.intensity, std::max(r.order, 1), r.symbol.trimmed(), r.line.trimmed(),
                     r.edge.trimmed().compare(QLatin1String("ABS"), Qt::CaseInsensitive) == 0});
    c.xray.view.thresholdUsed = threshold;
}

void XrayLoad(Context& c, int /*mode*/, int edges, float minimumIntensity, float kilovolts, float startAngstroms,
              float stopAngstroms)
{
    c.ierror = false;
    XrayLoadDatabase(c, edges, minimumIntensity, kilovolts, startAngstroms, stopAngstroms);
    if (c.ierror) return;
    XrayDatabaseView& v = c.xray.view;
    v.minimumIntensity = MiscStr(minimumIntensity);
    v.startAngstroms = MiscStr(startAngstroms);
    v.stopAngstroms = MiscStr(stopAngstroms);
    v.kilovolts = MiscStr(kilovolts);
    v.absorptionEdges = edges == 1;
    v.elementSymbols.clear();
    for (int z = 1; z <= MAXELM; ++z) v.elementSymbols << c.model.elements[z].display;
}

void XrayGetDatabase(Context& c)
{
    c.ierror = false;
    XrayLineSettings& s = XrayGetLineSettings(c);
    if (s.startAngstroms == 0.0f) s.startAngstroms = 9.8f;
    if (s.stopAngstroms == 0.0f) s.stopAngstroms = 10.1f;
    XrayLoad(c, 2, s.absorptionEdges, s.minimumIntensity, s.kilovolts, s.startAngstroms, s.stopAngstroms);
}

void XrayLoadNewRange(Context& c, const QString& minimumIntensity, const QString& kilovolts,
                      const QString& startAngstroms, const QString& stopAngstroms, bool edges)
{
    c.ierror = false;
    const QString routine = QStringLiteral("XrayLoadNewRange");
    // Text that is not a number counts as 0 and fails its range check.
    const float intensity = minimumIntensity.trimmed().toFloat();
    const float kv = kilovolts.trimmed().toFloat();
    const float start = startAngstroms.trimmed().toFloat();
    const float stop = stopAngstroms.trimmed().toFloat();
    if (intensity < 0.005f || intensity > 100.0f) {
        IOWarning(c, routine, QStringLiteral("Minimum KLM intensity out of range"));
        return;
    }
    if (kv < 1.0f || kv > 50.0f) {
        IOWarning(c, routine, QStringLiteral("Kilovolts value is out of range"));
        return;
    }
    if (start < 0.5f || start > 200.0f) {
        IOWarning(c, routine, QStringLiteral("Minimum angstroms value is out of range"));
        return;
    }
    if (stop < 0.5f || stop > 200.0f) {
        IOWarning(c, routine, QStringLiteral("Maximum angstroms value is out of range"));
        return;
    }
    XrayLineSettings& s = XrayGetLineSettings(c);
    s.minimumIntensity = intensity;
    s.kilovolts = kv;
    s.startAngstroms = start;
    s.stopAngstroms = stop;
    s.absorptionEdges = edges ? 1 : 0;
    XrayLoadDatabase(c, s.absorptionEdges, intensity, kv, start, stop);
    if (c.ierror) return;
    XrayDatabaseView& v = c.xray.view;
    v.minimumIntensity = minimumIntensity;
    v.kilovolts = kilovolts;
    v.startAngstroms = startAngstroms;
    v.stopAngstroms = stopAngstroms;
    v.absorptionEdges = edges;
}

QVector<int> XrayHighlightElement(Context& c, const QString& symbol)
{
    c.ierror = false;
    QVector<int> selected;
    if (symbol.trimmed().isEmpty()) return selected;
    const QVector<XrayListRow>& rows = c.xray.view.rows;
    for (int i = 0; i < rows.size(); ++i)
        if (MiscStringsAreSame(rows[i].text.left(2), symbol)) selected.append(i);
    return selected;
}

QString XrayListText(Context& c, const QVector<int>& rows)
{
    QString text;
    for (int i : rows)
        if (i >= 0 && i < c.xray.view.rows.size()) text += c.xray.view.rows[i].text + QStringLiteral("\r\n");
    return text;
}

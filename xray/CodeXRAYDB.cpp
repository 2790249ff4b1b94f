// The x-ray line database (XRAY.MDB) and the contents of the "Xray Database" window.
#include "xray/CodeXRAY.h"

#include "config/CodeMISC.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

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

// One query at one intensity threshold; stops reading at limit rows (0: no limit).
bool runQuery(QSqlQuery& q, bool edges, float threshold, float kilovolts, float lmin, float lmax, int limit,
              QVector<RawRow>& rows, QString& error)
{
    q.addBindValue(queryNumber(threshold));
    q.addBindValue(queryNumber(kilovolts));
    q.addBindValue(queryNumber(lmin));
    q.addBindValue(queryNumber(lmax));
    if (edges) {
        q.addBindValue(queryNumber(kilovolts));
        q.addBindValue(queryNumber(lmin));
        q.addBindValue(queryNumber(lmax));
    }
    if (!q.exec()) {
        error = q.lastError().text();
        return false;
    }
    const QSqlRecord r = q.record();
    const int iAtom = r.indexOf(QStringLiteral("XrayAtomNum"));
    const int iOrder = r.indexOf(QStringLiteral("XrayOrder"));
    const int iSymbol = r.indexOf(QStringLiteral("XraySymbol"));
    const int iLine = r.indexOf(QStringLiteral("XrayLine"));
    const int iEdge = r.indexOf(QStringLiteral("XrayAbsEdge"));
    const int iReference = r.indexOf(QStringLiteral("XrayReference"));
    const int iLambda = r.indexOf(QStringLiteral("XrayLambda"));
    const int iEnergy = r.indexOf(QStringLiteral("XrayEnergy"));
    const int iIntensity = r.indexOf(QStringLiteral("XrayIntensity"));
    if (iAtom < 0 || iOrder < 0 || iSymbol < 0 || iLine < 0 || iEdge < 0 || iReference < 0 || iLambda < 0 ||
        iEnergy < 0 || iIntensity < 0) {
        error = QStringLiteral("table Xray lacks one of the fields XrayAtomNum, XrayOrder, XraySymbol, XrayLine, "
                               "XrayAbsEdge, XrayReference, XrayLambda, XrayEnergy, XrayIntensity");
        q.finish();
        return false;
    }
    rows.clear();
    while (q.next()) {
        if (limit > 0 && rows.size() >= limit) break;
        rows.append({q.value(iAtom).toInt(), q.value(iOrder).toInt(), q.value(iSymbol).toString(),
                     q.value(iLine).toString(), q.value(iEdge).toString(), q.value(iReference).toString(),
                     q.value(iLambda).toDouble(), q.value(iEnergy).toDouble(), q.value(iIntensity).toDouble()});
    }
    if (q.lastError().isValid()) {
        error = q.lastError().text();
        q.finish();
        return false;
    }
    q.finish();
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
        const QString name = QStringLiteral("XrayLoadDatabase");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            if (!db.open()) {
                error = db.lastError().text();
            } else {
                QSqlQuery q(db);
                q.setForwardOnly(true);
                const QString lines = QStringLiteral("XrayIntensity >= ? AND XrayEnergy <= ? AND XrayLambda > ? "
                                                     "AND XrayLambda < ?");
                const QString sql =
                    edges == 1 ? QStringLiteral("SELECT Xray.* FROM Xray WHERE (") + lines +
                                     QStringLiteral(") OR (XrayAbsEdge = 'ABS' AND XrayEnergy <= ? AND XrayLambda > ? "
                                                    "AND XrayLambda < ?)")
                               : QStringLiteral("SELECT Xray.* FROM Xray WHERE ") + lines;
                if (!q.prepare(sql)) {
                    error = q.lastError().text();
                } else {
                    bool haveMaximum = false;
                    double maximum = 0.0;
                    for (;;) {
                        if (!runQuery(q, edges == 1, threshold, kilovolts, lmin, lmax, kMaxRows, rows, error)) break;
                        if (rows.size() < kMaxRows) break;
                        // Once the threshold is above every intensity of the table only edges
                        // remain, and raising it further cannot shorten the list.
                        if (!haveMaximum) {
                            QSqlQuery m(db);
                            if (!m.exec(QStringLiteral("SELECT MAX(XrayIntensity) FROM Xray")) || !m.next()) {
                                error = m.lastError().text();
                                break;
                            }
                            maximum = m.value(0).toDouble();
                            haveMaximum = true;
                        }
                        if (double(threshold) > maximum) {
                            runQuery(q, edges == 1, threshold, kilovolts, lmin, lmax, 0, rows, error);
                            break;
                        }
                        threshold = threshold > 0.0f ? threshold * 2.0f : 0.005f;
                    }
                }
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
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
    for (const RawRow& r : rows) list.append({listItem(r), r.atom});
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

// The console commands of the stage positions: position (list, go) and traverse.
#include "config/CodeMISC.h"
#include "motion/CodeMOVE.h"
#include "positions/CodeDIGITIZE.h"
#include "positions/CodePOSITION.h"
#include "shell/CodeIO.h"
#include "shell/CodeSCRIPT.h"
#include "shell/Context.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QString kRoutine = QStringLiteral("ScriptPosition");

// A sample type by name: all, standards, unknowns, wavescans (or the list's
// tags st, un, wa, or 0 to 3); -1 when there is none.
int typeOf(const QString& s)
{
    // Trimmed and lower-cased before the lookup, so " UN " and "Unknowns" both give
    // PositionUnknown.
    const QString t = s.trimmed().toLower();
    const struct {
        const char* names[4];
        int type;
    } types[] = {{{"all", "0", "", ""}, PositionAll},
                 {{"standards", "standard", "st", "1"}, PositionStandard},
                 {{"unknowns", "unknown", "un", "2"}, PositionUnknown},
                 {{"wavescans", "wavescan", "wa", "3"}, PositionWavescan}};
    for (const auto& k : types)
        for (const char* n : k.names)
            if (*n && t == QLatin1String(n)) return k.type;
    return -1;
}

// True only when the whole string parses as an integer of at least lo: "2.5", "" and "3x" all
// fail.
bool isWhole(const QString& s, int lo)
{
    bool ok = false;
    const int n = s.toInt(&ok);
    return ok && n >= lo;
}

// The sample a console word names: its name (trimmed, any letter case), its
// list tag and number ("St7", "un 2"), or its number when only one sample has it.
// False with why (the sample is not there, or not unique) otherwise.
bool findSample(Context& c, const QString& word, PositionListItem& found, QString& why)
{
    // The short list of every type: each item carries its type, number, name and row, which is all
    // the matching below needs.
    const QVector<PositionListItem> items = PositionLoadList(c, PositionAll, false);
    if (c.ierror) {
        why = QStringLiteral("the position database ") + c.paths.positionDb + QStringLiteral(" cannot be read");
        return false;
    }
    QVector<PositionListItem> matches;
    const QString w = word.trimmed();
    for (const PositionListItem& it : items)
        if (MiscStringsAreSame(it.name, w)) matches << it;
    // A name match wins outright; tag and number or a bare number are tried only when no name
    // matched. "St7" finds standard 7. "7" finds number 7 of any type, so with a standard 7 and an
    // unknown 7 it is not unique.
    if (matches.isEmpty()) {
        const QRegularExpression tagged(QStringLiteral("^(st|un|wa)\\s*(\\d+)$"), QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch m = tagged.match(w);
        bool isNumber = false;
        // When the tag pattern matches, group 2 holds the digits. Otherwise toInt sets isNumber,
        // and a word that is neither yields no second search.
        const int number = m.hasMatch() ? m.captured(2).toInt() : w.toInt(&isNumber);
        const int type = m.hasMatch() ? typeOf(m.captured(1)) : 0;
        if (m.hasMatch() || isNumber)
            for (const PositionListItem& it : items)
                if (it.number == number && (type == 0 || it.type == type)) matches << it;
    }
    // Exactly one match succeeds. Two samples with the same name are ambiguous too, and the hint
    // suggests the tag and number of the first match, such as "Un2".
    if (matches.size() == 1) {
        found = matches[0];
        return true;
    }
    if (matches.isEmpty()) {
        why = QStringLiteral("No position sample ") + w + QStringLiteral(" in ") + c.paths.positionDb;
    } else {
        QStringList names;
        for (const PositionListItem& it : matches) names << it.text.simplified();
        why = QStringLiteral("Position sample ") + w + QStringLiteral(" is not unique (") + names.join(QStringLiteral("; ")) +
              QStringLiteral("): give its name or its tag and number, such as ") +
              PositionTypeTag(matches[0].type) + QString::number(matches[0].number);
    }
    return false;
}

// Why the stage cannot go to stored position n of the sample (it has fewer);
// empty when it can. points are the sample's stored positions.
QString positionCountProblem(const PositionListItem& sample, const QVector<PositionPoint>& points, int n)
{
    // n counts from 1. With 3 stored positions, n = 4 gives "... has 3 stored positions, not 4". A
    // sample with none and n = 1 gives "has 0 stored positions, not 1".
    if (n <= points.size()) return QString();
    return QStringLiteral("Position sample ") + sample.text.simplified() + QStringLiteral(" has ") +
           QString::number(points.size()) + QStringLiteral(" stored position") +
           (points.size() == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(", not ") + QString::number(n);
}

// Returns an empty string when the position command is acceptable, otherwise the text that refuses
// it. For go it repeats the steps the run takes (file, sample, stored position, stage limits) so
// that a command which would fail is refused before anything runs.
QString checkPosition(Context& c, const ScriptCommand& cmd)
{
    const QStringList& a = cmd.args;
    const QString what = a.value(0).toLower();
    if (what == QLatin1String("list")) {
        if (a.size() > 2) return QStringLiteral("position list takes at most a sample type");
        if (a.size() == 2 && typeOf(a[1]) < 0)
            return QStringLiteral("no sample type \"%1\" (all, standards, unknowns, wavescans)").arg(a[1]);
        return QString();
    }
    if (what == QLatin1String("go")) {
        if (a.size() < 2 || a.size() > 3) return QStringLiteral("position go takes a sample and an optional position number");
        if (a[1].trimmed().isEmpty()) return QStringLiteral("position go: the sample name is blank");
        if (a.size() == 3 && !isWhole(a[2], 1))
            return QStringLiteral("position go takes a position number of 1 or more, not \"%1\"").arg(a[2]);
        // The sample, its stored position and the stage limits, as the run finds them.
        if (!QFileInfo(c.paths.positionDb).isFile())
            return QStringLiteral("position go: there is no position database ") + c.paths.positionDb;
        PositionListItem sample;
        QString why;
        const bool found = findSample(c, a[1], sample, why);
        // The lookup may set c.ierror on a read failure. It is cleared so the check leaves no
        // error flag behind, and the failure is reported through the returned text.
        c.ierror = false;
        if (!found) return QStringLiteral("position go: ") + why;
        const QVector<PositionPoint> points = PositionGetPositions(c, sample.row);
        if (c.ierror) {
            c.ierror = false;
            return QStringLiteral("position go: the positions of ") + sample.text.simplified() +
                   QStringLiteral(" cannot be read");
        }
        // Position 1 by default. A given number is already known to be at least 1, and the count
        // test below keeps points[n - 1] in range.
        const int n = a.size() > 2 ? a[2].toInt() : 1;
        if (!(why = positionCountProblem(sample, points, n)).isEmpty()) return QStringLiteral("position go: ") + why;
        why = PositionStageLimitProblem(c.model, points[n - 1].stage);
        return why.isEmpty() ? why : QStringLiteral("position go: ") + why;
    }
    return QStringLiteral("position takes list or go, not \"%1\"").arg(a.value(0));
}



bool positionList(Context& c, const ScriptCommand& cmd)
{
    PositionLoad(c);
    if (c.ierror) return false;
    // An unknown type word cannot reach here through checkPosition, which refuses it.
    const int type = cmd.args.size() > 1 ? typeOf(cmd.args[1]) : PositionAll;
    PositionLoadType(c, type);
    if (c.ierror) return false;
    const PositionWindowView& v = c.positions.view;
    QStringList lines;
    for (const PositionListItem& it : v.items) {
        const QVector<PositionPoint> points = PositionGetPositions(c, it.row);
        if (c.ierror) return false;
        lines << it.text + QStringLiteral("  (") + QString::number(points.size()) +
                     (points.size() == 1 ? QStringLiteral(" position)") : QStringLiteral(" positions)"));
    }
    // The list's total (each sample's own count is on its line).
    lines << QStringLiteral("Number of Positions = ") + QString::number(v.listedPositions);
    ScriptPrint(c, lines.join(QLatin1Char('\n')));
    return true;
}

bool positionGo(Context& c, const ScriptCommand& cmd, bool fast)
{
    PositionListItem sample;
    QString why;
    if (!findSample(c, cmd.args[1], sample, why)) {
        // Only a missing or ambiguous sample is warned of here. A read failure returns false with
        // c.ierror left set.
        if (!c.ierror) IOWarning(c, kRoutine, why);
        return false;
    }
    const int n = cmd.args.size() > 2 ? cmd.args[2].toInt() : 1;
    const QVector<PositionPoint> points = PositionGetPositions(c, sample.row);
    if (c.ierror) return false;
    if (!(why = positionCountProblem(sample, points, n)).isEmpty()) {
        IOWarning(c, kRoutine, why);
        return false;
    }
    PositionPoint p;
    // The stored position is fetched by its PosOrder, not by n. With orders 2, 5 and 9, n = 2 asks
    // for order 5.
    if (!PositionGetPosition(c, sample.row, points[n - 1].order, p)) return false;
    // Refuses a position outside the stage limits with the stage left alone, so nothing moves.
    if (!PositionLoadStageMove(c, p.stage)) return false;
    // The move runs through ScriptRunMove with the fast flag. The closure, which copies n and the
    // sample's text, logs where the stage ended up.
    return ScriptRunMove(c, fast, [&c, n, name = sample.text.simplified()] {
        QString where;
        static const char* const axes[] = {"X", "Y", "Z", "W"};
        for (int i = 0; i < c.model.numberOfStageMotors && i < 4; ++i)
            where += QLatin1Char(' ') + QLatin1String(axes[i]) + MiscStr(c.model.motors[c.model.numberOfTunableSpecs + 1 + i].position);
        IOWriteLog(c, QStringLiteral("Stage at position ") + QString::number(n) + QStringLiteral(" of ") + name + QStringLiteral(":") + where);
        IODumpLog(c);
        return true;
    });
}

QString checkTraverse(Context& c, const ScriptCommand& cmd)
{
    const QStringList& a = cmd.args;
    // "off" on its own, in any letter case, is always accepted.
    if (a.size() == 1 && a[0].compare(QLatin1String("off"), Qt::CaseInsensitive) == 0) return QString();
    if (a.size() != 5 && a.size() != 7)
        return QStringLiteral("traverse takes X1 Y1 X2 Y2 POINTS, X1 Y1 Z1 X2 Y2 Z2 POINTS, or off");
    if (c.model.numberOfStageMotors < 2) return QStringLiteral("traverse: this instrument has no X and Y stage");
    const bool z = a.size() == 7;
    double v[6] = {};
    // Every argument except the last is a coordinate. The last is the point count, checked
    // separately as a whole number.
    for (int i = 0; i + 1 < a.size(); ++i)
        if (!ScriptIsNumber(a[i], &v[i])) return QStringLiteral("\"%1\" is not a stage position").arg(a[i]);
    if (!isWhole(a.last(), 0)) return QStringLiteral("\"%1\" is not a number of points").arg(a.last());
    // What the traverse window's OK and the count along it refuse: fewer than
    // two points, no length, an end outside the stage limits (Z is checked
    // where it is given; otherwise it is the stage's Z when the line runs).
    if (a.last().toInt() < 2) return QStringLiteral("traverse: a traverse has at least two points");
    const int axes = z ? 3 : 2;
    const double* start = v;
    const double* stop = v + axes;
    bool length = false;
    // The ends are compared at float precision, so coordinates that differ only beyond it count as
    // the same point. Only the given axes count, so Z is ignored in the five-argument form.
    for (int i = 0; i < axes; ++i) length = length || float(start[i]) != float(stop[i]);
    if (!length) return QStringLiteral("traverse: the start and the stop are the same point");
    // Both ends of each given axis are tested against that axis's motor limits. Axis i is motor
    // numberOfTunableSpecs + 1 + i.
    for (int i = 0; i < axes; ++i)
        for (const double p : {start[i], stop[i]}) {
            const QString e = ScriptLimitProblem(c, c.model.numberOfTunableSpecs + 1 + i, p);
            if (!e.isEmpty()) return QStringLiteral("traverse: ") + e;
        }
    return QString();
}

bool traverse(Context& c, const ScriptCommand& cmd, bool)
{
    const QStringList& a = cmd.args;
    if (a.size() == 1) {
        // "off" only clears the mode and tells listeners. The stored traverse definition is left
        // as it was.
        c.modes.useStageTraverse = false;
        emit c.modesChanged();
        return true;
    }
    // The traverse window's own routines: loaded at the present position, then
    // the given start, stop and number of points, stored by OK.
    TraverseView v;
    // The view starts from the traverse window's own load, then takes the command's texts, so the
    // window's checks and storage apply unchanged.
    DigitizeLoadTraverse(c, v);
    if (c.ierror) return false;
    const bool z = a.size() == 7;
    v.start[0] = a[0];
    v.start[1] = a[1];
    if (z) v.start[2] = a[2];
    v.stop[0] = a[z ? 3 : 2];
    v.stop[1] = a[z ? 4 : 3];
    if (z) v.stop[2] = a[5];
    else v.stop[2] = v.start[2];
    // The line is set by its number of points rather than by a step size.
    v.stepMode = false;
    v.points = a.last();
    DigitizeUpdateDistance(c, 2, v);
    // The mode is switched on only after the definition is stored. A refused save leaves the mode
    // as it was.
    if (!DigitizeSaveTraverse(c, v)) return false;
    c.modes.useStageTraverse = true;
    emit c.modesChanged();
    // The log reports the stored definition, including the step size derived from the points, not
    // the command's texts.
    const TraverseDefinition t = DigitizeReturnTraverse(c);
    IOWriteLog(c, QStringLiteral("Stage traverse of") + MiscStr(t.points) + QStringLiteral(" points from") + MiscStr(t.start[0]) +
                      QLatin1Char(',') + MiscStr(t.start[1]) + QLatin1Char(',') + MiscStr(t.start[2]) + QStringLiteral(" to") +
                      MiscStr(t.stop[0]) + QLatin1Char(',') + MiscStr(t.stop[1]) + QLatin1Char(',') + MiscStr(t.stop[2]) +
                      QStringLiteral(", step") + MiscStr(t.stepSize) + QStringLiteral(" microns") +
                      QStringLiteral("; Use Stage Traverse on"));
    IODumpLog(c);
    return true;
}

}  // namespace

ScriptEntries PositionScriptEntries()
{
    ScriptEntries t;
    t << ScriptEntry{QStringLiteral("position"), QStringLiteral("list [TYPE] | go SAMPLE [N]"),
                     QStringLiteral("lists the position database's samples (all, standards, unknowns, wavescans), or drives "
                                    "the stage to stored position N (default 1) of a sample (name, or tag and number: St7)"),
                     checkPosition, [](Context& c, const ScriptCommand& cmd, bool fast) {
                         // "list" in any letter case lists. Anything else goes to positionGo, a
                         // word checkPosition accepts only as go.
                         return cmd.args[0].compare(QLatin1String("list"), Qt::CaseInsensitive) == 0 ? positionList(c, cmd)
                                                                                                        : positionGo(c, cmd, fast);
                     }};
    t << ScriptEntry{QStringLiteral("traverse"), QStringLiteral("X1 Y1 [Z1] X2 Y2 [Z2] POINTS | off"),
                     QStringLiteral("a linear stage traverse of POINTS points (Modes > Use Stage Traverse on): the next "
                                    "count counts once at each point; off switches it off"),
                     checkTraverse, traverse};
    return t;
}

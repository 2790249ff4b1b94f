/*
 * Holds the process-wide table of protocol front-end types, keyed by interface type, and the
 * shared login options, and gives the default byte-level behaviour that protocol front ends
 * inherit for faults and transcripts. Registration objects fill the table; lookups and listings
 * hand out pointers into it.
 */
#include "sim/SimFrontEnd.h"

#include <algorithm>
#include <map>

namespace {
std::map<int, SimFrontEndType>& registry()
{
    // A function-local static is built on first use, so it exists whenever a registration
    // constructor runs, whatever the order of static initialisation.
    static std::map<int, SimFrontEndType> r;
    return r;
}
}  // namespace

SimFrontEndRegistration::SimFrontEndRegistration(SimFrontEndType type)
{
    const int t = type.interfaceType;
    // A second registration with the same interface type replaces the first.
    registry()[t] = std::move(type);
}

SimLogin& SimLoginOptions()
{
    static SimLogin login;
    return login;
}

const SimFrontEndType* SimFindFrontEnd(int interfaceType)
{
    const auto it = registry().find(interfaceType);
    // Null when no front end was registered for the type.
    return it == registry().end() ? nullptr : &it->second;
}

std::vector<const SimFrontEndType*> SimFrontEndTypes()
{
    std::vector<const SimFrontEndType*> out;
    // The map keeps its keys ascending, so the list comes ordered by interface type, and the
    // pointers stay valid as further entries are added.
    for (const auto& [type, entry] : registry()) out.push_back(&entry);
    return out;
}

QByteArray SimFrontEnd::garbage(std::mt19937_64& random) const
{
    std::uniform_int_distribution<int> length(1, 48), byte(0, 255);
    QByteArray b;
    // Between 1 and 48 bytes, each uniform over 0–255.
    for (int i = length(random); i > 0; --i) b += char(byte(random));
    return b;
}

QString SimFrontEnd::describe(const QByteArray& bytes) const
{
    QString s;
    for (char ch : bytes) {
        const auto u = static_cast<unsigned char>(ch);
        // Printable ASCII is kept as is; any other byte becomes \xNN, e.g. byte 7 gives "\x07".
        if (u >= 32 && u < 127) s += QLatin1Char(ch);
        else if (ch == '\r') s += QStringLiteral("\\r");
        else if (ch == '\n') s += QStringLiteral("\\n");
        else s += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return s;
}

QString SimFrontEnd::requestName(const QByteArray& request) const
{
    const QString t = QString::fromLatin1(request).trimmed();
    // SectionSkipEmpty ignores leading and repeated spaces: "  MOVE  X 3\r\n" gives "MOVE"; an
    // empty request gives an empty name.
    return t.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
}

// The counter wraps at a million and is padded to six digits: i = 1234567 gives "-- 234567
// --\r\n".
QByteArray SimFrontEnd::floodUnit(quint64 i) const
{
    // No letters: it matches no keyword, no reply and no prompt.
    return QStringLiteral("-- %1 --\r\n").arg(i % 1000000, 6, 10, QLatin1Char('0')).toLatin1();
}

QByteArray SimFrontEnd::noise(std::mt19937_64& random) const
{
    // Stray bytes that end no line.
    static const char kStray[] = "~#`^\x07\x1b";
    // The upper bound leaves out the array's terminating NUL byte.
    std::uniform_int_distribution<int> length(1, 4), pick(0, int(sizeof kStray) - 2);
    QByteArray b;
    for (int i = length(random); i > 0; --i) b += kStray[pick(random)];
    return b;
}

#include "sim/SimFrontEnd.h"

#include <algorithm>
#include <map>

namespace {
std::map<int, SimFrontEndType>& registry()
{
    static std::map<int, SimFrontEndType> r;
    return r;
}
}  // namespace

SimFrontEndRegistration::SimFrontEndRegistration(SimFrontEndType type)
{
    const int t = type.interfaceType;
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
    return it == registry().end() ? nullptr : &it->second;
}

std::vector<const SimFrontEndType*> SimFrontEndTypes()
{
    std::vector<const SimFrontEndType*> out;
    for (const auto& [type, entry] : registry()) out.push_back(&entry);
    return out;
}

QByteArray SimFrontEnd::garbage(std::mt19937_64& random) const
{
    std::uniform_int_distribution<int> length(1, 48), byte(0, 255);
    QByteArray b;
    for (int i = length(random); i > 0; --i) b += char(byte(random));
    return b;
}

QString SimFrontEnd::describe(const QByteArray& bytes) const
{
    QString s;
    for (char ch : bytes) {
        const auto u = static_cast<unsigned char>(ch);
        if (u >= 32 && u < 127) s += QLatin1Char(ch);
        else if (ch == '\r') s += QStringLiteral("\\r");
        else if (ch == '\n') s += QStringLiteral("\\n");
        else s += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return s;
}

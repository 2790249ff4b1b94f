// libFuzzer target: the JEOL 8900 rlogin back end's reading of the
// workstation's text. The first input byte chooses the connection (0 to 5)
// and the prompt marker; the rest is what arrives, cut into lines, stripped of
// the prompt and parsed as structured replies, as the back end does. A line
// taken must be what stood before its CR LF, and a reply must be what the
// line says: a reply name, its set-or-read word, its data or its error code
// and unit, filed under a unit the line names.
#include "FuzzSupport.h"
#include "backends/jeolrlogin/JeolRloginText.h"

#include <cmath>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzInit(argc, argv);
    return 0;
}

namespace {

bool isBlank(QChar ch) { return ch == QLatin1Char(' ') || ch == QLatin1Char('\t'); }

void parse(const QString& line, int connection)
{
    JeolRloginRecord r;
    int unit = -12345;
    QString error;
    const QString t = line.trimmed();
    switch (JeolRloginParseReply(line, connection, r, unit, error)) {
    case JeolRloginLine::Ignored:
        FUZZ_CHECK(!t.startsWith(QLatin1String("spc_"), Qt::CaseInsensitive) &&
                       !t.startsWith(QLatin1String("stg_"), Qt::CaseInsensitive) &&
                       !t.startsWith(QLatin1String("eos_"), Qt::CaseInsensitive),
                   QStringLiteral("a reply ignored: ") + t);
        break;
    case JeolRloginLine::Malformed:
        FUZZ_CHECK(error.contains(t), QStringLiteral("a malformed reply without its text: ") + error);
        break;
    case JeolRloginLine::Reply: {
        FUZZ_CHECK(r.responseString == t && t.startsWith(r.commandName, Qt::CaseInsensitive),
                   QStringLiteral("reply %1 read from: %2").arg(r.commandName, t));
        FUZZ_CHECK(r.option == (r.setOrRead == QLatin1String("set") ? 1 : 2) && r.errorCode <= 0,
                   QStringLiteral("option %1, error %2 read from: %3").arg(r.option).arg(r.errorCode).arg(t));
        const bool keyed = JeolRloginReplyKeyedByUnit(JeolRloginReplyIndex(r.commandName));
        int expected = 0;
        if (r.errorCode < 0) {
            FUZZ_CHECK(r.data.isEmpty(), QStringLiteral("an error reply with data: ") + t);
            if (keyed) expected = r.unit;
        } else {
            FUZZ_CHECK(r.unit == connection, QStringLiteral("a reply on connection %1 for unit %2").arg(connection).arg(r.unit));
            double first = connection;
            if (keyed && !r.data.isEmpty())
                FUZZ_CHECK(JeolRloginStrictNumber(r.data[0], first) && first == std::floor(first) && std::fabs(first) <= 1e9,
                           QStringLiteral("a unit that is no whole number accepted: ") + t);
            if (keyed) expected = int(first);
        }
        FUZZ_CHECK(unit == expected, QStringLiteral("filed under unit %1, not %2: %3").arg(unit).arg(expected).arg(t));
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int connection = data[0] % 6;
    static const QString markers[] = {QStringLiteral("% "), QStringLiteral("$"), QStringLiteral(">"), QString()};
    const QString& marker = markers[(data[0] >> 3) % 4];
    QString buffer = QString::fromLatin1(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    while (buffer.contains(QLatin1String("\r\n"))) {
        const qsizetype at = buffer.indexOf(QLatin1String("\r\n"));
        QString expected = buffer.left(at);
        while (!expected.isEmpty() && isBlank(expected.front())) expected.remove(0, 1);
        while (!expected.isEmpty() && isBlank(expected.back())) expected.chop(1);
        const qsizetype before = buffer.size();
        QString line = RloginGetData(buffer);
        FUZZ_CHECK(line == expected, QStringLiteral("line \"%1\" taken for \"%2\"").arg(line, expected));
        FUZZ_CHECK(buffer.size() <= before - at - 2, QStringLiteral("the line was not taken off the buffer"));
        const QString prompt = JeolRloginStripPrompt(line, marker);
        FUZZ_CHECK(prompt.isEmpty() || prompt.endsWith(marker.trimmed()), QStringLiteral("prompt \"%1\"").arg(prompt));
        parse(line, connection);
    }
    // What is left is no complete line: nothing is taken.
    const QString rest = buffer;
    FUZZ_CHECK(RloginGetData(buffer).isEmpty() && buffer == rest, QStringLiteral("a line taken without its CR LF"));
    return 0;
}

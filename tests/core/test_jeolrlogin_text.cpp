// The text side of the JEOL 8900 rlogin protocol: line cutting, prompt
// removal, tokens, structured command lines and reply parsing, numbers, the
// kilovolts table, column condition files and the workstation's address.
#include "backends/jeolrlogin/JeolRloginText.h"

#include <gtest/gtest.h>

namespace {

// Each case gives the buffer before the call, the line RloginGetData should return, and what it
// must leave behind in the same buffer.
struct CutCase {
    const char* buffer;
    const char* line;
    const char* rest;
};

class RloginCut : public ::testing::TestWithParam<CutCase> {};

// The buffer is passed by reference, so the test checks both the returned line and the text the
// call leaves for the next read.
TEST_P(RloginCut, TakesOneCompleteLine)
{
    const CutCase& k = GetParam();
    QString buffer = QString::fromLatin1(k.buffer);
    EXPECT_EQ(RloginGetData(buffer), QString::fromLatin1(k.line));
    EXPECT_EQ(buffer, QString::fromLatin1(k.rest));
}

// The cases set the rules. Only CR LF ends a line, and blanks around the returned line are
// trimmed. After the cut, leading blanks and one lone CR at the front of the rest go. An empty
// line between two CR LFs stays in the buffer. Text without CR LF returns empty and is left
// untouched, including a trailing blank.
INSTANTIATE_TEST_SUITE_P(
    Cases, RloginCut,
    ::testing::Values(CutCase{"", "", ""},
                      CutCase{"spc_posit READ 2", "", "spc_posit READ 2"},  // a partial line waits
                      CutCase{"abc\r\n", "abc", ""},
                      CutCase{"  spc_posit READ 2 2 45.8  \r\nrest", "spc_posit READ 2 2 45.8", "rest"},
                      CutCase{"a\r\n  b \r\n", "a", "b \r\n"},
                      CutCase{"a\r\n\rb\r\n", "a", "b\r\n"},      // a lone carriage return goes
                      CutCase{"a\r\n\r\nb", "a", "\r\nb"},        // an empty line stays a line
                      CutCase{"a\nb\r\n", "a\nb", ""},            // a line feed alone ends nothing
                      CutCase{"x\r\nspc_pha READ 6 2 ", "x", "spc_pha READ 6 2 "}));  // the blank before the next chunk stays

// The chunks split a word in two and put the CR and the LF in separate reads. The second line,
// prompt and reply together, comes out only once both halves of its CR LF have arrived.
TEST(RloginCut, ALineSplitAcrossReadsComesOutWhole)
{
    QString buffer;
    const char* chunks[] = {"xm_command spc_posit 2 2\r\neos]%> spc_po", "sit READ 2 ", "2 45.8", "\r", "\n"};
    QStringList lines;
    for (const char* chunk : chunks) {
        buffer += QString::fromLatin1(chunk);
        // Takes complete lines until the call returns empty, which here means no CR LF-ended line
        // is waiting.
        for (QString l; !(l = RloginGetData(buffer)).isEmpty();) lines << l;
    }
    EXPECT_EQ(lines, (QStringList{QStringLiteral("xm_command spc_posit 2 2"),
                                  QStringLiteral("eos]%> spc_posit READ 2 2 45.8")}));
    EXPECT_TRUE(buffer.isEmpty());
}

// RloginReceiveBuffer cuts lines the same way but keeps its own state. takeLine fills its out
// parameter and returns false when no complete line waits. partial() shows the unfinished tail,
// hasLine tests without taking, and takeDropped reports how many characters were discarded.
TEST(RloginReceiveBuffer, TakesEveryLineByIndexAndKeepsThePartOfALine)
{
    RloginReceiveBuffer b;
    b.append(QStringLiteral("one\r\n  two \r\n\rthree\r"));
    QString line;
    ASSERT_TRUE(b.takeLine(line));
    EXPECT_EQ(line, QStringLiteral("one"));
    ASSERT_TRUE(b.takeLine(line));
    EXPECT_EQ(line, QStringLiteral("two"));
    // The trailing CR alone does not end "three", so it stays in partial until its LF comes.
    EXPECT_FALSE(b.takeLine(line));  // "three" waits for its line feed
    EXPECT_EQ(b.partial(), QStringLiteral("three\r"));
    b.append(QStringLiteral("\neos]%> "));
    ASSERT_TRUE(b.takeLine(line));
    EXPECT_EQ(line, QStringLiteral("three"));
    EXPECT_EQ(b.partial(), QStringLiteral("eos]%> "));  // a prompt without its line end
    EXPECT_FALSE(b.hasLine());
    // Nothing has passed the limits, so the drop counter reads zero.
    EXPECT_EQ(b.takeDropped(), 0);
}

TEST(RloginReceiveBuffer, ALineWithoutEndAndAFloodAreBounded)
{
    // A line that never ends keeps its first kMaxLine characters; the rest up
    // to its CR LF is dropped and counted, and the next line comes whole.
    RloginReceiveBuffer b;
    // 100 appends of 1000 characters make 100000 characters with no line end, and only the first
    // kMaxLine are kept.
    const QString chunk(1000, QLatin1Char('x'));
    for (int i = 0; i < 100; ++i) b.append(chunk);
    EXPECT_EQ(b.partial().size(), RloginReceiveBuffer::kMaxLine);
    // The "y" lies past the limit too, so it is dropped. The CR and LF arrive in separate appends
    // and still close the line.
    b.append(QStringLiteral("y\r"));
    b.append(QStringLiteral("\nspc_posit READ 2 2 45.8\r\n"));
    QString line;
    ASSERT_TRUE(b.takeLine(line));
    EXPECT_EQ(line, QString(RloginReceiveBuffer::kMaxLine, QLatin1Char('x')));
    ASSERT_TRUE(b.takeLine(line));
    EXPECT_EQ(line, QStringLiteral("spc_posit READ 2 2 45.8"));
    // The count covers every character after the first kMaxLine: 100000 x's plus the one y, less
    // the kMaxLine kept.
    EXPECT_EQ(b.takeDropped(), 100 * 1000 + 1 - RloginReceiveBuffer::kMaxLine);
    // takeDropped resets the counter, so a second call reads zero.
    EXPECT_EQ(b.takeDropped(), 0);

    // More than kMaxPending waiting: the oldest lines go, the newest stay.
    const QString lineText = QStringLiteral("%1\r\n").arg(QString(98, QLatin1Char('-')));  // 100 characters
    // Each line is 98 dashes plus CR LF, so 100 characters, and kMaxPending/100 lines fill the
    // limit. The 5000 extra lines, 500000 characters, must go.
    const int lines = int(RloginReceiveBuffer::kMaxPending / 100) + 5000;
    for (int i = 0; i < lines; ++i) b.append(lineText);
    b.append(QStringLiteral("last\r\n"));
    EXPECT_LE(b.pending().size(), RloginReceiveBuffer::kMaxPending);
    // At least the 5000 surplus lines were dropped; the check allows more because the exact amount
    // depends on how the buffer trims.
    EXPECT_GE(b.takeDropped(), 5000 * 100);
    QString last;
    while (b.takeLine(line)) last = line;
    EXPECT_EQ(last, QStringLiteral("last"));
    EXPECT_TRUE(b.isEmpty());
}

// A received line, the prompt expected to be split off it, and the text expected to remain.
struct PromptCase {
    const char* line;
    const char* prompt;
    const char* rest;
};

class PromptStrip : public ::testing::TestWithParam<PromptCase> {};

// JeolRloginStripPrompt returns the text up to and including the first marker and leaves the
// trimmed remainder in the line.
TEST_P(PromptStrip, SplitsAtTheMarker)
{
    const PromptCase& k = GetParam();
    QString line = QString::fromLatin1(k.line);
    EXPECT_EQ(JeolRloginStripPrompt(line, QStringLiteral("]%>")), QString::fromLatin1(k.prompt));
    EXPECT_EQ(line, QString::fromLatin1(k.rest));
}

// Without the marker the prompt is empty and the line is only trimmed. With two markers only the
// first one splits.
INSTANTIATE_TEST_SUITE_P(Cases, PromptStrip,
                         ::testing::Values(PromptCase{"eos]%> spc_posit READ 2 2 45.8", "eos]%>", "spc_posit READ 2 2 45.8"},
                                           PromptCase{" eos]%> ", "eos]%>", ""},
                                           PromptCase{"  ACC 15.0 ", "", "ACC 15.0"},
                                           PromptCase{"a]%>b]%>c", "a]%>", "b]%>c"}));

// MiscParseStringToString takes the first word in lower case, drops the quotes of a quoted word
// and leaves the trimmed rest. A text of blanks only returns false.
TEST(RloginTokens, TakeTheFirstWordInLowerCase)
{
    struct Case {
        const char* text;
        bool ok;
        const char* token;
        const char* rest;
    };
    const Case cases[] = {{"  spc_posit READ 2", true, "spc_posit", "READ 2"},
                          {"SET", true, "set", ""},
                          {"\"Name\"  x y", true, "name", "x y"},
                          {"   ", false, "", "   "}};
    for (const Case& k : cases) {
        QString text = QString::fromLatin1(k.text), token;
        EXPECT_EQ(MiscParseStringToString(text, token), k.ok) << k.text;
        if (!k.ok) continue;
        EXPECT_EQ(token, QString::fromLatin1(k.token)) << k.text;
        EXPECT_EQ(text, QString::fromLatin1(k.rest)) << k.text;
    }
}

// Expected results of JeolRloginParseReply. The record's unit comes from the connection unless an
// error reply names one, and mailboxUnit is the unit the reply is filed under.
struct ReplyCase {
    const char* line;
    int connection;
    JeolRloginLine kind;
    const char* name;
    int option;
    int errorCode;
    int unit;
    QStringList data;
    int mailboxUnit;
};

class RloginReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(RloginReply, IsParsedAndFiled)
{
    const ReplyCase& k = GetParam();
    JeolRloginRecord r;
    int mailboxUnit = -1;
    QString error;
    // The kind tells a reply from noise or a broken line. Only for a reply are the record and
    // mailboxUnit filled.
    const JeolRloginLine kind = JeolRloginParseReply(QString::fromLatin1(k.line), k.connection, r, mailboxUnit, error);
    ASSERT_EQ(kind, k.kind) << k.line << " " << error.toStdString();
    if (kind == JeolRloginLine::Malformed) {
        // A malformed line's error message must quote the line itself.
        EXPECT_TRUE(error.contains(QString::fromLatin1(k.line)));
    }
    if (kind != JeolRloginLine::Reply) return;
    EXPECT_EQ(r.commandName, QString::fromLatin1(k.name));
    EXPECT_EQ(r.option, k.option);
    EXPECT_FALSE(r.setOrRead.isEmpty());
    EXPECT_EQ(r.errorCode, k.errorCode);
    EXPECT_EQ(r.unit, k.unit);
    EXPECT_EQ(r.data, k.data);
    EXPECT_EQ(mailboxUnit, k.mailboxUnit);
    // responseString keeps the line in its original case, only trimmed, while the parsed words
    // come out in lower case.
    EXPECT_EQ(r.responseString, QString::fromLatin1(k.line).trimmed());
}

using L = JeolRloginLine;
// A reply is a name, SET or READ in any case (option 1 or 2), then a count. A positive count is
// followed by that many data words. For example "spc_posit READ 2 2 45.8" gives data {"2",
// "45.8"}, and for spc_ names the first datum becomes the mailbox unit. A negative count is an
// error code followed by the unit, and zero means no data.
INSTANTIATE_TEST_SUITE_P(
    Cases, RloginReply,
    ::testing::Values(
        ReplyCase{"spc_posit READ 2 2 45.8", 2, L::Reply, "spc_posit", 2, 0, 2, {"2", "45.8"}, 2},
        ReplyCase{"spc_posit SET 1 2", 2, L::Reply, "spc_posit", 1, 0, 2, {"2"}, 2},
        ReplyCase{"SPC_POSIT set 1 2", 2, L::Reply, "spc_posit", 1, 0, 2, {"2"}, 2},
        // error replies carry the unit instead of data
        ReplyCase{"spc_posit SET -2 2", 2, L::Reply, "spc_posit", 1, -2, 2, {}, 2},
        ReplyCase{"spc_cryst SET -6 4", 1, L::Reply, "spc_cryst", 1, -6, 4, {}, 4},
        // a reply for another unit is filed under that unit
        ReplyCase{"spc_xrcnt READ 3 3 10.000 12345", 2, L::Reply, "spc_xrcnt", 2, 0, 2, {"3", "10.000", "12345"}, 3},
        ReplyCase{"stg_posit READ 3 1.5 -2.25 10", 0, L::Reply, "stg_posit", 2, 0, 0, {"1.5", "-2.25", "10"}, 0},
        ReplyCase{"stg_displ SET -1 0", 0, L::Reply, "stg_displ", 1, -1, 0, {}, 0},
        ReplyCase{"eos_pcd SET 0", 0, L::Reply, "eos_pcd", 1, 0, 0, {}, 0},
        // the tokenizer gives every word in lower case
        ReplyCase{"stg_bmcur READ 2 0 2.000000E-08", 0, L::Reply, "stg_bmcur", 2, 0, 0, {"0", "2.000000e-08"}, 0},
        // the back end reports names it does not know
        ReplyCase{"spc_unknown READ 0", 1, L::Reply, "spc_unknown", 2, 0, 1, {}, 0},
        // the echo, shell output and blank lines are no replies
        ReplyCase{"xm_command spc_posit 2 2", 2, L::Ignored, "", 0, 0, 0, {}, 0},
        ReplyCase{"Last login: Tue", 0, L::Ignored, "", 0, 0, 0, {}, 0},
        ReplyCase{"ACC 15.0", 0, L::Ignored, "", 0, 0, 0, {}, 0},
        ReplyCase{"", 0, L::Ignored, "", 0, 0, 0, {}, 0},
        // garbage that begins like a reply
        ReplyCase{"spc_posit READ 2 x7 ?", 2, L::Malformed, "", 0, 0, 0, {}, 0},
        ReplyCase{"stg_posit READ -x", 0, L::Malformed, "", 0, 0, 0, {}, 0},
        ReplyCase{"spc_posit READ 3 2 45.8", 2, L::Malformed, "", 0, 0, 0, {}, 0},  // fewer data than announced
        ReplyCase{"spc_posit READ", 2, L::Malformed, "", 0, 0, 0, {}, 0},
        ReplyCase{"spc_pha SET -6", 2, L::Malformed, "", 0, 0, 0, {}, 0},           // an error without its unit
        ReplyCase{"spc_posit READ 2 two 45.8", 2, L::Malformed, "", 0, 0, 0, {}, 0}));

// JeolRloginCommandString joins "xm_command", the trimmed name, the option, the unit when above
// zero and each trimmed datum with single spaces.
TEST(RloginCommand, LineHoldsTheUnitOnlyAboveZero)
{
    struct Case {
        const char* name;
        int option, unit;
        QStringList data;
        const char* line;
    };
    const Case cases[] = {{"spc_posit", 1, 2, {"45.8"}, "xm_command spc_posit 1 2 45.8"},
                          {"stg_posit", 2, 0, {}, "xm_command stg_posit 2"},
                          {" stg_displ ", 1, 0, {"0", " 1.5 ", "0"}, "xm_command stg_displ 1 0 1.5 0"},
                          {"spc_pha", 1, 5, {"10", "60", "1", "32", "1700"}, "xm_command spc_pha 1 5 10 60 1 32 1700"}};
    for (const Case& k : cases) {
        JeolRloginRecord r;
        r.commandName = QString::fromLatin1(k.name);
        r.option = k.option;
        r.unit = k.unit;
        r.data = k.data;
        EXPECT_EQ(JeolRloginCommandString(r), QString::fromLatin1(k.line));
    }
}

// JeolRloginNumber prints a float in plain decimal without trailing zeros, even at 1e-5.
// JeolRloginGeneral keeps seven significant digits and uses an upper-case two-digit exponent below
// 1e-4. For example 9.9999999e-9 rounds up to 1E-08.
TEST(RloginNumbers, PlainAndGeneralText)
{
    const std::pair<float, const char*> plain[] = {{45.8f, "45.8"},     {0.0f, "0"},         {-0.25f, "-0.25"},
                                                   {15.0f, "15"},       {12345.678f, "12345.678"},
                                                   {1e-5f, "0.00001"},  {-48000.5f, "-48000.5"}};
    for (const auto& [v, text] : plain) EXPECT_EQ(JeolRloginNumber(v), QString::fromLatin1(text)) << text;
    const std::pair<double, const char*> general[] = {{2e-8, "2E-08"},   {1.5e-7, "1.5E-07"}, {0.5, "0.5"},
                                                      {20.0, "20"},      {1e-4, "0.0001"},    {1.23456789e-9, "1.234568E-09"},
                                                      {9.9999999e-9, "1E-08"}};
    for (const auto& [v, text] : general) EXPECT_EQ(JeolRloginGeneral(v), QString::fromLatin1(text)) << text;
    double v = 0.0;
    // Strict parsing refuses empty text, a second point, trailing letters, the words inf and nan,
    // a leading blank, and values out of range such as 1e999.
    for (const char* bad : {"", "1.2.3", "12abc", "inf", "nan", " 1", "1e999"})
        EXPECT_FALSE(JeolRloginStrictNumber(QString::fromLatin1(bad), v)) << bad;
    EXPECT_TRUE(JeolRloginStrictNumber(QStringLiteral("-2.000000E-08"), v));
    EXPECT_DOUBLE_EQ(v, -2e-8);
}

// The table has 160 entries: 0.1 to 10.0 in tenths, with index 99 at 10.0, then 60 half steps from
// 10.5 to 40.0.
TEST(RloginKilovolts, TenthsToTenThenHalves)
{
    const QVector<float>& t = JeolRloginKilovoltsTable();
    ASSERT_EQ(t.size(), 160);
    EXPECT_EQ(t.front(), 0.1f);
    EXPECT_EQ(t[99], 10.0f);
    EXPECT_EQ(t[100], 10.5f);
    EXPECT_EQ(t.back(), 40.0f);
    const std::pair<float, bool> cases[] = {{10.2f, false}, {10.5f, true}, {9.9f, true},  {40.5f, false},
                                            {15.0f, true},  {1.0f, true},  {0.05f, false}, {25.3f, false}};
    // Only table values are valid, so 10.2 fails above ten while 9.9 passes below it.
    for (const auto& [kv, valid] : cases) EXPECT_EQ(JeolRloginValidKilovolts(kv), valid) << kv;
}

TEST(RloginColumnFile, WritesAndReadsThirtyThreeQuotedLines)
{
    QStringList values;
    for (int i = 0; i < 33; ++i) values << QStringLiteral("v%1").arg(i);
    values[0] = QStringLiteral("ON");
    values[30] = QStringLiteral("15.0");
    const QByteArray text = JeolRloginColumnFileText(values);
    const QList<QByteArray> lines = text.split('\n');
    EXPECT_EQ(lines[0], QByteArray("\"LAMP \",\"ON\"\r"));
    EXPECT_TRUE(lines[30].startsWith("\"ACC  \",\"15.0\""));
    QStringList back;
    QString error;
    ASSERT_TRUE(JeolRloginParseColumnFile(text, back, error)) << error.toStdString();
    EXPECT_EQ(back, values);
    // Text cut before the MG line has too few lines and is refused, as are unquoted fields.
    EXPECT_FALSE(JeolRloginParseColumnFile(text.left(text.indexOf("\"MG")), back, error));
    EXPECT_FALSE(JeolRloginParseColumnFile("LAMP,ON\r\n", back, error));
    // A value is typed into the workstation's shell: one safe word or the file is refused, by line.
    struct Bad {
        int line;
        const char* value;
    };
    // Bad.line counts from one, hence the minus one below. The error must name that same line
    // number.
    for (const Bad& k : {Bad{1, "ON; touch pwned"}, Bad{5, "1\rrm -rf ~/important"}, Bad{31, "$(reboot)"},
                         Bad{33, "a|b"}, Bad{2, ""}, Bad{12, "SEI AUX"}}) {
        QStringList bad = values;
        bad[k.line - 1] = QString::fromLatin1(k.value);
        EXPECT_FALSE(JeolRloginParseColumnFile(JeolRloginColumnFileText(bad), back, error)) << k.value;
        EXPECT_TRUE(error.startsWith(QStringLiteral("line %1 holds the value").arg(k.line))) << error.toStdString();
    }
    // A safe value is one non-empty word of letters, digits and the punctuation shown. Blanks,
    // control characters, quotes, brackets and shell characters make it unsafe.
    for (const char* good : {"ON", "15.0", "-3", "1.5E-08", "AUX", "x_y", "a/b", "10%", "1,2", "k=v", "+2:30"})
        EXPECT_TRUE(JeolRloginSafeValue(QString::fromLatin1(good))) << good;
    for (const char* bad : {"", "a b", "a\tb", "a;b", "a&b", "`x`", "$HOME", "~", "a\"b", "a'b", "(x)", "*", "?", "a>b",
                            "a<b", "!1", "#c", "a\\b", "a\nb", "{x}", "[x]"})
        EXPECT_FALSE(JeolRloginSafeValue(QString::fromLatin1(bad))) << bad;
    int sent = 0;
    // 27 of the 33 keys are sent to the workstation. SHFT and FS are among those left out, while
    // ACCS is sent.
    for (int i = 0; i < 33; ++i) sent += JeolRloginColumnKeySent(i) ? 1 : 0;
    EXPECT_EQ(sent, 27);
    EXPECT_FALSE(JeolRloginColumnKeySent(JeolRloginColumnKeys().indexOf(QStringLiteral("SHFT"))));
    EXPECT_FALSE(JeolRloginColumnKeySent(JeolRloginColumnKeys().indexOf(QStringLiteral("FS"))));
    EXPECT_TRUE(JeolRloginColumnKeySent(JeolRloginColumnKeys().indexOf(QStringLiteral("ACCS"))));
}

// The host stands alone or with a colon and a port; without a port it gets 513. An IPv6 host needs
// brackets to carry a port, and a bare one takes the default. Blanks around the text are trimmed.
// A port of zero, above 65535 or not a number fails, as do an empty host, an unclosed bracket and
// text after the bracket, each with an error.
TEST(RloginAddress, HostAndOptionalPort)
{
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
    };
    const Case cases[] = {{"10.1.1.5", true, "10.1.1.5", 513},   {"probe-ws:2513", true, "probe-ws", 2513},
                          {" [::1]:600 ", true, "::1", 600},     {"::1", true, "::1", 513},
                          {"[fe80::2]", true, "fe80::2", 513},   {"host:0", false, "", 0},
                          {"host:abc", false, "", 0},            {"host:70000", false, "", 0},
                          {":513", false, "", 0},                {"[::1", false, "", 0},
                          {"[::1]x", false, "", 0}};
    for (const Case& k : cases) {
        QString host, error;
        quint16 port = 0;
        EXPECT_EQ(JeolRloginParseAddress(QString::fromLatin1(k.text), host, port, error), k.ok) << k.text;
        if (!k.ok) {
            EXPECT_FALSE(error.isEmpty()) << k.text;
            continue;
        }
        EXPECT_EQ(host, QString::fromLatin1(k.host)) << k.text;
        EXPECT_EQ(port, k.port) << k.text;
    }
}

}  // namespace

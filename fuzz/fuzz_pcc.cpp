// libFuzzer target: the JEOL 8900 rlogin back end's column condition files
// (.PCC). A file that is read must give its 33 values, and the file written
// from them must read back to the same values.
#include "FuzzSupport.h"
#include "backends/jeolrlogin/JeolRloginText.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzInit(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QStringList values;
    QString error;
    if (!JeolRloginParseColumnFile(FuzzBytes(data, size), values, error)) {
        FUZZ_CHECK(!error.isEmpty(), QStringLiteral("a file refused without a reason"));
        return 0;
    }
    FUZZ_CHECK(values.size() == JeolRloginColumnKeys().size(), QStringLiteral("%1 values read").arg(values.size()));
    QStringList again;
    FUZZ_CHECK(JeolRloginParseColumnFile(JeolRloginColumnFileText(values), again, error),
               QStringLiteral("the file written from the values is refused: ") + error);
    FUZZ_CHECK(again == values, QStringLiteral("the values change when written and read again"));
    return 0;
}

// libFuzzer target: the INI reader on arbitrary bytes. Every look-up must end,
// keep its values within 255 characters and keep integers parsed consistently.
#include "config/IniFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const IniFile ini = IniFile::fromText(bytes);
    // The empty section and key and the key "a" probe names the file may lack or hold oddly.
    static const char* const sections[] = {"General", "Software", "Hardware", "Faraday", "Standards", ""};
    static const char* const keys[] = {"KiloVolts", "InterfaceType", "NumberOfStageMotors", "StageBitMapFile", "", "a"};
    for (const char* s : sections) {
        for (const char* k : keys) {
            const QString v = ini.string(QString::fromLatin1(s), QString::fromLatin1(k), QStringLiteral("def"));
            // The 255-character cap applies to the default value too.
            if (v.size() > 255) __builtin_trap();
            QString found;
            if (ini.find(QString::fromLatin1(s), QString::fromLatin1(k), &found)) {
                const qint64 n = ini.integer(QString::fromLatin1(s), QString::fromLatin1(k), 7);
                // Blank values are skipped. Otherwise integer() must agree with parsing the first
                // 255 characters of the raw value.
                if (!found.trimmed().isEmpty() && n != IniFile::parseInteger(found.left(255))) __builtin_trap();
            }
        }
    }
    // The result is unused; the call only has to end on the whole input.
    IniFile::parseInteger(QString::fromLatin1(bytes));
    return 0;
}

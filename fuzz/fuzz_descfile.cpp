// libFuzzer target: the description-file tokenizer on arbitrary bytes. The
// first byte chooses the field kinds to read; the reads must end, report errors
// on a line that exists (or the one after the last), and refuse reading after
// an error.
#include "config/DescFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t pattern = data[0];
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    qsizetype lines = 1;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') ++lines;
        else if (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n')) ++lines;
    }
    DescTokenizer t(bytes);
    for (int step = 0; step < 4096; ++step) {
        bool ok = false;
        QString s;
        double d = 0;
        float f = 0;
        int k = 0;
        switch ((pattern >> (2 * (step % 4))) & 3) {
        case 0: ok = t.text(s); break;
        case 1: ok = t.number(d); break;
        case 2: ok = t.real(f); break;
        case 3: ok = t.integer(k); break;
        }
        if (ok && step % 3 == 2) ok = t.endRecord(&s);
        if (ok && (k < -32768 || k > 32767)) __builtin_trap();
        if (!ok) {
            if (t.error() == DescTokenizer::Error::None) __builtin_trap();
            if (t.errorLine() < 1 || t.errorLine() > lines + 1) __builtin_trap();
            if (t.text(s) || t.number(d) || t.endRecord(&s)) __builtin_trap();
            break;
        }
    }
    return 0;
}

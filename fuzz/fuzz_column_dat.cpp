// libFuzzer target: the column condition table COLUMN.DAT. A table that is
// read must hold one record per 46 bytes, every name must be found again, and
// the records written back must read as the same records; a damaged table is
// refused with a reason and nothing of it is kept.
#include "FuzzSupport.h"
#include "motion/CodeCOND.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzInit(argc, argv);
    return 0;
}

namespace {

bool same(const ColumnRecord& a, const ColumnRecord& b)
{
    return a.name == b.name && a.takeoff == b.takeoff && a.kilovolts == b.kilovolts && a.beamCurrent == b.beamCurrent &&
           a.beamSize == b.beamSize;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QVector<ColumnRecord> records(1);
    records[0].name = QStringLiteral("stale");
    QString reason;
    if (!CondParseTable(FuzzBytes(data, size), records, reason)) {
        FUZZ_CHECK(records.isEmpty() && !reason.isEmpty(), QStringLiteral("a damaged table kept in part"));
        return 0;
    }
    FUZZ_CHECK(records.size() == qsizetype(size) / COLUMN_RECORD_BYTES,
               QStringLiteral("%1 records read from %2 bytes").arg(records.size()).arg(size));
    QByteArray written;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const ColumnRecord& r = records[i];
        if (!r.name.isEmpty()) {
            const int found = CondFindRecord(records, r.name);
            FUZZ_CHECK(found >= 0 && found <= i && !records[found].name.isEmpty(),
                       QStringLiteral("record %1 (%2) found at %3").arg(i).arg(r.name).arg(found));
        }
        const QByteArray bytes = CondRecordBytes(r);
        FUZZ_CHECK(bytes.size() == COLUMN_RECORD_BYTES, QStringLiteral("a record written in %1 bytes").arg(bytes.size()));
        written += bytes;
    }
    QVector<ColumnRecord> again;
    FUZZ_CHECK(CondParseTable(written, again, reason), QStringLiteral("the table written is refused: ") + reason);
    for (qsizetype i = 0; i < records.size(); ++i)
        FUZZ_CHECK(same(records[i], again[i]), QStringLiteral("record %1 changes when written and read again").arg(i + 1));
    return 0;
}

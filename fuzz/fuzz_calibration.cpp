// libFuzzer target: the multiple-peak calibration files (MIRANTEX-KA.CAL ...)
// for the shipped default instrument. A damaged file is refused with its line
// and reason and changes nothing; a file that is read, written again and read
// again gives the same text.
#include "FuzzSupport.h"
#include "peaking/CodeCALIBRATE.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzInit(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::unique_ptr<Context> context = FuzzContext(0);
    const Model& model = context->model;
    const QByteArray text = FuzzBytes(data, size);
    auto set = std::make_unique<CalibrationSet>();
    set->records[1][1].crystal = QStringLiteral("kept");
    const QByteArray before = WaveCalibrateFormat(model, *set);
    int line = 0;
    QString reason;
    if (!WaveCalibrateParse(model, text, *set, line, reason)) {
        FUZZ_CHECK(!reason.isEmpty() && line >= 1 && line <= text.count('\n') + 2,
                   QStringLiteral("refused at line %1: %2").arg(line).arg(reason));
        FUZZ_CHECK(WaveCalibrateFormat(model, *set) == before, QStringLiteral("a damaged file changed the set"));
        return 0;
    }
    const QByteArray written = WaveCalibrateFormat(model, *set);
    auto again = std::make_unique<CalibrationSet>();
    FUZZ_CHECK(WaveCalibrateParse(model, written, *again, line, reason),
               QStringLiteral("the file written is refused at line %1: %2").arg(line).arg(reason));
    FUZZ_CHECK(WaveCalibrateFormat(model, *again) == written, QStringLiteral("the file changes when read and written again"));
    return 0;
}

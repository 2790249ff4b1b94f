/*
 * Support code for the x-ray tests. It copies build-generated data files into a bench, gives the
 * model real element symbols, and builds element and MAC files in memory as little-endian floats
 * at fixed record offsets.
 */
#include "XrayTestData.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

QString GeneratedDataDir() { return QStringLiteral(TELVORAN_BINARY_DIR "/data"); }

void CopyGeneratedData(const TestBench& b, const QStringList& names)
{
    for (const QString& n : names) {
        // The old file is removed first because QFile::copy does not overwrite an existing file.
        QFile::remove(b.path(n));
        QFile::copy(QDir(GeneratedDataDir()).filePath(n), b.path(n));
    }
}

void FillXrayModel(Context& c, int fixed, int tunable, int stage)
{
    FillSmallModel(c, fixed, tunable, stage);
    static const char* const symbols[] = {
        "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al", "Si", "P",  "S",  "Cl",
        "Ar", "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn", "Ga", "Ge", "As", "Se",
        "Br", "Kr", "Rb", "Sr", "Y",  "Zr", "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd", "In", "Sn", "Sb",
        "Te", "I",  "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho", "Er",
        "Tm", "Yb", "Lu", "Hf", "Ta", "W",  "Re", "Os", "Ir", "Pt", "Au", "Hg", "Tl", "Pb", "Bi", "Po", "At",
        "Rn", "Fr", "Ra", "Ac", "Th", "Pa", "U",  "Np", "Pu", "Am", "Cm", "Bk", "Cf", "Es", "Fm"};
    for (int z = 1; z <= 100; ++z) {
        // The symbol is lower case and the display form keeps its case: z 26 gives "fe" and "Fe".
        // These replace the names FillSmallModel set.
        c.model.elements[z].symbol = QString::fromLatin1(symbols[z - 1]).toLower();
        c.model.elements[z].display = QString::fromLatin1(symbols[z - 1]);
    }
}

QByteArray ElementDataFile(const std::map<int, std::vector<float>>& values, int records)
{
    // Element z's floats start at byte (z + 1) * 188, value i four bytes further each. For z 26, i
    // 1 that is 27 * 188 + 4 = 5080. A value that would not fit in the buffer is dropped.
    QByteArray bytes(records * 188, '\0');
    for (const auto& [z, v] : values)
        for (size_t i = 0; i < v.size(); ++i)
            if ((z + 1) * 188 + int(i) * 4 + 4 <= bytes.size())
                qToLittleEndian<float>(v[i], bytes.data() + (z + 1) * 188 + i * 4);
    return bytes;
}

QByteArray MacFile(const std::map<int, std::map<int, std::array<float, 6>>>& values, int records)
{
    // Each emitter (from 1) has a 2400-byte record of 100 absorbers × 6 floats × 4 bytes. Emitter
    // 2, absorber 3, value 0 lands at 2400 + 12 * 4 = 2448.
    QByteArray bytes(records * 2400, '\0');
    for (const auto& [emitter, absorbers] : values)
        for (const auto& [k, v] : absorbers)
            for (int i = 0; i < 6; ++i)
                qToLittleEndian<float>(v[i], bytes.data() + (emitter - 1) * 2400 + ((k - 1) * 6 + i) * 4);
    return bytes;
}

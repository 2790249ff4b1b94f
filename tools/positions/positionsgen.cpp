// positionsgen OUTDIR: writes OUTDIR/POSITION.MDB and OUTDIR/STAGEMAP.WMF.
//
// Both describe one sample holder on the demonstration stage (X and Y 0 to
// 100 mm, Z 9 to 11 mm, W 1 to 4): a standard block of nine standards, three
// round mounts of 25.4 mm and the Faraday cup at (50, 50).
//   POSITION.MDB: nine standards (numbered as in STANDARD.MDB), three
//     unknowns and a wavescan sample, every stored position inside the stage
//     limits and on its mount; a fiducial set, boundary points and multiple
//     setups so that every part of the layout has rows.
//   STAGEMAP.WMF: the holder drawn as a placeable Windows metafile whose
//     extent is the stage range of the map (X 0..100, Y 0..100).
#include "config/SaveWhole.h"
#include "positions/PositionDb.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QVariant>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Prints the message with the tool's prefix to stderr and returns 1, so that main can return it as
// its exit status.
int fail(const QString& text)
{
    std::fprintf(stderr, "positionsgen: %s\n", qPrintable(text));
    return 1;
}

// ---- the holder ----------------------------------------------------------------------

struct Mount {
    const char* label;
    double x, y, radius;  // stage mm
};

// Sample mounts in stage mm. The radius 12.7 is half of 25.4. Unknowns refer to these by index 0
// to 2.
const Mount kMounts[] = {
    {"MOUNT 1", 72.0, 75.0, 12.7},
    {"MOUNT 2", 25.0, 27.0, 12.7},
    {"MOUNT 3", 72.0, 27.0, 12.7},
};

struct StandardDef {
    // This number must match the same standard in STANDARD.MDB, since it is stored in POSITION.MDB
    // and printed on the map.
    int number;  // STANDARD.MDB number
    const char* name;
    const char* description;
};

// The standard block: a 3 x 3 grid of 6 mm standards.
const StandardDef kStandards[] = {
    {1, "Al", "Aluminium metal"},        {2, "Si", "Silicon metal"},        {7, "Fe", "Iron metal"},
    {9, "Ni", "Nickel metal"},           {10, "Cu", "Copper metal"},        {102, "Al2O3", "Corundum, synthetic"},
    {103, "SiO2", "Quartz"},             {113, "Mg2SiO4", "Forsterite, synthetic"}, {115, "CaMgSi2O6", "Diopside"},
};
// Edges of the standard block in stage mm. The grid centres span 14..36 by 64..86, so with radius
// 3 the standards cover 11..39 by 61..89, inside the block.
constexpr double kBlockLeft = 8.0, kBlockRight = 42.0, kBlockBottom = 58.0, kBlockTop = 92.0;
constexpr double kStandardRadius = 3.0;

// i runs from 0 to 8, row by row from the top left: i 0 is (14, 86), i 4 is (25, 75) and i 8 is
// (36, 64).
void standardCentre(int i, double& x, double& y)
{
    x = 14.0 + 11.0 * (i % 3);
    y = 86.0 - 11.0 * (i / 3);
}

// ---- a placeable Windows metafile ----------------------------------------------------------

class Metafile {
public:
    void record(uint16_t function, const std::vector<uint16_t>& params)
    {
        // The record size is in 16-bit words and includes the two size words and the function
        // word. A record with one parameter is 4 words. The largest size seen goes into the
        // header.
        const uint32_t size = 3 + uint32_t(params.size());
        words_.push_back(uint16_t(size & 0xffff));
        words_.push_back(uint16_t(size >> 16));
        words_.push_back(function);
        words_.insert(words_.end(), params.begin(), params.end());
        if (size > maxRecord_) maxRecord_ = size;
    }
    // Creates a GDI object in the lowest free slot of the object table.
    int create(uint16_t function, const std::vector<uint16_t>& params)
    {
        record(function, params);
        // The returned index is what later select and remove calls refer to, so the first free
        // slot is reused before the table grows.
        size_t i = 0;
        while (i < used_.size() && used_[i]) ++i;
        // The table only grows when no slot is free. Its final size becomes the object count in
        // the header.
        if (i == used_.size()) used_.push_back(true);
        else used_[i] = true;
        return int(i);
    }
    void select(int object) { record(0x012D, {uint16_t(object)}); }
    void remove(int object)
    {
        record(0x01F0, {uint16_t(object)});
        // Freeing the slot lets the next create call reuse it.
        used_[size_t(object)] = false;
    }
    // The colour is converted, then split into its low and high words. For example, 0xB0C4DE
    // becomes 0x00DEC4B0, giving 0xC4B0 and 0x00DE.
    int brush(uint32_t rgb) { return create(0x02FC, {0, lo(colour(rgb)), hi(colour(rgb)), 0}); }
    int pen(uint32_t rgb, int width) { return create(0x02FA, {0, uint16_t(width), 0, lo(colour(rgb)), hi(colour(rgb))}); }
    int font(int height)
    {
        std::vector<uint16_t> p = {uint16_t(-height), 0, 0, 0, 700, 0, 0, 0, 0};
        char face[32] = "Arial";
        // The 32-byte face name is packed two bytes per word and padded with zeros after "Arial".
        // That adds 16 words, for 25 parameters in all.
        for (int i = 0; i < 32; i += 2) p.push_back(uint16_t(uint8_t(face[i]) | (uint8_t(face[i + 1]) << 8)));
        return create(0x02FB, p);
    }
    // The corners are stored in reverse order: bottom, right, top, left. ellipse uses the same
    // layout.
    void rectangle(int l, int t, int r, int b) { record(0x041B, {uint16_t(b), uint16_t(r), uint16_t(t), uint16_t(l)}); }
    void ellipse(int l, int t, int r, int b) { record(0x0418, {uint16_t(b), uint16_t(r), uint16_t(t), uint16_t(l)}); }
    void text(int x, int y, const QByteArray& s)
    {
        // The length comes first, then the bytes padded to an even count, then y and x. "FC" takes
        // 1 word of text. "STANDARDS", 9 bytes, is padded to 10, taking 5 words.
        std::vector<uint16_t> p = {uint16_t(s.size())};
        QByteArray b = s;
        if (b.size() % 2) b.append('\0');
        for (int i = 0; i < b.size(); i += 2) p.push_back(uint16_t(uint8_t(b[i]) | (uint8_t(b[i + 1]) << 8)));
        p.push_back(uint16_t(y));
        p.push_back(uint16_t(x));
        record(0x0521, p);
    }
    // The file: placeable header (extent w x h logical units, inch units per
    // inch), metafile header, the records and the end record.
    QByteArray bytes(int w, int h, int inch)
    {
        // The end record is appended before the totals are computed, so it is counted in the size
        // and record words.
        record(0x0000, {});
        std::vector<uint16_t> placeable = {0xCDD7, 0x9AC6, 0, 0, 0, uint16_t(w), uint16_t(h), uint16_t(inch), 0, 0};
        uint16_t checksum = 0;
        // The checksum is the XOR of the ten words before it.
        for (uint16_t v : placeable) checksum ^= v;
        placeable.push_back(checksum);
        // The size in words covers the 9-word metafile header and all records, not the placeable
        // header.
        const uint32_t total = 9 + uint32_t(words_.size());
        std::vector<uint16_t> header = {1, 9, 0x0300, uint16_t(total & 0xffff), uint16_t(total >> 16),
                                              uint16_t(used_.size()), uint16_t(maxRecord_ & 0xffff),
                                              uint16_t(maxRecord_ >> 16), 0};
        QByteArray out;
        for (const std::vector<uint16_t>* part : {&placeable, &header, &words_})
            for (uint16_t v : *part) {
                // Each word is written low byte first.
                out.append(char(v & 0xff));
                out.append(char(v >> 8));
            }
        return out;
    }

private:
    // COLORREF: 0x00BBGGRR from 0xRRGGBB.
    static uint32_t colour(uint32_t rgb) { return ((rgb & 0xff) << 16) | (rgb & 0xff00) | ((rgb >> 16) & 0xff); }
    static uint16_t lo(uint32_t v) { return uint16_t(v & 0xffff); }
    static uint16_t hi(uint32_t v) { return uint16_t(v >> 16); }

    std::vector<uint16_t> words_;
    std::vector<bool> used_;
    uint32_t maxRecord_ = 0;
};

// Logical units of 0.1 mm; y grows downwards from the top edge (stage Y 100).
int lx(double x) { return int(std::lround(x * 10.0)); }
// Flips the y axis. Stage Y 100 maps to 0 and Y 0 maps to 1000, so the block top at 92 mm becomes
// 80.
int ly(double y) { return int(std::lround((100.0 - y) * 10.0)); }

QByteArray stageMap()
{
    Metafile m;
    m.record(0x0103, {8});           // SETMAPMODE anisotropic
    m.record(0x020B, {0, 0});        // SETWINDOWORG
    // 1000 logical units of 0.1 mm each is the 100 mm stage range.
    m.record(0x020C, {1000, 1000});  // SETWINDOWEXT
    int pen = m.pen(0x404040, 4);
    m.select(pen);
    int brush = m.brush(0xD8D8D8);  // the holder plate
    m.select(brush);
    // The plate fills the whole window with the first brush.
    m.rectangle(0, 0, 1000, 1000);
    // Each new brush is created and selected before the old one is removed. So the removed object
    // is never the selected one, and the new brush never takes the old brush's slot.
    auto fill = [&](uint32_t rgb) {
        const int b = m.brush(rgb);
        m.select(b);
        m.remove(brush);
        brush = b;
    };
    fill(0xB0C4DE);  // the standard block
    m.rectangle(lx(kBlockLeft), ly(kBlockTop), lx(kBlockRight), ly(kBlockBottom));
    fill(0xFFF8DC);
    for (int i = 0; i < 9; ++i) {
        double x, y;
        standardCentre(i, x, y);
        m.ellipse(lx(x - kStandardRadius), ly(y + kStandardRadius), lx(x + kStandardRadius), ly(y - kStandardRadius));
    }
    fill(0xF5DEB3);
    for (const Mount& mt : kMounts)
        m.ellipse(lx(mt.x - mt.radius), ly(mt.y + mt.radius), lx(mt.x + mt.radius), ly(mt.y - mt.radius));
    fill(0x303030);  // the Faraday cup
    // The Faraday cup is a 3 mm circle centred on (50, 50).
    m.ellipse(lx(48.5), ly(51.5), lx(51.5), ly(48.5));
    // Labels: reference point at the text's top left; a character is about
    // 0.6 of the height wide.
    auto label = [&](double x, double y, double height, const QByteArray& text) {
        // Centres the text on (x, y). It shifts left by half the estimated width and puts the top
        // edge half a height above. "FC" at height 3.2 and x 54 is about 3.84 mm wide, so its left
        // edge is 52.08 mm, or 521 units.
        m.text(lx(x - 0.3 * height * double(text.size())), ly(y + height / 2.0), text);
    };
    // A height of 32 units is 3.2 mm, matching the labels' height. The small font's 24 units match
    // the 2.4 mm numbers.
    int font = m.font(32);
    m.select(font);
    m.record(0x0209, {0, 0});  // SETTEXTCOLOR black
    label((kBlockLeft + kBlockRight) / 2.0, kBlockTop + 3.0, 3.2, "STANDARDS");
    for (const Mount& mt : kMounts) label(mt.x, mt.y - mt.radius - 2.5, 3.2, mt.label);
    label(54.0, 50.0, 3.2, "FC");
    // The standards by their STANDARD.MDB numbers, inside their circles.
    const int small = m.font(24);
    m.select(small);
    m.remove(font);
    font = small;
    for (int i = 0; i < 9; ++i) {
        double x, y;
        standardCentre(i, x, y);
        label(x, y, 2.4, QByteArray::number(kStandards[i].number));
    }
    // The extent is 1000 × 1000 units at 254 units per inch, that is 0.1 mm per unit, so the map
    // is 100 mm square.
    return m.bytes(1000, 1000, 254);
}

// ---- the database -----------------------------------------------------------------------

bool addSample(PositionDb& db, int row, int type, int number, const QString& name, const QString& description,
               double cx, double cy, int setup)
{
    // Types are 1 for standards, 2 for unknowns and 3 for the wavescan sample, as fillDatabase
    // passes them. Standards get beam size 1 and the others 5. The beam centre is the given point
    // at Z 10 and W 1. All other columns are fixed values.
    return db.exec(QStringLiteral(
                       "INSERT INTO Sample (RowOrder, Numbers, Types, FiducialSets, SetupNumbers, TakeOffs, KiloVolts, "
                       "BeamCurrents, BeamSizes, Names, Descriptions, FileSetupNames, ColumnConditionStrings, "
                       "Magnification, BeamCenterX, BeamCenterY, BeamCenterZ, BeamCenterW, FileSetupNumbers, "
                       "ColumnConditionMethods) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                   {row, number, type, 1, setup, 40.0, 15.0, 20.0, type == 1 ? 1.0 : 5.0, name, description,
                    QString(QLatin1String("")), QString(QLatin1String("")), 400.0, cx, cy, 10.0, 1.0, 0, 0});
}

bool addPositions(PositionDb& db, int row, const std::vector<std::pair<double, double>>& xy)
{
    // Points are numbered from 1. Z rises by 0.01 per point (10.01, 10.02, and so on), staying
    // inside 9 to 11. The grain number equals the order.
    int order = 1;
    for (const auto& p : xy) {
        if (!db.exec(QStringLiteral("INSERT INTO Position (PosToRow, PosOrder, StageX, StageY, StageZ, StageW, "
                                    "GrainNumber, AutoFocus) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                     {row, order, p.first, p.second, 10.0 + 0.01 * order, 1.0, order, 0}))
            return false;
        ++order;
    }
    return true;
}

// Rows are numbered in insertion order: the standards take rows 1 to 9 and the unknowns rows 10 to
// 13. The first failed insert returns false.
bool fillDatabase(PositionDb& db)
{
    int row = 1;
    for (int i = 0; i < 9; ++i, ++row) {
        double x, y;
        standardCentre(i, x, y);
        const StandardDef& s = kStandards[i];
        // Three points per standard: the centre, then 0.5 mm to the right and 0.5 mm up, all
        // inside the 3 mm radius.
        if (!addSample(db, row, 1, s.number, QString::fromLatin1(s.name), QString::fromLatin1(s.description), x, y, 0) ||
            !addPositions(db, row, {{x, y}, {x + 0.5, y}, {x, y + 0.5}}))
            return false;
    }
    struct Unknown {
        int type, number;
        const char* name;
        const char* description;
        int mount;
        std::vector<std::pair<double, double>> offsets;
    };
    const Unknown unknowns[] = {
        {2, 1, "Basalt BHV-1 thin section", "Olivine and plagioclase phenocrysts", 0,
         {{-4.0, 3.0}, {-1.5, 2.0}, {1.0, 0.5}, {3.5, -1.5}, {5.0, -4.0}}},
        {2, 2, "Olivine grain mount", "San Carlos olivine grains", 1, {{-5.0, 0.0}, {-2.0, 4.0}, {2.0, -3.0}, {6.0, 1.5}}},
        {2, 3, "Slag sample 7", "Steel-works slag, polished", 2, {{-3.0, -3.0}, {3.0, 3.0}}},
        {3, 1, "Garnet wavescan", "Almandine garnet for wavescans", 2, {{0.0, 6.0}, {1.0, 6.0}}},
    };
    for (const Unknown& u : unknowns) {
        const Mount& mt = kMounts[u.mount];
        std::vector<std::pair<double, double>> xy;
        for (const auto& o : u.offsets) xy.push_back({mt.x + o.first, mt.y + o.second});
        // The setup number is the sample number. The three unknowns get setups 1, 2 and 3, and the
        // wavescan sample gets 1.
        if (!addSample(db, row, u.type, u.number, QString::fromLatin1(u.name), QString::fromLatin1(u.description), mt.x,
                       mt.y, u.number) ||
            !addPositions(db, row, xy))
            return false;
        // The mount's outline as boundary points.
        for (int k = 0; k < 4; ++k) {
            // Four points at 0°, 90°, 180° and 270° on a 10 mm circle inside the 12.7 mm mount.
            // For mount 1 these are (82, 75), (72, 85), (62, 75) and (72, 65).
            const double a = k * M_PI / 2.0;
            if (!db.exec(QStringLiteral("INSERT INTO Digitize (DigitizeToRow, DigitizeOrder, StageX, StageY, StageZ, "
                                        "StageW) VALUES (?, ?, ?, ?, ?, ?)"),
                         {row, k + 1, mt.x + 10.0 * std::cos(a), mt.y + 10.0 * std::sin(a), 10.0, 1.0}))
                return false;
        }
        ++row;
    }
    // Unknown 1 is also analysed with setups 4 and 5.
    for (int k = 0; k < 2; ++k)
        if (!db.exec(QStringLiteral("INSERT INTO Multiple (MulToRow, MulOrder, MultipleSetupNumbers) VALUES (?, ?, ?)"),
                     {10, k + 1, 4 + k}))
            return false;
    // Fiducial set 1: three marks on the plate's corners.
    const double marks[3][2] = {{5.0, 5.0}, {95.0, 5.0}, {95.0, 95.0}};
    // The marks lie inside the stage range of 0 to 100 mm.
    for (int k = 0; k < 3; ++k)
        if (!db.exec(QStringLiteral("INSERT INTO Fiducial (FidSetNumber, FidPointNumber, FidXPosition, FidYPosition, "
                                    "FidZPosition, FidWPosition, FidDescription) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                     {1, k + 1, marks[k][0], marks[k][1], 10.0, 1.0, QStringLiteral("Holder mark %1").arg(k + 1)}))
            return false;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) return fail(QStringLiteral("usage: positionsgen OUTDIR"));
    const QDir out(QString::fromLocal8Bit(argv[1]));

    const QString mapPath = out.filePath(QStringLiteral("STAGEMAP.WMF"));
    QString mapError;
    // The map is written independently of the database, so it exists even if the database step
    // fails.
    if (!MiscWriteFileWhole(mapPath, stageMap(), mapError)) return fail(mapError);

    const QString dbPath = out.filePath(QStringLiteral("POSITION.MDB"));
    // Any old file is removed so that PositionCreateFile starts from scratch.
    QFile::remove(dbPath);
    PositionFileInfo info;
    info.title = QStringLiteral("Telvoran Demonstration");
    info.user = QStringLiteral("Demonstration User");
    info.description = QStringLiteral("Standards and samples on the demonstration stage");
    QString error;
    if (!PositionCreateFile(dbPath, info, error)) return fail(error);
    PositionDb db(dbPath, PositionDb::ReadWrite);
    // The steps short-circuit in order. On any failure the reason is taken, and the partly filled
    // file is deleted so no incomplete database remains.
    if (!db.open() || !db.begin() || !fillDatabase(db) || !db.commit()) {
        const QString reason = db.error();
        db.close();
        QFile::remove(dbPath);
        return fail(reason);
    }
    return 0;
}

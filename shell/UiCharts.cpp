#include "shell/UiCharts.h"

#include <array>

QColor UiSeriesColour(int index)
{
    // Distinct hues that stay apart for the colour-blind as far as twelve allow.
    static const std::array<QRgb, 12> kColours = {0x0072B2, 0xD55E00, 0x009E73, 0xCC79A7, 0xE69F00, 0x56B4E9,
                                                  0x000000, 0x8C564B, 0x7F7F00, 0x9467BD, 0xBCBD22, 0x17BECF};
    if (index < 0) index = 0;
    const QColor base = QColor::fromRgb(kColours[size_t(index) % kColours.size()]);
    const int round = index / int(kColours.size());
    return round == 0 ? base : base.darker(100 + 40 * round);
}

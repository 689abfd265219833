/*
 * Turns a byte count into short text by choosing a unit and rounding with integers only.
 */
#include "base/byte_size.h"

#include <algorithm>

namespace stowline {

QString formatByteSize(qint64 bytes, int decimals) {
    if (bytes < 1) {
        return QStringLiteral("0 B");
    }
    static const char16_t* const units[] = {u"B", u"KB", u"MB", u"GB", u"TB"};
    int unit = 0;
    qint64 divisor = 1;
    // Stops at TB, so larger counts just get a bigger number.
    while (unit < 4 && bytes / divisor >= 1024) {
        divisor *= 1024;
        ++unit;
    }
    decimals = std::clamp(decimals, 0, 3);
    qint64 scale = 1;
    for (int i = 0; i < decimals; ++i) {
        scale *= 10;
    }
    // rest < 2^40 and scale <= 1000: rest * scale cannot overflow.
    const qint64 whole = bytes / divisor;
    const qint64 rest = bytes % divisor;
    // For 1536 bytes and one decimal: 512 * 10 / 1024 = 5, so "1.5 KB".
    qint64 fraction = (rest * scale) / divisor;
    if (2 * ((rest * scale) % divisor) >= divisor) {
        ++fraction;
    }
    // Adding before splitting lets rounding carry: 2047 bytes give 1 * 10 + 10 = 20, so "2.0 KB".
    const qint64 total = whole * scale + fraction;
    QString text = QString::number(total / scale);
    if (decimals > 0) {
        text += u'.' + QStringLiteral("%1").arg(total % scale, decimals, 10, QChar(u'0'));
    }
    return text + u' ' + QString::fromUtf16(units[unit]);
}

} // namespace stowline

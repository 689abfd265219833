/*
 * Turns meeting data into what the recordings screen shows and queues: date texts, thumbnail
 * colours, the place of the file panel and the plan of a download. The functions keep no changing
 * state, so the same input gives the same result. Panel placement has two steps: placeFilePanel()
 * picks the side, the fixed edge and the height limit, and PanelPlacement::box() then fits the
 * actual content into them.
 */
#include "presentation/views/recording_browser_support.h"

#include "base/byte_size.h"
#include "catalogue/archive_path_layout.h"
#include "catalogue/recording_file_type_helper.h"
#include "catalogue/zoom_records.h"

#include <algorithm>
#include <array>

namespace stowline::RecordingBrowser {

QString formatDate(const QDateTime& dateTime) {
    static const std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate date = dateTime.date();
    const QTime time = dateTime.time();
    // Tested before the month is used as an array index; an unknown start gives an empty text.
    if (!date.isValid()) {
        return QString();
    }
    const int hour = time.hour();
    // Hours 0 and 12 both read 12, and 13 reads 1. So 14:05 on 9 March 2024 becomes "Mar 9, 2024 ·
    // 2:05 PM".
    const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
    return QLatin1String(months[size_t(date.month() - 1)]) + u' ' + QString::number(date.day()) +
           u", " + QString::number(date.year()) + u" \u00b7 " + QString::number(hour12) + u':' +
           QStringLiteral("%1").arg(time.minute(), 2, 10, QChar(u'0')) +
           (hour < 12 ? u" AM" : u" PM");
}

namespace {
struct Pair {
    quint32 first;
    quint32 second;
};
constexpr std::array<Pair, 8> kGradients{{
    {0xFF2D8CFF, 0xFF0052CC},
    {0xFF7C3AED, 0xFF4C1D95},
    {0xFF059669, 0xFF064E3B},
    {0xFFD97706, 0xFF92400E},
    {0xFFDC2626, 0xFF7F1D1D},
    {0xFF0891B2, 0xFF164E63},
    {0xFF7C2D12, 0xFF431407},
    {0xFF4338CA, 0xFF1E1B4B},
}};

QString rgbText(quint32 argb) {
    // Drops the alpha byte and pads to six digits: 0xFF0052CC gives "#0052cc".
    return QStringLiteral("#%1").arg(argb & 0xFFFFFF, 6, 16, QChar(u'0'));
}
} // namespace

// Adds up the UTF-16 units and takes the remainder by the number of pairs: "123" gives 49 + 50 +
// 51 = 150, so pair 6 of 8. An empty id gives pair 0.
int thumbnailPairIndex(const QString& meetingId) {
    quint64 sum = 0;
    for (QChar c : meetingId) {
        sum += c.unicode();
    }
    return int(sum % kGradients.size());
}

QString thumbnailStartColor(const QString& meetingId) {
    return rgbText(kGradients[size_t(thumbnailPairIndex(meetingId))].first);
}

QString thumbnailEndColor(const QString& meetingId) {
    return rgbText(kGradients[size_t(thumbnailPairIndex(meetingId))].second);
}

QString argbText(quint32 argb) {
    // Eight digits with the alpha first, the #AARRGGBB order Qt reads.
    return QStringLiteral("#%1").arg(argb, 8, 16, QChar(u'0'));
}

QRectF PanelPlacement::box(qreal contentHeight) const {
    const qreal height = std::clamp(contentHeight, qreal(0), maxHeight);
    // Above the anchor, the bottom stays at the edge and the panel grows upwards: edge 400 and
    // height 150 put the top at 250.
    return QRectF(left, below ? edge : edge - height, kPanelWidth, height);
}

PanelPlacement placeFilePanel(const QRectF& anchor, const QSizeF& screen, bool gridView) {
    const qreal x = anchor.x();
    const qreal y = anchor.y();
    const qreal w = anchor.width();
    const qreal h = anchor.height();
    const qreal W = screen.width();
    const qreal H = screen.height();

    PanelPlacement p;
    // Lines up the panel's right side with the anchor's before the margins are applied.
    p.left = x + w - kPanelWidth;
    if (p.left < kPanelSideMargin) {
        p.left = kPanelSideMargin;
    }
    if (p.left + kPanelWidth > W - kPanelSideMargin) {
        p.left = W - kPanelWidth - kPanelSideMargin; // wins on a screen narrower than 336
    }
    p.below = !gridView;
    // Measured with the greatest height, not the content's, so the side does not depend on how
    // many files there are.
    if (p.below && y + h + kPanelGap + kPanelMaxHeight > H - kPanelEndMargin) {
        p.below = false;
    }
    // Runs last, so the panel goes below when neither side has full room.
    if (!p.below && y - kPanelMaxHeight < kPanelEndMargin) {
        p.below = true;
    }
    if (p.below) {
        p.edge = y + h + kPanelGap;
        // The lower bound of 0 keeps box() from clamping to a negative limit on a very short
        // screen.
        p.maxHeight = std::clamp(H - kPanelEndMargin - p.edge, qreal(0), kPanelMaxHeight);
    } else {
        p.edge = y - kPanelGap;
        p.maxHeight = std::clamp(p.edge - kPanelEndMargin, qreal(0), kPanelMaxHeight);
    }
    return p;
}

PlannedDownload planDownload(const QString& folder, const ZoomMeetingRecord& meeting,
                             const ZoomRecordingFile& file) {
    // A file without a positive size is planned with the meeting's total size instead.
    return PlannedDownload{meeting.id(),
                           meeting.uuid(),
                           file.id(),
                           ArchivePathLayout::filePath(folder, meeting, file),
                           file.fileSize() > 0 ? file.fileSize() : meeting.totalSize(),
                           {meeting.topic(), RecordingFileTypeHelper::label(file.recordingType())}};
}

} // namespace stowline::RecordingBrowser

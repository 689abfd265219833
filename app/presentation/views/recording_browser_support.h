#pragma once

#include "database/downloads_table.h"

#include <QDateTime>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QtGlobal>

namespace stowline {

class ZoomMeetingRecord;
class ZoomRecordingFile;

// The pure pieces of the Recordings tab: the two formatters, the placeholder
// thumbnail's colours, where the floating file panel goes and where a
// selected file is backed up.
namespace RecordingBrowser {

inline constexpr int kPageSize = 15;
inline constexpr int kMaxPages = 99'999;

// "Mar 5, 2024 · 2:07 PM", on the date-time's own clock (a UTC time stays UTC).
QString formatDate(const QDateTime& dateTime);

// The thumbnail's gradient (top-left colour, bottom-right colour) as
// "#RRGGBB": pair (sum of the UTF-16 code units of the meeting id) mod 8.
int thumbnailPairIndex(const QString& meetingId);
QString thumbnailStartColor(const QString& meetingId);
QString thumbnailEndColor(const QString& meetingId);

// "#AARRGGBB" of a 32-bit ARGB colour, as QML reads colours.
QString argbText(quint32 argb);

// The floating file panel: 320 wide, at most 320 high, 8 from the screen's
// left and right edges, 16 from its top and bottom, 4 from its anchor.
inline constexpr qreal kPanelWidth = 320;
inline constexpr qreal kPanelMaxHeight = 320;
inline constexpr qreal kPanelSideMargin = 8;
inline constexpr qreal kPanelEndMargin = 16;
inline constexpr qreal kPanelGap = 4;

struct PanelPlacement {
    qreal left = 0;
    // Below the anchor: `edge` is the panel's top; above it: its bottom.
    bool below = true;
    qreal edge = 0;
    // The room on the chosen side (at most kPanelMaxHeight, never below 0):
    // a panel taller than this scrolls its list instead of leaving the screen.
    qreal maxHeight = kPanelMaxHeight;

    // The panel's box for a content height (clipped to maxHeight).
    QRectF box(qreal contentHeight) const;
    friend bool operator==(const PanelPlacement&, const PanelPlacement&) = default;
};

// Where the panel opens for an anchor box on a screen of the given size: in
// the list view below the anchor unless there is no room below and there is
// room above; in the grid view above it unless there is no room above.
PanelPlacement placeFilePanel(const QRectF& anchor, const QSizeF& screen, bool gridView);

// One file handed to the download manager.
struct PlannedDownload {
    QString meetingId;
    QString meetingUuid;
    QString fileId;
    QString localPath;
    qint64 totalSize = 0;
    TransferLabel label; // the meeting's topic and the file's type, for its row
    friend bool operator==(const PlannedDownload& a, const PlannedDownload& b) {
        return a.meetingId == b.meetingId && a.meetingUuid == b.meetingUuid &&
               a.fileId == b.fileId && a.localPath == b.localPath && a.totalSize == b.totalSize &&
               a.label.topic == b.label.topic && a.label.fileType == b.label.fileType;
    }
};

// The archive path of the file (the layout the audit looks for) and its
// expected size: the file's own size, or the meeting's total when Zoom gives
// the file none.
PlannedDownload planDownload(const QString& folder, const ZoomMeetingRecord& meeting,
                             const ZoomRecordingFile& file);

} // namespace RecordingBrowser

} // namespace stowline

#pragma once

#include <QString>
#include <QtGlobal>

namespace stowline {

// Display label, icon and colour of a recording type ("speaker_view",
// "audio_only", ...), and the rank that orders a meeting's files. Every lookup
// lower-cases the type first.
class RecordingFileTypeHelper {
public:
    // Rank of a type unknown to the file order: after every listed type.
    static constexpr int unlistedRank = 999;

    static QString label(const QString& type);
    // Icon identifier, mapped to a glyph by the user interface: "music_note",
    // "closed_caption", "chat_bubble_outline", "poll_outlined" or "videocam".
    static QString icon(const QString& type);
    // 0xAARRGGBB.
    static quint32 color(const QString& type, bool isDark);
    // Position of the type in the order in which a meeting's files are shown
    // and archived; unlistedRank for types outside that order.
    static int sortRank(const QString& type);
};

} // namespace stowline

/*
 * Maps a recording type to its display values through chains of exact comparisons on a lower-cased
 * copy, each ending in a fallback, so an unknown type still gets a usable answer. The transcript
 * spellings share one test, while the sort order is a separate list. A new type therefore has to
 * be added to each lookup that should treat it specially.
 */
#include "catalogue/recording_file_type_helper.h"

#include <QStringList>

namespace stowline {

namespace {

// Expects text already in lower case, since these comparisons are case-sensitive.
bool isTranscript(const QString& t) {
    return t == u"audio_transcript" || t == u"transcript" || t == u"vtt";
}

} // namespace

// ArchivePathLayout::cleanTypeLabel() builds archive file names from this text. Changing a label
// changes the path, and files archived under the old name would then be judged missing.
QString RecordingFileTypeHelper::label(const QString& type) {
    const QString t = type.toLower();
    if (t == u"shared_screen_with_speaker_view") {
        return QStringLiteral("Shared screen with speaker view");
    }
    if (t == u"shared_screen_with_gallery_view") {
        return QStringLiteral("Shared screen with gallery view");
    }
    if (t == u"speaker_view") {
        return QStringLiteral("Speaker view");
    }
    if (t == u"gallery_view") {
        return QStringLiteral("Gallery view");
    }
    if (t == u"shared_screen") {
        return QStringLiteral("Shared screen");
    }
    if (t == u"audio_only") {
        return QStringLiteral("Audio only");
    }
    if (isTranscript(t)) {
        return QStringLiteral("Transcript (VTT)");
    }
    if (t == u"chat_file") {
        return QStringLiteral("Chat file");
    }
    if (t == u"poll") {
        return QStringLiteral("Poll results");
    }
    if (t == u"timeline") {
        return QStringLiteral("Timeline");
    }
    if (t == u"closed_caption") {
        return QStringLiteral("Closed caption");
    }
    if (t == u"mp4") {
        return QStringLiteral("Video (MP4)");
    }
    // An unlisted "whiteboard_export" becomes "WHITEBOARD EXPORT", and "WHITEBOARD_EXPORT" in its
    // file name.
    QString other = type;
    other.replace(u'_', u' ');
    return other.toUpper();
}

QString RecordingFileTypeHelper::icon(const QString& type) {
    const QString t = type.toLower();
    if (t == u"audio_only") {
        return QStringLiteral("music_note");
    }
    if (isTranscript(t)) {
        return QStringLiteral("closed_caption");
    }
    if (t == u"chat_file") {
        return QStringLiteral("chat_bubble_outline");
    }
    if (t == u"poll") {
        return QStringLiteral("poll_outlined");
    }
    return QStringLiteral("videocam");
}

quint32 RecordingFileTypeHelper::color(const QString& type, bool isDark) {
    const QString t = type.toLower();
    if (t == u"audio_only") {
        return isDark ? 0xFF81C784u : 0xFF388E3Cu;
    }
    if (isTranscript(t) || t == u"closed_caption") {
        return isDark ? 0xFFFFD54Fu : 0xFFF57F17u;
    }
    if (t == u"chat_file") {
        return isDark ? 0xFF80DEEAu : 0xFF00838Fu;
    }
    if (t == u"poll") {
        return isDark ? 0xFFCE93D8u : 0xFF7B1FA2u;
    }
    return isDark ? 0xFF82B1FFu : 0xFF2D8CFFu;
}

int RecordingFileTypeHelper::sortRank(const QString& type) {
    // An entry's index is its rank: speaker_view is 2 and timeline is 11. Inserting an entry moves
    // all later ones, and the list must stay shorter than unlistedRank.
    static const QStringList order = {
        QStringLiteral("shared_screen_with_speaker_view"),
        QStringLiteral("shared_screen_with_gallery_view"),
        QStringLiteral("speaker_view"),
        QStringLiteral("gallery_view"),
        QStringLiteral("shared_screen"),
        QStringLiteral("audio_only"),
        QStringLiteral("transcript"),
        QStringLiteral("vtt"),
        QStringLiteral("closed_caption"),
        QStringLiteral("chat_file"),
        QStringLiteral("poll"),
        QStringLiteral("timeline"),
    };
    const qsizetype rank = order.indexOf(type.toLower());
    // indexOf() gives -1 for a type not in the list, which would otherwise sort before rank 0.
    return rank < 0 ? unlistedRank : int(rank);
}

} // namespace stowline

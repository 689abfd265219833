/*
 * Checks the static lookups that turn a recording type string into a label, an icon name, a light
 * or dark colour and a place in the sort order. One table feeds the first four, a row for each
 * type, and the same row is asked for both colours. The sort order is checked apart, from a list
 * whose index is the expected rank. Nothing is shared between the two tests, so they can run in
 * either order.
 */
#include "catalogue/recording_file_type_helper.h"

#include "support/test_registry.h"

#include <QTest>

using namespace stowline;
using namespace Qt::StringLiterals;

class TestRecordingFileTypeHelper : public QObject {
    Q_OBJECT

private slots:
    void lookups_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<quint32>("light");
        QTest::addColumn<quint32>("dark");
        const quint32 blue = 0xFF2D8CFF, blueDark = 0xFF82B1FF;
        const quint32 amber = 0xFFF57F17, amberDark = 0xFFFFD54F;
        // Returns a reference because the row belongs to QTest and QTestData cannot be copied; the
        // streamed values must land in that very row.
        const auto row = [](const char* name) -> QTestData& { return QTest::newRow(name); };
        row("shared+speaker") << u"shared_screen_with_speaker_view"_s
                              << u"Shared screen with speaker view"_s << u"videocam"_s << blue
                              << blueDark;
        row("shared+gallery") << u"shared_screen_with_gallery_view"_s
                              << u"Shared screen with gallery view"_s << u"videocam"_s << blue
                              << blueDark;
        // Lookups ignore case: the upper-case type gets the same label as speaker_view would.
        row("speaker, upper case")
            << u"SPEAKER_VIEW"_s << u"Speaker view"_s << u"videocam"_s << blue << blueDark;
        row("gallery") << u"gallery_view"_s << u"Gallery view"_s << u"videocam"_s << blue
                       << blueDark;
        row("shared") << u"shared_screen"_s << u"Shared screen"_s << u"videocam"_s << blue
                      << blueDark;
        row("audio") << u"audio_only"_s << u"Audio only"_s << u"music_note"_s << 0xFF388E3Cu
                     << 0xFF81C784u;
        row("audio_transcript") << u"audio_transcript"_s << u"Transcript (VTT)"_s
                                << u"closed_caption"_s << amber << amberDark;
        row("transcript") << u"transcript"_s << u"Transcript (VTT)"_s << u"closed_caption"_s
                          << amber << amberDark;
        row("vtt") << u"VTT"_s << u"Transcript (VTT)"_s << u"closed_caption"_s << amber
                   << amberDark;
        row("chat") << u"chat_file"_s << u"Chat file"_s << u"chat_bubble_outline"_s << 0xFF00838Fu
                    << 0xFF80DEEAu;
        row("poll") << u"poll"_s << u"Poll results"_s << u"poll_outlined"_s << 0xFF7B1FA2u
                    << 0xFFCE93D8u;
        row("timeline") << u"timeline"_s << u"Timeline"_s << u"videocam"_s << blue << blueDark;
        // Icon and colours are chosen separately. This type takes the amber pair of the
        // transcripts but the camera icon of the video types, so deriving one from the other would
        // break this row.
        row("closed caption: camera icon, transcript colours")
            << u"closed_caption"_s << u"Closed caption"_s << u"videocam"_s << amber << amberDark;
        row("mp4") << u"MP4"_s << u"Video (MP4)"_s << u"videocam"_s << blue << blueDark;
        // An unlisted type still gets a label made from its own text: upper-cased, with the
        // underscore turned into a space, so summary_notes gives SUMMARY NOTES. Icon and colours
        // are those of the video types.
        row("unlisted") << u"summary_notes"_s << u"SUMMARY NOTES"_s << u"videocam"_s << blue
                        << blueDark;
    }
    void lookups() {
        QFETCH(QString, type);
        QFETCH(QString, label);
        QFETCH(QString, icon);
        QFETCH(quint32, light);
        QFETCH(quint32, dark);
        QCOMPARE(RecordingFileTypeHelper::label(type), label);
        QCOMPARE(RecordingFileTypeHelper::icon(type), icon);
        QCOMPARE(RecordingFileTypeHelper::color(type, false), light);
        QCOMPARE(RecordingFileTypeHelper::color(type, true), dark);
    }

    // A rank is the position in this list, 0 to 11, in either case. Inserting a type in the middle
    // shifts the ranks after it.
    void sortRanks() {
        const QStringList order = {u"shared_screen_with_speaker_view"_s,
                                   u"shared_screen_with_gallery_view"_s,
                                   u"speaker_view"_s,
                                   u"gallery_view"_s,
                                   u"shared_screen"_s,
                                   u"audio_only"_s,
                                   u"transcript"_s,
                                   u"vtt"_s,
                                   u"closed_caption"_s,
                                   u"chat_file"_s,
                                   u"poll"_s,
                                   u"timeline"_s};
        for (int i = 0; i < order.size(); ++i) {
            QCOMPARE(RecordingFileTypeHelper::sortRank(order.at(i)), i);
            QCOMPARE(RecordingFileTypeHelper::sortRank(order.at(i).toUpper()), i);
        }
        // Types without a place of their own get 999 and so sort last. audio_transcript is one of
        // them, although it shares its label, icon and colours with transcript, which has rank 6.
        QCOMPARE(RecordingFileTypeHelper::sortRank(u"audio_transcript"_s), 999);
        QCOMPARE(RecordingFileTypeHelper::sortRank(u"summary"_s), 999);
    }
};

STOWLINE_TEST(TestRecordingFileTypeHelper)
#include "test_recording_file_type_helper.moc"

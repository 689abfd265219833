/*
 * Checks how a meeting and one of its recording files become a path made of archive folder,
 * meeting folder and file name. Two tables compare exact results, one for ordinary names and one
 * for names that try to leave the archive. A random test then checks the rules that must hold for
 * any input, and the last tests cover shortening to 255 bytes and single name parts. The
 * characters forbidden in a name are stated here independently of the code under test, so a gap in
 * its own list would show.
 */
#include "audit/file_integrity_service.h"
#include "catalogue/archive_path_layout.h"
#include "catalogue/zoom_records.h"

#include "support/test_registry.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTest>

using namespace stowline;
using namespace Qt::StringLiterals;

namespace {

// The id also serves as uuid. Start time and total size stay empty, as no expected path contains
// them.
ZoomMeetingRecord meeting(const QString& id, const QString& topic,
                          QList<ZoomRecordingFile> files = {}) {
    return ZoomMeetingRecord({.id = id,
                              .uuid = id,
                              .topic = topic,
                              .startTime = {},
                              .totalSize = 0,
                              .recordingFiles = std::move(files)});
}

ZoomRecordingFile file(const QString& id, const QString& type, const QString& ext) {
    return ZoomRecordingFile(
        {.id = id, .recordingType = type, .fileExtension = ext, .fileSize = 0});
}

// A character that may not stand in a name: a control character or one that
// changes the direction in which the rest of the name is shown.
bool unsafeInName(QChar c) {
    // Other_Control covers U+0000 to U+001F and U+007F to U+009F. The direction marks belong to
    // another category, so they are listed: the Arabic letter mark, the two plain marks,
    // embeddings and overrides, and isolates. All fit in one UTF-16 unit, so testing unit by unit
    // misses none.
    const char16_t u = c.unicode();
    return c.category() == QChar::Other_Control || u == 0x061C || u == 0x200E || u == 0x200F ||
           (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

} // namespace

class TestArchivePathLayout : public QObject {
    Q_OBJECT

private slots:
    void ordinaryPaths_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("meetingId");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("fileId");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QChar>("sep");
        QTest::addColumn<QString>("path");
        QTest::newRow("colon in topic")
            << u"/home/u/Stowline"_s << u"Q3: Review"_s << u"812"_s << u"speaker_view"_s << u"abc"_s
            << u"mp4"_s << QChar(u'/')
            << u"/home/u/Stowline/Q3_ Review (812)/Speaker_view_abc.mp4"_s;
        // Backslashes in the configured folder stay, while the slash and question mark in the
        // topic each become an underscore.
        QTest::newRow("windows form")
            << u"D:\\Backups"_s << u"Q3 Review: Plan/Budget?"_s << u"987"_s << u"speaker_view"_s
            << u"abc"_s << u"mp4"_s << QChar(u'\\')
            << u"D:\\Backups\\Q3 Review_ Plan_Budget_ (987)\\Speaker_view_abc.mp4"_s;
        // The folder is joined as it stands, so its trailing slash leads to a double one in the
        // path.
        QTest::newRow("folder kept as configured")
            << u"/a/b/"_s << u"T"_s << u"1"_s << u"audio_only"_s << u"f"_s << u"m4a"_s
            << QChar(u'/') << u"/a/b//T (1)/Audio_only_f.m4a"_s;
        QTest::newRow("transcript") << u"/a"_s << u"T"_s << u"1"_s << u"vtt"_s << u"x"_s << u"vtt"_s
                                    << QChar(u'/') << u"/a/T (1)/Transcript_VTT_x.vtt"_s;
        // Without an extension the name gets "mp4", whatever the recording type.
        QTest::newRow("empty extension")
            << u"/a"_s << u"T"_s << u"1"_s << u"timeline"_s << u"x"_s << QString() << QChar(u'/')
            << u"/a/T (1)/Timeline_x.mp4"_s;
        // A type without a label of its own is put in upper case instead of being rejected.
        QTest::newRow("unlisted type")
            << u"/a"_s << u"T"_s << u"1"_s << u"summary_notes"_s << u"x"_s << u"json"_s
            << QChar(u'/') << u"/a/T (1)/SUMMARY_NOTES_x.json"_s;
        // The topic is trimmed to nothing, yet the space before "(1)" remains because trimming
        // applies to the topic and not to the finished name.
        QTest::newRow("blank topic") << u"/a"_s << u"   "_s << u"1"_s << u"poll"_s << u"x"_s
                                     << u"csv"_s << QChar(u'/') << u"/a/ (1)/Poll_results_x.csv"_s;
        // Trimming comes first, then each forbidden character becomes one underscore without
        // merging neighbours: "A/B: C?" gives "A_B_ C_", and the backslash at the end leaves the
        // last underscore.
        QTest::newRow("forbidden characters")
            << u"/a"_s << u" A/B: C? <x> | \"y\" * \\ "_s << u"5"_s << u"chat_file"_s << u"c"_s
            << u"txt"_s << QChar(u'/') << u"/a/A_B_ C_ _x_ _ _y_ _ _ (5)/Chat_file_c.txt"_s;
    }
    void ordinaryPaths() {
        QFETCH(QString, folder);
        QFETCH(QString, topic);
        QFETCH(QString, meetingId);
        QFETCH(QString, type);
        QFETCH(QString, fileId);
        QFETCH(QString, ext);
        QFETCH(QChar, sep);
        QFETCH(QString, path);
        const auto f = file(fileId, type, ext);
        QCOMPARE(ArchivePathLayout::filePath(folder, meeting(meetingId, topic, {f}), f, sep), path);
    }

    void cleanedLabelsOfKnownTypes() {
        // Three transcript types share one label, so only the file id and extension keep such
        // files of a meeting apart.
        const QList<std::pair<QString, QString>> labels = {
            {u"shared_screen_with_speaker_view"_s, u"Shared_screen_with_speaker_view"_s},
            {u"shared_screen_with_gallery_view"_s, u"Shared_screen_with_gallery_view"_s},
            {u"speaker_view"_s, u"Speaker_view"_s},
            {u"gallery_view"_s, u"Gallery_view"_s},
            {u"shared_screen"_s, u"Shared_screen"_s},
            {u"audio_only"_s, u"Audio_only"_s},
            {u"audio_transcript"_s, u"Transcript_VTT"_s},
            {u"transcript"_s, u"Transcript_VTT"_s},
            {u"vtt"_s, u"Transcript_VTT"_s},
            {u"chat_file"_s, u"Chat_file"_s},
            {u"poll"_s, u"Poll_results"_s},
            {u"timeline"_s, u"Timeline"_s},
            {u"closed_caption"_s, u"Closed_caption"_s},
            {u"mp4"_s, u"Video_MP4"_s},
        };
        for (const auto& [type, label] : labels) {
            QCOMPARE(ArchivePathLayout::cleanTypeLabel(type), label);
        }
    }

    void integrityServiceSanitisesLikeTheBackup() {
        // The integrity check has to clean names by the same rules as the layout, or the two would
        // disagree on what a file is called.
        QCOMPARE(FileIntegrityService::sanitizeFileName(u"A/B: C?"_s), u"A_B_ C_"_s);
        QCOMPARE(FileIntegrityService::sanitizeFileName(u"  Weekly sync \t"_s), u"Weekly sync"_s);
        QCOMPARE(FileIntegrityService::sanitizeFileName(u"report\u202Efdp.exe"_s),
                 u"report_fdp.exe"_s);
    }

    // Names from Zoom never lead out of the archive folder: whatever they hold,
    // the path is the archive folder plus exactly two components, neither of
    // them empty, "." or "..", and without separators, control characters or
    // characters that turn the direction of the text.
    void escapeAttempts_data() {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("meetingId");
        QTest::addColumn<QString>("fileId");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("folderName");
        QTest::addColumn<QString>("fileName");
        // A topic of dots alone is replaced as a whole by one underscore.
        QTest::newRow("dot-dot topic")
            << u".."_s << u"1"_s << u"f"_s << u"mp4"_s << u"_ (1)"_s << u"Speaker_view_f.mp4"_s;
        QTest::newRow("dot topic")
            << u" . "_s << u"1"_s << u"f"_s << u"mp4"_s << u"_ (1)"_s << u"Speaker_view_f.mp4"_s;
        // Only the slashes are replaced. The dots may stay, since ".." climbs a level only when it
        // is a complete path component.
        QTest::newRow("traversal in topic") << u"../../etc"_s << u"1"_s << u"f"_s << u"mp4"_s
                                            << u".._.._etc (1)"_s << u"Speaker_view_f.mp4"_s;
        QTest::newRow("traversal in meeting id") << u"T"_s << u"1)/../../x"_s << u"f"_s << u"mp4"_s
                                                 << u"T (1)_.._.._x)"_s << u"Speaker_view_f.mp4"_s;
        QTest::newRow("traversal in file id")
            << u"T"_s << u"1"_s << u"/../../../.bashrc"_s << u"mp4"_s << u"T (1)"_s
            << u"Speaker_view__.._.._.._.bashrc.mp4"_s;
        QTest::newRow("backslashes in file id") << u"T"_s << u"1"_s << u"..\\..\\x"_s << u"mp4"_s
                                                << u"T (1)"_s << u"Speaker_view_.._.._x.mp4"_s;
        // In an extension, dots and slashes are dropped rather than replaced: "/../../sh" becomes
        // "sh". If nothing is left, as in the next row, "mp4" is used as for an empty extension.
        QTest::newRow("traversal in extension")
            << u"T"_s << u"1"_s << u"f"_s << u"/../../sh"_s << u"T (1)"_s << u"Speaker_view_f.sh"_s;
        QTest::newRow("extension of dots only")
            << u"T"_s << u"1"_s << u"f"_s << u".."_s << u"T (1)"_s << u"Speaker_view_f.mp4"_s;
        // The literal suffix keeps the full length, so text after the NUL is tested too. In the
        // file id both NUL and slash become underscores, while the extension just loses its NUL.
        QTest::newRow("NUL and control characters")
            << u"a\u0000b\u0007c\u007f"_s << u"1\n2"_s << u"f\u0000/x"_s << u"m\u0000p4"_s
            << u"a_b_c_ (1_2)"_s << u"Speaker_view_f__x.mp4"_s;
        QTest::newRow("control characters at the ends are trimmed first")
            << u"\n Topic \t"_s << u"1"_s << u"f"_s << u"mp4"_s << u"Topic (1)"_s
            << u"Speaker_view_f.mp4"_s;
        // Shown with the override in effect, this topic would read as "reportexe.pdf" and hide its
        // real ending.
        QTest::newRow("right-to-left override")
            << u"report\u202Efdp.exe"_s << u"1"_s << u"f"_s << u"mp4"_s << u"report_fdp.exe (1)"_s
            << u"Speaker_view_f.mp4"_s;
        QTest::newRow("marks and embeddings")
            << u"\u200Ea\u200Fb\u202Ac\u202Bd\u202Ce\u202Df"_s << u"1"_s << u"f"_s << u"mp4"_s
            << u"_a_b_c_d_e_f (1)"_s << u"Speaker_view_f.mp4"_s;
        // The Arabic letter itself is kept; just the invisible marks around the text are replaced.
        QTest::newRow("isolates and the Arabic letter mark")
            << u"\u2066x\u2067y\u2068z\u2069 \u0627\u061C"_s << u"1"_s << u"f"_s << u"mp4"_s
            << u"_x_y_z_ \u0627_ (1)"_s << u"Speaker_view_f.mp4"_s;
        QTest::newRow("override in the ids") << u"T"_s << u"1\u202E2"_s << u"f\u2067g"_s << u"mp4"_s
                                             << u"T (1_2)"_s << u"Speaker_view_f_g.mp4"_s;
        // The marks are not white space, so trimming stops at them and the spaces inside remain.
        QTest::newRow("override at the ends is not trimmed away unseen")
            << u"\u202E Topic \u202C"_s << u"1"_s << u"f"_s << u"mp4"_s << u"_ Topic _ (1)"_s
            << u"Speaker_view_f.mp4"_s;
    }
    void escapeAttempts() {
        QFETCH(QString, topic);
        QFETCH(QString, meetingId);
        QFETCH(QString, fileId);
        QFETCH(QString, ext);
        QFETCH(QString, folderName);
        QFETCH(QString, fileName);
        const auto f = file(fileId, u"speaker_view"_s, ext);
        const auto m = meeting(meetingId, topic, {f});
        QCOMPARE(ArchivePathLayout::meetingFolderName(m), folderName);
        QCOMPARE(ArchivePathLayout::fileName(f), fileName);

        const QString root = u"/archive"_s;
        const QString path = ArchivePathLayout::filePath(root, m, f, QChar(u'/'));
        QVERIFY(path.startsWith(root + u'/'));
        // The split keeps empty parts, so a doubled slash would give a third part and fail the
        // count.
        const QStringList parts = path.mid(root.size() + 1).split(u'/');
        QCOMPARE(parts.size(), 2);
        for (const QString& part : parts) {
            QVERIFY(!part.isEmpty() && part != u"."_s && part != u".."_s);
            QVERIFY(!part.contains(u'\\'));
            for (QChar c : part) {
                QVERIFY(!unsafeInName(c));
            }
        }
        // Cleaning would remove any ".", ".." or double slash, so an unchanged path has none.
        QCOMPARE(QDir::cleanPath(path), path);
    }

    // Any topic, id and extension (ASCII, CJK, emoji, right-to-left, hostile)
    // gives a path of exactly two names inside the archive, each one a name
    // the file system takes (at most 255 bytes).
    void anyInputStaysInsideTheArchive() {
        // Beside separators and controls the pieces include half of a surrogate pair, a combining
        // accent and a percent-encoded "..", which can meet in any order.
        const QList<QString> pieces{u"a"_s,
                                    u"Z"_s,
                                    u"9"_s,
                                    u" "_s,
                                    u"."_s,
                                    u".."_s,
                                    u"/"_s,
                                    u"\\"_s,
                                    u":"_s,
                                    u"*"_s,
                                    u"?"_s,
                                    u"\""_s,
                                    u"<>|"_s,
                                    u"\t"_s,
                                    u"\n"_s,
                                    QString(QChar(u'\0')),
                                    u"\u5468\u4f1a"_s,
                                    u"\U0001F600"_s,
                                    u"\u05e9\u05dc"_s,
                                    u"e\u0301"_s,
                                    u"\u202e"_s,
                                    QString(QChar(0xD800)),
                                    u"%2e%2e"_s,
                                    u"~"_s,
                                    u"CON"_s};
        // The fixed seed repeats the same sequence of numbers on each run, so a failing round can
        // be found again.
        QRandomGenerator random(20261215);
        const auto text = [&](int maxPieces) {
            QString out;
            // The upper bound is exclusive, hence the added one; zero is possible, so empty
            // topics, ids and extensions occur as well.
            const int n = int(random.bounded(maxPieces + 1));
            for (int i = 0; i < n; ++i) {
                out += pieces.at(int(random.bounded(qsizetype(pieces.size()))));
            }
            return out;
        };
        const QString root = u"/archive"_s;
        for (int round = 0; round < 5000; ++round) {
            // Most texts are short, but every 50th round allows up to 300 pieces for the file id,
            // and the meeting id and topic have long rounds of their own, so the length limit is
            // reached in each part.
            const auto f = file(text(round % 50 == 0 ? 300 : 12), u"speaker_view"_s, text(6));
            const auto m =
                meeting(text(round % 40 == 0 ? 300 : 8), text(round % 3 == 0 ? 200 : 20), {f});
            const QString path = ArchivePathLayout::filePath(root, m, f, QChar(u'/'));
            QVERIFY(path.startsWith(root + u'/'));
            const QStringList parts = path.mid(root.size() + 1).split(u'/');
            QCOMPARE(parts.size(), 2);
            for (const QString& part : parts) {
                QVERIFY2(!part.isEmpty() && part != u"."_s && part != u".."_s, qPrintable(part));
                QVERIFY(!part.contains(u'\\'));
                QVERIFY2(part.toUtf8().size() <= 255, qPrintable(part));
                for (QChar c : part) {
                    QVERIFY(!unsafeInName(c));
                }
            }
            QVERIFY(QDir::cleanPath(path).startsWith(root + u'/'));
        }
    }

    // A long topic in a non-Latin script is shortened (whole characters), the
    // meeting id kept.
    void longNamesFit() {
        const QString topic = QString(120, QChar(0x5468)); // 360 bytes in UTF-8
        // The ending " (123456789)" takes 12 of the 255 bytes. The 243 left hold 81 characters of
        // three bytes, so at least 80 must survive.
        const QString name = ArchivePathLayout::meetingFolderName(topic, u"123456789"_s);
        QVERIFY(name.toUtf8().size() <= 255);
        QVERIFY(name.endsWith(u" (123456789)"_s));
        QVERIFY(name.startsWith(QString(80, QChar(0x5468))));
        // Emoji (two UTF-16 units each) are never split.
        const QString emoji = QString(u"\U0001F600"_s).repeated(100);
        // After " (1)" there are 251 bytes for emoji of four bytes each: 62 fit, and the three
        // bytes left over must stay unused.
        const QString cut = ArchivePathLayout::meetingFolderName(emoji, u"1"_s);
        QVERIFY(cut.toUtf8().size() <= 255);
        // Half a surrogate pair would not survive the way to UTF-8 and back, so equality shows
        // that the cut fell between characters.
        QCOMPARE(QString::fromUtf8(cut.toUtf8()), cut);
        QVERIFY(!cut.contains(QChar(QChar::ReplacementCharacter)));
        // A file name gives up its label first: "_<file id>.<extension>" stays.
        const QString id = QString(240, u'7');
        const QString file =
            ArchivePathLayout::fileName(u"shared_screen_with_speaker_view"_s, id, u"mp4"_s);
        QVERIFY(file.toUtf8().size() <= 255);
        QVERIFY(file.endsWith(u'_' + id + u".mp4"_s));
        QVERIFY(file.startsWith(u"Shared"_s));
        // Short names are as they were.
        QCOMPARE(ArchivePathLayout::meetingFolderName(u"\u5468\u4f1a"_s, u"7"_s),
                 u"\u5468\u4f1a (7)"_s);
    }

    void safeComponent() {
        // An empty component gives an underscore, so joining it into a path cannot produce a
        // double slash.
        QCOMPARE(ArchivePathLayout::safeComponent(QString()), u"_"_s);
        QCOMPARE(ArchivePathLayout::safeComponent(u".."_s), u"_"_s);
        QCOMPARE(ArchivePathLayout::safeComponent(u"a/b"_s), u"a_b"_s);
        // The id of a placeholder name is cleaned in the same way before it is set between the
        // fixed beginning and ending.
        QCOMPARE(ArchivePathLayout::placeholderFileName(u"9/9"_s), u"recording_9_9.mp4"_s);
    }
};

STOWLINE_TEST(TestArchivePathLayout)
#include "test_archive_path_layout.moc"

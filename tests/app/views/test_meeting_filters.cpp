// The Recordings tab's filters and orders over a small listing: hosts, start
// dates, kinds of files, what is not archived yet, and the four orders.
#include "presentation/views/meeting_store.h"
#include "presentation/views/recording_browser_view_state.h"
#include "support/test_registry.h"

#include <QTest>
#include <QTimeZone>

using namespace stowline;

namespace {

// Takes the extension before the type, while the record's braces want id, type, extension, size.
// Both are QStrings, so swapping them would still compile and put files in the wrong family.
ZoomRecordingFile file(const QString& id, const QString& extension, const QString& type,
                       qint64 size) {
    return ZoomRecordingFile({id, type, extension, size});
}

// Local midday of a day in March 2026; day 0: unknown.
QDateTime march(int day) {
    // Midday is far from either midnight, so a date bound keeps or drops a meeting by its day
    // alone. Day 0 gives an invalid QDateTime, which stands for a start that is not known.
    return day == 0 ? QDateTime() : QDateTime(QDate(2026, 3, day), QTime(12, 0));
}

// Builds one record whose id is derived from the uuid yet differs from it, so code that mixes up
// the two gets no match.
ZoomMeetingRecord meeting(const QString& uuid, const QString& topic, int day, const QString& host,
                          QList<ZoomRecordingFile> files) {
    ZoomMeetingRecord::Fields f;
    f.id = uuid + u"-id"_qs;
    f.uuid = uuid;
    f.topic = topic;
    f.startTime = march(day);
    f.hostEmail = host;
    // An empty host leaves both the email and the id empty, so u4 has nothing at all to name its
    // host by.
    f.hostId = host.isEmpty() ? QString() : u"id-"_qs + host;
    f.recordingFiles = std::move(files);
    return ZoomMeetingRecord(std::move(f));
}

// Listed in this order on purpose (neither by date, size nor topic).
QList<ZoomMeetingRecord> listing() {
    // Several expectations are worked out from this table. Sizes add up to u1 550, u2 5, u3 902,
    // u4 7 and u5 100. Counted through in listing order, the files have the indexes 1v 0, 1a 1, 2t
    // 2, 3v 3, 3c 4, 4o 5 and 5v 6. Adding, removing or moving a meeting or a file changes these
    // and the flags given to setArchived.
    return {
        meeting(u"u1"_qs, u"Week 10 review"_qs, 10, u"bea@example.com"_qs,
                {file(u"1v"_qs, u"MP4"_qs, u"shared_screen_with_speaker_view"_qs, 500),
                 file(u"1a"_qs, u"M4A"_qs, u"audio_only"_qs, 50)}),
        meeting(u"u2"_qs, u"week 2 review"_qs, 2, u"Al@example.com"_qs,
                {file(u"2t"_qs, u"VTT"_qs, u"audio_transcript"_qs, 5)}),
        meeting(u"u3"_qs, u"Budget"_qs, 20, u"bea@example.com"_qs,
                {file(u"3v"_qs, u"MP4"_qs, u"speaker_view"_qs, 900),
                 file(u"3c"_qs, u"TXT"_qs, u"chat_file"_qs, 2)}),
        meeting(u"u4"_qs, u"Offsite"_qs, 0, QString(),
                {file(u"4o"_qs, u"JSON"_qs, u"timeline"_qs, 7)}),
        meeting(u"u5"_qs, u"All hands"_qs, 15, u"Al@example.com"_qs,
                {file(u"5v"_qs, u"MP4"_qs, u"gallery_view"_qs, 100)}),
    };
}

// Turns positions in the store's listing into uuids and keeps their order, so one comparison
// checks both which meetings are shown and how they are sorted.
QStringList uuidsOf(const MeetingStore& store, const std::vector<int>& shown) {
    QStringList uuids;
    for (const int index : shown) {
        uuids.append(store.meeting(index).uuid());
    }
    return uuids;
}

} // namespace

// Qt Test runs the private slots as tests and feeds a slot from the one of the same name ending in
// _data, once per row. Each test builds its own store or state, so none depends on what another
// left behind.
class MeetingFiltersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void hostsByNameWithCounts() {
        MeetingStore store;
        store.setListing(listing());
        // QCOMPARE leaves the function when it fails, so checking the size first keeps the
        // indexing below within bounds.
        QCOMPARE(store.hosts().size(), size_t(3));
        // Case aside; the meeting without a host under an empty name.
        QCOMPARE(store.hosts()[0].name, QString());
        QCOMPARE(store.hosts()[0].meetings, 1);
        QCOMPARE(store.hosts()[1].name, u"Al@example.com"_qs);
        QCOMPARE(store.hosts()[1].meetings, 2);
        QCOMPARE(store.hosts()[2].name, u"bea@example.com"_qs);
        QCOMPARE(store.hosts()[2].meetings, 2);
    }

    void filtersAndOrders_data() {
        // The values streamed into a row must follow the order and exact types of these columns,
        // which is why enum values are cast to int. QFETCH finds them again by the same names.
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("host"); // index into hosts(); -1: any
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        // A set of family bits that may be joined with |; 0 puts no limit on the kinds of files.
        QTest::addColumn<int>("families");
        QTest::addColumn<bool>("notArchived");
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("shown");
        const int newest = int(MeetingOrder::newest);
        QTest::newRow("nothing set: newest first, unknown start last")
            << QString() << -1 << QString() << QString() << 0 << false << newest
            << QStringList{u"u3"_qs, u"u5"_qs, u"u1"_qs, u"u2"_qs, u"u4"_qs};
        QTest::newRow("oldest first, unknown start still last")
            << QString() << -1 << QString() << QString() << 0 << false << int(MeetingOrder::oldest)
            << QStringList{u"u2"_qs, u"u1"_qs, u"u5"_qs, u"u3"_qs, u"u4"_qs};
        // Both files of a meeting count: u3 has 900 + 2 = 902 and u1 has 500 + 50 = 550. At the
        // small end, u4 with 7 comes before u2 with 5.
        QTest::newRow("largest first (all files)")
            << QString() << -1 << QString() << QString() << 0 << false << int(MeetingOrder::largest)
            << QStringList{u"u3"_qs, u"u1"_qs, u"u5"_qs, u"u4"_qs, u"u2"_qs};
        // "week 2 review" comes before "Week 10 review" because 2 is less than 10; comparing
        // character by character would put the 1 of 10 first. Ignoring case keeps the lower-case
        // topic next to its neighbour.
        QTest::newRow("topic: case aside, numbers by value")
            << QString() << -1 << QString() << QString() << 0 << false << int(MeetingOrder::topic)
            << QStringList{u"u5"_qs, u"u3"_qs, u"u4"_qs, u"u2"_qs, u"u1"_qs};
        QTest::newRow("one host") << QString() << 2 << QString() << QString() << 0 << false
                                  << newest << QStringList{u"u3"_qs, u"u1"_qs};
        QTest::newRow("the host Zoom named not") << QString() << 0 << QString() << QString() << 0
                                                 << false << newest << QStringList{u"u4"_qs};
        // Indexes 0 to 2 are the hosts in this listing, so 3 is one past the end. It must match
        // nothing, rather than read out of range or act as no filter.
        QTest::newRow("a host no longer listed")
            << QString() << 3 << QString() << QString() << 0 << false << newest << QStringList();
        QTest::newRow("dates inclusive at both ends, unknown start left out")
            << QString() << -1 << u"2026-03-10"_qs << u"2026-03-15"_qs << 0 << false << newest
            << QStringList{u"u5"_qs, u"u1"_qs};
        QTest::newRow("from only") << QString() << -1 << u"2026-03-15"_qs << QString() << 0 << false
                                   << newest << QStringList{u"u3"_qs, u"u5"_qs};
        QTest::newRow("to only") << QString() << -1 << QString() << u"2026-03-02"_qs << 0 << false
                                 << newest << QStringList{u"u2"_qs};
        QTest::newRow("audio") << QString() << -1 << QString() << QString() << int(audioFiles)
                               << false << newest << QStringList{u"u1"_qs};
        // One matching file is enough: u3 gets in by its chat although it also has a video, and u2
        // by its transcript.
        QTest::newRow("transcripts or chat")
            << QString() << -1 << QString() << QString() << int(transcriptFiles | chatFiles)
            << false << newest << QStringList{u"u3"_qs, u"u2"_qs};
        QTest::newRow("other files") << QString() << -1 << QString() << QString() << int(otherFiles)
                                     << false << newest << QStringList{u"u4"_qs};
        // A meeting stays while at least one of its files is missing from the archive. The video
        // of u1 is still missing, so only u5 drops out.
        QTest::newRow("not archived yet (u1 half, u5 whole)")
            << QString() << -1 << QString() << QString() << 0 << true << newest
            << QStringList{u"u3"_qs, u"u1"_qs, u"u2"_qs, u"u4"_qs};
        // "review" matches u1 and u2, and host 1 leaves only u2, so the conditions narrow each
        // other.
        QTest::newRow("search, host and order together")
            << u"review"_qs << 1 << QString() << QString() << 0 << false << newest
            << QStringList{u"u2"_qs};
        // Host 2 leaves u1 and u3. Both have an "e" in the topic, a start in March and a video not
        // yet archived, and "Budget" sorts before "Week 10 review".
        QTest::newRow("everything at once")
            << u"e"_qs << 2 << u"2026-03-01"_qs << u"2026-03-31"_qs << int(videoFiles) << true
            << int(MeetingOrder::topic) << QStringList{u"u3"_qs, u"u1"_qs};
    }
    void filtersAndOrders() {
        QFETCH(QString, search);
        QFETCH(int, host);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, families);
        QFETCH(bool, notArchived);
        QFETCH(int, order);
        QFETCH(QStringList, shown);
        MeetingStore store;
        // The flags that follow are one per file, counted through the whole listing, not one per
        // meeting: index 1 is 1a and index 6 is 5v. The listing therefore has to be set first.
        store.setListing(listing());
        // u1: its audio archived; u5: its one file archived.
        store.setArchived({0, 1, 0, 0, 0, 0, 1});
        MeetingFilter filter;
        // Handed over as it stands, so the search texts in the table are already in lower case.
        filter.lowered = search;
        filter.host = host;
        // An empty string gives an invalid QDate, which the filter takes as an open end.
        filter.from = QDate::fromString(from, Qt::ISODate);
        filter.to = QDate::fromString(to, Qt::ISODate);
        filter.families = quint8(families);
        filter.notArchivedOnly = notArchived;
        QCOMPARE(uuidsOf(store, store.filtered(filter, MeetingOrder(order))), shown);
    }

    void fileFamilies_data() {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("family");
        // The extension is in lower case here and in upper case in the listing; both have to count
        // as video.
        QTest::newRow("video") << u"mp4"_qs << u"shared_screen_with_gallery_view"_qs
                               << int(videoFiles);
        QTest::newRow("audio") << u"M4A"_qs << u"audio_only"_qs << int(audioFiles);
        // This row and the next share the extension VTT and differ in type, and both belong to the
        // transcripts.
        QTest::newRow("transcript") << u"VTT"_qs << u"audio_transcript"_qs << int(transcriptFiles);
        QTest::newRow("captions") << u"VTT"_qs << u"closed_caption"_qs << int(transcriptFiles);
        QTest::newRow("chat") << u"TXT"_qs << u"chat_file"_qs << int(chatFiles);
        QTest::newRow("timeline") << u"JSON"_qs << u"timeline"_qs << int(otherFiles);
        QTest::newRow("nothing said") << QString() << QString() << int(otherFiles);
    }
    void fileFamilies() {
        QFETCH(QString, extension);
        QFETCH(QString, type);
        QFETCH(int, family);
        QCOMPARE(int(MeetingStore::fileFamily(ZoomRecordingFile({u"f"_qs, type, extension, 1}))),
                 family);
    }

    // The screen: a host choice follows its host across a new listing, a
    // date that cannot be read is named and left out, "Select all N shown"
    // takes the filtered meetings only, and clearing keeps search and order.
    void screenFilters() {
        RecordingBrowserViewState state(RecordingBrowserServices{}, {});
        state.showListing(listing());
        QCOMPARE(state.hostChoices(),
                 (QStringList{u"All hosts"_qs, u"Host not named (1)"_qs, u"Al@example.com (2)"_qs,
                              u"bea@example.com (2)"_qs}));
        // Choice 0 is "All hosts", so choice 3 is index 2 in the store's hosts: bea, with u1 and
        // u3.
        state.setHostChoice(3);
        QVERIFY(state.filtersActive());
        QCOMPARE(state.filteredCount(), 2);
        // bea's meetings again after a listing in which she comes first.
        QList<ZoomMeetingRecord> fewer = listing();
        fewer.removeAt(1);
        // The first removal took u2 and moved the rest up, so index 3 is now u5. Left are u1, u3
        // and u4.
        fewer.removeAt(3); // Al's two meetings go
        state.showListing(fewer);
        // With Al gone bea moves from choice 3 to 2. Keeping the old number would point past the
        // last host.
        QCOMPARE(state.hostChoice(), 2);
        QCOMPARE(state.filteredCount(), 2);
        state.selectAllShown();
        QCOMPARE(state.totalSelectedMeetings(), 2);
        // Two files each from u1 and u3; u4 is listed too but hidden by the host filter, so its
        // file is not taken.
        QCOMPARE(state.totalSelectedFiles(), 4);

        state.setSortOrder(int(MeetingOrder::oldest));
        state.setQuery(u"w"_qs);
        // Month and day need two digits, so this is not read as a date. Bea's filter still holds,
        // and of her topics only "Week 10 review" has a "w".
        state.setFromDate(u"2026-3-1"_qs);
        QCOMPARE(state.dateError(), u"Enter dates as YYYY-MM-DD, such as "_qs +
                                        QDate::currentDate().toString(Qt::ISODate) + u'.');
        QCOMPARE(state.filteredCount(), 1); // the unreadable date is left out
        state.setFromDate(u"2026-03-21"_qs);
        // Both dates can be read now but are in reverse order. They still apply, and no day is on
        // or after the 21st and on or before the 20th, so the list is empty.
        state.setToDate(u"2026-03-20"_qs);
        QCOMPARE(state.dateError(), u"The first date is after the last."_qs);
        QCOMPARE(state.filteredCount(), 0);
        QCOMPARE(state.emptyText(), u"No recordings matching \"w\" with these filters"_qs);
        state.clearFilters();
        QVERIFY(!state.filtersActive());
        QCOMPARE(state.query(), u"w"_qs);
        QCOMPARE(state.sortOrder(), int(MeetingOrder::oldest));
        // With host and dates cleared, the kept search "w" still finds only u1, as u2 left with
        // the shorter listing.
        QCOMPARE(state.filteredCount(), 1);
        // The search has to go first, or it would hide u3 and u4 in the counts below.
        state.setQuery(QString());
        state.setFileChoice(1); // video
        state.setNotArchivedOnly(true);
        // The videos of u1 and u3; u5, which has one too, is no longer listed.
        QCOMPARE(state.filteredCount(), 2);
        state.setFileChoice(2); // audio: u1's audio
        QCOMPARE(state.filteredCount(), 1);
        state.setFileChoice(5); // other: u4
        state.setNotArchivedOnly(false);
        QCOMPARE(state.filteredCount(), 1);
    }
};

// A Q_OBJECT class defined in a .cpp needs its generated .moc file included in that same .cpp,
// after the class definition, or the build fails at linking.
STOWLINE_TEST(MeetingFiltersTest)
#include "test_meeting_filters.moc"

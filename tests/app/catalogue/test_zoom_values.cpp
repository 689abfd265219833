// The reading rules of Zoom's values (text, size, time), through every reader
// that reads them: the one-pass page reader, the records (QJsonDocument and
// fromJson), the catalogue client's readers of users and of a meeting's files,
// and the outline of a page. Over HTTP: test_zoom_api_layer.cpp.

#include "zoom_reader_checks.h"

#include "catalogue/zoom_api_layer.h"
#include "catalogue/zoom_values.h"
#include "support/test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace stowline;
using namespace stowline::test;

class TestZoomValues : public QObject {
    Q_OBJECT

private slots:
    void everyReaderReadsOddValuesAlike_data() { addOddValueRows(); }
    void everyReaderReadsOddValuesAlike() {
        QFETCH(int, row);
        const OddValue value = oddValues().at(row);
        const QByteArray v = value.json;

        // The rules themselves, on the value as QJsonDocument holds it.
        const QJsonValue json = QJsonDocument::fromJson("[" + v + "]").array().at(0);
        QVERIFY(!json.isUndefined());
        QCOMPARE(zoomText(ZoomValue::of(json)), value.text);
        QCOMPARE(zoomSize(ZoomValue::of(json)), value.size);
        QCOMPARE(zoomTime(ZoomValue::of(json)), value.time);

        // A recordings page: both readers, the same records.
        const QByteArray page = R"({"next_page_token":)" + v + R"(,"meetings":[{"uuid":"m","id":)" +
                                v + R"(,"topic":)" + v + R"(,"start_time":)" + v +
                                R"(,"total_size":)" + v +
                                R"(,"recording_files":[{"id":"f","file_extension":)" + v +
                                R"(,"file_size":)" + v + "}]}]}";
        const auto read = readByBothReaders(page);
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(read.nextPageToken, value.text.value_or(QString()));
        QCOMPARE(read.meetings.size(), 1);
        checkOddMeeting(read.meetings[0], value);
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(read.meetings[0].recordingFiles()[0].fileExtension(),
                 value.text.value_or(QStringLiteral("mp4")).toLower());
        // The outline reads plain tokens only; where it reads one, the same.
        if (const auto outline = ZoomApiLayer::outlineRecordingsPage(page)) {
            QCOMPARE(outline->nextPageToken, read.nextPageToken);
            QCOMPARE(outline->meetingCount, 1);
        }

        // The users list: ids, creation dates (a UTC day) and the page token.
        const auto users =
            ZoomApiLayer::readUsersPage(R"({"next_page_token":)" + v + R"(,"users":[{"id":)" + v +
                                        R"(,"status":"active","created_at":)" + v + "}]}");
        QCOMPARE(users.nextPageToken, value.text.value_or(QString()));
        QCOMPARE(users.users.size(), 1);
        const QString id = value.text.value_or(QString());
        QCOMPARE(users.users[0].id, id.isEmpty() ? ZoomApiLayer::kMe : id);
        QCOMPARE(users.users[0].createdAt,
                 value.time.isValid() ? value.time.toUTC().date() : QDate());
        QCOMPARE(ZoomApiLayer::readUserIds(R"({"users":[{"id":)" + v + "}]}"),
                 QStringList{id.isEmpty() ? ZoomApiLayer::kMe : id});

        // A meeting's files: the file is found by its id's text.
        QCOMPARE(ZoomApiLayer::readDownloadUrl(
                     R"({"recording_files":[{"id":)" + v + R"(,"download_url":"u"}]})", id),
                 u"u");
    }

    // A status that is no text never reads as "pending".
    void onlyPendingUsersAreSkipped() {
        const auto page = ZoomApiLayer::readUsersPage(
            R"({"users":[{"id":"a","status":"pending"},{"id":"b","status":null},)"
            R"({"id":"c","status":["pending"]},{"id":"d","status":"inactive"}]})");
        QStringList ids;
        for (const auto& user : page.users) {
            ids << user.id;
        }
        QCOMPARE(ids, (QStringList{QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}));
    }
};

STOWLINE_TEST(TestZoomValues)
#include "test_zoom_values.moc"

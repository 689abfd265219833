// stowline_browse_driver: the Recordings tab's state object holding a large
// account, headless, for the browse benchmark.
//
//   stowline_browse_driver [--meetings N] [--host-meetings H] [--reps R]
//       Fills a RecordingBrowserViewState with N meetings (3 files each,
//       realistic topics) and times, R times each: (a) one keystroke of the
//       search (the first letter typed into an empty field, one more letter,
//       and a backspace), each ending with the first page of results; (b)
//       toggling one meeting with the sums updated; (c) selecting every shown
//       meeting. Prints "keystroke ms X", "toggle ms Y", "select-all ms Z"
//       (medians), "meetings N" and, once, "listing ms T" (indexing the
//       listing and showing its first page; the app builds the index on a
//       worker thread). Then (d), over H meetings (100,000) of 2,000 hosts:
//       choosing one host, and all hosts again, each ending with the first
//       page; prints "host-filter ms W" (median of the slower of the two).
//
// Exits 0 on success, 1 on failure, 2 on bad use.
#include "presentation/views/recording_browser_view_state.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace stowline;

namespace {

QString option(const QStringList& args, const QString& name, const QString& fallback) {
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
}

// Topics as accounts hold them: a kind of meeting, often a team or customer,
// sometimes a date or a number, now and then not in English.
QString topicFor(int n) {
    static const QStringList kinds = {
        QStringLiteral("Weekly team sync"),
        QStringLiteral("Customer call"),
        QStringLiteral("Sprint retrospective"),
        QStringLiteral("Design critique"),
        QStringLiteral("1:1"),
        QStringLiteral("Quarterly business review"),
        QStringLiteral("Hiring panel"),
        QStringLiteral("All-hands"),
        QStringLiteral("Office hours"),
        QStringLiteral("Board meeting"),
        QStringLiteral("Research interview"),
        QStringLiteral("Onboarding session"),
        QStringLiteral("Incident review"),
        QStringLiteral("Planning poker"),
        QStringLiteral("Réunion d'équipe"),
        QStringLiteral("週次定例ミーティング"),
    };
    static const QStringList who = {
        QStringLiteral("Acme"),       QStringLiteral("Globex"),   QStringLiteral("Initech"),
        QStringLiteral("Umbrella"),   QStringLiteral("Platform"), QStringLiteral("Mobile"),
        QStringLiteral("Payments"),   QStringLiteral("Data"),     QStringLiteral("Ada / Grace"),
        QStringLiteral("EMEA sales"), QStringLiteral("Support"),  QStringLiteral("Finance"),
    };
    const QString kind = kinds[n % kinds.size()];
    const QString team = who[(n / kinds.size()) % who.size()];
    switch (n % 4) {
    case 0:
        return kind + QStringLiteral(" \u2014 ") + team;
    case 1:
        return team + QStringLiteral(": ") + kind + QStringLiteral(" #") + QString::number(n % 97);
    case 2:
        return kind;
    default:
        return kind + QStringLiteral(" (") + team + QStringLiteral(") Q") +
               QString::number(1 + n % 4);
    }
}

QList<ZoomMeetingRecord> account(int count, int hosts = 0) {
    static const char* const types[] = {"shared_screen_with_speaker_view", "audio_only",
                                        "audio_transcript", "chat_file", "timeline"};
    QList<ZoomMeetingRecord> meetings;
    meetings.reserve(count);
    const QDateTime start(QDate(2025, 12, 1), QTime(9, 0), QTimeZone::utc());
    for (int n = 0; n < count; ++n) {
        const QString id = QString::number(81'000'000'000LL + qint64(n) * 7919);
        QList<ZoomRecordingFile> files;
        qint64 total = 0;
        for (int f = 0; f < 3; ++f) {
            const qint64 size = 1'000'000 + (qint64(n) * 131 + f * 977) % 90'000'000;
            total += size;
            files.append(ZoomRecordingFile(ZoomRecordingFile::Fields{
                QStringLiteral("%1-%2-4c3a-d297-%3").arg(n, 8, 16, QChar(u'0')).arg(f).arg(id),
                QString::fromLatin1(types[(n + f) % 5]), QStringLiteral("mp4"), size}));
        }
        const QString uuid =
            QString::fromLatin1(QByteArray::number(qint64(n) * 2654435761LL).toBase64()) +
            QStringLiteral("Qx+w==");
        const QString host =
            hosts > 0 ? QStringLiteral("user%1@example.edu").arg(n % hosts) : QString();
        meetings.append(ZoomMeetingRecord(ZoomMeetingRecord::Fields{
            id, uuid, topicFor(n), start.addSecs(-qint64(n) * 3600 * 7), total, files,
            host.isEmpty() ? QString() : u"id-"_qs + host, host}));
    }
    return meetings;
}

template <typename F> double timeMs(F&& step) {
    QElapsedTimer timer;
    timer.start();
    step();
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool ok = false;
    const int count =
        option(args, QStringLiteral("--meetings"), QStringLiteral("50000")).toInt(&ok);
    const int reps = option(args, QStringLiteral("--reps"), QStringLiteral("15")).toInt();
    const int hostMeetings =
        option(args, QStringLiteral("--host-meetings"), QStringLiteral("100000")).toInt();
    if (!ok || count < 1 || reps < 1 || hostMeetings < 1) {
        std::fprintf(stderr, "usage: stowline_browse_driver [--meetings N] [--host-meetings H] "
                             "[--reps R]\n");
        return 2;
    }

    RecordingBrowserViewState state(RecordingBrowserServices{}, nullptr);
    QList<ZoomMeetingRecord> meetings = account(count);
    const double listing = timeMs([&]() { state.showListing(std::move(meetings)); });
    if (state.filteredCount() != count) {
        std::fprintf(stderr, "browse: %d meetings listed of %d\n", state.filteredCount(), count);
        return 1;
    }

    std::vector<double> keystrokes;
    std::vector<double> toggles;
    std::vector<double> selectAll;
    for (int r = 0; r < reps; ++r) {
        // (a) a letter into the empty field (every meeting searched), one more
        // letter, then a backspace; once with a common first letter whose
        // second narrows to few meetings ("cu"), once with the most common
        // letter whose second matches nothing ("ez").
        double worst = 0;
        for (const auto& keys : {std::pair{QStringLiteral("c"), QStringLiteral("cu")},
                                 std::pair{QStringLiteral("e"), QStringLiteral("ez")}}) {
            const QString one = keys.first;
            const QString two = keys.second;
            state.setQuery(QString());
            const double first = timeMs([&]() { state.setQuery(one); });
            const double second = timeMs([&]() { state.setQuery(two); });
            const double back = timeMs([&]() { state.setQuery(one); });
            if (qEnvironmentVariableIsSet("BROWSE_DETAIL")) {
                std::printf("%s %.3f %s %.3f back %.3f\n", qPrintable(one), first, qPrintable(two),
                            second, back);
            }
            worst = std::max({worst, first, second, back});
        }
        keystrokes.push_back(worst);
        if (state.pageMeetings().isEmpty()) {
            std::fprintf(stderr, "browse: the search found nothing\n");
            return 1;
        }

        // (b) one meeting of the shown page, on and off, everything shown.
        state.setQuery(QString());
        const QString uuid = state.pageMeetings().at(r % 15).uuid();
        toggles.push_back(timeMs([&]() { state.toggleMeeting(uuid); }));
        toggles.push_back(timeMs([&]() { state.toggleMeeting(uuid); }));

        // (c) every shown meeting: all of them.
        selectAll.push_back(timeMs([&]() { state.selectAllShown(); }));
        if (state.totalSelectedFiles() != qint64(count) * 3) {
            std::fprintf(stderr, "browse: %lld files selected of %lld\n",
                         static_cast<long long>(state.totalSelectedFiles()),
                         static_cast<long long>(count) * 3);
            return 1;
        }
        state.clearAllShown();
    }
    // (d) a host of a large account, and all hosts again.
    std::vector<double> hostFilter;
    {
        RecordingBrowserViewState large(RecordingBrowserServices{}, nullptr);
        large.showListing(account(hostMeetings, 2000));
        for (int r = 0; r < reps; ++r) {
            const int host = 1 + (r * 397) % int(large.hostChoices().size() - 1);
            const double one = timeMs([&]() { large.setHostChoice(host); });
            if (large.pageMeetings().isEmpty() || large.filteredCount() >= hostMeetings) {
                std::fprintf(stderr, "browse: the host filter showed %d meetings\n",
                             large.filteredCount());
                return 1;
            }
            const double all = timeMs([&]() { large.setHostChoice(0); });
            hostFilter.push_back(std::max(one, all));
        }
    }
    std::printf("meetings %d\n", count);
    std::printf("host-meetings %d\n", hostMeetings);
    std::printf("host-filter ms %.3f\n", median(hostFilter));
    std::printf("listing ms %.3f\n", listing);
    std::printf("keystroke ms %.3f\n", median(keystrokes));
    std::printf("toggle ms %.3f\n", median(toggles));
    std::printf("select-all ms %.3f\n", median(selectAll));
    return 0;
}

// stowline_auditfilter_driver: the Audit Report tab's state object holding
// the report of a large account, headless, for the auditfilter benchmark.
//
//   stowline_auditfilter_driver [--meetings N] [--reps R]
//       Shows a report of N meetings (3 files each, realistic topics, some
//       to retain) and times six keystrokes of the search, each ending with
//       the filtered list updated and its first screenful of cards read as
//       the list draws them: two letters typed into the empty field ("w",
//       "we"), two more ("wee", "week") and two backspaces. Prints "meetings
//       N", "shown M" (after "week") and "keystroke ms X" (the slowest of the
//       six; the median of R runs).
//
// Exits 0 on success, 1 on failure, 2 on bad use.
#include "presentation/views/audit_meetings_model.h"
#include "presentation/views/cleanup_report_view_state.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace stowline;

namespace {

// The first occurrence of the name counts. A name that is the last argument has no value after it,
// so the fallback is used. The value is returned as text and the caller checks the number.
QString option(const QStringList& args, const QString& name, const QString& fallback) {
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
}

// The same n gives the same topic, so runs can be compared. The kind changes with each n and the
// team after every 16, so n = 113 takes kind 1 and team 113 / 16 = 7, giving "Data: Customer call
// #16".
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
        QStringLiteral("Acme"),     QStringLiteral("Globex"),   QStringLiteral("Initech"),
        QStringLiteral("Umbrella"), QStringLiteral("Platform"), QStringLiteral("Mobile"),
        QStringLiteral("Payments"), QStringLiteral("Data"),     QStringLiteral("Support"),
    };
    const QString kind = kinds[n % kinds.size()];
    const QString team = who[(n / kinds.size()) % who.size()];
    // There are 16 kinds, an even number, so the parity of n also fixes the kind: "Weekly team
    // sync" (index 0) always comes first in its topic, while "Customer call" (index 1) always
    // follows a team.
    if (n % 2 == 0) {
        return kind + QStringLiteral(" \u2014 ") + team;
    }
    return team + QStringLiteral(": ") + kind + QStringLiteral(" #") + QString::number(n % 97);
}

CleanupAuditReport reportOf(int count) {
    QList<MeetingIntegrityReport> meetings;
    meetings.reserve(count);
    const QDateTime start(QDate(2025, 12, 1), QTime(9, 0), QTimeZone::utc());
    int eligible = 0;
    qint64 reclaimable = 0;
    for (int n = 0; n < count; ++n) {
        // Widened to 64 bits before the arithmetic, since the ids exceed the range of int.
        const QString id = QString::number(81'000'000'000LL + qint64(n) * 7919);
        // One meeting in seven (n = 3, 10, 17...) is to be retained; its first file is missing and
        // its other two are verified.
        const bool whole = n % 7 != 3;
        QList<FileIntegrityResult> files;
        qint64 total = 0;
        for (int f = 0; f < 3; ++f) {
            // Sizes run from 1,000,000 to 90,999,999 bytes; n = 2, f = 1 gives 1,000,000 + 262 +
            // 977 = 1,001,239.
            const qint64 size = 1'000'000 + (qint64(n) * 131 + f * 977) % 90'000'000;
            total += size;
            const QString name = QStringLiteral("Audio_only_%1-%2.m4a").arg(n).arg(f);
            files.append(FileIntegrityResult({
                .fileName = name,
                .filePath = QStringLiteral("/archive/") + id + u'/' + name,
                .expectedSize = size,
                .actualSize = whole || f > 0 ? size : 0,
                .md5 = QString(32, u'a'),
                .sha256 = QString(64, u'b'),
                .exists = whole || f > 0,
                .sizeMatches = whole || f > 0,
                .isVerified = whole || f > 0,
                .message = {},
            }));
        }
        // A retained meeting's total still includes the expected size of its missing file, but
        // none of it counts as reclaimable.
        if (whole) {
            ++eligible;
            reclaimable += total;
        }
        // Meetings run newest first, each 7 hours before the one above it, so 24 of them span a
        // week.
        meetings.append(MeetingIntegrityReport({
            .meetingId = id,
            .topic = topicFor(n),
            .startTime = start.addSecs(-qint64(n) * 3600 * 7),
            .totalSize = total,
            .files = files,
            .isEligible = whole,
            .notes = whole ? QStringList{} : QStringList{QStringLiteral("File missing.")},
            .uuid = QString::fromLatin1(QByteArray::number(qint64(n) * 2654435761LL).toBase64()) +
                    QStringLiteral("Qx+w=="),
        }));
    }
    // The counts must agree with the list: for 10 meetings, n = 3 alone is retained, giving 9
    // eligible and 1 ineligible.
    return CleanupAuditReport({
        .generatedAt = QDateTime::currentDateTime(),
        .archiveDirectory = QStringLiteral("/archive"),
        .totalMeetings = count,
        .eligibleCount = eligible,
        .ineligibleCount = count - eligible,
        .reclaimableBytes = reclaimable,
        .meetings = meetings,
    });
}

// Sorts its own copy, so the caller's order stays. An even number of values gives the upper of the
// middle two. The vector must not be empty, which the check for reps < 1 in main ensures.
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
        option(args, QStringLiteral("--meetings"), QStringLiteral("10000")).toInt(&ok);
    const int reps = option(args, QStringLiteral("--reps"), QStringLiteral("5")).toInt();
    // A --reps value that isn't a number becomes 0 in toInt and is refused here too, so it needs
    // no flag of its own.
    if (!ok || count < 1 || reps < 1) {
        std::fprintf(stderr, "usage: stowline_auditfilter_driver [--meetings N] [--reps R]\n");
        return 2;
    }

    CleanupReportViewState state({}, {}, UiServices{});
    state.showReport(reportOf(count), QDateTime::currentDateTime());
    // Read through the generic model interface, as a view would. The pointer is fetched once and
    // used for every keystroke, so the search has to update this same model.
    auto* list = qobject_cast<QAbstractItemModel*>(state.meetingModel());
    if (!list || list->rowCount() != count) {
        std::fprintf(stderr, "auditfilter: %d meetings shown of %d\n", list ? list->rowCount() : 0,
                     count);
        return 1;
    }
    // What the list reads of a card it draws.
    const QList<int> drawn{AuditMeetingsModel::TopicRole,    AuditMeetingsModel::EligibleRole,
                           AuditMeetingsModel::SubtitleRole, AuditMeetingsModel::RecordingTextRole,
                           AuditMeetingsModel::ExpandedRole, AuditMeetingsModel::KeyRole};
    // Adds up the length of the text read, which lets the final check tell that the cards held
    // some.
    qsizetype sink = 0;
    // The timer covers both the search and the reads, so work the model puts off until data() is
    // counted. No event loop is started here, so the rows must be up to date when setSearchText
    // returns.
    const auto keystroke = [&](const QString& text) {
        QElapsedTimer timer;
        timer.start();
        state.setSearchText(text);
        for (int row = 0; row < std::min(list->rowCount(), 12); ++row) {
            const QModelIndex at = list->index(row, 0);
            for (int role : drawn) {
                sink += list->data(at, role).toString().size();
            }
        }
        return double(timer.nsecsElapsed()) / 1e6;
    };

    std::vector<double> slowest;
    int shown = 0;
    for (int r = 0; r < reps; ++r) {
        // Cleared outside the timing, so that "w" filters the whole list in every run and not what
        // the previous run's last "we" left.
        state.setSearchText(QString());
        double worst = 0;
        for (const char* typed : {"w", "we", "wee", "week", "wee", "we"}) {
            worst = std::max(worst, keystroke(QString::fromLatin1(typed)));
            // Compared as a QByteArray, because == on two char pointers would compare addresses
            // instead of text.
            if (QByteArray(typed) == "week") {
                shown = list->rowCount();
            }
        }
        slowest.push_back(worst);
    }
    // A time means something only if the search really filtered: 0 shown means nothing matched,
    // all shown means nothing was left out, and a zero sink means no card text was read.
    if (shown == 0 || shown == count || sink == 0) {
        std::fprintf(stderr, "auditfilter: the search left %d of %d meetings\n", shown, count);
        return 1;
    }
    std::printf("meetings %d\n", count);
    std::printf("shown %d\n", shown);
    std::printf("keystroke ms %.3f\n", median(slowest));
    return 0;
}

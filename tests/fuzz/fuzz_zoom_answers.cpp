// libFuzzer target: the readers of Zoom's answers (recordings pages, users,
// a meeting's files, token answers) and the error text of a refused request
// must never crash, whatever the body holds; a malformed answer is an AppError.
// The quick readers of a recordings page (the outline and the one-pass
// reader) must agree with the full reader on every page that all accept.
#include "account/auth_service.h"
#include "base/app_error.h"
#include "catalogue/zoom_api_layer.h"

#include <cstdlib>

using namespace stowline;

namespace {
void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool sameMeeting(const ZoomMeetingRecord& a, const ZoomMeetingRecord& b) {
    // Both readers read values by the same rules: every value alike, an
    // unknown start time included.
    return a.id() == b.id() && a.uuid() == b.uuid() && a.topic() == b.topic() &&
           a.startTime() == b.startTime() && a.startTime().timeSpec() == b.startTime().timeSpec() &&
           a.startTime().isValid() == b.startTime().isValid() && a.totalSize() == b.totalSize() &&
           a.recordingFiles() == b.recordingFiles() && a.hostId() == b.hostId() &&
           a.hostEmail() == b.hostEmail();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));

    std::optional<ZoomApiLayer::RecordingsPage> full;
    try {
        full = ZoomApiLayer::readRecordingsPage(body);
        (void)ZoomApiLayer::withoutRepeats(full->meetings);
    } catch (const AppError&) {
    }
    const auto fast = ZoomApiLayer::readRecordingsPageFast(body);
    if (fast) {
        check(full.has_value());
        check(fast->nextPageToken == full->nextPageToken);
        check(fast->meetings.size() == full->meetings.size());
        for (qsizetype i = 0; i < fast->meetings.size(); ++i) {
            check(sameMeeting(fast->meetings[i], full->meetings[i]));
        }
    }
    try {
        const auto outline = ZoomApiLayer::outlineRecordingsPage(body);
        if (outline && full) {
            check(outline->meetingCount == full->meetings.size());
            check(outline->nextPageToken == full->nextPageToken);
        }
    } catch (const AppError&) {
        check(!full.has_value());
    }

    try {
        (void)ZoomApiLayer::readUserIds(body);
        (void)ZoomApiLayer::readUsersPage(body);
    } catch (const AppError&) {
    }
    try {
        (void)ZoomApiLayer::readDownloadUrl(body, QStringLiteral("f"));
    } catch (const AppError&) {
    }
    try {
        check(AuthService::readTokenAnswer(body).expiresIn >= 0);
    } catch (const AppError&) {
    }
    const HttpError refused(HttpErrorKind::BadResponse, QStringLiteral("refused"), 400, {}, body);
    check(AuthService::_extractErrorMessage(refused).size() <= 1000); // stays readable
    return 0;
}

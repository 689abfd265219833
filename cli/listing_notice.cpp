/*
 * Puts a listing's retries and its final failure into words. Each retry passes through text(),
 * which remembers the note whether or not it returns a line; failure() later uses the last note to
 * tell how often the service was tried.
 */
#include "listing_notice.h"

#include "base/app_error.h"
#include "base/clock.h"

#include <algorithm>
#include <cmath>

namespace stowline::cli {
namespace {

// No status (the connection failed or timed out), or a good one whose body
// was cut short: no answer to read.
bool noAnswer(int status) {
    return status < 300;
}

} // namespace

RetryNotice::RetryNotice(const Clock& clock)
    : _clock(clock)
    , _startMs(clock.nowMs()) {}

std::optional<QString> RetryNotice::text(const ZoomApiLayer::RetryNote& note) {
    // Kept before the quiet check, because a listing that fails within kQuietMs still needs the
    // count in failure().
    _last = note;
    if (_clock.nowMs() - _startMs < kQuietMs) {
        return std::nullopt;
    }
    // Rounded to whole seconds but never below one: 2600 ms reads as 3 s, and 400 ms as 1 s
    // instead of 0 s.
    const qint64 seconds = std::max<qint64>(1, std::llround(double(note.wait.count()) / 1000.0));
    QString what;
    if (noAnswer(note.status)) {
        what = QStringLiteral("Zoom did not answer");
    } else if (note.status == 429 || note.status == 503) {
        what = QStringLiteral("Zoom is busy (HTTP %1)").arg(note.status);
    } else {
        what = QStringLiteral("Zoom answered HTTP %1").arg(note.status);
    }
    // From kMaxTries on, the total is left out, which avoids a line such as "try 6 of 5".
    const QString tries =
        note.failedTries < ZoomApiLayer::kMaxTries
            ? QStringLiteral("try %1 of %2").arg(note.failedTries).arg(ZoomApiLayer::kMaxTries)
            : QStringLiteral("try %1, as Zoom asks to wait").arg(note.failedTries);
    return QStringLiteral("%1; trying again in %2 s (%3)").arg(what).arg(seconds).arg(tries);
}

QString RetryNotice::failure(const std::exception& error, const QUrl& apiBase) const {
    QString text = QStringLiteral("Listing failed: %1").arg(errorText(error));
    if (_last.failedTries > 0 && noAnswer(_last.status)) {
        // The last request failed at its last try, as each before it did.
        if (text.endsWith(QLatin1Char('.'))) {
            text.chop(1);
        }
        // The note counts the failures before the last request, so a noted 4 is told as 5 times.
        text += QStringLiteral("; tried %1 %2 times.")
                    .arg(hostAndPort(apiBase))
                    .arg(_last.failedTries + 1);
    }
    return text;
}

QString hostAndPort(const QUrl& url) {
    const int port = url.port(url.scheme() == u"http" ? 80 : 443);
    // QUrl gives an IPv6 host without brackets; they are put back to keep the port distinct, as in
    // [::1]:8443.
    const QString host = url.host().contains(QLatin1Char(':'))
                             ? QLatin1Char('[') + url.host() + QLatin1Char(']')
                             : url.host();
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

} // namespace stowline::cli

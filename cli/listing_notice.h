#pragma once

#include "catalogue/zoom_api_layer.h"

#include <QString>
#include <QUrl>

#include <exception>
#include <optional>

namespace stowline {
class Clock;
}

namespace stowline::cli {

// What a person at a terminal is told while a listing asks Zoom again: a
// blip is not worth a word, but once the listing has waited kQuietMs a retry
// says so ("Zoom did not answer; trying again in 4 s (try 2 of 5)") instead
// of leaving the terminal silent for half a minute.
class RetryNotice {
public:
    static constexpr qint64 kQuietMs = 2000;

    // The listing starts now (on `clock`, the listing's own).
    explicit RetryNotice(const Clock& clock);

    // The line for this retry; nothing while the listing is younger than
    // kQuietMs.
    std::optional<QString> text(const ZoomApiLayer::RetryNote& note);
    // Why the listing failed, with where it asked and how often when no
    // answer came: "...; tried 127.0.0.1:8443 5 times."
    QString failure(const std::exception& error, const QUrl& apiBase) const;

private:
    const Clock& _clock;
    qint64 _startMs;
    ZoomApiLayer::RetryNote _last;
};

// "host:port" of a service's address (the scheme's port when none is given).
QString hostAndPort(const QUrl& url);

} // namespace stowline::cli

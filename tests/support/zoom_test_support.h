#pragma once

// Small fakes shared by the tests of the Zoom connection: a clock whose time
// moves only when the test moves it, an in-memory secure store, and URL
// launchers that record what they were asked to open.

#include "base/clock.h"
#include "engine/deferred.h"
#include "platform/memory_secure_store.h"
#include "platform/url_launcher.h"

#include <QHash>
#include <QList>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <vector>

namespace stowline::test {

// Sleeps end only when advance() moves the time past their end, in the order
// of their ends, so a test decides exactly which waits run out. (ManualClock
// ends every sleep at once, which suits back-off tests but would make every
// time-out fire while a real request is still on its way.)
class SteppedClock final : public Clock {
public:
    explicit SteppedClock(qint64 startMs = 1'700'000'000'000)
        : _nowMs(startMs) {}

    qint64 nowMs() const override { return _nowMs; }
    void setNowMs(qint64 ms) { _nowMs = ms; }

    QCoro::Task<void> sleep(std::chrono::milliseconds duration) override {
        engine::Deferred<bool> done;
        _sleepers.push_back({_nowMs + duration.count(), _nextSeq++, done});
        co_await done;
    }

    // Moves the time on, ending each sleep due on the way at its own time.
    void advance(std::chrono::milliseconds by) {
        const qint64 target = _nowMs + by.count();
        while (true) {
            auto due = std::min_element(
                _sleepers.begin(), _sleepers.end(), [](const Sleeper& a, const Sleeper& b) {
                    return a.endMs != b.endMs ? a.endMs < b.endMs : a.seq < b.seq;
                });
            if (due == _sleepers.end() || due->endMs > target) {
                break;
            }
            const Sleeper sleeper = *due;
            _sleepers.erase(due);
            _nowMs = std::max(_nowMs, sleeper.endMs);
            sleeper.done.set(true);
        }
        _nowMs = target;
    }

    int pendingSleeps() const { return int(_sleepers.size()); }

private:
    struct Sleeper {
        qint64 endMs;
        quint64 seq;
        engine::Deferred<bool> done;
    };
    qint64 _nowMs;
    quint64 _nextSeq = 0;
    std::vector<Sleeper> _sleepers;
};

using MemoryStore = platform::MemorySecureStore;

// Records every address; answers with what `onOpen` returns (true without it).
class RecordingLauncher final : public platform::UrlLauncher {
public:
    bool openUrl(const QUrl& url) override {
        opened.append(url);
        return onOpen ? onOpen(url) : true;
    }
    QList<QUrl> opened;
    std::function<bool(const QUrl&)> onOpen;
};

} // namespace stowline::test

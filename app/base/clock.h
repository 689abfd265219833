#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QList>

#include <chrono>

namespace stowline {

// Every wait the product makes (back-off, retries, polls, time-outs) and every
// "now" it reads goes through a Clock, so tests can run them in milliseconds.
class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since 1970-01-01 UTC.
    virtual qint64 nowMs() const = 0;
    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(nowMs()); }
    virtual QCoro::Task<void> sleep(std::chrono::milliseconds duration) = 0;

    // The process-wide real clock.
    static Clock& system();
};

class SystemClock final : public Clock {
public:
    qint64 nowMs() const override;
    QCoro::Task<void> sleep(std::chrono::milliseconds duration) override;
};

// A clock for tests and headless drivers: time stands still until moved, and
// every sleep returns at the next turn of the event loop after moving time on
// by its duration. The durations asked for are kept for inspection.
class ManualClock final : public Clock {
public:
    explicit ManualClock(qint64 startMs = 1'700'000'000'000);
    qint64 nowMs() const override { return _nowMs; }
    void setNowMs(qint64 ms) { _nowMs = ms; }
    void advance(std::chrono::milliseconds by) { _nowMs += by.count(); }
    QCoro::Task<void> sleep(std::chrono::milliseconds duration) override;
    const QList<std::chrono::milliseconds>& sleeps() const { return _sleeps; }
    void clearSleeps() { _sleeps.clear(); }

private:
    qint64 _nowMs;
    QList<std::chrono::milliseconds> _sleeps;
};

} // namespace stowline

/*
 * Real and manual waits both end through a QTimer on the event loop, so the awaiting thread must
 * run one.
 */
#include "clock.h"

#include <QCoroTimer>
#include <QTimer>

namespace stowline {

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

qint64 SystemClock::nowMs() const {
    return QDateTime::currentMSecsSinceEpoch();
}

QCoro::Task<void> SystemClock::sleep(std::chrono::milliseconds duration) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(duration);
    co_await timer;
}

ManualClock::ManualClock(qint64 startMs)
    : _nowMs(startMs) {}

QCoro::Task<void> ManualClock::sleep(std::chrono::milliseconds duration) {
    _sleeps.append(duration);
    // Time moves before the first suspension: two 100 ms sleeps started together move the clock by
    // 200 ms.
    _nowMs += duration.count();
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}

} // namespace stowline

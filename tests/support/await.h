#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <optional>
#include <stdexcept>

// Runs a coroutine to its end in a nested event loop, for test code only.
// Unlike QCoro::waitFor it passes an exception on to the caller, and it gives
// up after a time-out instead of hanging the test run.
namespace stowline::test {

namespace detail {
template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::optional<T>& result, std::exception_ptr& error,
                        bool& done, QEventLoop& loop) {
    try {
        result.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
inline QCoro::Task<void> driveVoid(QCoro::Task<void> task, std::exception_ptr& error, bool& done,
                                   QEventLoop& loop) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
inline void runLoop(bool& done, QEventLoop& loop, int timeoutMs) {
    if (done) {
        return;
    }
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    loop.exec();
    if (!done) {
        throw std::runtime_error("await: the coroutine did not finish in time");
    }
}
} // namespace detail

template <typename T> T await(QCoro::Task<T> task, int timeoutMs = 60000) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<T> result;
    auto driver = detail::drive(std::move(task), result, error, done, loop);
    detail::runLoop(done, loop, timeoutMs);
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*result);
}

inline void await(QCoro::Task<void> task, int timeoutMs = 60000) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    auto driver = detail::driveVoid(std::move(task), error, done, loop);
    detail::runLoop(done, loop, timeoutMs);
    if (error) {
        std::rethrow_exception(error);
    }
}

} // namespace stowline::test

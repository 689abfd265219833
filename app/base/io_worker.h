#pragma once

#include "engine/deferred.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QThreadPool>

#include <exception>
#include <type_traits>
#include <variant>

namespace stowline {

// The pool that runs blocking file work (appends, whole-file copies) so the
// event loop's thread never waits on the disk.
QThreadPool& ioThreadPool();

// Runs fn() on the I/O pool and awaits its result on the caller's thread (the
// event loop's); an exception thrown by fn is rethrown here.
template <typename F> auto runOnIoThread(F fn) -> QCoro::Task<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    using Outcome = std::variant<Value, std::exception_ptr>;
    engine::Deferred<Outcome> done;
    QObject* home = QCoreApplication::instance();
    ioThreadPool().start([fn = std::move(fn), done, home]() mutable {
        Outcome outcome{std::in_place_index<1>, nullptr};
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
                outcome.template emplace<0>();
            } else {
                outcome.template emplace<0>(fn());
            }
        } catch (...) {
            outcome.template emplace<1>(std::current_exception());
        }
        QMetaObject::invokeMethod(
            home, [done, outcome = std::move(outcome)]() mutable { done.set(std::move(outcome)); },
            Qt::QueuedConnection);
    });
    Outcome outcome = co_await done;
    if (outcome.index() == 1) {
        std::rethrow_exception(std::get<1>(outcome));
    }
    if constexpr (!std::is_void_v<R>) {
        co_return std::move(std::get<0>(outcome));
    }
}

} // namespace stowline

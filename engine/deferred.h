#pragma once

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace stowline::engine {

// A one-shot result slot that one coroutine can co_await while a callback
// fills it. Copies share the slot. Setting it resumes the waiter at once, so
// call set() from the thread the waiter lives on (the event loop's).
template <typename T> class Deferred {
public:
    Deferred()
        : _state(std::make_shared<State>()) {}

    void set(T value) const {
        if (_state->value) {
            return;
        }
        _state->value = std::move(value);
        if (auto waiter = std::exchange(_state->waiter, {})) {
            waiter.resume();
        }
    }
    bool isSet() const { return _state->value.has_value(); }
    // Copies of one slot are equal.
    friend bool operator==(const Deferred& a, const Deferred& b) { return a._state == b._state; }

    bool await_ready() const noexcept { return _state->value.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) const noexcept { _state->waiter = handle; }
    T await_resume() const { return std::move(*_state->value); }

private:
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };
    std::shared_ptr<State> _state;
};

} // namespace stowline::engine

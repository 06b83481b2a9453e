// A value or a failure: how every fallible operation of the shell answers,
// from the shared helpers up to the commands. The failure is a plain English
// sentence by default (meant to reach a page or a log unchanged, so it
// carries no codes and no nesting); a library with typed failures (the
// shared sign-in's HTTP outcomes) names its own error type.
//
// `TRY(expression)` leaves the enclosing function with the expression's
// failure, or yields its value: one line per fallible step instead of a
// hand-written test and early return. It uses a statement expression, which
// GCC and Clang both accept.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace common {

template <typename E>
struct Unexpected {
    E error;
};

template <typename E>
Unexpected<std::decay_t<E>> fail(E&& error) {
    return Unexpected<std::decay_t<E>>{std::forward<E>(error)};
}

inline Unexpected<std::string> make_error(std::string message) { return Unexpected<std::string>{std::move(message)}; }

template <typename T, typename E = std::string>
class [[nodiscard]] Expected {
public:
    using value_type = T;
    using error_type = E;

    Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    // Anything T can be made from (a JSON reply from a string, say).
    template <typename U>
        requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
                 !std::is_same_v<std::remove_cvref_t<U>, Expected>)
    Expected(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    template <typename F>
    Expected(Unexpected<F> failure) : state_(std::in_place_index<1>, E(std::move(failure.error))) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    // The value moved out, by value (what TRY yields).
    T release_value() { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(value()); }

    const E& error() const { return std::get<1>(state_); }
    Unexpected<E> take_error() { return Unexpected<E>{std::get<1>(std::move(state_))}; }

private:
    std::variant<T, E> state_;
};

template <typename E>
class [[nodiscard]] Expected<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Expected() = default;
    template <typename F>
    Expected(Unexpected<F> failure) : error_(E(std::move(failure.error))) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    void release_value() {}
    const E& error() const { return *error_; }
    Unexpected<E> take_error() { return Unexpected<E>{std::move(*error_)}; }

private:
    std::optional<E> error_;
};

using Status = Expected<void>;

}  // namespace common

// Yields the value of `expression` (an Expected), or returns its failure
// from the enclosing function.
#define TRY(expression)                                                  \
    ({                                                                   \
        auto try_result_ = (expression);                                 \
        if (!try_result_) return try_result_.take_error();               \
        try_result_.release_value();                                     \
    })

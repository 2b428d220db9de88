/*
 * Result holds either a value T (variant index 0) or an error E (index 1). fail and fail_with wrap
 * an error in Failure, so the constructor that takes an error stays apart from the one that takes
 * a value. Result<void, E> keeps a flag and the error instead, and Status names it for a string
 * error.
 */
#pragma once
// A value or an error, as every fallible operation of the library returns.

#include <string>
#include <utility>
#include <variant>

namespace korvel {

template <class E>
struct Failure {
    E error;
};

inline Failure<std::string> fail(std::string message) { return {std::move(message)}; }

template <class E>
Failure<E> fail_with(E error) {
    return {std::move(error)};
}

template <class T, class E = std::string>
class [[nodiscard]] Result {
public:
    // Indexed construction keeps the two cases apart even when T and E are one type, as in
    // Result<std::string>.
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure<E> failure) : data_(std::in_place_index<1>, std::move(failure.error)) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // std::get throws std::bad_variant_access on a failed Result, so check ok() first.
    T& value() & { return std::get<0>(data_); }
    const T& value() const& { return std::get<0>(data_); }
    T&& value() && { return std::get<0>(std::move(data_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // Likewise throws std::bad_variant_access on a successful Result.
    const E& error() const& { return std::get<1>(data_); }
    E&& error() && { return std::get<1>(std::move(data_)); }

private:
    std::variant<T, E> data_;
};

// Success without a value.
struct Unit {
    bool operator==(const Unit&) const = default;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    // A default Result<void> is success, holding a default-built error.
    Result() = default;
    Result(Unit) {}
    Result(Failure<E> failure) : failed_(true), error_(std::move(failure.error)) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const E& error() const& { return error_; }
    E&& error() && { return std::move(error_); }

private:
    bool failed_ = false;
    E error_{};
};

using Status = Result<void>;

}  // namespace korvel

#pragma once
// A value or the text of what went wrong; the library reports failures this way, never by
// throwing across its interface.

#include <optional>
#include <string>
#include <utility>

namespace tsgen {

template <class T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
    static Result Failure(std::string error) {
        Result r;
        r.error_ = std::move(error);
        return r;
    }
    explicit operator bool() const { return value_.has_value(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    const std::string& error() const { return error_; }

private:
    Result() = default;
    std::optional<T> value_;
    std::string error_;
};

}  // namespace tsgen

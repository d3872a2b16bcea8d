#pragma once

// A failure to read or write the system's JSON form: what went wrong and where.

#include <QString>

#include <expected>

namespace nimbrel {

struct JsonError {
    enum class Kind {
        dataCorrupted, // not JSON, or a value that its type refuses
        keyNotFound,   // a required key is missing
        valueNotFound, // a required value is null
        typeMismatch,  // a value of another type, or an integer out of range
        invalidValue,  // encoding: a value that JSON cannot carry (a non-finite number)
    };

    Kind kind = Kind::dataCorrupted;
    QString codingPath; // keys and indices from the top, joined with "." ("downlink.bandwidth")
    QString message;

    // One line for logs: the message, and where it happened.
    QString description() const;

    friend bool operator==(const JsonError&, const JsonError&) = default;
};

template <typename T> using JsonResult = std::expected<T, JsonError>;

} // namespace nimbrel

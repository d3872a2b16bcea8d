#pragma once

// The system's one JSON form.
//
// Reading is strict: typed accessors fail on a missing required key or a value of the wrong
// type, integers must be integral and in range, "null" reads as absent for optional members,
// unknown keys are ignored. The first failure is kept and the whole decode fails with it. A
// text with an unpaired surrogate escape ("\ud800") is not JSON at all.
//
// Writing sorts the keys of every object (by their UTF-16 units, as QJsonObject keeps them: a
// character beyond U+FFFF comes before U+E000 to U+FFFF; reading keeps every object in that
// order, however its keys were escaped), escapes "/" as "\/", writes UUIDs in upper case and
// dates as seconds since 2001-01-01 00:00:00 UTC, and fails on a non-finite number and on a
// string that is not valid Unicode (an unpaired surrogate). U+FEFF is written escaped, because
// Qt's parser drops it unescaped at the start of a string. So whatever is written reads back
// equal.
//
// A value type T takes part by offering
//     static T readJson(JsonReader& reader);   // reads the value the reader stands on
//     QJsonValue toJson() const;
// and is then decoded with decodeJson<T>(bytes) and encoded with encodeJson(value).

#include "NimbrelCore/Support/JsonError.h"
#include "NimbrelCore/Support/JsonReader.h"
#include "NimbrelCore/Support/JsonWriter.h"

#include <QByteArray>
#include <QJsonValue>

#include <expected>

namespace nimbrel {

template <typename T>
requires requires(const T& t) {
    t.toJson();
}
JsonResult<QByteArray> encodeJson(const T& value, JsonFormat format = JsonFormat::compact) {
    if constexpr (requires(JsonWriter & writer) { value.writeJson(writer); }) {
        JsonWriter writer(format);
        value.writeJson(writer);
        return writer.takeBytes();
    } else {
        return encodeJson(QJsonValue(value.toJson()), format);
    }
}

template <typename T> JsonResult<T> decodeJson(const QJsonValue& value) {
    JsonReader reader(value);
    T result = T::readJson(reader);
    if (!reader.ok())
        return std::unexpected(*reader.error());
    return result;
}

template <typename T> JsonResult<T> decodeJson(const QByteArray& bytes) {
    auto value = JsonReader::parse(bytes);
    if (!value)
        return std::unexpected(value.error());
    return decodeJson<T>(*value);
}

} // namespace nimbrel

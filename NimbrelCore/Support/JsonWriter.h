#pragma once

// Writes the system's JSON form (see Json.h).

#include "NimbrelCore/Support/Date.h"
#include "NimbrelCore/Support/JsonError.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>

namespace nimbrel {

enum class JsonFormat {
    compact, // payloads: no spaces or line breaks
    pretty,  // files that users see: two-space indentation, one member a line
};

namespace json {

QJsonValue uuid(const QUuid& uuid);
QJsonValue date(Date date);
// {"caseName": values}
QJsonObject tagged(const QString& caseName, const QJsonObject& values = {});
// Builds an array from any range of values that offer toJson().
template <typename Range> QJsonArray array(const Range& values) {
    QJsonArray result;
    for (const auto& value : values)
        result.append(value.toJson());
    return result;
}

} // namespace json

// Writes one value of the system's JSON form piece by piece, either straight into bytes or into
// a QJsonValue. Types that are written in bulk (the profiles file) offer
//     void writeJson(JsonWriter& writer) const;
// and derive toJson() from it with jsonValue(*this): one description of their form, and no Qt
// tree on the way to the file, which Qt builds slowly.
//
// Members of an object are written in ascending key order (as Qt keeps them) and each key is a
// text that stays valid while its value is written (a literal). After a failure (a non-finite
// number, a string that is not valid Unicode) the rest is ignored and the bytes are the error.
class JsonWriter {
public:
    // Into bytes.
    explicit JsonWriter(JsonFormat format);
    // Into a QJsonValue.
    JsonWriter();
    ~JsonWriter();
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    // The key of the next member of the object being written.
    JsonWriter& key(QStringView key);

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void null();
    void boolean(bool value);
    void integer(std::int64_t value);
    void number(double value);
    void string(QStringView text);
    void uuid(const QUuid& uuid);
    // A value built with Qt, written as it is.
    void value(const QJsonValue& value);
    template <typename T>
    requires requires(const T& t, JsonWriter& writer) { t.writeJson(writer); }
    void value(const T& value) { value.writeJson(*this); }
    template <typename Range> void array(const Range& values) {
        beginArray();
        for (const auto& element : values)
            value(element);
        endArray();
    }

    // Writes a value with `write`, or, when `reuse` is true, the bytes `memo` holds instead;
    // after a fresh write `memo` holds what was written, or nothing on a failure. A memo is only
    // valid where it was made: the same format and the same depth.
    template <typename Write> void memoized(QByteArray& memo, bool reuse, Write write) {
        if (m_tree)
            return write(*this);
        const qsizetype start = beginMemo(reuse ? &memo : nullptr);
        if (reuse)
            return;
        memo.clear(); // stays empty when the write fails
        write(*this);
        endMemo(start, memo);
    }

    // Writes into the memory of `buffer` (its content is dropped): a caller that writes
    // documents of one size again and again keeps the last one's bytes for the next. Only
    // before the first value.
    void reuse(QByteArray buffer);

    // The finished bytes (pretty ones end with a line break), or the first failure.
    JsonResult<QByteArray> takeBytes();
    // The finished value.
    QJsonValue takeValue();

private:
    // Writes `memo` when given; otherwise returns where the value about to be written starts.
    qsizetype beginMemo(const QByteArray* memo);
    void endMemo(qsizetype start, QByteArray& memo) const;

    struct Bytes;
    struct Tree;
    std::unique_ptr<Bytes> m_bytes;
    std::unique_ptr<Tree> m_tree;
};

// The Qt value of a type that writes itself.
template <typename T> QJsonValue jsonValue(const T& value) {
    JsonWriter writer;
    value.writeJson(writer);
    return writer.takeValue();
}

JsonResult<QByteArray> encodeJson(const QJsonValue& value, JsonFormat format = JsonFormat::compact);

} // namespace nimbrel

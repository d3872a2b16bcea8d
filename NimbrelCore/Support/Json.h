#pragma once

// The system's one JSON form.
//
// Reading is strict: typed accessors fail on a missing required key or a value of the wrong
// type, integers must be integral and in range, "null" reads as absent for optional members,
// unknown keys are ignored. The first failure is kept and the whole decode fails with it. A
// text with an unpaired surrogate escape ("\ud800") is not JSON at all.
//
// Writing sorts the keys of every object, escapes "/" as "\/", writes UUIDs in upper case and
// dates as seconds since 2001-01-01 00:00:00 UTC, and fails on a non-finite number and on a
// string that is not valid Unicode (an unpaired surrogate). U+FEFF is written escaped, because
// Qt's parser drops it unescaped at the start of a string. So whatever is written reads back
// equal.
//
// A value type T takes part by offering
//     static T readJson(JsonReader& reader);   // reads the value the reader stands on
//     QJsonValue toJson() const;
// and is then decoded with decodeJson<T>(bytes) and encoded with encodeJson(value).

#include "NimbrelCore/Support/Date.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <concepts>
#include <deque>
#include <expected>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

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

class JsonReader {
public:
    // A reader over a whole document.
    explicit JsonReader(QJsonValue value);

    // Parses any valid JSON text, scalar top levels included.
    static JsonResult<QJsonValue> parse(const QByteArray& bytes);

    const QJsonValue& value() const { return m_value; }
    // Keys and indices from the top, joined with "." ("downlink.bandwidth").
    QString codingPath() const;

    // The first failure anywhere in the document, if any.
    bool ok() const { return !m_state->error.has_value(); }
    const std::optional<JsonError>& error() const { return m_state->error; }

    // Records a failure at this reader's position (kept only when it is the first one).
    void fail(JsonError::Kind kind, const QString& message);
    // A value that its type refuses ("Not an IP address or subnet").
    void failCorrupted(const QString& message) { fail(JsonError::Kind::dataCorrupted, message); }

    // This value as...
    bool isNull() const { return m_value.isNull() || m_value.isUndefined(); }
    bool isObject() const { return m_value.isObject(); }
    QString asString();
    bool asBool();
    double asNumber();
    std::int64_t asInt64();
    std::uint64_t asUInt64();
    template <std::integral T> T asInteger();
    QUuid asUuid();
    Date asDate();
    // Reads the elements of an array with `read(JsonReader&)`, which returns the element.
    template <typename F> auto asArray(F read) -> std::vector<decltype(read(*this))>;
    // Requires an object; records a type mismatch otherwise. Returns whether it is one.
    bool expectObject();

    // Members of this object. A required member that is missing, or null, fails.
    bool contains(QStringView key) const; // present and not null
    JsonReader member(QStringView key);
    std::optional<JsonReader> optionalMember(QStringView key); // missing or null: none

    // These read a member that is present and of the right type without making a reader for
    // it; anything else goes through member(), which records the failure where it happened.
    QString string(QStringView key);
    bool boolean(QStringView key);
    double number(QStringView key);
    template <std::integral T> T integer(QStringView key);
    QUuid uuid(QStringView key);
    Date date(QStringView key) { return Date{number(key)}; }
    std::optional<QString> optionalString(QStringView key);
    std::optional<bool> optionalBool(QStringView key);
    std::optional<double> optionalNumber(QStringView key);
    template <std::integral T> std::optional<T> optionalInteger(QStringView key);
    std::optional<Date> optionalDate(QStringView key);

    // Nested values of types that offer readJson.
    template <typename T> T decode(QStringView key) {
        JsonReader child = member(key);
        return T::readJson(child);
    }
    template <typename T> std::optional<T> decodeOptional(QStringView key) {
        auto child = optionalMember(key);
        if (!child)
            return std::nullopt;
        return T::readJson(*child);
    }

    // Tagged variants: {"caseName": {...values...}}. Only keys that name one of `caseNames`
    // count; when there is not exactly one, fails with "Invalid number of keys found, expected
    // one.". Returns the index of the case found and a reader on its (required) object of values.
    std::optional<std::pair<int, JsonReader>>
    taggedCase(std::initializer_list<QStringView> caseNames);

private:
    // Where a value sits in the value around it: the member at `position` of that object, a
    // member that is missing (`missingKey`), the element at `index`, or nowhere (the top).
    struct Place {
        qsizetype position = -1;
        qsizetype index = -1;
        QString missingKey;

        // `around` is the object around the value when it is one.
        QString component(const QJsonObject& around) const;
    };
    // The place of a value that has values inside it, and the places of those around it. The
    // coding path is needed only when something fails, so it is kept as these links and spelled
    // out then; a link is made only for a value whose members or elements are read.
    struct PathNode {
        const PathNode* parent = nullptr;
        Place place;
        QJsonObject object; // the value when it is an object, where its members' places point
    };
    // What the readers of one document share. The links are kept here, made once each and
    // dropped with the last reader, rather than each on the heap with a count of its own: a
    // profiles file has thousands of objects.
    struct State {
        std::optional<JsonError> error;
        std::deque<PathNode> nodes;
    };

    JsonReader(QJsonValue value, std::shared_ptr<State> state, const PathNode* parent, Place place);
    // The member's value when this is an object that has it, or undefined.
    QJsonValue memberValue(QStringView key) const;
    // A reader on the member at `position` of this object, whose value is `value`.
    JsonReader memberAt(qsizetype position, QJsonValue value) const;
    JsonReader missingMember(QStringView key) const;
    JsonReader element(const QJsonValue& value, qsizetype index) const;
    const PathNode* node() const;
    bool isInteger(std::int64_t* result) const;

    QJsonValue m_value;
    QJsonObject m_object; // the value when it is an object, else empty
    std::shared_ptr<State> m_state;
    const PathNode* m_parent = nullptr; // none at the top
    Place m_place;
    mutable const PathNode* m_node = nullptr;
};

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

// ---- template definitions

template <std::integral T> T JsonReader::asInteger() {
    if constexpr (std::is_same_v<T, bool>) {
        return asBool();
    } else if constexpr (std::is_unsigned_v<T>) {
        const std::uint64_t value = asUInt64();
        if (!ok())
            return 0;
        if (value > std::numeric_limits<T>::max()) {
            fail(JsonError::Kind::typeMismatch, QStringLiteral("Number does not fit."));
            return 0;
        }
        return static_cast<T>(value);
    } else {
        const std::int64_t value = asInt64();
        if (!ok())
            return 0;
        if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
            fail(JsonError::Kind::typeMismatch, QStringLiteral("Number does not fit."));
            return 0;
        }
        return static_cast<T>(value);
    }
}

template <std::integral T> T JsonReader::integer(QStringView key) {
    if constexpr (!std::is_same_v<T, bool>) {
        // Whole numbers within qint64 that fit T; anything else takes the long way.
        const QJsonValue value = memberValue(key);
        if (value.isDouble()) {
            const qint64 a = value.toInteger(0);
            if (a == value.toInteger(1) && std::in_range<T>(a))
                return static_cast<T>(a);
        }
    }
    return member(key).asInteger<T>();
}

template <std::integral T> std::optional<T> JsonReader::optionalInteger(QStringView key) {
    auto child = optionalMember(key);
    if (!child)
        return std::nullopt;
    return child->asInteger<T>();
}

template <typename F> auto JsonReader::asArray(F read) -> std::vector<decltype(read(*this))> {
    std::vector<decltype(read(*this))> result;
    if (!m_value.isArray()) {
        fail(JsonError::Kind::typeMismatch, QStringLiteral("Expected an array."));
        return result;
    }
    const QJsonArray array = m_value.toArray();
    result.reserve(static_cast<std::size_t>(array.size()));
    for (qsizetype i = 0; i < array.size(); ++i) {
        JsonReader reader = element(array.at(i), i);
        result.push_back(read(reader));
        if (!ok())
            break;
    }
    return result;
}

} // namespace nimbrel

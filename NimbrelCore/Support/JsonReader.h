#pragma once

// Reads the system's JSON form strictly: typed accessors over a parsed document that keep its
// first failure (see Json.h).

#include "NimbrelCore/Support/Date.h"
#include "NimbrelCore/Support/JsonError.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <concepts>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace nimbrel {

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

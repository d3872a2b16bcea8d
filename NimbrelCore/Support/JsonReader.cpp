#include "NimbrelCore/Support/JsonReader.h"

#include "NimbrelCore/Support/Text.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel {

namespace {

QString typeName(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

} // namespace

JsonReader::JsonReader(QJsonValue value)
    : m_value(std::move(value)), m_object(m_value.toObject()), m_state(std::make_shared<State>()) {}

JsonReader::JsonReader(QJsonValue value, std::shared_ptr<State> state, const PathNode* parent,
                       Place place)
    : m_value(std::move(value)), m_object(m_value.toObject()), m_state(std::move(state)),
      m_parent(parent), m_place(std::move(place)) {}

QString JsonReader::Place::component(const QJsonObject& around) const {
    if (position >= 0)
        return (around.constBegin() + position).key();
    if (index >= 0)
        return QString::number(index);
    return missingKey;
}

const JsonReader::PathNode* JsonReader::node() const {
    if (!m_node)
        m_node = &m_state->nodes.emplace_back(PathNode{m_parent, m_place, m_object});
    return m_node;
}

QString JsonReader::codingPath() const {
    // The top has no place; every other reader has the link of the value around it.
    QStringList components;
    if (m_parent)
        components.prepend(m_place.component(m_parent->object));
    for (const PathNode* node = m_parent; node && node->parent; node = node->parent)
        components.prepend(node->place.component(node->parent->object));
    return components.join(u'.');
}

JsonReader JsonReader::memberAt(qsizetype position, QJsonValue value) const {
    return JsonReader(std::move(value), m_state, node(), Place{position, -1, QString()});
}

JsonReader JsonReader::missingMember(QStringView key) const {
    return JsonReader(QJsonValue(QJsonValue::Undefined), m_state, node(),
                      Place{-1, -1, key.toString()});
}

JsonReader JsonReader::element(const QJsonValue& value, qsizetype index) const {
    return JsonReader(value, m_state, node(), Place{-1, index, QString()});
}

namespace {

bool hasUnpairedSurrogate(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            ++i;
        } else if (QChar::isSurrogate(c)) {
            return true;
        }
    }
    return false;
}

bool holdsUnpairedSurrogate(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return hasUnpairedSurrogate(value.toString());
    case QJsonValue::Array:
        for (const QJsonValue element : value.toArray()) {
            if (holdsUnpairedSurrogate(element))
                return true;
        }
        return false;
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (hasUnpairedSurrogate(it.key()) || holdsUnpairedSurrogate(it.value()))
                return true;
        }
        return false;
    }
    default:
        return false;
    }
}

// Where `pattern` first starts in [from, end), or null. Found by its first byte with memchr,
// which reads many bytes at a time: the C library's and Qt's searches for a pattern this short
// look at each byte in turn, and on a document of long strings they took more than half the
// time of the parse itself.
const char* find(const char* from, const char* end, std::string_view pattern) {
    const auto length = static_cast<std::ptrdiff_t>(pattern.size());
    while (end - from >= length) {
        const void* found =
            std::memchr(from, pattern.front(), static_cast<std::size_t>(end - from - length + 1));
        if (!found)
            return nullptr;
        const char* start = static_cast<const char*>(found);
        if (std::memcmp(start, pattern.data(), pattern.size()) == 0)
            return start;
        from = start + 1;
    }
    return nullptr;
}

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// `bytes` with each raw U+FEFF that a backslash does not escape written as its escape, which
// the parser keeps (it drops the raw character at the start of a string, and leaves an object
// whose keys are out of order when it starts a key). Outside a string the character is refused
// either way. One that a backslash escapes (after an odd number of them) is an invalid escape,
// as any other character there is: none then. `found` is the first one.
std::optional<QByteArray> withByteOrderMarksEscaped(const QByteArray& bytes, const char* found) {
    constexpr std::string_view escape = "\\ufeff";
    const char* const begin = bytes.constData();
    const char* const end = begin + bytes.size();
    QByteArray result;
    result.reserve(bytes.size() + 3); // one escape; more grow the text as appending does
    const char* copied = begin;
    for (; found; found = find(found + byteOrderMark.size(), end, byteOrderMark)) {
        const char* escaping = found;
        while (escaping > begin && escaping[-1] == '\\')
            --escaping;
        if ((found - escaping) % 2 != 0)
            return std::nullopt;
        result.append(copied, found - copied);
        result.append(escape.data(), static_cast<qsizetype>(escape.size()));
        copied = found + byteOrderMark.size();
    }
    result.append(copied, end - copied);
    return result;
}

// Whether the text may escape a surrogate ("\ud800" to "\udfff"). Raw UTF-8 cannot carry one
// (the parser refuses it as invalid UTF-8), so a text without such an escape needs no closer
// look; one with it (or with a mere lookalike, such as an escaped backslash before "ud800") is
// checked string by string once parsed.
bool mayEscapeSurrogate(QByteArrayView bytes) {
    // Looks for "\u" itself: a backslash alone is in every network of our files ("\/").
    const char* const end = bytes.data() + bytes.size();
    for (const char* escape = find(bytes.data(), end, "\\u"); escape && end - escape >= 4;
         escape = find(escape + 2, end, "\\u")) {
        const char d = escape[2];
        const char x = escape[3];
        if ((d == 'd' || d == 'D') &&
            ((x >= '8' && x <= '9') || (x >= 'a' && x <= 'f') || (x >= 'A' && x <= 'F')))
            return true;
    }
    return false;
}

// Whether the text may hold a character beyond U+FFFF: raw, as a four-byte UTF-8 sequence, or
// escaped as a surrogate pair (which mayEscapeSurrogate finds).
bool mayHoldFourByteCharacter(QByteArrayView bytes) {
    // Every parse asks, and most texts are ASCII: eight bytes at a time are passed over while
    // none of them has its high bit set.
    const auto isLeadByte = [](char c) { return static_cast<unsigned char>(c) >= 0xF0; };
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    constexpr std::uint64_t highBits = 0x8080808080808080u;
    for (; end - at >= 8; at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, at, sizeof word);
        if ((word & highBits) != 0 && std::any_of(at, at + 8, isLeadByte))
            return true;
    }
    return std::any_of(at, end, isLeadByte);
}

bool holdsSurrogate(QStringView text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); });
}

// Qt's parser sorts an object's keys comparing two escaped keys by their UTF-16 units and any
// other two by their code points. The orders differ for a character beyond U+FFFF (a surrogate
// pair, from 0xD800) against one from U+E000 to U+FFFF, so the order of such keys depends on
// which of them the text escaped, and may even go round in a circle; the object is then out of
// Qt's own order, which its binary search for a key assumes (a key it holds is not found), and
// the writer, which writes the keys in the order held, writes a text that reads back in
// another order. Such objects are built again as Qt inserts keys, in the order of their UTF-16
// units, which does not depend on the text. Returns the value with them rebuilt, or nothing
// when it holds none.
std::optional<QJsonValue> withKeysInInsertionOrder(const QJsonValue& value) {
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        bool changed = false;
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (auto element = withKeysInInsertionOrder(array.at(i))) {
                array.replace(i, *element);
                changed = true;
            }
        }
        return changed ? std::optional<QJsonValue>(array) : std::nullopt;
    }
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    std::vector<std::pair<QString, QJsonValue>> members;
    members.reserve(static_cast<std::size_t>(object.size()));
    bool changed = false;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        QString key = it.key();
        changed = changed || holdsSurrogate(key);
        auto inner = withKeysInInsertionOrder(it.value());
        changed = changed || inner.has_value();
        members.emplace_back(std::move(key), inner ? std::move(*inner) : it.value());
    }
    if (!changed)
        return std::nullopt;
    // Sorted first, so that each insertion appends.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QJsonObject rebuilt;
    for (auto& [key, member] : members)
        rebuilt.insert(key, std::move(member));
    return rebuilt;
}

} // namespace

JsonResult<QJsonValue> JsonReader::parse(const QByteArray& input) {
    // A UTF-8 byte-order mark, as some editors write, is not part of the text.
    QByteArray bytes = input.startsWith(byteOrderMark) ? input.sliced(3) : input;
    if (const char* mark =
            find(bytes.constData(), bytes.constData() + bytes.size(), byteOrderMark)) {
        auto escaped = withByteOrderMarksEscaped(bytes, mark);
        if (!escaped) {
            QJsonParseError invalidEscape{};
            invalidEscape.error = QJsonParseError::IllegalEscapeSequence;
            return std::unexpected(JsonError{
                JsonError::Kind::dataCorrupted, QString(),
                QStringLiteral("The data is not valid JSON: %1").arg(invalidEscape.errorString())});
        }
        bytes = std::move(*escaped);
    }
    // QJsonDocument takes only an array or an object at the top; any other valid JSON text is
    // read as the one element of an array around it. Looked at through a view: the bytes are
    // the caller's, and a write access would copy all of them.
    const QByteArrayView text = bytes;
    qsizetype first = 0;
    while (first < text.size() && (text[first] == ' ' || text[first] == '\t' ||
                                   text[first] == '\n' || text[first] == '\r'))
        ++first;
    const bool container = first < text.size() && (text[first] == '{' || text[first] == '[');
    QJsonParseError parseError{};
    std::optional<QJsonValue> value;
    if (container) {
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
        if (parseError.error == QJsonParseError::NoError)
            value =
                document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    } else if (first < bytes.size()) {
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray("[") + bytes + QByteArray("]"), &parseError);
        if (parseError.error == QJsonParseError::NoError && document.array().size() == 1)
            value = document.array().at(0);
    }
    QString reason;
    const bool escapesSurrogate = value && mayEscapeSurrogate(bytes);
    if (!value) {
        reason = parseError.error == QJsonParseError::NoError ? QStringLiteral("no value")
                                                              : parseError.errorString();
    } else if (escapesSurrogate && holdsUnpairedSurrogate(*value)) {
        // Qt keeps "\ud800" as a lone surrogate, which no writer can write back.
        reason = QStringLiteral("unpaired surrogate escape");
    } else {
        // Only a character beyond U+FFFF in a key leaves an object out of order.
        if (escapesSurrogate || mayHoldFourByteCharacter(bytes)) {
            if (auto reordered = withKeysInInsertionOrder(*value))
                return std::move(*reordered);
        }
        return std::move(*value);
    }
    return std::unexpected(JsonError{JsonError::Kind::dataCorrupted, QString(),
                                     QStringLiteral("The data is not valid JSON: %1").arg(reason)});
}

void JsonReader::fail(JsonError::Kind kind, const QString& message) {
    if (!m_state->error)
        m_state->error = JsonError{kind, codingPath(), message};
}

QString JsonReader::asString() {
    if (!m_value.isString()) {
        fail(JsonError::Kind::typeMismatch,
             QStringLiteral("Expected a string but found %1 instead.").arg(typeName(m_value)));
        return {};
    }
    return m_value.toString();
}

bool JsonReader::asBool() {
    if (!m_value.isBool()) {
        fail(JsonError::Kind::typeMismatch,
             QStringLiteral("Expected a boolean but found %1 instead.").arg(typeName(m_value)));
        return false;
    }
    return m_value.toBool();
}

double JsonReader::asNumber() {
    if (!m_value.isDouble()) {
        fail(JsonError::Kind::typeMismatch,
             QStringLiteral("Expected a number but found %1 instead.").arg(typeName(m_value)));
        return 0;
    }
    return m_value.toDouble();
}

bool JsonReader::isInteger(std::int64_t* result) const {
    if (!m_value.isDouble() || !std::isfinite(m_value.toDouble()))
        return false;
    // toInteger gives its default for anything that is not a whole number within qint64;
    // two different defaults tell that case apart from a real value.
    const qint64 a = m_value.toInteger(0);
    const qint64 b = m_value.toInteger(1);
    if (a != b)
        return false;
    *result = a;
    return true;
}

std::int64_t JsonReader::asInt64() {
    std::int64_t value = 0;
    if (!isInteger(&value)) {
        fail(JsonError::Kind::typeMismatch,
             m_value.isDouble() ? QStringLiteral("Parsed JSON number does not fit.")
                                : QStringLiteral("Expected an integer but found %1 instead.")
                                      .arg(typeName(m_value)));
        return 0;
    }
    return value;
}

std::uint64_t JsonReader::asUInt64() {
    std::int64_t value = 0;
    if (isInteger(&value)) {
        if (value < 0) {
            fail(JsonError::Kind::typeMismatch, QStringLiteral("Parsed JSON number does not fit."));
            return 0;
        }
        return static_cast<std::uint64_t>(value);
    }
    if (m_value.isDouble()) {
        // Whole numbers from 2^63 up to (not including) 2^64 arrive as doubles.
        const double d = m_value.toDouble();
        if (std::isfinite(d) && d >= 9223372036854775808.0 && d < 18446744073709551616.0 &&
            std::trunc(d) == d)
            return static_cast<std::uint64_t>(d);
        fail(JsonError::Kind::typeMismatch, QStringLiteral("Parsed JSON number does not fit."));
        return 0;
    }
    fail(JsonError::Kind::typeMismatch,
         QStringLiteral("Expected an integer but found %1 instead.").arg(typeName(m_value)));
    return 0;
}

QUuid JsonReader::asUuid() {
    const QString text = asString();
    if (!ok())
        return {};
    const auto uuid = text::parseUuid(text);
    if (!uuid) {
        fail(JsonError::Kind::dataCorrupted,
             QStringLiteral("Attempted to decode UUID from invalid UUID string."));
        return {};
    }
    return *uuid;
}

Date JsonReader::asDate() {
    return Date{asNumber()};
}

bool JsonReader::expectObject() {
    if (m_value.isObject())
        return true;
    fail(JsonError::Kind::typeMismatch,
         QStringLiteral("Expected an object but found %1 instead.").arg(typeName(m_value)));
    return false;
}

bool JsonReader::contains(QStringView key) const {
    if (!m_value.isObject())
        return false;
    const QJsonValue value = m_object.value(key);
    return !value.isUndefined() && !value.isNull();
}

JsonReader JsonReader::member(QStringView key) {
    if (!expectObject())
        return missingMember(key);
    const auto it = m_object.constFind(key);
    if (it == m_object.constEnd()) {
        fail(JsonError::Kind::keyNotFound,
             QStringLiteral("No value associated with key \"%1\".").arg(key));
        return missingMember(key);
    }
    JsonReader result = memberAt(it - m_object.constBegin(), it.value());
    if (result.m_value.isNull()) {
        result.fail(JsonError::Kind::valueNotFound,
                    QStringLiteral("Expected a value but found null instead."));
    }
    return result;
}

QJsonValue JsonReader::memberValue(QStringView key) const {
    return m_object.value(key); // undefined also when this is no object: m_object is empty
}

QString JsonReader::string(QStringView key) {
    if (const QJsonValue value = memberValue(key); value.isString())
        return value.toString();
    return member(key).asString();
}

bool JsonReader::boolean(QStringView key) {
    if (const QJsonValue value = memberValue(key); value.isBool())
        return value.toBool();
    return member(key).asBool();
}

double JsonReader::number(QStringView key) {
    if (const QJsonValue value = memberValue(key); value.isDouble())
        return value.toDouble();
    return member(key).asNumber();
}

QUuid JsonReader::uuid(QStringView key) {
    if (const QJsonValue value = memberValue(key); value.isString()) {
        if (const auto uuid = text::parseUuid(value.toString()))
            return *uuid;
    }
    return member(key).asUuid();
}

std::optional<JsonReader> JsonReader::optionalMember(QStringView key) {
    if (!expectObject())
        return std::nullopt;
    const auto it = m_object.constFind(key);
    if (it == m_object.constEnd())
        return std::nullopt;
    QJsonValue value = it.value();
    if (value.isNull())
        return std::nullopt;
    return memberAt(it - m_object.constBegin(), std::move(value));
}

std::optional<QString> JsonReader::optionalString(QStringView key) {
    if (const QJsonValue value = memberValue(key); value.isString())
        return value.toString();
    auto child = optionalMember(key);
    if (!child)
        return std::nullopt;
    return child->asString();
}

std::optional<bool> JsonReader::optionalBool(QStringView key) {
    auto child = optionalMember(key);
    if (!child)
        return std::nullopt;
    return child->asBool();
}

std::optional<double> JsonReader::optionalNumber(QStringView key) {
    auto child = optionalMember(key);
    if (!child)
        return std::nullopt;
    return child->asNumber();
}

std::optional<Date> JsonReader::optionalDate(QStringView key) {
    auto child = optionalMember(key);
    if (!child)
        return std::nullopt;
    return child->asDate();
}

std::optional<std::pair<int, JsonReader>>
JsonReader::taggedCase(std::initializer_list<QStringView> caseNames) {
    if (!expectObject())
        return std::nullopt;
    const QJsonObject& object = m_object;
    int found = -1;
    int count = 0;
    int index = 0;
    for (const QStringView name : caseNames) {
        if (object.contains(name)) {
            found = index;
            ++count;
        }
        ++index;
    }
    if (count != 1) {
        fail(JsonError::Kind::typeMismatch,
             QStringLiteral("Invalid number of keys found, expected one."));
        return std::nullopt;
    }
    JsonReader values = member(*(caseNames.begin() + found));
    if (!ok() || !values.expectObject())
        return std::nullopt;
    return std::pair<int, JsonReader>(found, values);
}

} // namespace nimbrel

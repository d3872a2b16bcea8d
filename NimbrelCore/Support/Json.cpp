#include "NimbrelCore/Support/Json.h"

#include "NimbrelCore/Support/Text.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <QStringList>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

namespace nimbrel {

// ---- errors

QString JsonError::description() const {
    if (codingPath.isEmpty())
        return message;
    return QStringLiteral("%1 (at %2)").arg(message, codingPath);
}

// ---- reading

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

} // namespace

JsonResult<QJsonValue> JsonReader::parse(const QByteArray& input) {
    // A UTF-8 byte-order mark, as some editors write, is not part of the text.
    QByteArray bytes = input.startsWith(byteOrderMark) ? input.sliced(3) : input;
    // Elsewhere U+FEFF can only stand inside a string, where Qt's parser drops it when it comes
    // first (and leaves an object whose keys are out of order when it starts a key). Its
    // escape, which the parser keeps, reads as the same character.
    if (find(bytes.constData(), bytes.constData() + bytes.size(), byteOrderMark))
        bytes.replace(byteOrderMark, "\\ufeff");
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
    if (!value) {
        reason = parseError.error == QJsonParseError::NoError ? QStringLiteral("no value")
                                                              : parseError.errorString();
    } else if (mayEscapeSurrogate(bytes) && holdsUnpairedSurrogate(*value)) {
        // Qt keeps "\ud800" as a lone surrogate, which no writer can write back.
        reason = QStringLiteral("unpaired surrogate escape");
    } else {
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

// ---- writing

namespace json {

QJsonValue uuid(const QUuid& uuid) {
    return text::uuidString(uuid);
}

QJsonValue date(Date date) {
    return date.secondsSinceReferenceDate;
}

QJsonObject tagged(const QString& caseName, const QJsonObject& values) {
    QJsonObject object;
    object.insert(caseName, values);
    return object;
}

} // namespace json

// Writes into a buffer, either a whole Qt value at once or piece by piece. On a failure the
// keys and indices that lead to it are collected: those of the open objects and arrays, and
// below them those of a Qt value, innermost first on the way out, so that no path is built
// while all goes well.
struct JsonWriter::Bytes {
    explicit Bytes(JsonFormat format) : format(format) {}

    // An object or array being written piece by piece.
    struct Frame {
        bool object = false;
        qsizetype count = 0;
        QStringView key; // the member being written
    };

    bool writeValue(const QJsonValue& value, int depth);
    bool writeString(QStringView text);
    void writeUuid(const QUuid& uuid);
    bool writeNumber(double value, qint64 integer, bool isInteger);
    void newline(int depth);
    // Before a value: the separator and line break that an array element needs.
    void beforeValue();
    // Records `problem` as the failure, at the open frames and then `failurePath`.
    void fail();
    // Opens an object or array with its bracket, and closes the innermost one with its own.
    void open(bool object, char bracket) {
        if (failure)
            return;
        beforeValue();
        put(bracket);
        frames.push_back(Frame{object, 0, {}});
    }
    void close(char bracket) {
        if (failure)
            return;
        const bool empty = frames.back().count == 0;
        frames.pop_back();
        if (!empty)
            newline(static_cast<int>(frames.size()));
        put(bracket);
    }

    // Room for `count` more bytes; the pointer is valid until the next call.
    char* room(qsizetype count) {
        if (size + count > out.size()) {
            // QByteArray grows with realloc, which moves large buffers without copying them.
            out.resize(std::max(2 * out.size(), size + count + 4096));
        }
        return out.data() + size;
    }
    void put(char c) {
        *room(1) = c;
        ++size;
    }
    template <std::size_t N> void put(const char (&text)[N]) {
        std::memcpy(room(N - 1), text, N - 1);
        size += N - 1;
    }
    void putSpaces(qsizetype count) {
        std::memset(room(count), ' ', static_cast<std::size_t>(count));
        size += count;
    }

    JsonFormat format;
    QByteArray out;
    qsizetype size = 0;
    std::vector<Frame> frames;
    QString problem;         // what writeString or writeNumber could not write
    QStringList failurePath; // where, below the open frames, innermost first
    std::optional<JsonError> failure;
};

namespace {

// How each ASCII character is written inside a string: 0 as it is, 'u' as "\u00XX", any other
// as a backslash and that letter. Looked up once per character, as every profile is written
// again on each change.
constexpr std::array<char, 0x80> asciiEscapes = [] {
    std::array<char, 0x80> table{};
    for (int c = 0; c < 0x20; ++c)
        table[c] = 'u';
    table['"'] = '"';
    table['\\'] = '\\';
    table['/'] = '/';
    table['\b'] = 'b';
    table['\f'] = 'f';
    table['\n'] = 'n';
    table['\r'] = 'r';
    table['\t'] = 't';
    return table;
}();

} // namespace

bool JsonWriter::Bytes::writeString(QStringView text) {
    static const char hex[] = "0123456789abcdef";
    const char16_t* data = text.utf16();
    const qsizetype length = text.size();
    // Each UTF-16 unit takes at most six bytes ("\u001f", "\ufeff"), the quotes two more.
    char* const start = room(6 * length + 2);
    char* cursor = start;
    *cursor++ = '"';
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = data[i];
        if (c < 0x80) {
            const char escaped = asciiEscapes[c];
            if (!escaped) {
                *cursor++ = static_cast<char>(c);
            } else if (escaped == 'u') {
                std::memcpy(cursor, "\\u00", 4);
                cursor[4] = hex[c >> 4];
                cursor[5] = hex[c & 0xF];
                cursor += 6;
            } else {
                *cursor++ = '\\';
                *cursor++ = escaped;
            }
        } else if (c < 0x800) {
            *cursor++ = static_cast<char>(0xC0 | (c >> 6));
            *cursor++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c) && i + 1 < length &&
                   QChar::isLowSurrogate(data[i + 1])) {
            const char32_t u = QChar::surrogateToUcs4(c, data[++i]);
            *cursor++ = static_cast<char>(0xF0 | (u >> 18));
            *cursor++ = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
            *cursor++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            *cursor++ = static_cast<char>(0x80 | (u & 0x3F));
        } else if (QChar::isSurrogate(c)) {
            // Not Unicode: UTF-8 has no form for it (Qt would write "?").
            problem = QStringLiteral("Unable to encode a string with an unpaired surrogate.");
            return false;
        } else if (c == 0xFEFF) {
            // Qt's parser drops an unescaped U+FEFF at the start of a string.
            std::memcpy(cursor, "\\ufeff", 6);
            cursor += 6;
        } else {
            *cursor++ = static_cast<char>(0xE0 | (c >> 12));
            *cursor++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *cursor++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    *cursor++ = '"';
    this->size += cursor - start;
    return true;
}

void JsonWriter::Bytes::writeUuid(const QUuid& uuid) {
    // As text::uuidString writes it (upper-case digits, no braces), without making a QString:
    // every profile's id is written on each save.
    static const char hex[] = "0123456789ABCDEF";
    char* const start = room(38);
    char* cursor = start;
    const auto digits = [&](std::uint64_t value, int count) {
        for (int shift = 4 * (count - 1); shift >= 0; shift -= 4)
            *cursor++ = hex[(value >> shift) & 0xF];
    };
    *cursor++ = '"';
    digits(uuid.data1, 8);
    *cursor++ = '-';
    digits(uuid.data2, 4);
    *cursor++ = '-';
    digits(uuid.data3, 4);
    *cursor++ = '-';
    digits(uuid.data4[0], 2);
    digits(uuid.data4[1], 2);
    *cursor++ = '-';
    for (int i = 2; i < 8; ++i)
        digits(uuid.data4[i], 2);
    *cursor++ = '"';
    size += cursor - start;
}

bool JsonWriter::Bytes::writeNumber(double value, qint64 integer, bool isInteger) {
    if (!isInteger && !std::isfinite(value)) {
        problem = QStringLiteral("Unable to encode a non-finite number.");
        return false;
    }
    constexpr qsizetype longest = 32; // "-1.7976931348623157e+308" and every integer fit
    char* start = room(longest);
    const auto result = isInteger ? std::to_chars(start, start + longest, integer)
                                  : std::to_chars(start, start + longest, value);
    size += result.ptr - start;
    return true;
}

void JsonWriter::Bytes::newline(int depth) {
    if (format == JsonFormat::pretty) {
        const qsizetype count = 1 + 2 * static_cast<qsizetype>(depth);
        char* cursor = room(count);
        *cursor = '\n';
        // Short runs: a loop beats a call to memset here.
        for (qsizetype i = 1; i < count; ++i)
            cursor[i] = ' ';
        size += count;
    }
}

void JsonWriter::Bytes::beforeValue() {
    if (frames.empty() || frames.back().object)
        return; // the top, or a member whose key is written
    if (frames.back().count++ > 0)
        put(',');
    newline(static_cast<int>(frames.size()));
}

bool JsonWriter::Bytes::writeValue(const QJsonValue& value, int depth) {
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        put("null");
        return true;
    case QJsonValue::Bool:
        if (value.toBool())
            put("true");
        else
            put("false");
        return true;
    case QJsonValue::Double: {
        // Checked first: Qt converts NaN to the same integer whatever default it is given.
        const double d = value.toDouble();
        const qint64 a = value.toInteger(0);
        const bool isInteger = std::isfinite(d) && a == value.toInteger(1);
        return writeNumber(d, a, isInteger);
    }
    case QJsonValue::String:
        return writeString(value.toString());
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        put('[');
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (i > 0)
                put(',');
            newline(depth + 1);
            if (!writeValue(array.at(i), depth + 1)) {
                failurePath.append(QString::number(i));
                return false;
            }
        }
        if (!array.isEmpty())
            newline(depth);
        put(']');
        return true;
    }
    case QJsonValue::Object: {
        // QJsonObject iterates its keys in sorted order.
        const QJsonObject object = value.toObject();
        put('{');
        bool first = true;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (!first)
                put(',');
            first = false;
            newline(depth + 1);
            const QString key = it.key();
            if (!writeString(key))
                return false; // the key itself: the path leads to this object
            if (format == JsonFormat::pretty)
                put(": ");
            else
                put(':');
            if (!writeValue(it.value(), depth + 1)) {
                failurePath.append(key);
                return false;
            }
        }
        if (!object.isEmpty())
            newline(depth);
        put('}');
        return true;
    }
    }
    return false;
}

// ---- JsonWriter

// Builds a Qt value: objects and arrays are collected on a stack and handed to the value around
// them when they end.
struct JsonWriter::Tree {
    struct Frame {
        bool object = false;
        QJsonObject members;
        QJsonArray elements;
        QString key;
    };

    void add(QJsonValue value) {
        if (frames.empty()) {
            result = std::move(value);
            return;
        }
        Frame& frame = frames.back();
        if (frame.object)
            frame.members.insert(frame.key, std::move(value));
        else
            frame.elements.append(std::move(value));
    }

    std::vector<Frame> frames;
    QJsonValue result;
};

JsonWriter::JsonWriter(JsonFormat format) : m_bytes(std::make_unique<Bytes>(format)) {}

JsonWriter::JsonWriter() : m_tree(std::make_unique<Tree>()) {}

JsonWriter::~JsonWriter() = default;

JsonWriter& JsonWriter::key(QStringView key) {
    if (m_tree) {
        m_tree->frames.back().key = key.toString();
        return *this;
    }
    Bytes& b = *m_bytes;
    if (b.failure)
        return *this;
    Bytes::Frame& frame = b.frames.back();
    if (frame.count++ > 0)
        b.put(',');
    b.newline(static_cast<int>(b.frames.size()));
    if (!b.writeString(key)) {
        frame.key = QStringView(); // the path leads to the object
        b.fail();
        return *this;
    }
    frame.key = key;
    if (b.format == JsonFormat::pretty)
        b.put(": ");
    else
        b.put(':');
    return *this;
}

void JsonWriter::Bytes::fail() {
    QStringList path;
    for (const Frame& frame : frames) {
        if (frame.object && !frame.key.isNull())
            path.append(frame.key.toString());
        else if (!frame.object && frame.count > 0)
            path.append(QString::number(frame.count - 1));
    }
    for (auto it = failurePath.crbegin(); it != failurePath.crend(); ++it)
        path.append(*it);
    failure = JsonError{JsonError::Kind::invalidValue, path.join(u'.'), problem};
}

void JsonWriter::beginObject() {
    if (m_tree)
        return m_tree->frames.push_back(Tree::Frame{true, {}, {}, {}});
    m_bytes->open(true, '{');
}

void JsonWriter::endObject() {
    if (m_tree) {
        QJsonObject members = std::move(m_tree->frames.back().members);
        m_tree->frames.pop_back();
        m_tree->add(std::move(members));
        return;
    }
    m_bytes->close('}');
}

void JsonWriter::beginArray() {
    if (m_tree)
        return m_tree->frames.push_back(Tree::Frame{false, {}, {}, {}});
    m_bytes->open(false, '[');
}

void JsonWriter::endArray() {
    if (m_tree) {
        QJsonArray elements = std::move(m_tree->frames.back().elements);
        m_tree->frames.pop_back();
        m_tree->add(std::move(elements));
        return;
    }
    m_bytes->close(']');
}

void JsonWriter::null() {
    if (m_tree)
        return m_tree->add(QJsonValue(QJsonValue::Null));
    if (m_bytes->failure)
        return;
    m_bytes->beforeValue();
    m_bytes->put("null");
}

void JsonWriter::boolean(bool value) {
    if (m_tree)
        return m_tree->add(value);
    if (m_bytes->failure)
        return;
    m_bytes->beforeValue();
    if (value)
        m_bytes->put("true");
    else
        m_bytes->put("false");
}

void JsonWriter::integer(std::int64_t value) {
    if (m_tree)
        return m_tree->add(qint64(value));
    if (m_bytes->failure)
        return;
    m_bytes->beforeValue();
    m_bytes->writeNumber(0, value, true);
}

void JsonWriter::number(double value) {
    if (m_tree)
        return m_tree->add(value);
    if (m_bytes->failure)
        return;
    m_bytes->beforeValue();
    // Written as Qt would hold it: a whole number within 64 bits as an integer.
    const QJsonValue held(value);
    const qint64 a = held.toInteger(0);
    const bool isInteger = std::isfinite(value) && a == held.toInteger(1);
    if (!m_bytes->writeNumber(value, a, isInteger))
        m_bytes->fail();
}

void JsonWriter::string(QStringView text) {
    if (m_tree)
        return m_tree->add(text.toString());
    if (m_bytes->failure)
        return;
    m_bytes->beforeValue();
    if (!m_bytes->writeString(text))
        m_bytes->fail();
}

void JsonWriter::uuid(const QUuid& uuid) {
    if (m_tree)
        return m_tree->add(text::uuidString(uuid));
    if (m_bytes->failure)
        return;
    m_bytes->beforeValue();
    m_bytes->writeUuid(uuid);
}

void JsonWriter::value(const QJsonValue& value) {
    if (m_tree)
        return m_tree->add(value);
    if (m_bytes->failure)
        return;
    m_bytes->beforeValue();
    const int depth = static_cast<int>(m_bytes->frames.size());
    if (!m_bytes->writeValue(value, depth))
        m_bytes->fail();
}

qsizetype JsonWriter::beginMemo(const QByteArray* memo) {
    Bytes& b = *m_bytes;
    if (b.failure)
        return -1;
    if (!memo)
        return b.size;
    b.beforeValue();
    std::memcpy(b.room(memo->size()), memo->constData(), static_cast<std::size_t>(memo->size()));
    b.size += memo->size();
    return b.size;
}

void JsonWriter::endMemo(qsizetype start, QByteArray& memo) const {
    const Bytes& b = *m_bytes;
    if (start < 0 || b.failure)
        return;
    // What was written starts with the separator and line break before an element; the value
    // itself never starts with a comma or white space.
    qsizetype first = start;
    while (first < b.size && (b.out[first] == ',' || b.out[first] == '\n' || b.out[first] == ' '))
        ++first;
    memo = b.out.sliced(first, b.size - first);
}

void JsonWriter::reuse(QByteArray buffer) {
    if (!m_bytes || m_bytes->size > 0)
        return;
    // Memory already written to costs no page faults.
    buffer.resize(buffer.capacity());
    m_bytes->out = std::move(buffer);
}

JsonResult<QByteArray> JsonWriter::takeBytes() {
    if (m_bytes->failure)
        return std::unexpected(*m_bytes->failure);
    if (m_bytes->format == JsonFormat::pretty)
        m_bytes->put('\n');
    m_bytes->out.truncate(m_bytes->size);
    return std::move(m_bytes->out);
}

QJsonValue JsonWriter::takeValue() {
    return std::move(m_tree->result);
}

JsonResult<QByteArray> encodeJson(const QJsonValue& value, JsonFormat format) {
    JsonWriter writer(format);
    writer.value(value);
    return writer.takeBytes();
}

} // namespace nimbrel

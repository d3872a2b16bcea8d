#include "NimbrelCore/Support/Json.h"

#include "NimbrelCore/Support/Text.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <charconv>
#include <cmath>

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
    : m_value(std::move(value)), m_state(std::make_shared<State>()) {}

JsonReader::JsonReader(QJsonValue value, QString path, std::shared_ptr<State> state)
    : m_value(std::move(value)), m_path(std::move(path)), m_state(std::move(state)) {}

JsonReader JsonReader::child(const QJsonValue& value, const QString& pathComponent) const {
    QString path = m_path.isEmpty() ? pathComponent : m_path + u'.' + pathComponent;
    return JsonReader(value, std::move(path), m_state);
}

JsonResult<QJsonValue> JsonReader::parse(const QByteArray& input) {
    // A UTF-8 byte-order mark, as some editors write, is not part of the text.
    const QByteArray bytes = input.startsWith("\xEF\xBB\xBF") ? input.sliced(3) : input;
    // QJsonDocument takes only an array or an object at the top; any other valid JSON text is
    // read as the one element of an array around it.
    qsizetype first = 0;
    while (first < bytes.size() && (bytes[first] == ' ' || bytes[first] == '\t' ||
                                    bytes[first] == '\n' || bytes[first] == '\r'))
        ++first;
    const bool container = first < bytes.size() && (bytes[first] == '{' || bytes[first] == '[');
    QJsonParseError parseError{};
    if (container) {
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
        if (parseError.error == QJsonParseError::NoError) {
            if (document.isObject())
                return QJsonValue(document.object());
            return QJsonValue(document.array());
        }
    } else if (first < bytes.size()) {
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray("[") + bytes + QByteArray("]"), &parseError);
        if (parseError.error == QJsonParseError::NoError && document.array().size() == 1)
            return document.array().at(0);
    }
    const QString reason = parseError.error == QJsonParseError::NoError ? QStringLiteral("no value")
                                                                        : parseError.errorString();
    return std::unexpected(JsonError{JsonError::Kind::dataCorrupted, QString(),
                                     QStringLiteral("The data is not valid JSON: %1").arg(reason)});
}

void JsonReader::fail(JsonError::Kind kind, const QString& message) {
    if (!m_state->error)
        m_state->error = JsonError{kind, m_path, message};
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
    const QJsonValue value = m_value.toObject().value(key);
    return !value.isUndefined() && !value.isNull();
}

JsonReader JsonReader::member(QStringView key) {
    if (!expectObject())
        return child(QJsonValue::Undefined, key.toString());
    const QJsonObject object = m_value.toObject();
    const auto it = object.constFind(key);
    JsonReader result =
        child(it == object.constEnd() ? QJsonValue(QJsonValue::Undefined) : *it, key.toString());
    if (it == object.constEnd()) {
        fail(JsonError::Kind::keyNotFound,
             QStringLiteral("No value associated with key \"%1\".").arg(key));
    } else if (it->isNull()) {
        result.fail(JsonError::Kind::valueNotFound,
                    QStringLiteral("Expected a value but found null instead."));
    }
    return result;
}

std::optional<JsonReader> JsonReader::optionalMember(QStringView key) {
    if (!expectObject())
        return std::nullopt;
    const QJsonValue value = m_value.toObject().value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return child(value, key.toString());
}

std::optional<QString> JsonReader::optionalString(QStringView key) {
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
    const QJsonObject object = m_value.toObject();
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

namespace {

void writeString(QByteArray& out, const QString& text) {
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

bool writeNumber(QByteArray& out, const QJsonValue& value) {
    // Checked first: Qt converts NaN to the same integer whatever default it is given.
    const double d = value.toDouble();
    if (!std::isfinite(d))
        return false;
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    if (a == b) {
        out += QByteArray::number(a);
        return true;
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
    out.append(buffer, result.ptr - buffer);
    return true;
}

void newline(QByteArray& out, JsonFormat format, int depth) {
    if (format == JsonFormat::pretty) {
        out += '\n';
        out += QByteArray(depth * 2, ' ');
    }
}

bool writeValue(QByteArray& out, const QJsonValue& value, JsonFormat format, int depth,
                QString& failurePath, const QString& path) {
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out += "null";
        return true;
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        return true;
    case QJsonValue::Double:
        if (!writeNumber(out, value)) {
            failurePath = path;
            return false;
        }
        return true;
    case QJsonValue::String:
        writeString(out, value.toString());
        return true;
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        out += '[';
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (i > 0)
                out += ',';
            newline(out, format, depth + 1);
            const QString childPath =
                path.isEmpty() ? QString::number(i) : path + u'.' + QString::number(i);
            if (!writeValue(out, array.at(i), format, depth + 1, failurePath, childPath))
                return false;
        }
        if (!array.isEmpty())
            newline(out, format, depth);
        out += ']';
        return true;
    }
    case QJsonValue::Object: {
        // QJsonObject iterates its keys in sorted order.
        const QJsonObject object = value.toObject();
        out += '{';
        bool first = true;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (!first)
                out += ',';
            first = false;
            newline(out, format, depth + 1);
            writeString(out, it.key());
            out += format == JsonFormat::pretty ? ": " : ":";
            const QString childPath = path.isEmpty() ? it.key() : path + u'.' + it.key();
            if (!writeValue(out, it.value(), format, depth + 1, failurePath, childPath))
                return false;
        }
        if (!object.isEmpty())
            newline(out, format, depth);
        out += '}';
        return true;
    }
    }
    return false;
}

} // namespace

JsonResult<QByteArray> encodeJson(const QJsonValue& value, JsonFormat format) {
    QByteArray out;
    QString failurePath;
    if (!writeValue(out, value, format, 0, failurePath, QString())) {
        return std::unexpected(JsonError{JsonError::Kind::invalidValue, failurePath,
                                         QStringLiteral("Unable to encode a non-finite number.")});
    }
    if (format == JsonFormat::pretty)
        out += '\n';
    return out;
}

} // namespace nimbrel

#include "NimbrelCore/Support/JsonWriter.h"

#include "NimbrelCore/Support/Text.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace nimbrel {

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

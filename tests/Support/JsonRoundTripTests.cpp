// Whatever the writer writes reads back equal, and what no writer could write back is not read.

#include "NimbrelCore/Support/Json.h"
#include "tests/support/TestSupport.h"

#include <cmath>
#include <limits>

using namespace nimbrel;

namespace {

QString codePoint(char32_t c) {
    QString text;
    if (QChar::requiresSurrogates(c)) {
        text += QChar(QChar::highSurrogate(c));
        text += QChar(QChar::lowSurrogate(c));
    } else {
        text += QChar(char16_t(c));
    }
    return text;
}

// {"<text>": ["<text>", "x<text>", "<text>x"]}: the text as a key and as a string at the
// start, inside and at the end.
QJsonValue carrying(const QString& text) {
    return QJsonObject{{text, QJsonArray{text, u'x' + text, text + u'x'}}};
}

// The keys of objects anywhere in `value` that a lookup in their own object does not find.
QStringList keysNotFound(const QJsonValue& value) {
    QStringList missing;
    if (value.isArray()) {
        for (const QJsonValue element : value.toArray())
            missing += keysNotFound(element);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (!object.contains(it.key()))
                missing.append(it.key());
            missing += keysNotFound(it.value());
        }
    }
    return missing;
}

// A type that writes itself, with one string member.
struct Named {
    QString name;
    double ratio = 0;

    void writeJson(JsonWriter& writer) const {
        writer.beginObject();
        writer.key(u"name").string(name);
        writer.key(u"ratio").number(ratio);
        writer.endObject();
    }
    QJsonValue toJson() const { return jsonValue(*this); }
};

} // namespace

// Every character of the first plane and every 61st beyond it, in both forms of the writer.
// U+FEFF at the start of a string is the one that Qt's parser would otherwise drop.
TEST(JsonRoundTrip, EveryCharacterReadsBackEqual) {
    for (char32_t c = 0; c < 0x110000; c += c < 0x10000 ? 1 : 61) {
        if (c >= 0xD800 && c < 0xE000)
            continue; // surrogates: not characters
        const QJsonValue value = carrying(codePoint(c));
        for (const JsonFormat format : {JsonFormat::compact, JsonFormat::pretty}) {
            const auto bytes = encodeJson(value, format);
            ASSERT_TRUE(bytes) << "U+" << std::hex << unsigned(c);
            const auto read = JsonReader::parse(*bytes);
            ASSERT_TRUE(read) << "U+" << std::hex << unsigned(c);
            ASSERT_EQ(*read, value) << "U+" << std::hex << unsigned(c);
        }
    }
}

TEST(JsonRoundTrip, ByteOrderMarkIsWrittenEscaped) {
    const auto bytes = encodeJson(QJsonValue(QJsonArray{QStringLiteral("\uFEFFSlow link")}));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, QByteArray(R"(["\ufeffSlow link"])"));
}

// Qt's parser drops an unescaped U+FEFF at the start of a string, and at the start of a key it
// leaves an object whose keys are out of order. The reader keeps it, as the text says.
TEST(JsonRoundTrip, ReaderKeepsAnUnescapedByteOrderMarkInsideTheText) {
    const auto array = JsonReader::parse("[\"\xEF\xBB\xBFSlow link\", \"a\xEF\xBB\xBF\"]");
    ASSERT_TRUE(array);
    EXPECT_EQ(*array,
              QJsonValue(QJsonArray{QStringLiteral("\uFEFFSlow link"), QStringLiteral("a\uFEFF")}));

    const auto object = JsonReader::parse("{\"a\": 1, \"\xEF\xBB\xBF-\": 2, \"b\": 3}");
    ASSERT_TRUE(object);
    EXPECT_EQ(object->toObject().value(u"a"), QJsonValue(1));
    EXPECT_EQ(object->toObject().value(u"b"), QJsonValue(3));
    EXPECT_EQ(object->toObject().value(QStringLiteral("\uFEFF-")), QJsonValue(2));
    EXPECT_EQ(*JsonReader::parse(*encodeJson(*object)), *object);

    // The document's own byte-order mark is still no part of it.
    EXPECT_EQ(*JsonReader::parse("\xEF\xBB\xBF[1]"), QJsonValue(QJsonArray{1}));
}

// A raw U+FEFF right after a backslash that escapes is an invalid escape, as any other
// character outside the escapes is ("\é"); after an escaped backslash it is text like any other.
TEST(JsonRoundTrip, RawByteOrderMarkAfterAnEscapingBackslashIsRefused) {
    const QString mark = codePoint(0xFEFF);
    const QString backslash = QStringLiteral("\\");
    struct Case {
        QByteArray text;
        std::optional<QJsonValue> read; // none: refused
    };
    const Case cases[] = {
        {"[\"\xEF\xBB\xBF\"]", QJsonArray{mark}},
        {"[\"\\\xEF\xBB\xBF\"]", std::nullopt},
        {"[\"\\\\\xEF\xBB\xBF\"]", QJsonArray{backslash + mark}},
        {"[\"\\\\\\\xEF\xBB\xBF\"]", std::nullopt},
        {"[\"\\\\\\\\\xEF\xBB\xBF\"]", QJsonArray{backslash + backslash + mark}},
        {"[\"a\\\xEF\xBB\xBF"
         "b\"]",
         std::nullopt},
        {"[\"\\\\\xEF\xBB\xBF\", \"\\\xEF\xBB\xBF\"]", std::nullopt},
        {"[\"\\\xEF\xBB\xBF\xEF\xBB\xBF\"]", std::nullopt},
        {"[\"\\n\xEF\xBB\xBF\"]", QJsonArray{u'\n' + mark}},
        {"{\"\\\xEF\xBB\xBF\": 1}", std::nullopt},
        {"{\"\\\\\xEF\xBB\xBF\": 1}", QJsonObject{{backslash + mark, 1}}},
        // As the whole document, and after the document's own byte-order mark.
        {"\"\\\xEF\xBB\xBF\"", std::nullopt},
        {"\"\\\\\xEF\xBB\xBF\"", QJsonValue(backslash + mark)},
        {"\xEF\xBB\xBF[\"\\\xEF\xBB\xBF\"]", std::nullopt},
        {"\xEF\xBB\xBF[\"\xEF\xBB\xBF\"]", QJsonArray{mark}},
        // A lone backslash before the document's byte-order mark is no escape of it.
        {"\\\xEF\xBB\xBF[1]", std::nullopt},
        // The same text escaped reads as the character.
        {R"(["\\\ufeff"])", QJsonArray{backslash + mark}},
    };
    for (const Case& c : cases) {
        const auto read = JsonReader::parse(c.text);
        ASSERT_EQ(read.has_value(), c.read.has_value()) << c.text.toStdString();
        if (read) {
            EXPECT_EQ(*read, *c.read) << c.text.toStdString();
        } else {
            EXPECT_EQ(read.error().kind, JsonError::Kind::dataCorrupted) << c.text.toStdString();
        }
    }
}

TEST(JsonRoundTrip, UnpairedSurrogateFailsEncodingWithItsPath) {
    const QString high(QChar(char16_t(0xD800)));
    const QString low(QChar(char16_t(0xDC00)));
    struct Case {
        QString text;
        const char* label;
    };
    const Case cases[] = {{u'A' + high + u'B', "high in the middle"},
                          {high, "high alone"},
                          {low + u'x', "low first"},
                          {u'x' + high, "high at the end"},
                          {low + high, "pair in the wrong order"}};
    for (const auto& c : cases) {
        const QJsonValue value = QJsonObject{{QStringLiteral("outer"), QJsonArray{1, c.text}}};
        const auto bytes = encodeJson(value);
        ASSERT_FALSE(bytes) << c.label;
        EXPECT_EQ(bytes.error().kind, JsonError::Kind::invalidValue) << c.label;
        EXPECT_EQ(bytes.error().codingPath, QStringLiteral("outer.1")) << c.label;

        // As a key, the path leads to the object that holds it.
        const auto asKey = encodeJson(
            QJsonValue(QJsonObject{{QStringLiteral("outer"), QJsonObject{{c.text, 1}}}}));
        ASSERT_FALSE(asKey) << c.label;
        EXPECT_EQ(asKey.error().codingPath, QStringLiteral("outer")) << c.label;

        // The same through a type that writes itself.
        const auto named = encodeJson(Named{c.text, 1});
        ASSERT_FALSE(named) << c.label;
        EXPECT_EQ(named.error().codingPath, QStringLiteral("name")) << c.label;
    }
    // A pair is a character like any other.
    const QString pair = QString(QChar(char16_t(0xD83D))) + QChar(char16_t(0xDE00));
    EXPECT_EQ(*encodeJson(QJsonValue(QJsonArray{pair})), QByteArray("[\"\xF0\x9F\x98\x80\"]"));
}

TEST(JsonRoundTrip, ReaderRefusesUnpairedSurrogateEscapes) {
    struct Case {
        const char* text;
        bool readable;
    };
    const Case cases[] = {
        {R"(["A\ud800B"])", false},
        {R"(["\uDC00"])", false},
        {R"(["\ud800\ud800"])", false},
        {R"(["\ude00\ud83d"])", false},
        {R"({"\ud800": 1})", false},
        {R"({"a": {"b": ["ok", "x\udbff"]}})", false},
        {R"("\ud800")", false},
        {R"(["\ud83d\ude00"])", true},
        {R"(["\uD83D\uDE00 and \ud800\udc00"])", true},
        // An escaped backslash before "ud800" is text, not an escape.
        {R"(["\\ud800"])", true},
        {R"(["\ud7ff", "\ue000"])", true},
    };
    for (const auto& c : cases) {
        const auto read = JsonReader::parse(QByteArray(c.text));
        EXPECT_EQ(read.has_value(), c.readable) << c.text;
        if (!read) {
            EXPECT_EQ(read.error().kind, JsonError::Kind::dataCorrupted) << c.text;
        }
    }
}

// A type's bytes and its Qt value come from one description; both forms write the same.
TEST(JsonRoundTrip, TypesThatWriteThemselvesWriteWhatTheirQtValueWrites) {
    const QString names[] = {QStringLiteral("plain"), QStringLiteral("\uFEFF"),
                             QStringLiteral("a/b\"c\\d\n")};
    for (const QString& name : names) {
        for (const double ratio : {0.0, -0.0, 2.5, 1e21, 4.0, 1e-7}) {
            const Named named{name, ratio};
            for (const JsonFormat format : {JsonFormat::compact, JsonFormat::pretty}) {
                const auto direct = encodeJson(named, format);
                const auto viaQt = encodeJson(named.toJson(), format);
                ASSERT_TRUE(direct);
                ASSERT_TRUE(viaQt);
                EXPECT_EQ(*direct, *viaQt) << ratio;
                EXPECT_EQ(*JsonReader::parse(*direct), named.toJson());
            }
        }
    }
    const auto infinite =
        encodeJson(Named{QStringLiteral("x"), std::numeric_limits<double>::infinity()});
    ASSERT_FALSE(infinite);
    EXPECT_EQ(infinite.error().codingPath, QStringLiteral("ratio"));
}

// Qt's parser orders two escaped keys by their UTF-16 units and any other two by their code
// points, which differ for a character beyond U+FFFF against one from U+E000 to U+FFFF. However
// its keys are escaped, an object reads as the one built by inserting its members, each of its
// keys is found, and what is written reads back equal.
TEST(JsonRoundTrip, KeysBeyondU_FFFFKeepOneOrderHoweverTheyAreEscaped) {
    const QString smiling = codePoint(0x1F603);
    const QString grinning = codePoint(0x1F600);
    const QString mark = codePoint(0xFEFF);
    const QString privateUse = codePoint(0xE000);
    const QJsonObject smilingAndMark{{smiling, QStringLiteral("x")}, {mark, QJsonObject()}};
    struct Case {
        QByteArray text;
        QJsonValue expected;
    };
    const Case cases[] = {
        // An escaped pair and a raw byte-order mark, which the reader escapes.
        {"{\"\\ud83d\\ude03\":\"x\",\"\xEF\xBB\xBF\":{}}", smilingAndMark},
        {"{\"\xF0\x9F\x98\x83\":\"x\",\"\xEF\xBB\xBF\":{}}", smilingAndMark},
        {"{\"\xF0\x9F\x98\x83\":\"x\",\"\\ufeff\":{}}", smilingAndMark},
        // Both escaped, then both raw as the writer writes them.
        {R"({"\ud83d\ude03":1,"\ue000":2})", QJsonObject{{smiling, 1}, {privateUse, 2}}},
        {"{\"\xEE\x80\x80\":2,\"\xF0\x9F\x98\x83\":1}", QJsonObject{{smiling, 1}, {privateUse, 2}}},
        // Three keys whose orders by the two rules go round in a circle.
        {"{\"\xF0\x9F\x98\x80\":1,\"\\ufeff\":2,\"\\ud83d\\ude03\":3}",
         QJsonObject{{grinning, 1}, {mark, 2}, {smiling, 3}}},
        // Deep inside, next to an object of plain keys.
        {"[{\"a\":{\"\\ud83d\\ude03\":1,\"\xEE\x80\x80\":[2]},\"b\":{\"c\":3}}]",
         QJsonArray{QJsonObject{
             {QStringLiteral("a"), QJsonObject{{smiling, 1}, {privateUse, QJsonArray{2}}}},
             {QStringLiteral("b"), QJsonObject{{QStringLiteral("c"), 3}}}}}},
    };
    for (const Case& c : cases) {
        const auto read = JsonReader::parse(c.text);
        ASSERT_TRUE(read) << c.text.toStdString();
        EXPECT_EQ(*read, c.expected) << c.text.toStdString();
        EXPECT_EQ(keysNotFound(*read), QStringList()) << c.text.toStdString();
        for (const JsonFormat format : {JsonFormat::compact, JsonFormat::pretty}) {
            const auto written = encodeJson(*read, format);
            ASSERT_TRUE(written) << c.text.toStdString();
            const auto reread = JsonReader::parse(*written);
            ASSERT_TRUE(reread) << written->toStdString();
            EXPECT_EQ(*reread, *read) << written->toStdString();
            EXPECT_EQ(encodeJson(*reread, format), written) << written->toStdString();
        }
    }
}

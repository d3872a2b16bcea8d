/*
 * Checks both directions of the JSON support: encodeJson turns a QJsonValue or a C++ value into
 * bytes, and decodeJson turns bytes into a C++ value by way of a JsonReader. Sample plays the part
 * of a caller's type, with readJson used for decoding and toJson for encoding. The writer tests
 * compare whole byte strings, so key order, escapes and spacing all count. The reader tests either
 * decode a Sample and look at the error's kind and path, or parse a text first and try a single
 * read method on the result.
 */
#include "NimbrelCore/Support/Json.h"
#include "tests/support/TestSupport.h"

#include <cmath>
#include <limits>

using namespace nimbrel;

namespace {

struct Sample {
    QString name;
    std::int32_t count = 0;
    std::optional<double> ratio;

    static Sample readJson(JsonReader& reader) {
        // No read is checked here. A failed one is remembered by the reader, and decodeJson then
        // returns that error instead of the partly filled Sample.
        Sample s;
        s.name = reader.string(u"name");
        s.count = reader.integer<std::int32_t>(u"count");
        s.ratio = reader.optionalNumber(u"ratio");
        return s;
    }
    QJsonValue toJson() const {
        QJsonObject o{{QStringLiteral("name"), name}, {QStringLiteral("count"), count}};
        // An empty ratio leaves its key out rather than writing null; the round trip further down
        // expects exactly that.
        if (ratio)
            o.insert(QStringLiteral("ratio"), *ratio);
        return o;
    }
};

} // namespace

TEST(JsonWriter, SortsKeysEscapesSlashAndWritesCompactly) {
    QJsonObject object{{QStringLiteral("zeta"), 1},
                       {QStringLiteral("alpha"), QStringLiteral("10.0.0.0/8")},
                       {QStringLiteral("mid"), QJsonArray{1.5, true, QJsonValue::Null}}};
    const auto bytes = encodeJson(QJsonValue(object));
    ASSERT_TRUE(bytes);
    // The keys went in as zeta, alpha, mid and must come out in sorted order. The literal is raw,
    // so the backslash before the slash is really part of the output.
    EXPECT_EQ(*bytes, QByteArray(R"({"alpha":"10.0.0.0\/8","mid":[1.5,true,null],"zeta":1})"));
}

TEST(JsonWriter, PrettyFormUsesTwoSpaceIndentation) {
    QJsonObject object{{QStringLiteral("b"), QJsonObject{}}, {QStringLiteral("a"), QJsonArray{1}}};
    const auto bytes = encodeJson(QJsonValue(object), JsonFormat::pretty);
    ASSERT_TRUE(bytes);
    // Unlike the compact form, the pretty form ends with a line break. An empty object stays "{}"
    // on its line instead of being opened over two.
    EXPECT_EQ(*bytes, QByteArray("{\n  \"a\": [\n    1\n  ],\n  \"b\": {}\n}\n"));
}

TEST(JsonWriter, NumbersKeepTheirShortestForm) {
    struct Case {
        double value;
        const char* text;
    };
    // Whole doubles carry no ".0", and 0.1 is not spelled out to its full binary expansion.
    // Exponents have a sign and at least two digits, so 2.5e-7 becomes 2.5e-07.
    const Case cases[] = {{30, "30"},
                          {1.6, "1.6"},
                          {0.1, "0.1"},
                          {-1, "-1"},
                          {2.5e-7, "2.5e-07"},
                          {1e300, "1e+300"},
                          {978307200.125, "978307200.125"}};
    for (const auto& c : cases) {
        const auto bytes = encodeJson(QJsonValue(QJsonArray{c.value}));
        ASSERT_TRUE(bytes);
        EXPECT_EQ(*bytes, QByteArray("[") + c.text + "]") << c.text;
    }
}

TEST(JsonWriter, NonFiniteNumberFailsEncodingWithItsPath) {
    // JSON has no notation for these three values, so the encoder has to fail rather than write
    // something a reader would refuse or misread.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        QJsonObject object{{QStringLiteral("outer"), QJsonObject{{QStringLiteral("value"), bad}}}};
        const auto bytes = encodeJson(QJsonValue(object));
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error().kind, JsonError::Kind::invalidValue);
        // The path joins the keys from the outermost object inwards with dots, which lets a caller
        // find the bad number in a nested value.
        EXPECT_EQ(bytes.error().codingPath, QStringLiteral("outer.value"));
    }
}

TEST(JsonWriter, StringsEscapeControlCharactersAndKeepUnicode) {
    const auto bytes = encodeJson(QJsonValue(QJsonArray{QStringLiteral("a\"b\\c\n\x01 é")}));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, QByteArray("[\"a\\\"b\\\\c\\n\\u0001 \xC3\xA9\"]"));
}

TEST(JsonWriter, UuidsAreUpperCaseAndDatesCountFrom2001) {
    const QUuid id = QUuid::fromString(QStringLiteral("6b1d2c10-0001-4c5a-9e00-4e494d425245"));
    // QUuid's own toString gives lower case and braces, so the expected text holds only if the
    // encoder does its own formatting.
    EXPECT_EQ(json::uuid(id).toString(), QStringLiteral("6B1D2C10-0001-4C5A-9E00-4E494D425245"));
    // 2001 began, in UTC, at Unix second 978307200, so 978307260.5 is written as 60.5.
    EXPECT_EQ(json::date(Date::fromUnixSeconds(978307260.5)).toDouble(), 60.5);
}

TEST(JsonReader, DecodesAndRoundTripsAValue) {
    // "4.0" counts as an integer because it has no fractional part, and the unknown key "extra" is
    // passed over without an error.
    const auto sample = decodeJson<Sample>(QByteArray(R"({"name":"x","count":4.0,"extra":1})"));
    ASSERT_TRUE(sample) << sample.error().description().toStdString();
    EXPECT_EQ(sample->name, QStringLiteral("x"));
    EXPECT_EQ(sample->count, 4);
    EXPECT_FALSE(sample->ratio);
    // What comes back is the Sample, not the input text: "extra" is gone, 4.0 is now 4, and the
    // keys are sorted.
    EXPECT_EQ(*encodeJson(*sample), QByteArray(R"({"count":4,"name":"x"})"));
}

TEST(JsonReader, NullReadsAsAbsentForOptionals) {
    const auto sample = decodeJson<Sample>(QByteArray(R"({"name":"x","count":1,"ratio":null})"));
    ASSERT_TRUE(sample);
    EXPECT_FALSE(sample->ratio);
}

TEST(JsonReader, RefusesWrongTypesMissingKeysAndBadIntegers) {
    struct Case {
        const char* json;
        JsonError::Kind kind;
        const char* path;
    };
    // A missing key is reported at the path of the object that lacks it, here the empty top level,
    // while a null or wrongly typed value is reported at its own key. For count, 4294967296 is
    // 2^32: cut to 32 bits it would become 0, so it has to be refused, not narrowed. The last two
    // texts, one broken off after a comma and one empty, fail in parsing, before readJson could
    // see a value.
    const Case cases[] = {
        {R"({"count":1})", JsonError::Kind::keyNotFound, ""},
        {R"({"name":null,"count":1})", JsonError::Kind::valueNotFound, "name"},
        {R"({"name":3,"count":1})", JsonError::Kind::typeMismatch, "name"},
        {R"({"name":"x","count":"4"})", JsonError::Kind::typeMismatch, "count"},
        {R"({"name":"x","count":4.5})", JsonError::Kind::typeMismatch, "count"},
        {R"({"name":"x","count":true})", JsonError::Kind::typeMismatch, "count"},
        {R"({"name":"x","count":1e300})", JsonError::Kind::typeMismatch, "count"},
        {R"({"name":"x","count":4294967296})", JsonError::Kind::typeMismatch, "count"},
        {R"({"name":"x","count":1,"ratio":"0.5"})", JsonError::Kind::typeMismatch, "ratio"},
        {R"([1])", JsonError::Kind::typeMismatch, ""},
        {R"({"name":"x",)", JsonError::Kind::dataCorrupted, ""},
        {"", JsonError::Kind::dataCorrupted, ""},
    };
    for (const auto& c : cases) {
        const auto sample = decodeJson<Sample>(QByteArray(c.json));
        ASSERT_FALSE(sample) << c.json;
        EXPECT_EQ(sample.error().kind, c.kind) << c.json;
        EXPECT_EQ(sample.error().codingPath, QString::fromUtf8(c.path)) << c.json;
    }
}

TEST(JsonReader, IgnoresAUtf8ByteOrderMark) {
    const auto sample = decodeJson<Sample>(QByteArray("\xEF\xBB\xBF{\"name\":\"x\",\"count\":1}"));
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->name, QStringLiteral("x"));
    // The mark is skipped but does not count as content: alone, it leaves an empty document, which
    // is an error.
    EXPECT_FALSE(JsonReader::parse(QByteArray("\xEF\xBB\xBF")));
}

TEST(JsonReader, ParsesScalarTopLevelsButNotTwoValues) {
    EXPECT_EQ(JsonReader::parse(" \"text\" ")->toString(), QStringLiteral("text"));
    EXPECT_EQ(JsonReader::parse("12")->toInteger(), 12);
    // The whole text must be one value. Anything but white space after it makes the parse fail,
    // instead of the first value being returned.
    EXPECT_FALSE(JsonReader::parse("1,2"));
    EXPECT_FALSE(JsonReader::parse("{} {}"));
}

TEST(JsonReader, UnsignedIntegersCoverTheWholeRange) {
    struct Case {
        const char* json;
        std::optional<std::uint64_t> value;
    };
    // 9223372036854775807 is 2^63 - 1, the largest signed 64-bit value, and the next row fits only
    // an unsigned one. 18446744073709551616 is 2^64, one more than the type can hold.
    const Case cases[] = {{"0", 0},
                          {"8000", 8000},
                          {"9223372036854775807", 9223372036854775807ULL},
                          {"9223372036854775808", 9223372036854775808ULL},
                          {"18446744073709551616", std::nullopt},
                          {"-1", std::nullopt}};
    for (const auto& c : cases) {
        // The parse result is dereferenced unchecked, so every text in the table must be valid
        // JSON; only the read that follows may fail.
        JsonReader reader(*JsonReader::parse(c.json));
        const auto value = reader.asUInt64();
        if (c.value) {
            EXPECT_TRUE(reader.ok()) << c.json;
            EXPECT_EQ(value, *c.value) << c.json;
        } else {
            EXPECT_FALSE(reader.ok()) << c.json;
        }
    }
}

TEST(JsonReader, TaggedCaseNeedsExactlyOneKnownKey) {
    // The order matters: taggedCase returns the position in this list, so "off" is 0 and "active"
    // is 1.
    const std::initializer_list<QStringView> cases = {u"off", u"active"};
    struct Case {
        const char* json;
        int index; // -1: fails
        const char* message;
    };
    // Only keys from the list are counted. "off" beside "other" is therefore one key and succeeds,
    // "other" alone is none, and "off" with "active" is two. The value under the key must be an
    // object, so null and 3 fail as well; their nullptr means that the message is left open.
    const Case table[] = {
        {R"({"off":{}})", 0, ""},
        {R"({"off":{"x":1},"other":2})", 0, ""},
        {R"({"active":{"_0":1}})", 1, ""},
        {R"({})", -1, "Invalid number of keys found, expected one."},
        {R"({"other":{}})", -1, "Invalid number of keys found, expected one."},
        {R"({"off":{},"active":{}})", -1, "Invalid number of keys found, expected one."},
        {R"({"off":null})", -1, nullptr},
        {R"({"off":3})", -1, nullptr},
    };
    for (const auto& c : table) {
        JsonReader reader(*JsonReader::parse(c.json));
        const auto found = reader.taggedCase(cases);
        if (c.index >= 0) {
            ASSERT_TRUE(found) << c.json;
            EXPECT_EQ(found->first, c.index) << c.json;
            EXPECT_TRUE(reader.ok());
        } else {
            EXPECT_FALSE(found) << c.json;
            ASSERT_FALSE(reader.ok()) << c.json;
            if (c.message) {
                EXPECT_EQ(reader.error()->message, QString::fromUtf8(c.message));
            }
        }
    }
}

TEST(JsonReader, StrictUuidForm) {
    // Built from numbers rather than from text, so that the expected value does not depend on any
    // UUID parser.
    const QUuid id(0x6B1D2C10, 0x0001, 0x4C5A, 0x9E, 0x00, 0x4E, 0x49, 0x4D, 0x42, 0x52, 0x45);
    struct Case {
        const char* json;
        std::optional<QUuid> value;
    };
    const Case cases[] = {
        {R"("6B1D2C10-0001-4C5A-9E00-4E494D425245")", id},
        {R"("6b1d2c10-0001-4c5a-9e00-4e494d425245")", id},
        {R"("6b1D2c10-0001-4C5a-9e00-4E494d425245")", id},
        {R"("00000000-0000-0000-0000-000000000000")", QUuid()},
        {R"("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF")",
         QUuid(0xFFFFFFFF, 0xFFFF, 0xFFFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF)},
        {R"("{6B1D2C10-0001-4C5A-9E00-4E494D425245}")", std::nullopt},
        {R"("6B1D2C10000 14C5A-9E00-4E494D425245")", std::nullopt},
        {R"("6B1D2C10-0001-4C5A-9E00-4E494D4252450")", std::nullopt},
        {R"("6B1D2C1-00001-4C5A-9E00-4E494D425245")", std::nullopt},
        {R"("garbage")", std::nullopt},
        {R"("6B1D2C10-0001-4C5A-9E00-4E494D42524G")", std::nullopt},
        {"\"6B1D2C10-0001-4C5A-9E00-4E494D42524\uFF15\"", std::nullopt},
    };
    for (const auto& c : cases) {
        JsonReader reader(*JsonReader::parse(c.json));
        const QUuid value = reader.asUuid();
        // Success has to be read from ok(): QUuid() is itself an expected result in the table, so
        // the returned value cannot signal a failure.
        EXPECT_EQ(reader.ok(), c.value.has_value()) << c.json;
        if (c.value) {
            EXPECT_EQ(value, *c.value) << c.json;
        }
    }
}

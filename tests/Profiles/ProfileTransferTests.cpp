/*
 * Checks how profiles are written to and read from an exchange file: the version an export gets,
 * its exact bytes, and which error an unusable file yields. encoded() goes through the real
 * exporter, while document() assembles the JSON by hand, so that versions and values the exporter
 * would not produce can reach decode(). Errors are compared with their payload, not just their
 * kind. The tests also fix part of the order in decode(): size before parsing, and version before
 * the number of profiles.
 */
#include "NimbrelCore/Profiles/BuiltInProfiles.h"
#include "NimbrelCore/Profiles/ProfileTransfer.h"
#include "tests/Profiles/ProfileTestSupport.h"

#include <QJsonDocument>

using namespace nimbrel;
using ProfileTransfer::ImportError;

namespace {

// The number is padded to twelve digits, so 1 gives an id ending in 000000000001. One value is set
// in each direction, so that a mix-up of downlink and uplink would show when profiles are
// compared.
Profile profile(int number, const QString& name) {
    Profile result;
    result.id = QUuid::fromString(
        QStringLiteral("BBBBBBBB-0000-4000-8000-%1").arg(number, 12, 10, QLatin1Char('0')));
    result.name = name;
    result.downlink.bandwidth = Bandwidth{2, BandwidthUnit::mbps};
    result.uplink.delayMilliseconds = 40;
    return result;
}

// Two calls with the same count give equal lists. The tests rely on this when they compare a
// decoded list with a fresh one.
std::vector<Profile> numbered(int count) {
    std::vector<Profile> result;
    for (int i = 1; i <= count; ++i)
        result.push_back(profile(i, u"Profile "_qs + QString::number(i)));
    return result;
}

// A document with the given version and the profiles' JSON, written without checks.
QByteArray document(const QByteArray& version, const std::vector<Profile>& profiles) {
    QJsonArray array;
    for (const auto& p : profiles)
        array.append(p.toJson());
    // The version is inserted as raw JSON text, so a case can pass 3.0, a quoted "3" or null,
    // which an integer parameter could not express.
    return R"({"format": "com.ostrivane.nimbrel.profiles", "version": )" + version +
           R"(, "profiles": )" + QJsonDocument(array).toJson(QJsonDocument::Compact) + "}";
}

// A fatal assertion cannot be used in a function that returns a value. A failed export is
// therefore recorded here and the caller goes on with empty bytes.
QByteArray encoded(const std::vector<Profile>& profiles) {
    auto data = ProfileTransfer::encode(profiles);
    EXPECT_TRUE(data.has_value());
    return data.value_or(QByteArray());
}

} // namespace

// The literals are repeated on purpose: comparing with the constants alone would not notice a
// changed identifier. The type identifier ends in "profile" and the format identifier in
// "profiles"; a file that has the first in its "format" is refused.
TEST(ProfileTransfer, Identifiers) {
    EXPECT_EQ(ProfileTransfer::fileExtension, u"nimbrelprofile"_qs);
    EXPECT_EQ(ProfileTransfer::typeIdentifier, u"com.ostrivane.nimbrel.profile"_qs);
    EXPECT_EQ(ProfileTransfer::formatIdentifier, u"com.ostrivane.nimbrel.profiles"_qs);
    EXPECT_EQ(ProfileTransfer::currentVersion, 3);
}

// The most demanding profile decides for the whole file. Plain profiles need version 1, a scope
// limited to one IP version needs 2, and any part of a destination filter, be it network, port or
// transport, needs 3. With ipv6Only and ports together, 2 and 3 give 3.
TEST(ProfileTransfer, ExportWritesTheLowestVersionThatCarriesTheProfiles) {
    Profile ipv6Only = profile(10, u"IPv6"_qs);
    ipv6Only.trafficScope = TrafficScope::ipv6Only;
    Profile ipv4Only = profile(11, u"IPv4"_qs);
    ipv4Only.trafficScope = TrafficScope::ipv4Only;
    Profile ports = profile(12, u"Ports"_qs);
    ports.destinations.ports = PortRange::make(8000, 8100);
    Profile tcp = profile(13, u"TCP"_qs);
    tcp.destinations.transport = TransportProtocol::tcp;
    Profile network = profile(14, u"Network"_qs);
    network.destinations.networks = {*IPNetwork::parse(u"192.0.2.0/24")};
    // The scope alone would need version 2, so this profile shows that the network raises it to 3.
    network.trafficScope = TrafficScope::ipv4Only;

    const struct {
        const char* name;
        std::vector<Profile> profiles;
        std::int64_t version;
    } cases[] = {
        {"no profiles", {}, 1},
        {"plain profiles", numbered(2), 1},
        {"built-in profiles", BuiltInProfiles::all(), 1},
        {"one IPv6-only", {profile(1, u"A"_qs), ipv6Only}, 2},
        {"one IPv4-only", {ipv4Only}, 2},
        {"a port range", {ipv6Only, ports}, 3},
        {"a transport", {tcp}, 3},
        {"a network", {profile(1, u"A"_qs), network}, 3},
    };
    // The computed version and the one found in the written file are checked separately, since
    // they could drift apart.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProfileTransfer::version(c.profiles), c.version);
        const auto written = QJsonDocument::fromJson(encoded(c.profiles)).object();
        EXPECT_EQ(written.value(u"version").toInteger(), c.version);
        EXPECT_EQ(written.value(u"format").toString(), ProfileTransfer::formatIdentifier);
    }
}

TEST(ProfileTransfer, ExportIsPrettyPrintedWithSortedKeys) {
    Profile one = profile(1, u"A/B"_qs);
    // Undoes the two values set by profile(), so that the expected text shows a direction without
    // a bandwidth key. The slash in the name is there because the writer escapes it.
    one.uplink.delayMilliseconds = 0;
    one.downlink.bandwidth.reset();
    // The comparison is byte for byte, including the indentation inside the raw string and the
    // newline after the last brace.
    EXPECT_EQ(encoded({one}), QByteArray(R"({
  "format": "com.ostrivane.nimbrel.profiles",
  "profiles": [
    {
      "downlink": {
        "delayMilliseconds": 0,
        "packetLossPercent": 0
      },
      "id": "BBBBBBBB-0000-4000-8000-000000000001",
      "name": "A\/B",
      "notes": "",
      "shapesLocalTraffic": false,
      "trafficScope": "all",
      "uplink": {
        "delayMilliseconds": 0,
        "packetLossPercent": 0
      }
    }
  ],
  "version": 1
}
)"));
}

// Sets the members that the simpler profiles leave at their defaults, so that a member lost in
// writing or reading breaks the equality.
TEST(ProfileTransfer, DecodingAnExportGivesBackEqualProfiles) {
    Profile filtered = profile(3, u"Filtered"_qs);
    filtered.notes = u"Line one\nline two"_qs;
    filtered.shapesLocalTraffic = true;
    filtered.trafficScope = TrafficScope::ipv6Only;
    // The second network lies inside the first. Both must come back, in this order, and not be
    // merged.
    filtered.destinations.networks = {*IPNetwork::parse(u"2001:db8::/32"),
                                      *IPNetwork::parse(u"2001:db8:1::1")};
    filtered.destinations.ports = PortRange::make(443);
    filtered.destinations.transport = TransportProtocol::udp;
    filtered.downlink.packetLossPercent = 2.5;
    std::vector<Profile> profiles = numbered(2);
    profiles.push_back(filtered);
    profiles.push_back(BuiltInProfiles::all()[4]);

    // Holds only if decoding succeeded and the profiles are equal in value, number and order.
    EXPECT_EQ(ProfileTransfer::decode(encoded(profiles)), profiles);
}

TEST(ProfileTransfer, SizeIsCheckedBeforeParsing) {
    const QByteArray valid = encoded(numbered(1));
    // Trailing spaces are valid JSON whitespace, so the padding changes the size but not the
    // content.
    const QByteArray exactly =
        valid + QByteArray(ProfileTransfer::maximumFileSize - valid.size(), ' ');
    // The padding is computed from the constant, so this literal is what catches a changed limit.
    // A file of exactly this size is accepted, and one more byte is refused.
    ASSERT_EQ(exactly.size(), 1'048'576);
    EXPECT_EQ(ProfileTransfer::decode(exactly), numbered(1));
    EXPECT_EQ(ProfileTransfer::decode(exactly + ' '), std::unexpected(ImportError::tooLarge()));
    // Not JSON, but refused for its size first.
    EXPECT_EQ(ProfileTransfer::decode(QByteArray(1'048'577, 'x')),
              std::unexpected(ImportError::tooLarge()));
}

// A profile takes well under 1,000 bytes, so 501 of them stay far below the size limit and it is
// the count that is refused, with the same error. Export has no such limit: encoded() expects
// success for 501 too.
TEST(ProfileTransfer, AtMostFiveHundredProfiles) {
    EXPECT_EQ(ProfileTransfer::decode(encoded(numbered(500))), numbered(500));
    EXPECT_EQ(ProfileTransfer::decode(encoded(numbered(501))),
              std::unexpected(ImportError::tooLarge()));
}

// Only versions above the current one are unsupported; 0 and -12 are read. What counts is the
// number's value, so 3.0 passes as 3, while 2.5 and 1e300 are no 64-bit integers and make the file
// unreadable. 9007199254740993 is 2^53 + 1, which a double cannot hold, so the error proves that
// the version is read as an integer.
TEST(ProfileTransfer, VersionChecks) {
    const struct {
        QByteArray version;
        int profiles;
        std::optional<ImportError> error;
    } cases[] = {
        {"4", 0, ImportError::unsupportedVersion(4)}, // the version is checked before the count
        {"4", 1, ImportError::unsupportedVersion(4)},
        {"9007199254740993", 1, ImportError::unsupportedVersion(9007199254740993)},
        {"3", 0, ImportError::empty()},
        {"3", 1, std::nullopt},
        {"3.0", 1, std::nullopt},
        {"1", 1, std::nullopt},
        {"0", 1, std::nullopt},
        {"-12", 1, std::nullopt},
        {"2.5", 1, ImportError::unreadable()},
        {"1e300", 1, ImportError::unreadable()},
        {"\"3\"", 1, ImportError::unreadable()},
        {"true", 1, ImportError::unreadable()},
        {"null", 1, ImportError::unreadable()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version.toStdString());
        const auto profiles = numbered(c.profiles);
        const auto decoded = ProfileTransfer::decode(document(c.version, profiles));
        if (c.error)
            EXPECT_EQ(decoded, std::unexpected(*c.error));
        else
            EXPECT_EQ(decoded, profiles);
    }
}

TEST(ProfileTransfer, DocumentsOfOtherShapesAreUnreadable) {
    // A valid profile in compact form, so that a refusal comes from what each case changes around
    // or inside it. The replacements below depend on the compact form, which has no space after a
    // colon; one that found nothing would leave a readable document and fail the test.
    const QByteArray profileJson =
        QJsonDocument(profile(1, u"A"_qs).toJson().toObject()).toJson(QJsonDocument::Compact);
    const QByteArray cases[] = {
        "",
        "not json",
        "\"com.ostrivane.nimbrel.profiles\"",
        "[]",
        "[{\"format\": \"com.ostrivane.nimbrel.profiles\", \"version\": 1, \"profiles\": []}]",
        "{}",
        R"({"version": 1, "profiles": [)" + profileJson + "]}",
        R"({"format": "com.ostrivane.nimbrel.profile", "version": 1, "profiles": [)" + profileJson +
            "]}",
        R"({"format": 1, "version": 1, "profiles": [)" + profileJson + "]}",
        R"({"format": "com.ostrivane.nimbrel.profiles", "profiles": [)" + profileJson + "]}",
        R"({"format": "com.ostrivane.nimbrel.profiles", "version": 1})",
        R"({"format": "com.ostrivane.nimbrel.profiles", "version": 1, "profiles": null})",
        R"({"format": "com.ostrivane.nimbrel.profiles", "version": 1, "profiles": {}})",
        R"({"format": "com.ostrivane.nimbrel.profiles", "version": 1, "profiles": [)" +
            profileJson + R"(, {"name": "no id"}]})",
        R"({"format": "com.ostrivane.nimbrel.profiles", "version": 1, "profiles": [)" +
            QByteArray(profileJson).replace("BBBBBBBB-0000-4000-8000-000000000001", "{BBBBBBBB}") +
            "]}",
        R"({"format": "com.ostrivane.nimbrel.profiles", "version": 1, "profiles": [)" +
            QByteArray(profileJson)
                .replace("\"trafficScope\":\"all\"", "\"trafficScope\":\"ipx\"") +
            "]}",
        // A raw U+FEFF after a backslash: an invalid escape in a name.
        R"({"format": "com.ostrivane.nimbrel.profiles", "version": 1, "profiles": [)" +
            QByteArray(profileJson).replace("\"name\":\"A\"", "\"name\":\"A\\\xEF\xBB\xBF\"") +
            "]}",
    };
    for (const QByteArray& data : cases) {
        SCOPED_TRACE(data.toStdString());
        EXPECT_EQ(ProfileTransfer::decode(data), std::unexpected(ImportError::unreadable()));
    }
}

// Profile 2 breaks the delay limit and profile 3 the loss limit, but only the first is reported,
// and the good profile 1 is not returned either. The reported name is trimmed.
TEST(ProfileTransfer, FirstInvalidProfileRefusesTheWholeDocument) {
    Profile slow = profile(2, u"  Slow uplink \n"_qs);
    slow.uplink.delayMilliseconds = 20'000;
    Profile alsoBad = profile(3, u"Also bad"_qs);
    alsoBad.downlink.packetLossPercent = 101;
    const auto decoded =
        ProfileTransfer::decode(document("3", {profile(1, u"Good"_qs), slow, alsoBad}));
    // Must be fatal, as reading error() from a result that holds a value is undefined.
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(),
              ImportError::invalidProfile(
                  u"Slow uplink"_qs, u"Upload delay must be between 0 and 10,000\u00A0ms."_qs));
    EXPECT_EQ(
        decoded.error().localizedMessage(),
        u"The profile \u201CSlow uplink\u201D has values Nimbrel can\u2019t use. Upload delay "
        u"must be between 0 and 10,000\u00A0ms."_qs);
}

TEST(ProfileTransfer, InvalidProfileNamesAreShortenedOrUntitled) {
    // Two different letters show which part survives: the first 64 characters are 50 a's and 14
    // b's.
    const QString hundred = QString(50, u'a') + QString(50, u'b');
    // Each letter takes two UTF-16 units, so 64 characters are 128 units. Cutting at 64 units
    // would keep only 32 of them.
    const QString accented = QString(70, u'e').replace(u'e', u"e\u0301"_qs); // 70 graphemes
    const struct {
        QString name;
        QString reported;
    } cases[] = {
        {QString(), u"Untitled"_qs},        {u" \t\n "_qs, u"Untitled"_qs},
        {hundred, hundred.left(64)},        {accented, accented.left(128)},
        {u"%2 and %1"_qs, u"%2 and %1"_qs},
    };
    // The delay of -1 makes each profile invalid even when its name is fine, as with "%2 and %1".
    // That name must come out unchanged: filling the message in successive steps would take its
    // markers for placeholders.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        Profile bad = profile(1, c.name);
        bad.downlink.delayMilliseconds = -1;
        const auto decoded = ProfileTransfer::decode(document("1", {bad}));
        ASSERT_FALSE(decoded.has_value());
        // Checked first because std::get throws when the error is of another kind.
        ASSERT_TRUE(decoded.error().is<ImportError::InvalidProfile>());
        const auto& invalid = std::get<ImportError::InvalidProfile>(decoded.error().value());
        EXPECT_EQ(invalid.name, c.reported);
        // A name issue comes first when there is one; the message is always that first issue's.
        EXPECT_EQ(invalid.reason, ProfileValidation::issues(bad).front().message);
        EXPECT_EQ(decoded.error().localizedMessage(),
                  u"The profile \u201C"_qs + c.reported +
                      u"\u201D has values Nimbrel can\u2019t use. "_qs + invalid.reason);
    }
}

// The first two profiles share an id and differ in name only by case, and the third has a built-in
// id. Decoding neither rejects nor renames them, so a caller cannot count on unique ids or names
// in the result.
TEST(ProfileTransfer, SameNamesAndBuiltInIdsDecodeUnchanged) {
    std::vector<Profile> profiles{profile(1, u"Twin"_qs), profile(2, u"twin"_qs),
                                  BuiltInProfiles::all()[0]};
    profiles[1].id = profiles[0].id;
    EXPECT_EQ(ProfileTransfer::decode(document("1", profiles)), profiles);
}

// Compares the texts word for word. The version number does not appear in its message, while the
// reason for an invalid profile is appended as given.
TEST(ProfileTransfer, MessagesForTheUser) {
    const struct {
        ImportError error;
        QString message;
    } cases[] = {
        {ImportError::unsupportedVersion(4),
         u"The file was made by a newer version of Nimbrel."_qs},
        {ImportError::unreadable(),
         u"The file isn\u2019t a Nimbrel profile file or is damaged."_qs},
        {ImportError::tooLarge(), u"The file is too large to be a Nimbrel profile file."_qs},
        {ImportError::empty(), u"The file doesn\u2019t contain any profiles."_qs},
        {ImportError::invalidProfile(u"X"_qs, u"Why."_qs),
         u"The profile \u201CX\u201D has values Nimbrel can\u2019t use. Why."_qs},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error.localizedMessage(), c.message);
}

// Every name the profile rules allow survives the profiles file and the export document
// unchanged; a name that cannot be written makes the write fail instead of changing it.

#include "NimbrelCore/Profiles/ProfileStore.h"
#include "NimbrelCore/Profiles/ProfileTransfer.h"
#include "NimbrelCore/Profiles/ProfileValidation.h"
#include "tests/Profiles/ProfileTestSupport.h"

#include <random>

using namespace nimbrel;

namespace {

QString filePath() {
    return test::testDirectory() + QStringLiteral("/Nimbrel/Profiles.json");
}

// The length is passed along, so the text does not end at a U+0000 inside it. A code point above
// U+FFFF becomes a surrogate pair: U+1F600 gives a QString of size 2.
QString fromCodePoints(const std::u32string& codePoints) {
    return QString::fromUcs4(codePoints.data(), static_cast<qsizetype>(codePoints.size()));
}

// Names that writers and readers are apt to change.
std::vector<QString> awkwardNames() {
    std::vector<QString> names = {
        QStringLiteral("\uFEFFSlow link"),
        QString(QChar(0xFEFF)),
        QStringLiteral("Slow\uFEFFlink\uFEFF"),
        QStringLiteral("a/b\\c\"d"),
        QStringLiteral("tab\there"),
        QStringLiteral("\u0001\u001F\u007F"),
        QStringLiteral("line\u2028paragraph\u2029"),
        QStringLiteral("\uFFFE\uFFFF"),
        QStringLiteral("e\u0301 \u00E9 \uFF21"),
        QStringLiteral("\u05E9\u05DC\u05D5\u05DD 123"),
        QStringLiteral("%1 %2 %n"),
        QString(u'x') + QChar(u'\0') + u'y',
        fromCodePoints(U"\U0001F469\u200D\U0001F4BB Office"),
        fromCodePoints(U"\U0010FFFD\U00020000"),
        QString(64, u'w'),
    };
    // 64 user-perceived characters of two code units each.
    QString emoji;
    // The result holds 128 UTF-16 code units, so a limit of 64 counted in code units would refuse
    // it.
    for (int i = 0; i < 64; ++i)
        emoji += fromCodePoints(U"\U0001F600");
    names.push_back(emoji);
    return names;
}

// Random names of 1 to 64 characters from the whole of Unicode, weighted towards the places
// where encodings differ (ASCII controls, the end of the first plane, U+FEFF, other planes).
std::vector<QString> randomNames(int count) {
    // The fixed seed repeats the same names on every run with one standard library. Another
    // library may give other names, since the standard leaves the algorithm of the distributions
    // open.
    std::mt19937 random(20261216);
    // One of the seven ranges is drawn with equal chance for each code point, so U+FEFF alone
    // makes up about a seventh of the text. The gap from 0xD800 to 0xDFFF keeps surrogates out, as
    // they are not characters and could not be written.
    const std::pair<char32_t, char32_t> ranges[] = {
        {0x01, 0x7F},     {0x80, 0x7FF},       {0x800, 0xD7FF}, {0xE000, 0xFFFF},
        {0xFEFF, 0xFEFF}, {0x10000, 0x10FFFF}, {0x300, 0x36F}, // combining marks
    };
    std::vector<QString> names;
    while (int(names.size()) < count) {
        std::u32string codePoints;
        // The length counts code points: 64 of them from the last plane range take 128 code units,
        // while combining marks can merge with the character before them.
        const int length = std::uniform_int_distribution<int>(1, 64)(random);
        for (int i = 0; i < length; ++i) {
            const auto& range = ranges[std::uniform_int_distribution<std::size_t>(
                0, std::size(ranges) - 1)(random)];
            codePoints +=
                std::uniform_int_distribution<char32_t>(range.first, range.second)(random);
        }
        names.push_back(fromCodePoints(codePoints));
    }
    return names;
}

// Custom profiles with these names, kept to those that the profile rules allow.
std::vector<Profile> allowedProfiles(const std::vector<QString>& names) {
    std::vector<Profile> profiles;
    for (const QString& name : names) {
        // Numbers follow the profiles kept, not the names given: if the second of three names is
        // refused, the third gets number 2. Refused names vanish silently, so callers check how
        // many are left.
        Profile profile = test::custom(int(profiles.size()) + 1, name);
        if (ProfileValidation::issues(profile).empty())
            profiles.push_back(profile);
    }
    return profiles;
}

// A failed ASSERT in this helper leaves only the helper, and the calling test goes on with its
// next line.
void expectFileRoundTrip(const std::vector<Profile>& profiles) {
    const ProfileStore store(filePath());
    const ProfileLibrary library(profiles, {});
    ASSERT_TRUE(store.save(library));
    const auto loaded = store.load();
    ASSERT_TRUE(loaded);
    // Any other outcome would mean that the file just saved was not read as it stands.
    EXPECT_EQ(loaded->outcome, ProfileStore::LoadOutcome::loaded());
    ASSERT_EQ(loaded->library.customProfiles().size(), profiles.size());
    // Comparing names one by one first makes a failure show the index and both names; the
    // comparison of whole libraries below covers the remaining members.
    for (std::size_t i = 0; i < profiles.size(); ++i)
        EXPECT_EQ(loaded->library.customProfiles()[i].name, profiles[i].name) << i;
    EXPECT_EQ(loaded->library, library);
}

void expectTransferRoundTrip(const std::vector<Profile>& profiles) {
    // One document takes at most maximumProfileCount profiles, so the list is sent in slices and
    // std::min cuts the last one short. Were the maximum 100, 250 profiles would go as 0 to 99,
    // 100 to 199 and 200 to 249.
    for (std::size_t first = 0; first < profiles.size();
         first += ProfileTransfer::maximumProfileCount) {
        const std::vector<Profile> chunk(
            profiles.begin() + std::ptrdiff_t(first),
            profiles.begin() + std::ptrdiff_t(std::min(
                                   profiles.size(), first + ProfileTransfer::maximumProfileCount)));
        const auto document = ProfileTransfer::encode(chunk);
        ASSERT_TRUE(document);
        const auto decoded = ProfileTransfer::decode(*document);
        ASSERT_TRUE(decoded) << decoded.error().localizedMessage().toStdString();
        EXPECT_EQ(*decoded, chunk);
    }
}

} // namespace

TEST(ProfileRoundTrip, AwkwardNamesSurviveTheFileAndTheExport) {
    const auto profiles = allowedProfiles(awkwardNames());
    // Each of them is a name the rules allow.
    ASSERT_EQ(profiles.size(), awkwardNames().size());
    expectFileRoundTrip(profiles);
    expectTransferRoundTrip(profiles);
}

TEST(ProfileRoundTrip, NameOfOnlyAByteOrderMarkStaysValidAfterLoading) {
    // A reader that took the single character for a byte order mark would leave an empty name.
    expectFileRoundTrip({test::custom(1, QString(QChar(0xFEFF)))});
    // A new store reads the file that the helper left behind, so the rules are applied to the name
    // as it came from disk.
    const auto loaded = ProfileStore(filePath()).load();
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->library.customProfiles().size(), 1u);
    EXPECT_TRUE(ProfileValidation::issues(loaded->library.customProfiles().front()).empty());
}

TEST(ProfileRoundTrip, RandomAllowedNamesSurviveTheFileAndTheExport) {
    const auto profiles = allowedProfiles(randomNames(1200));
    // Without a lower bound, a rule that refused nearly every name would let this test pass while
    // checking almost nothing.
    ASSERT_GT(profiles.size(), 600u);
    expectFileRoundTrip(profiles);
    expectTransferRoundTrip(profiles);
}

TEST(ProfileRoundTrip, NameThatIsNotUnicodeFailsTheWriteInsteadOfChanging) {
    const ProfileStore store(filePath());
    // This good save supplies the bytes that the failing save below must leave alone.
    ASSERT_TRUE(store.save(ProfileLibrary({test::custom(1, QStringLiteral("Kept"))}, {})));
    const auto before = test::readFile(filePath());

    // 0xD800 opens a surrogate pair, but "B" does not complete it, so the name has no UTF-8 form.
    // An encoder that put U+FFFD in its place would change the name without any error.
    const Profile broken = test::custom(2, u'A' + QString(QChar(char16_t(0xD800))) + u'B');
    const auto saved = store.save(ProfileLibrary({broken}, {}));
    ASSERT_FALSE(saved);
    EXPECT_TRUE(std::holds_alternative<ProfileStoreError::WriteFailed>(saved.error().value()));
    EXPECT_EQ(test::readFile(filePath()), before);

    const auto exported = ProfileTransfer::encode({broken});
    ASSERT_FALSE(exported);
    // The path gives the position in the exported list, counted from 0, and the member that could
    // not be written.
    EXPECT_EQ(exported.error().codingPath, QStringLiteral("profiles.0.name"));
}

TEST(ProfileRoundTrip, UnpairedSurrogateEscapeIsUnreadable) {
    const QByteArray profile = R"({"id": "CCCCCCCC-0000-4000-8000-000000000001",
        "name": "A\ud800B", "notes": "", "shapesLocalTraffic": false,
        "downlink": {"delayMilliseconds": 0, "packetLossPercent": 0},
        "uplink": {"delayMilliseconds": 0, "packetLossPercent": 0}})";
    test::writeFile(filePath(),
                    R"({"schemaVersion": 4, "library": {"customProfiles": [)" + profile + "]}}");
    const auto loaded = ProfileStore(filePath()).load();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->outcome.is<ProfileStore::LoadOutcome::RecoveredFromCorruption>());
    EXPECT_TRUE(loaded->library.customProfiles().empty());

    const auto imported = ProfileTransfer::decode(
        R"({"format": "com.ostrivane.nimbrel.profiles", "version": 1, "profiles": [)" + profile +
        "]}");
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error(), ProfileTransfer::ImportError::unreadable());
}

// The profile types write their bytes directly; what they write is what their Qt value writes.
TEST(ProfileRoundTrip, DirectBytesEqualThoseOfTheQtValue) {
    // This profile fills the optional members and mixes fractional with whole numbers, while
    // "Plain" leaves them at their defaults, so both the written and the omitted form are
    // compared.
    Profile busy = test::custom(7, QStringLiteral("Busy"));
    busy.notes = QStringLiteral("n/o\"tes");
    busy.downlink.bandwidth = Bandwidth{12.5, BandwidthUnit::mbps};
    busy.uplink.bandwidth = Bandwidth{768, BandwidthUnit::kbps};
    busy.uplink.packetLossPercent = 1.25;
    busy.trafficScope = TrafficScope::ipv6Only;
    busy.destinations.networks = {*IPNetwork::parse(u"2001:db8::/32"),
                                  *IPNetwork::parse(u"10.0.0.0/8")};
    busy.destinations.ports = PortRange::make(8000, 8100);
    busy.destinations.transport = TransportProtocol::udp;
    // The disabled list has an entry because an empty one is left out of the output.
    const ProfileLibrary library({busy, test::custom(8, QStringLiteral("Plain"))}, {busy.id});
    for (const JsonFormat format : {JsonFormat::compact, JsonFormat::pretty}) {
        const ProfileStore::Envelope envelope{4, library};
        EXPECT_EQ(encodeJson(envelope, format), encodeJson(envelope.toJson(), format));
        const ProfileTransfer::Document document{ProfileTransfer::formatIdentifier, 3,
                                                 library.customProfiles()};
        EXPECT_EQ(encodeJson(document, format), encodeJson(document.toJson(), format));
    }
}

/*
 * Checks how a ProfileDraft, the text form of a Profile that a user edits, is filled, read back
 * and stepped. Tests build a draft from a profile and a locale, overwrite some of its texts, then
 * call makeProfile(), which returns an optional profile and a list of issues. Two kinds of failure
 * are kept apart: a text that cannot be read leaves no profile, while a readable but unacceptable
 * value still gives the profile along with its issues. Most tests are tables of cases that start
 * from a fresh plain draft, so no case depends on an earlier one.
 */
#include "NimbrelCore/Profiles/ProfileDraft.h"
#include "tests/Profiles/ProfileTestSupport.h"

using namespace nimbrel;

namespace {

// The two locales swap the roles of point and comma: 1.5 in English is 1,5 in German. Case tables
// point at these objects instead of copying them.
const QLocale english(QStringLiteral("en_US"));
const QLocale german(QStringLiteral("de_DE"));
const auto down = LinkDirection::downlink;
const auto up = LinkDirection::uplink;

Profile sampleProfile() {
    Profile profile;
    profile.id = QUuid::fromString(QStringLiteral("11111111-2222-3333-4444-555555555555"));
    profile.name = QStringLiteral("Office");
    profile.notes = QStringLiteral("Notes");
    profile.downlink = {Bandwidth{1.5, BandwidthUnit::mbps}, 35, 0.125};
    profile.uplink = {std::nullopt, 0, 2};
    profile.shapesLocalTraffic = true;
    profile.trafficScope = TrafficScope::ipv4Only;
    profile.destinations = {{*IPNetwork::parse(u"10.0.0.0/8"), *IPNetwork::parse(u"10.1.2.3")},
                            PortRange::make(8000, 8100),
                            TransportProtocol::tcp};
    return profile;
}

// A draft of a profile without conditions or filter.
ProfileDraft plainDraft(const QLocale& locale = english) {
    // Fields other than the id and the name keep their defaults, which read without issues. A test
    // that spoils one text therefore sees only the issues of that text.
    Profile profile;
    profile.id = QUuid::fromString(QStringLiteral("11111111-2222-3333-4444-555555555555"));
    profile.name = QStringLiteral("Plain");
    return ProfileDraft(profile, locale);
}

// Reduces issues to their fields in the same order, repeats included, for tests that don't care
// about the wording.
std::vector<ProfileField> fieldsOf(const std::vector<ValidationIssue>& issues) {
    std::vector<ProfileField> fields;
    for (const auto& issue : issues)
        fields.push_back(issue.field);
    return fields;
}

} // namespace

TEST(ProfileDraft, HoldsTheProfileAsTextsInItsLocale) {
    const ProfileDraft draft(sampleProfile(), english);
    EXPECT_EQ(draft.id(), sampleProfile().id);
    EXPECT_EQ(draft.locale(), english);
    EXPECT_EQ(draft.name, QStringLiteral("Office"));
    EXPECT_EQ(draft.notes, QStringLiteral("Notes"));
    // The loss is shown with at most two decimals and a tie goes to the even digit, so 0.125
    // becomes 0.12 and not 0.13.
    EXPECT_EQ(draft.downlink,
              (ProfileDraft::Direction{QStringLiteral("1.5"), BandwidthUnit::mbps,
                                       QStringLiteral("35"), QStringLiteral("0.12")}));
    // No bandwidth: an empty text and megabits.
    EXPECT_EQ(draft.uplink, (ProfileDraft::Direction{QString(), BandwidthUnit::mbps,
                                                     QStringLiteral("0"), QStringLiteral("2")}));
    EXPECT_TRUE(draft.shapesLocalTraffic);
    EXPECT_EQ(draft.trafficScope, TrafficScope::ipv4Only);
    EXPECT_EQ(draft.destinationTexts, (QStringList{u"10.0.0.0/8"_qs, u"10.1.2.3"_qs}));
    // The bounds are joined by an en dash without spaces. parsePorts accepts this form, so the
    // text can be read again.
    EXPECT_EQ(draft.portText, QStringLiteral("8000\u20138100"));
    EXPECT_EQ(draft.transport, TransportProtocol::tcp);

    // The same profile gives other texts in German, so the two drafts are unequal although they
    // describe the same values.
    const ProfileDraft inGerman(sampleProfile(), german);
    EXPECT_EQ(inGerman.downlink.bandwidthText, QStringLiteral("1,5"));
    EXPECT_EQ(inGerman.downlink.packetLossText, QStringLiteral("0,12"));
    EXPECT_NE(inGerman, draft);

    // Kilobits keep their unit and are written without a group separator: 2000, not 2,000. The
    // delay of -5 is shown as it is, since filling a draft does not clamp or check. A filter for
    // everything leaves the rows and the port text empty.
    Profile kilobits = sampleProfile();
    kilobits.downlink = {Bandwidth{2000, BandwidthUnit::kbps}, -5, 0};
    kilobits.destinations = DestinationFilter::everything();
    const ProfileDraft other(kilobits, english);
    EXPECT_EQ(other.downlink, (ProfileDraft::Direction{QStringLiteral("2000"), BandwidthUnit::kbps,
                                                       QStringLiteral("-5"), QStringLiteral("0")}));
    EXPECT_TRUE(other.destinationTexts.isEmpty());
    EXPECT_TRUE(other.portText.isEmpty());
}

TEST(ProfileDraft, SubscriptSelectsTheDirection) {
    ProfileDraft draft = plainDraft();
    // The subscript gives a reference into the draft, so this write must arrive in the uplink
    // member and leave the downlink at its default.
    draft[up].delayText = QStringLiteral("7");
    EXPECT_EQ(draft.uplink.delayText, QStringLiteral("7"));
    EXPECT_EQ(draft[down].delayText, QStringLiteral("0"));
}

TEST(ProfileDraft, MakesBackTheProfileItWasMadeFrom) {
    Profile profile = sampleProfile();
    // The sample's 0.125 would come back as 0.12, because the text keeps two decimals. 0.5
    // survives the trip, so the whole profile can be compared.
    profile.downlink.packetLossPercent = 0.5;
    for (const QLocale& locale : {english, german}) {
        const auto result = ProfileDraft(profile, locale).makeProfile();
        EXPECT_EQ(result.profile, profile) << locale.name().toStdString();
        EXPECT_TRUE(result.issues.empty());
    }
}

// Covers the texts that can be read. Spaces and tabs around a number are ignored, and a blank text
// means no bandwidth limit, no delay or no loss.
TEST(ProfileDraft, ReadsNumbersInItsLocale) {
    struct Case {
        const QLocale* locale;
        const char16_t* bandwidth;
        const char16_t* delay;
        const char16_t* loss;
        std::optional<double> bandwidthValue; // none: unlimited
        std::int64_t delayValue;
        double lossValue;
    };
    // Bandwidth accepts group separators, so 1,000 is 1000 in English, and it is not rounded:
    // 0.004 stays 0.004. Loss is rounded to two decimals, so 100.004 becomes 100. The delay may
    // reach the largest 64-bit value, because reading only asks whether the number fits its type.
    const Case cases[] = {
        {&english, u"1.5", u"12", u"1.5", 1.5, 12, 1.5},
        {&german, u"1,5", u"12", u"1,5", 1.5, 12, 1.5},
        {&english, u" \t12 ", u" 12\t", u"", 12, 12, 0},
        {&english, u"", u"", u"  ", std::nullopt, 0, 0},
        {&english, u"\u00A0 ", u"+7", u"0.125", std::nullopt, 7, 0.13}, // halves away from zero
        {&english, u"1,000", u"-5", u"-0.125", 1000, -5, -0.13},
        {&english, u"0.004", u"9223372036854775807", u"100.004", 0.004, INT64_MAX, 100},
    };
    for (const auto& c : cases) {
        ProfileDraft draft = plainDraft(*c.locale);
        draft.downlink = {QString::fromUtf16(c.bandwidth), BandwidthUnit::kbps,
                          QString::fromUtf16(c.delay), QString::fromUtf16(c.loss)};
        const auto result = draft.makeProfile();
        // Only the presence of the profile is required, not an empty issue list: a delay of -5 is
        // readable but still draws a validation issue.
        ASSERT_TRUE(result.profile) << QString::fromUtf16(c.bandwidth).toStdString();
        const auto& conditions = result.profile->downlink;
        if (c.bandwidthValue) {
            EXPECT_EQ(conditions.bandwidth, (Bandwidth{*c.bandwidthValue, BandwidthUnit::kbps}));
        } else {
            EXPECT_EQ(conditions.bandwidth, std::nullopt);
        }
        EXPECT_EQ(conditions.delayMilliseconds, c.delayValue);
        // Compares with a small tolerance, as values such as 0.13 have no exact binary form.
        EXPECT_DOUBLE_EQ(conditions.packetLossPercent, c.lossValue);
    }
}

TEST(ProfileDraft, StoredLossRoundsToEvenAndTypedLossAwayFromZero) {
    Profile profile = sampleProfile();
    profile.downlink.packetLossPercent = 0.125;
    // Here the stored value passes through the text: 0.125 is written as 0.12 and that is what is
    // read back. Below, the same digits are typed, so the rounding happens while reading and gives
    // 0.13.
    ProfileDraft draft(profile, english);
    EXPECT_EQ(draft.downlink.packetLossText, QStringLiteral("0.12"));
    EXPECT_DOUBLE_EQ(draft.makeProfile().profile->downlink.packetLossPercent, 0.12);
    draft.downlink.packetLossText = QStringLiteral("0.125");
    EXPECT_DOUBLE_EQ(draft.makeProfile().profile->downlink.packetLossPercent, 0.13);
}

// Expects the messages in the order bandwidth, delay, loss, with one for each text that cannot be
// read. The uplink keeps its readable defaults and adds none.
TEST(ProfileDraft, ReportsEachUnreadableNumber) {
    const QString bandwidth = QStringLiteral("Enter a number for download bandwidth.");
    const QString delay =
        QStringLiteral("Enter a whole number of milliseconds for download delay.");
    const QString loss = QStringLiteral("Enter a percentage for download packet loss.");
    struct Case {
        const QLocale* locale;
        const char16_t* bandwidth;
        const char16_t* delay;
        const char16_t* loss;
        std::vector<QString> messages;
    };
    // A separator must stand where a group of three digits begins, so 1,5 is refused in English
    // and 1.5 in German. The delay takes no separators at all and no fraction. 9223372036854775808
    // is one more than a 64-bit integer holds, and digits from other scripts are refused as well.
    const Case cases[] = {
        {&english, u"12abc", u"12 ms", u"x", {bandwidth, delay, loss}},
        {&english, u"1,5", u"1,000", u"1,5", {bandwidth, delay, loss}},
        {&english, u"1.5", u"1.5", u"1.5", {delay}},
        {&german, u"1.5", u"0", u"0", {bandwidth}},
        {&english, u"nan", u"-", u"\u221E", {bandwidth, delay, loss}},
        {&english, u"1\n2", u"9223372036854775808", u"1%", {bandwidth, delay, loss}},
        {&english, u"", u"\u0661\u0662", u"", {delay}},
        {&english, u"", u"+-5", u"", {delay}},
    };
    for (const auto& c : cases) {
        ProfileDraft draft = plainDraft(*c.locale);
        draft.downlink = {QString::fromUtf16(c.bandwidth), BandwidthUnit::mbps,
                          QString::fromUtf16(c.delay), QString::fromUtf16(c.loss)};
        const auto result = draft.makeProfile();
        // A single unreadable number is enough to withhold the whole profile.
        EXPECT_FALSE(result.profile);
        std::vector<QString> messages;
        for (const auto& issue : result.issues)
            messages.push_back(issue.message);
        EXPECT_EQ(messages, c.messages) << QString::fromUtf16(c.bandwidth).toStdString() << " | "
                                        << QString::fromUtf16(c.delay).toStdString() << " | "
                                        << QString::fromUtf16(c.loss).toStdString();
    }
}

// Fixes the order of issues across the draft: downlink, uplink, destinations and port, then the
// name. The blank name is reported even though no profile can be made, so the user sees it
// together with the rest.
TEST(ProfileDraft, ReadingIssuesComeInOrderFollowedByNameIssues) {
    ProfileDraft draft = plainDraft();
    draft.name = QStringLiteral("   ");
    draft.downlink.delayText = QStringLiteral("soon");
    draft.uplink.bandwidthText = QStringLiteral("fast");
    draft.uplink.packetLossText = QStringLiteral("some");
    // Two rows are unreadable, but only the first of them, "nowhere", is expected in an issue.
    draft.destinationTexts = {u"10.0.0.1"_qs, u"nowhere"_qs, u"elsewhere"_qs};
    draft.portText = QStringLiteral("http");
    const auto result = draft.makeProfile();
    EXPECT_FALSE(result.profile);
    const std::vector<ValidationIssue> expected{
        {ProfileField::delay(down),
         QStringLiteral("Enter a whole number of milliseconds for download delay.")},
        {ProfileField::bandwidth(up), QStringLiteral("Enter a number for upload bandwidth.")},
        {ProfileField::packetLoss(up),
         QStringLiteral("Enter a percentage for upload packet loss.")},
        {ProfileField::destinations(),
         QStringLiteral("\u201Cnowhere\u201D isn\u2019t an IP address or subnet.")},
        {ProfileField::port(),
         QStringLiteral("Enter a port from 1 to 65535, or a range such as 8000\u20138100.")},
        {ProfileField::name(), QStringLiteral("Enter a name for the profile.")},
    };
    // Compares the complete lists, so an extra issue or another order fails too.
    EXPECT_EQ(result.issues, expected);
}

TEST(ProfileDraft, ReadableDraftGivesItsProfileWithValidationIssues) {
    ProfileDraft draft = plainDraft();
    draft.name = QStringLiteral(" Padded ");
    draft.notes = QStringLiteral(" notes ");
    // Both this delay and the loopback address below can be read, so the profile is made, but
    // validation objects to them.
    draft.downlink.delayText = QStringLiteral("-5");
    draft.destinationTexts = {u"127.0.0.1"_qs};
    const auto result = draft.makeProfile();
    ASSERT_TRUE(result.profile);
    // Name and notes stay exactly as typed.
    EXPECT_EQ(result.profile->name, QStringLiteral(" Padded "));
    EXPECT_EQ(result.profile->notes, QStringLiteral(" notes "));
    EXPECT_EQ(result.profile->downlink.delayMilliseconds, -5);
    // The padded name and notes cause no issue: the draft keeps the spaces, and trimming is left
    // to later steps such as ProfileLibrary::add.
    EXPECT_EQ(fieldsOf(result.issues),
              (std::vector<ProfileField>{ProfileField::delay(down), ProfileField::destinations()}));
}

TEST(ProfileDraft, ReadsDestinationRows) {
    const QString hundred = QString(100, u'x');
    struct Case {
        QStringList rows;
        std::vector<const char*> networks; // when readable
        // Also selects the branch below: an empty text means that the rows are expected to be
        // readable.
        QString quoted;                    // the row quoted by the issue, when not
    };
    const Case cases[] = {
        {{u"10.0.0.1"_qs, u""_qs, u" \t10.0.0.1\n"_qs}, {"10.0.0.1"}, {}},
        {{u"10.0.0.0/8"_qs, u"10.1.2.3/8"_qs, u"::1"_qs}, {"10.0.0.0/8", "::1"}, {}},
        {{u"  \n"_qs}, {}, {}},
        {{u" bad one "_qs, u"worse"_qs}, {}, u"bad one"_qs},
        {{u"10.0.0.1"_qs, hundred}, {}, QString(64, u'x')},
        {{u"e\u0301"_qs.repeated(70)}, {}, u"e\u0301"_qs.repeated(64)},
    };
    for (const auto& c : cases) {
        ProfileDraft draft = plainDraft();
        draft.destinationTexts = c.rows;
        draft.transport = TransportProtocol::udp;
        const auto result = draft.makeProfile();
        if (c.quoted.isEmpty()) {
            ASSERT_TRUE(result.profile) << c.rows.join(u'|').toStdString();
            std::vector<IPNetwork> expected;
            for (const char* text : c.networks)
                expected.push_back(*IPNetwork::parse(QString::fromUtf8(text)));
            EXPECT_EQ(result.profile->destinations.networks, expected);
            EXPECT_EQ(result.profile->destinations.transport, TransportProtocol::udp);
        } else {
            EXPECT_FALSE(result.profile);
            EXPECT_EQ(result.issues, (std::vector<ValidationIssue>{
                                         {ProfileField::destinations(),
                                          u"\u201C"_qs + c.quoted +
                                              u"\u201D isn\u2019t an IP address or subnet."_qs}}));
        }
    }
}

TEST(ProfileDraft, ReadsPortsAndRanges) {
    struct Case {
        const char16_t* text;
        std::optional<std::pair<int, int>> range;
    };
    // Bounds may be joined by a hyphen, an en or em dash or a colon, with spaces around it. A
    // number has one to five ASCII digits, so 00443 is read as 443 and 000443 is refused. Both
    // bounds must lie in 1 to 65535 and may be equal but not reversed. Unlike a destination row, a
    // trailing line break is not trimmed.
    const Case cases[] = {
        {u"443", std::pair{443, 443}},
        {u" \t443 ", std::pair{443, 443}},
        {u"8000-8100", std::pair{8000, 8100}},
        {u"8000 \u2013 8100", std::pair{8000, 8100}},
        {u"8000\u20148100", std::pair{8000, 8100}},
        {u"8000:8100", std::pair{8000, 8100}},
        {u"00443", std::pair{443, 443}},
        {u"1-65535", std::pair{1, 65535}},
        {u"80-80", std::pair{80, 80}},
        {u"0", std::nullopt},
        {u"65536", std::nullopt},
        {u"8100-8000", std::nullopt},
        {u"80-", std::nullopt},
        {u"-80", std::nullopt},
        {u"1-2-3", std::nullopt},
        {u"+80", std::nullopt},
        {u"000443", std::nullopt}, // six digits
        {u"", std::nullopt},
        {u"http", std::nullopt},
        {u"80 81", std::nullopt},
        {u"\u0668\u0660", std::nullopt},
        {u"80\n", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto range = ProfileDraft::parsePorts(QString::fromUtf16(c.text));
        if (c.range) {
            ASSERT_TRUE(range) << QString::fromUtf16(c.text).toStdString();
            EXPECT_EQ(range->lowerBound(), c.range->first);
            EXPECT_EQ(range->upperBound(), c.range->second);
        } else {
            EXPECT_FALSE(range) << QString::fromUtf16(c.text).toStdString();
        }
    }

    // parsePorts refuses an empty text, but in a draft a blank port text means that ports are not
    // restricted. makeProfile must therefore tell blank from unreadable before it parses.
    ProfileDraft draft = plainDraft();
    draft.portText = QStringLiteral(" \t ");
    EXPECT_EQ(draft.makeProfile().profile->destinations.ports, std::nullopt);
    draft.portText = QStringLiteral("8000 - 8100");
    EXPECT_EQ(draft.makeProfile().profile->destinations.ports, PortRange::make(8000, 8100));
}

TEST(ProfileDraft, StepsDelayAndLossWithinTheirRanges) {
    struct Case {
        ProfileField field;
        std::int64_t steps;
        const char16_t* before;
        const char16_t* after;
    };
    // A step is 5 ms or 0.5 percent, added to the current value without snapping to a multiple: 12
    // plus two steps is 22. Results are held within 0 to 10000 ms and 0 to 100 percent, so 9998
    // plus one step gives 10000. Blank and unreadable texts count as 0. The extreme cases need
    // arithmetic that saturates, since value plus steps times 5 does not fit 64 bits.
    const Case cases[] = {
        {ProfileField::delay(down), -1, u"3", u"0"},
        {ProfileField::delay(down), -1, u"soon", u"0"},
        {ProfileField::delay(down), 1, u"soon", u"5"},
        {ProfileField::delay(down), 1, u"9998", u"10000"},
        {ProfileField::delay(down), 2, u" 12 ", u"22"},
        {ProfileField::delay(down), 1, u"", u"5"},
        {ProfileField::delay(down), INT64_MAX, u"9223372036854775807", u"10000"},
        {ProfileField::delay(down), INT64_MIN, u"-9223372036854775808", u"0"},
        {ProfileField::packetLoss(up), 1, u"99.8", u"100"},
        {ProfileField::packetLoss(up), -1, u"0.2", u"0"},
        {ProfileField::packetLoss(up), -1, u"0.5", u"0"},
        {ProfileField::packetLoss(up), 3, u"1.25", u"2.75"},
        {ProfileField::packetLoss(up), 1, u"some", u"0.5"},
        {ProfileField::packetLoss(up), 1, u"", u"0.5"},
        {ProfileField::packetLoss(up), INT64_MAX, u"1", u"100"},
    };
    for (const auto& c : cases) {
        ProfileDraft draft = plainDraft();
        // The fields in the table belong to a direction, so the optional can be dereferenced here.
        ProfileDraft::Direction& texts = draft[*c.field.direction()];
        QString& text = c.field.is<ProfileField::Delay>() ? texts.delayText : texts.packetLossText;
        text = QString::fromUtf16(c.before);
        // Copied after the starting text is set and changed in one text only, so comparing whole
        // drafts also proves that the step touched nothing else.
        ProfileDraft expected = draft;
        (c.field.is<ProfileField::Delay>() ? expected[*c.field.direction()].delayText
                                           : expected[*c.field.direction()].packetLossText) =
            QString::fromUtf16(c.after);
        draft.step(c.field, c.steps);
        EXPECT_EQ(draft, expected)
            << QString::fromUtf16(c.before).toStdString() << " by " << c.steps;
    }

    // A step reads and writes in the draft's locale: 1,25 plus 0.5 becomes 1,75, with the comma
    // kept.
    ProfileDraft german = plainDraft(QLocale(QStringLiteral("de_DE")));
    german.downlink.packetLossText = QStringLiteral("1,25");
    german.step(ProfileField::packetLoss(down), 1);
    EXPECT_EQ(german.downlink.packetLossText, QStringLiteral("1,75"));
}

TEST(ProfileDraft, SteppingOtherFieldsChangesNothing) {
    ProfileDraft draft = plainDraft();
    // Bandwidth and port hold numbers here, so the draft stays equal because these fields have no
    // step, not because there was nothing to count from.
    draft.downlink.bandwidthText = QStringLiteral("12");
    draft.portText = QStringLiteral("80");
    const ProfileDraft before = draft;
    for (const auto& field : {ProfileField::name(), ProfileField::bandwidth(down),
                              ProfileField::destinations(), ProfileField::port()}) {
        draft.step(field, 3);
        EXPECT_EQ(draft, before);
    }
}

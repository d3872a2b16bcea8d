/*
 * Pins the names and requirement texts by which the application and its helper recognise each
 * other, and the list of requests between them. Most expected values are spelled out as literals,
 * so changing a constant fails here instead of passing unnoticed. The request table is walked in
 * step with allHelperRequests and checks the mapping to selectors in both directions.
 */
#include "NimbrelCore/Conditioning/HelperIdentity.h"
#include "NimbrelCore/Conditioning/NimbrelHelperProtocol.h"
#include "NimbrelCore/Profiles/Log.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

// The team identifier is read from the code and only its length of 10 is fixed. It is spliced
// between the quote that ends each literal and the closing one, and the two texts differ only in
// the identifier they name.
TEST(HelperIdentityTests, RequirementTextsNameThePeerAndTheTeam) {
    const QString team = HelperIdentity::teamIdentifier();
    EXPECT_EQ(team.size(), 10);
    EXPECT_EQ(HelperIdentity::clientRequirement(),
              QStringLiteral("anchor apple generic and identifier \"com.ostrivane.nimbrel\" and "
                             "certificate leaf[subject.OU] = \"") +
                  team + u'"');
    EXPECT_EQ(HelperIdentity::helperRequirement(),
              QStringLiteral("anchor apple generic and identifier \"com.ostrivane.nimbrel.helper\" "
                             "and certificate leaf[subject.OU] = \"") +
                  team + u'"');
}

// Compares addresses, not text: every call must return a reference to the same lasting object.
// Returning by value would not even compile here.
TEST(HelperIdentityTests, RequirementTextsAreBuiltOnce) {
    EXPECT_EQ(&HelperIdentity::clientRequirement(), &HelperIdentity::clientRequirement());
    EXPECT_EQ(&HelperIdentity::helperRequirement(), &HelperIdentity::helperRequirement());
}

TEST(HelperIdentityTests, NamesAgreeWithEachOther) {
    EXPECT_EQ(HelperIdentity::helperIdentifier, QStringLiteral("com.ostrivane.nimbrel.helper"));
    EXPECT_EQ(HelperIdentity::appBundleIdentifier, QStringLiteral("com.ostrivane.nimbrel"));
    // The service name is the helper's identifier, the property list adds ".plist" to it, and the
    // log subsystem is the application's identifier, so none of them can be changed alone.
    EXPECT_EQ(HelperIdentity::machServiceName, HelperIdentity::helperIdentifier);
    EXPECT_EQ(HelperIdentity::launchDaemonPlistName,
              HelperIdentity::helperIdentifier + QStringLiteral(".plist"));
    EXPECT_EQ(HelperIdentity::appBundleIdentifier, Log::subsystem);
    EXPECT_EQ(HelperIdentity::helperSocketPath,
              QStringLiteral("/run/com.ostrivane.nimbrel.helper.sock"));
}

TEST(NimbrelHelperProtocolTests, SelectorsInDeclarationOrderAndTheirReplyForms) {
    using Request = NimbrelHelperProtocol::Request;
    struct Case {
        Request request;
        const char* selector;
        bool payload;
        bool string;
    };
    // The rows must follow the order of allHelperRequests, because the loop pairs them by index.
    // Of these requests, apply alone takes a payload and helperVersion alone replies with a
    // string.
    const Case cases[] = {
        {Request::helperVersion, "helperVersionWithReply:", false, true},
        {Request::status, "statusWithReply:", false, false},
        {Request::apply, "apply:reply:", true, false},
        {Request::disable, "disableWithReply:", false, false},
        {Request::identity, "identityWithReply:", false, false},
        {Request::recentLog, "recentLogWithReply:", false, false},
    };
    // Checked before the loop, which indexes both lists with one counter. A request added without
    // a row here stops the test at this line.
    ASSERT_EQ(std::size(cases), allHelperRequests.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.selector);
        EXPECT_EQ(allHelperRequests[i], c.request);
        EXPECT_EQ(selector(c.request), QString::fromLatin1(c.selector));
        EXPECT_EQ(helperRequestFromSelector(QString::fromLatin1(c.selector)), c.request);
        EXPECT_EQ(takesPayload(c.request), c.payload);
        EXPECT_EQ(repliesWithString(c.request), c.string);
    }
    // A selector has to match in full: one without its final colon, the first part of
    // "apply:reply:" and an empty text all give none.
    EXPECT_EQ(helperRequestFromSelector(u"statusWithReply"), std::nullopt);
    EXPECT_EQ(helperRequestFromSelector(u"apply:"), std::nullopt);
    EXPECT_EQ(helperRequestFromSelector(u""), std::nullopt);
}

} // namespace
} // namespace nimbrel

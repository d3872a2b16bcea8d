/*
 * Checks that engine errors, states and statuses survive a trip through JSON, match fixed
 * reference payloads, turn down malformed input, compare and hash by value, and print as text. The
 * helpers at the top supply one shared configuration, its JSON text and lists of sample errors and
 * states, and the tests combine these. Encoded output is compared with reference text that has
 * passed through the same writer, while decoding is fed the reference as it was typed. The helpers
 * build fresh values on each call and the shared JSON text is constant, so the tests can run in
 * any order.
 */
#include "NimbrelCore/Conditioning/EngineStatus.h"
#include "tests/support/TestSupport.h"

using namespace nimbrel;

namespace {

using Direction = ConditioningConfiguration::Direction;
using Destinations = ConditioningConfiguration::Destinations;

// Must stay in step with configurationJson below, field for field. Direction(1'000'000, 100, 1)
// appears there as bitsPerSecond 1000000, delayMilliseconds 100 and packetLossPercent 1, while the
// uplink's empty rate has no key at all, so one value covers both a present and an absent
// optional. The closing 600 is timeLimitSeconds.
ConditioningConfiguration configuration() {
    return ConditioningConfiguration(
        QUuid::fromString(QStringLiteral("11111111-2222-3333-4444-555555555555")),
        Direction(1'000'000, 100, 1), Direction(std::nullopt, 0, 0), false, TrafficScope::ipv4Only,
        Destinations({{{10, 0, 0, 0}, 8}}, 8000, 8100, TransportProtocol::all), 600);
}

// Spliced into larger payloads as the value of "_0". Its keys are not in sorted order, so encoded
// output can be compared with it only after normalised(); decoding takes it as it stands.
const QByteArray configurationJson =
    R"({"version":4,"profileID":"11111111-2222-3333-4444-555555555555",)"
    R"("downlink":{"bitsPerSecond":1000000,"delayMilliseconds":100,"packetLossPercent":1},)"
    R"("uplink":{"delayMilliseconds":0,"packetLossPercent":0},"shapesLocalTraffic":false,)"
    R"("trafficScope":"ipv4","timeLimitSeconds":600,"destinations":{"networks":)"
    R"([{"address":[10,0,0,0],"prefixLength":8}],"portLowerBound":8000,"portUpperBound":8100,)"
    R"("transport":"all"}})";

// Our writer sorts the keys of every object; the order of keys carries no meaning. A reference
// text is compared after passing through the same writer.
QByteArray normalised(const QByteArray& json) {
    // A reference that does not parse is reported with EXPECT_TRUE, not ASSERT_TRUE: the ASSERT
    // macros return without a value and so cannot be used in a function that returns one.
    const auto value = JsonReader::parse(json);
    EXPECT_TRUE(value) << json.toStdString();
    // An empty array stands for a failed parse and for a failed encode alike, so the caller's
    // comparison still has something to compare.
    return value ? encodeJson(*value).value_or(QByteArray()) : QByteArray();
}

// The order matters: the hash test below picks index 2, the failed command with status -1. The
// samples lean on edges: a negative status, the largest signed 32-bit status, an empty message,
// and a message with slashes, which the writer escapes.
std::vector<EngineError> everyError() {
    return {
        EngineError::invalidConfiguration(ConfigurationError::unsupportedVersion(3)),
        EngineError::invalidConfiguration(
            ConfigurationError::outOfRange(QStringLiteral("payload"))),
        EngineError::commandFailed(QStringLiteral("load rules"), -1,
                                   QStringLiteral("could not run /sbin/pfctl")),
        EngineError::commandFailed(QStringLiteral("enable pf"), 2'147'483'647, QString()),
        EngineError::verificationFailed(QStringLiteral("rules still loaded")),
        EngineError::conflict(QStringLiteral("reserved")),
    };
}

// Gives nine states: three that carry no error, and one indeterminate state for each of the six
// sample errors.
std::vector<EngineState> everyState() {
    std::vector<EngineState> states{
        EngineState::off(),
        EngineState::active(configuration(), QStringLiteral("enp0s3")),
        EngineState::waitingForNetwork(configuration()),
    };
    // Here an error sits inside the state, one level deeper than the error field of a status, so
    // its coding is exercised in both places.
    for (const EngineError& error : everyError())
        states.push_back(EngineState::indeterminate(error));
    return states;
}

} // namespace

// Combines nine states, six errors and three expiry values into 162 statuses. An error is present
// in all of them; statuses without one are covered by the reference payloads in the next test.
TEST(EngineStatus, EveryStateStatusAndErrorSurvivesJson) {
    for (const EngineError& error : everyError()) {
        const auto encoded = encodeJson(error);
        // Stops the test here, since the next line reads through the result.
        ASSERT_TRUE(encoded);
        EXPECT_EQ(decodeJson<EngineError>(*encoded), error) << encoded->toStdString();
    }
    for (const EngineState& state : everyState()) {
        const auto encoded = encodeJson(state);
        ASSERT_TRUE(encoded);
        EXPECT_EQ(decodeJson<EngineState>(*encoded), state) << encoded->toStdString();
        for (const auto& error : everyError()) {
            // No expiry, a fraction, and a negative value. 7.125 has an exact binary form, so the
            // date can be compared for equality with no tolerance after its trip through decimal
            // text.
            for (const auto& expiresAt :
                 {std::optional<Date>(), std::optional(Date{7.125}), std::optional(Date{-1e9})}) {
                const EngineStatus status(state, error, expiresAt);
                const auto bytes = encodeJson(status);
                ASSERT_TRUE(bytes);
                EXPECT_EQ(decodeJson<EngineStatus>(*bytes), status) << bytes->toStdString();
            }
        }
    }
}

// A round trip alone would also pass if writer and reader shared a mistake; these fixed texts pin
// the format itself.
TEST(EngineStatus, MatchesTheReferencePayloads) {
    struct Case {
        EngineStatus status;
        QByteArray json;
    };
    // Values without a label are written under "_0" and labelled ones under their label: the
    // active state holds its configuration in "_0" and the network name in "interface". A case
    // with no values is an empty object. An absent error or expiry leaves its key out instead of
    // writing null.
    const Case cases[] = {
        {EngineStatus(EngineState::off()), R"({"state":{"off":{}}})"},
        {EngineStatus(EngineState::off(),
                      EngineError::commandFailed(QStringLiteral("enable pf"), 0,
                                                 QStringLiteral("no enable token returned"))),
         R"({"state":{"off":{}},"error":{"commandFailed":{"step":"enable pf","status":0,)"
         R"("message":"no enable token returned"}}})"},
        {EngineStatus(EngineState::indeterminate(
                          EngineError::verificationFailed(QStringLiteral("rules still loaded"))),
                      EngineError::verificationFailed(QStringLiteral("rules still loaded"))),
         R"({"state":{"indeterminate":{"_0":{"verificationFailed":{"_0":"rules still loaded"}}}},)"
         R"("error":{"verificationFailed":{"_0":"rules still loaded"}}})"},
        {EngineStatus(EngineState::off(),
                      EngineError::invalidConfiguration(
                          ConfigurationError::outOfRange(QStringLiteral("time limit")))),
         R"({"state":{"off":{}},"error":{"invalidConfiguration":{"_0":{"outOfRange":)"
         R"({"_0":"time limit"}}}}})"},
        {EngineStatus(EngineState::active(configuration(), QStringLiteral("en0")), std::nullopt,
                      Date{767'225'600.5}),
         R"({"state":{"active":{"_0":)" + configurationJson +
             R"(,"interface":"en0"}},"expiresAt":767225600.5})"},
    };
    for (const auto& c : cases) {
        // The writer puts "error" before "state", while the references above have "state" first,
        // so the bytes agree only after normalising.
        EXPECT_EQ(encodeJson(c.status), normalised(c.json));
        // Decodes the text in its typed order, which shows that the reader does not depend on
        // sorted keys.
        EXPECT_EQ(decodeJson<EngineStatus>(c.json), c.status) << c.json.toStdString();
    }
    // A lone key needs no normalising: the plain status comes back byte for byte.
    EXPECT_EQ(encodeJson(EngineStatus(EngineState::off())), R"({"state":{"off":{}}})");
}

// Looks at the bytes, because a\/b and a/b are the same string in JSON and a round trip could not
// tell them apart.
TEST(EngineStatus, WritesSlashesEscaped) {
    const EngineStatus status(
        EngineState::off(),
        EngineError::commandFailed(QStringLiteral("read rules"), 1, QStringLiteral("a/b")));
    const auto encoded = encodeJson(status);
    ASSERT_TRUE(encoded);
    EXPECT_TRUE(encoded->contains(R"("message":"a\/b")"));
}

// A tagged value is an object in which exactly one known key names the case. Unknown keys do not
// count: "off" beside "later" decodes as off, "later" alone leaves no known key, and "off" beside
// "active" makes two, so the last two fail with the key count message.
TEST(EngineStatus, DecodingFollowsTheTaggedCaseRules) {
    struct Case {
        QByteArray json;
        std::optional<EngineStatus> status; // none: decoding fails
        const char* message = nullptr;      // the failure message, when it matters
    };
    // The rows that use this text pin its exact wording, so a change to the message has to be made
    // here too.
    const char* keyCount = "Invalid number of keys found, expected one.";
    const auto off = EngineStatus(EngineState::off());
    // Null means absent for error and expiresAt, but state is required and may be neither missing
    // nor null. Inside a case, extra keys are ignored and missing ones fail. A status must fit a
    // signed 32-bit integer: 2147483648 is one above the largest value, and 4294967296 is 2 to the
    // power 32, which would turn into a plausible 0 if its upper bits were dropped.
    const Case cases[] = {
        {R"({"state":{"off":{}}})", off},
        {R"({"state":{"off":{}},"error":null,"expiresAt":null})", off},
        {R"({"state":{"off":{"x":1}}})", off},
        {R"({"state":{"off":{},"later":{}}})", off},
        {R"({"state":{}})", std::nullopt, keyCount},
        {R"({"state":{"later":{}}})", std::nullopt, keyCount},
        {R"({"state":{"off":{},"active":{"_0":{},"interface":"en0"}}})", std::nullopt, keyCount},
        {R"({"state":{"off":null}})", std::nullopt},
        {R"({"state":{"off":[]}})", std::nullopt},
        {R"({"state":{"active":{"_0":)" + configurationJson + "}}}", std::nullopt},
        {R"({"state":{"active":{"_0":)" + configurationJson + R"(,"interface":"en0","x":1}}})",
         EngineStatus(EngineState::active(configuration(), QStringLiteral("en0")))},
        {R"({"state":{"waitingForNetwork":{}}})", std::nullopt},
        {R"({"error":null})", std::nullopt},
        {R"({"state":null})", std::nullopt},
        {R"({"state":{"off":{}},"error":{}})", std::nullopt, keyCount},
        {R"({"state":{"off":{}},"error":{"commandFailed":{"step":"s","status":-1,"message":""}}})",
         EngineStatus(EngineState::off(), EngineError::commandFailed(QStringLiteral("s"), -1, {}))},
        {R"({"state":{"off":{}},"error":{"commandFailed":{"step":"s","status":4294967296,)"
         R"("message":""}}})",
         std::nullopt},
        {R"({"state":{"off":{}},"error":{"commandFailed":{"step":"s","status":2147483648,)"
         R"("message":""}}})",
         std::nullopt},
        {R"({"state":{"off":{}},"error":{"commandFailed":{"step":"s","status":0}}})", std::nullopt},
        {R"({"state":{"off":{}},"error":{"conflict":{"_0":"c"},"verificationFailed":{"_0":"v"}}})",
         std::nullopt, keyCount},
        {R"({"state":{"off":{}},"error":{"conflict":{"_0":"c"},"unknown":{}}})",
         EngineStatus(EngineState::off(), EngineError::conflict(QStringLiteral("c")))},
        {R"({"state":{"off":{}},"expiresAt":"soon"})", std::nullopt},
        {R"({"state":{"off":{}},"expiresAt":-0.25})",
         EngineStatus(EngineState::off(), std::nullopt, Date{-0.25})},
    };
    for (const auto& c : cases) {
        const auto decoded = decodeJson<EngineStatus>(c.json);
        // A row with a status expects success; the continue keeps it away from the failure checks
        // below.
        if (c.status) {
            EXPECT_EQ(decoded, *c.status) << c.json.toStdString();
            continue;
        }
        // Has to come before the error is read, which has meaning only for a failed result.
        ASSERT_FALSE(decoded) << c.json.toStdString();
        // Rows without a message ask only that decoding fails, and leave the kind of error open.
        if (c.message) {
            EXPECT_EQ(decoded.error().kind, JsonError::Kind::typeMismatch);
            EXPECT_EQ(decoded.error().message, QString::fromUtf8(c.message))
                << c.json.toStdString();
        }
    }
}

// An indeterminate state counts as conditioning although it has no configuration. A missing
// configuration therefore does not mean that conditioning is off; callers have to ask
// isConditioning() for that.
TEST(EngineState, OnlyOffIsNotConditioningAndOnlyAppliedStatesHaveAConfiguration) {
    const auto indeterminate =
        EngineState::indeterminate(EngineError::verificationFailed(QStringLiteral("pipes")));
    EXPECT_FALSE(EngineState::off().isConditioning());
    EXPECT_EQ(EngineState::off().configuration(), std::nullopt);
    EXPECT_TRUE(EngineState::active(configuration(), QStringLiteral("en0")).isConditioning());
    EXPECT_EQ(EngineState::active(configuration(), QStringLiteral("en0")).configuration(),
              configuration());
    EXPECT_TRUE(EngineState::waitingForNetwork(configuration()).isConditioning());
    EXPECT_EQ(EngineState::waitingForNetwork(configuration()).configuration(), configuration());
    EXPECT_TRUE(indeterminate.isConditioning());
    EXPECT_EQ(indeterminate.configuration(), std::nullopt);
}

// Each variant starts as a copy of base and changes one field, so a comparison that skipped that
// field would fail at its own line.
TEST(EngineStatus, EqualityComparesEveryFieldAndHashesAgree) {
    const EngineStatus base(EngineState::active(configuration(), QStringLiteral("en0")),
                            std::nullopt, Date{100});
    EngineStatus later = base;
    later.expiresAt = Date{101};
    EXPECT_NE(later, base);
    EngineStatus otherInterface = base;
    // Only the network name inside the state differs, en1 against en0, so equality has to look at
    // the values of a case and not just at which case it is.
    otherInterface.state = EngineState::active(configuration(), QStringLiteral("en1"));
    EXPECT_NE(otherInterface, base);
    EngineStatus failed = base;
    // An error with an empty text is still an error, and differs from having none.
    failed.error = EngineError::conflict(QString());
    EXPECT_NE(failed, base);
    EXPECT_NE(EngineState::active(configuration(), QStringLiteral("en0")),
              EngineState::waitingForNetwork(configuration()));
    // Both hold the text "x"; the case alone tells them apart.
    EXPECT_NE(EngineError::verificationFailed(QStringLiteral("x")),
              EngineError::conflict(QStringLiteral("x")));

    // Built anew instead of copied from base, so the equal hashes below follow from equal values.
    // Unequal values are not required to hash differently, since collisions are allowed.
    const EngineStatus copy(EngineState::active(configuration(), QStringLiteral("en0")),
                            std::nullopt, Date{100});
    EXPECT_EQ(copy, base);
    EXPECT_EQ(qHash(copy), qHash(base));
    // Each call to everyError() builds its own list, so two separate objects are hashed here.
    EXPECT_EQ(qHash(EngineState::indeterminate(everyError()[2])),
              qHash(EngineState::indeterminate(everyError()[2])));
}

// The form is the case name with its values in parentheses, labels included where a value has one.
// Strings are quoted and escaped, which keeps the text on one line. A nested error is preceded by
// its qualified type name; the outer error is not.
TEST(EngineError, TextFormWritesCaseValuesAndNestedTypeName) {
    struct Case {
        EngineError error;
        const char16_t* text;
    };
    // The inputs are ordinary literals and the expected texts with quotes are raw ones. In the
    // "load rules" row, \n in the input is a single newline character, while in the expected text
    // it is a backslash followed by the letter n; the input's single backslash comes out as two.
    const Case cases[] = {
        {EngineError::commandFailed(QStringLiteral("enable pf"), 0,
                                    QStringLiteral("no enable token returned")),
         uR"(commandFailed(step: "enable pf", status: 0, message: "no enable token returned"))"},
        {EngineError::commandFailed(QStringLiteral("load rules"), -1,
                                    QStringLiteral("pfctl: \"x\"\nline\t2\\%2")),
         uR"(commandFailed(step: "load rules", status: -1, message: "pfctl: \"x\"\nline\t2\\%2"))"},
        {EngineError::verificationFailed(QStringLiteral("rules still loaded")),
         uR"(verificationFailed("rules still loaded"))"},
        {EngineError::conflict(QStringLiteral("a\rb")), uR"(conflict("a\rb"))"},
        {EngineError::invalidConfiguration(
             ConfigurationError::outOfRange(QStringLiteral("time limit"))),
         uR"(invalidConfiguration(NimbrelCore.ConfigurationError.outOfRange("time limit")))"},
        {EngineError::invalidConfiguration(ConfigurationError::unsupportedVersion(3)),
         u"invalidConfiguration(NimbrelCore.ConfigurationError.unsupportedVersion(3))"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error.description(), QString::fromUtf16(c.text));
}

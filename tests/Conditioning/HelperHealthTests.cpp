/*
 * Checks the verdict reached by comparing the identity a helper should have with the one it
 * reports. The first test runs a table through HelperHealth::evaluate(), whose rules are tried in
 * order; several rows satisfy two rules at once, to pin which one wins. The second test covers the
 * verdicts themselves: how they compare and how the value inside one is read.
 */
#include "NimbrelCore/Conditioning/HelperHealth.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

// Returns an optional so that the result can stand in a table next to std::nullopt. It always
// holds a value, so callers may dereference it unchecked.
std::optional<HelperBuildIdentity> identity(const char* version, const char* build,
                                            std::optional<QString> hash,
                                            std::optional<QString> path) {
    return HelperBuildIdentity{QString::fromLatin1(version), QString::fromLatin1(build),
                               std::move(hash), std::move(path)};
}

// The order is: no expectation gives unknown, no report gives unresponsive, two known paths that
// differ give another installation, two known hashes settle the matter, and only then do version
// and build count. A path or hash missing on either side is no mismatch; its rule is skipped.
TEST(HelperHealthTests, FirstRuleThatAppliesDecides) {
    using HelperHealth::Verdict;
    const QString hashA = QStringLiteral("aaaa");
    const QString hashB = QStringLiteral("bbbb");
    const QString pathA = QStringLiteral("/usr/libexec/nimbrel/com.ostrivane.nimbrel.helper");
    const QString pathB = QStringLiteral("/opt/nimbrel/com.ostrivane.nimbrel.helper");
    struct Case {
        const char* name;
        std::optional<HelperBuildIdentity> expected;
        std::optional<HelperBuildIdentity> reported;
        Verdict verdict;
    };
    // The verdict carries the reported identity, not the expected one. Must be given an optional
    // that holds a value.
    const auto running = [](std::optional<HelperBuildIdentity> reported) {
        return Verdict::outdated(*reported);
    };
    // Hashes outrank versions both ways: 1.0 (1) against 2.0 (9) is healthy when both hashes are
    // "aaaa", and "aaaa" against "bbbb" is outdated although both sides say 1.0 (1). With one hash
    // absent, build 1 against build 2 is enough for outdated.
    const Case cases[] = {
        {"both absent: no expectation comes first", std::nullopt, std::nullopt, Verdict::unknown()},
        {"no expectation", std::nullopt, identity("1.0", "1", hashA, pathA), Verdict::unknown()},
        {"no report", identity("1.0", "1", hashA, pathA), std::nullopt, Verdict::unresponsive()},
        {"other path with equal hashes", identity("1.0", "1", hashA, pathA),
         identity("1.0", "1", hashA, pathB), Verdict::otherInstallation(pathB)},
        {"equal paths, different hashes, equal version", identity("1.0", "1", hashA, pathA),
         identity("1.0", "1", hashB, pathA), running(identity("1.0", "1", hashB, pathA))},
        {"path on one side only, different hashes", identity("1.0", "1", hashA, std::nullopt),
         identity("1.0", "1", hashB, pathB), running(identity("1.0", "1", hashB, pathB))},
        {"path on the other side only, different hashes", identity("1.0", "1", hashA, pathA),
         identity("1.0", "1", hashB, std::nullopt),
         running(identity("1.0", "1", hashB, std::nullopt))},
        {"equal hashes while version and build differ", identity("1.0", "1", hashA, pathA),
         identity("2.0", "9", hashA, pathA), Verdict::healthy()},
        {"one hash absent, equal version and build", identity("1.0", "1", std::nullopt, pathA),
         identity("1.0", "1", hashB, pathA), Verdict::healthy()},
        {"one hash absent, build differs", identity("1.0", "1", hashA, pathA),
         identity("1.0", "2", std::nullopt, pathA),
         running(identity("1.0", "2", std::nullopt, pathA))},
        {"no hashes, version differs", identity("1.0", "1", std::nullopt, std::nullopt),
         identity("1.1", "1", std::nullopt, std::nullopt),
         running(identity("1.1", "1", std::nullopt, std::nullopt))},
        {"nothing optional, all equal", identity("1.0", "1", std::nullopt, std::nullopt),
         identity("1.0", "1", std::nullopt, std::nullopt), Verdict::healthy()},
    };
    for (const Case& c : cases) {
        // EXPECT_TRUE reports only the failed expression, so this name is what tells which row
        // broke.
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(HelperHealth::evaluate(c.expected, c.reported) == c.verdict);
    }
}

// Two verdicts are equal only when both the case and the value it carries agree; cases without a
// value are compared by case alone.
TEST(HelperHealthTests, VerdictsCompareCaseAndValue) {
    using HelperHealth::Verdict;
    const auto a = *identity("1.0", "1", std::nullopt, std::nullopt);
    const auto b = *identity("1.0", "2", std::nullopt, std::nullopt);
    EXPECT_TRUE(Verdict::outdated(a) == Verdict::outdated(a));
    EXPECT_FALSE(Verdict::outdated(a) == Verdict::outdated(b));
    EXPECT_FALSE(Verdict::otherInstallation(QStringLiteral("/a")) ==
                 Verdict::otherInstallation(QStringLiteral("/b")));
    EXPECT_FALSE(Verdict::healthy() == Verdict::unknown());
    EXPECT_FALSE(Verdict::unresponsive() == Verdict::unknown());
    const Verdict other = Verdict::otherInstallation(QStringLiteral("/a"));
    // as() returns a pointer, which must be checked before the next line reads through it.
    ASSERT_NE(other.as<Verdict::OtherInstallation>(), nullptr);
    EXPECT_EQ(other.as<Verdict::OtherInstallation>()->path, QStringLiteral("/a"));
    EXPECT_TRUE(Verdict::healthy().is<Verdict::Healthy>());
}

} // namespace
} // namespace nimbrel

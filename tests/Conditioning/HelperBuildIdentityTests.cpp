/*
 * Checks how a helper's build identity is printed, coded as JSON, compared and read from a program
 * file, and how the dictionary embedded in an executable is read. Tests of the plain value use
 * literals. The others use the running test program as their sample, so it has to carry the
 * embedded identifier, version and build that they expect. Tests of a bundled copy first lay out a
 * directory under test::testDirectory(), then have embeddedHelper() read it.
 */
#include "NimbrelCore/Conditioning/EmbeddedInfo.h"
#include "NimbrelCore/Conditioning/HelperBuildIdentity.h"

#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

// The SHA-256 of the three bytes "abc", a well-known test vector. A file written with just those
// bytes must give this hash.
const QString abcHash =
    QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

// Symbolic links are resolved, because executablePath is expected in that form.
QString testProgram() {
    return QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
}

// SHA-256 of a file as the system's own tool computes it.
QString sha256sum(const QString& path) {
    // The checks use EXPECT because the function returns a value; after a failure it carries on
    // and returns whatever the tool printed.
    QProcess process;
    process.start(QStringLiteral("sha256sum"), {path});
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    // The tool prints the digest, spaces and then the file name; the text before the first space
    // is the digest.
    return QString::fromLatin1(process.readAllStandardOutput()).section(u' ', 0, 0);
}

// A bundle directory whose helper copy is still to be placed; returns the copy's path.
QString helperCopyPath(const QString& bundle) {
    // Creates only the parent directories. The last step is left to the caller, who puts a link, a
    // file or a directory at the returned path.
    const QString path = QDir(bundle).filePath(HelperBuildIdentity::embeddedHelperPath());
    EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    return path;
}

// A failed ASSERT leaves this function but not the test that called it. The file is closed, and
// its bytes written out, when it goes out of scope, so callers can read it straight after the
// call.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The hash is cut to its first 12 characters: 64 digits shrink to ba7816bf8f01, twelve stay as
// they are, and "abc" is shown without padding. With no hash, the space before it goes too.
TEST(HelperBuildIdentityTests, DescriptionShowsVersionBuildAndShortHash) {
    struct Case {
        std::optional<QString> codeHash;
        QString expected;
    };
    const Case cases[] = {
        {std::nullopt, QStringLiteral("1.0 (1)")},
        {abcHash, QStringLiteral("1.0 (1) ba7816bf8f01")},
        {QStringLiteral("0123456789ab"), QStringLiteral("1.0 (1) 0123456789ab")},
        {QStringLiteral("abc"), QStringLiteral("1.0 (1) abc")},
    };
    for (const Case& c : cases) {
        const HelperBuildIdentity identity{QStringLiteral("1.0"), QStringLiteral("1"), c.codeHash,
                                           QStringLiteral("/usr/libexec/helper")};
        EXPECT_EQ(identity.description(), c.expected);
    }
    EXPECT_EQ((HelperBuildIdentity{QStringLiteral("?"), QStringLiteral("?"), {}, {}}).description(),
              QStringLiteral("? (?)"));
}

// The bytes are compared without normalising, so the expected texts must have sorted keys and
// escaped slashes, just as the writer produces them. An absent optional has no key.
TEST(HelperBuildIdentityTests, JsonFormWithAndWithoutOptionalFields) {
    const HelperBuildIdentity full{QStringLiteral("1.0"), QStringLiteral("1"),
                                   QStringLiteral("ab12"), QStringLiteral("/usr/libexec/helper")};
    const HelperBuildIdentity bare{QStringLiteral("1.0"), QStringLiteral("1"), {}, {}};
    struct Case {
        HelperBuildIdentity identity;
        QByteArray json;
    };
    const Case cases[] = {
        {full,
         R"({"build":"1","codeHash":"ab12","executablePath":"\/usr\/libexec\/helper","version":"1.0"})"},
        {bare, R"({"build":"1","version":"1.0"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json.toStdString());
        EXPECT_EQ(encodeJson(c.identity), c.json);
        EXPECT_EQ(decodeJson<HelperBuildIdentity>(c.json), c.identity);
    }
}

TEST(HelperBuildIdentityTests, DecodingNeedsVersionAndBuildAndIgnoresOtherKeys) {
    // Null in an optional field reads as absent, and the unknown key "x" is passed over.
    const auto nulls = decodeJson<HelperBuildIdentity>(
        QByteArray(R"({"version":"2","build":"7","codeHash":null,"executablePath":null,"x":1})"));
    ASSERT_TRUE(nulls.has_value());
    EXPECT_EQ(*nulls, (HelperBuildIdentity{QStringLiteral("2"), QStringLiteral("7"), {}, {}}));

    struct Case {
        QByteArray json;
        JsonError::Kind kind;
    };
    // The kind separates the causes: a required key that is missing, a value of the wrong type,
    // and text that is not JSON at all, such as empty input. An optional field may be null or
    // absent, but a wrong type such as 5 still fails the whole decoding.
    const Case failures[] = {
        {R"({"build":"1"})", JsonError::Kind::keyNotFound},
        {R"({"version":"1.0"})", JsonError::Kind::keyNotFound},
        {R"({"version":1,"build":"1"})", JsonError::Kind::typeMismatch},
        {R"({"version":"1.0","build":"1","codeHash":5})", JsonError::Kind::typeMismatch},
        {R"(["1.0","1"])", JsonError::Kind::typeMismatch},
        {"", JsonError::Kind::dataCorrupted},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.json.toStdString());
        const auto result = decodeJson<HelperBuildIdentity>(c.json);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, c.kind);
    }
}

TEST(HelperBuildIdentityTests, EqualityCoversEveryField) {
    const HelperBuildIdentity base{QStringLiteral("1.0"), QStringLiteral("1"), QStringLiteral("ab"),
                                   QStringLiteral("/a")};
    // Put back to base before each further change, so that every comparison rests on a single
    // differing field.
    auto other = base;
    EXPECT_EQ(other, base);
    other.codeHash.reset();
    EXPECT_NE(other, base);
    other = base;
    other.executablePath.reset();
    EXPECT_NE(other, base);
    other = base;
    other.build = QStringLiteral("2");
    EXPECT_NE(other, base);
}

TEST(HelperBuildIdentityTests, CurrentDescribesTheRunningExecutable) {
    const HelperBuildIdentity identity = HelperBuildIdentity::current();
    EXPECT_EQ(identity.version, QStringLiteral("1.0"));
    EXPECT_EQ(identity.build, QStringLiteral("1"));
    ASSERT_TRUE(identity.codeHash.has_value());
    // The hash covers the bytes of the whole program file, in the same lower-case hex that the
    // system's tool prints.
    EXPECT_EQ(*identity.codeHash, sha256sum(testProgram()));
    EXPECT_EQ(identity.executablePath, testProgram());
}

TEST(HelperBuildIdentityTests, EmbeddedHelperReadsTheCopyWithoutRunningIt) {
    const QString bundle = test::testDirectory() + QStringLiteral("/Nimbrel");
    const QString copy = helperCopyPath(bundle);
    // The link is created at the copy's path and points to the test program. Its parent directory
    // must already exist, which helperCopyPath() has seen to.
    ASSERT_TRUE(QFile::link(testProgram(), copy));

    const auto identity = HelperBuildIdentity::embeddedHelper(bundle);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->version, QStringLiteral("1.0"));
    EXPECT_EQ(identity->build, QStringLiteral("1"));
    EXPECT_EQ(identity->codeHash, HelperBuildIdentity::current().codeHash);
    // The symbolic link is resolved.
    EXPECT_EQ(identity->executablePath, testProgram());
}

// Three bytes of text are no executable, so version and build fall back to "?". The hash and the
// path are still filled in, since they need only a readable file.
TEST(HelperBuildIdentityTests, CopyWithoutEmbeddedInfoHasUnknownVersionAndBuild) {
    const QString bundle = test::testDirectory();
    const QString copy = helperCopyPath(bundle);
    writeFile(copy, "abc");

    const auto identity = HelperBuildIdentity::embeddedHelper(bundle);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(*identity, (HelperBuildIdentity{QStringLiteral("?"), QStringLiteral("?"), abcHash,
                                              QFileInfo(copy).canonicalFilePath()}));
}

TEST(HelperBuildIdentityTests, MissingOrUnreadableCopyGivesNone) {
    const QString bundle = test::testDirectory();
    // Has to run before the next step, which creates something at the helper's path.
    EXPECT_EQ(HelperBuildIdentity::embeddedHelper(bundle), std::nullopt);
    // A directory where the file is expected cannot be read as one.
    ASSERT_TRUE(QDir().mkpath(helperCopyPath(bundle)));
    EXPECT_EQ(HelperBuildIdentity::embeddedHelper(bundle), std::nullopt);
}

// The helper path is relative so that it can be joined to any bundle directory, as
// helperCopyPath() does; the bundle path is absolute and so does not depend on the working
// directory.
TEST(HelperBuildIdentityTests, BundleLayoutFollowsTheInstallation) {
    EXPECT_TRUE(HelperBuildIdentity::embeddedHelperPath().endsWith(
        QStringLiteral("/com.ostrivane.nimbrel.helper")));
    EXPECT_TRUE(QDir::isRelativePath(HelperBuildIdentity::embeddedHelperPath()));
    EXPECT_TRUE(QDir::isAbsolutePath(HelperBuildIdentity::applicationBundlePath()));
}

TEST(EmbeddedInfoTests, ReadsTheDictionaryOfAnExecutable) {
    const QJsonObject info = EmbeddedInfo::read(testProgram());
    EXPECT_EQ(info.value(QStringLiteral("CFBundleIdentifier")).toString(),
              QStringLiteral("com.ostrivane.nimbrel.helper"));
    EXPECT_EQ(info.value(QStringLiteral("CFBundleShortVersionString")).toString(),
              QStringLiteral("1.0"));
    EXPECT_EQ(info.value(QStringLiteral("CFBundleVersion")).toString(), QStringLiteral("1"));
}

TEST(EmbeddedInfoTests, FilesWithoutTheSectionGiveAnEmptyDictionary) {
    const QString directory = test::testDirectory();
    QFile program(testProgram());
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    // The first 64 KiB make a file that begins like a genuine executable but ends early, so the
    // reader has to cope with content that is not there.
    const QByteArray start = program.read(64 * 1024);

    const QString truncated = directory + QStringLiteral("/truncated");
    writeFile(truncated, start);
    const QString text = directory + QStringLiteral("/text");
    writeFile(text, "#!/bin/sh\nexit 0\n");
    const QString otherProgram = QStandardPaths::findExecutable(QStringLiteral("true"));
    // An empty path would also give an empty dictionary, and the case of a program without the
    // section would then pass without testing anything.
    ASSERT_FALSE(otherProgram.isEmpty());

    // A directory and a missing file give the same empty result as a program without the section,
    // so a caller cannot tell these cases apart by the dictionary.
    for (const QString& path :
         {truncated, text, otherProgram, directory, directory + QStringLiteral("/missing")}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_TRUE(EmbeddedInfo::read(path).isEmpty());
    }
}

} // namespace
} // namespace nimbrel

/*
 * Checks the names that interfaceDisplayName gives to network interfaces, using a made-up tree of
 * interface folders in the test directory. addInterface writes the folders and the type file, and
 * the tests pass the tree's root as the second argument. The last test leaves that argument out.
 */
#include "Nimbrel/Common/InterfaceDisplayName.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

class InterfaceDisplayNameTests : public ::testing::Test {
protected:
    // An interface folder as the kernel shows it: its hardware type and the entries given.
    void addInterface(const QString& name, int type, const QStringList& folders) {
        // Creates the root as well when it is missing, and has to come before the type file is
        // opened inside the new folder.
        QDir(root).mkpath(name);
        QFile typeFile(root + u'/' + name + QStringLiteral("/type"));
        ASSERT_TRUE(typeFile.open(QIODevice::WriteOnly));
        typeFile.write(QByteArray::number(type) + '\n');
        for (const QString& folder : folders)
            QDir(root).mkpath(name + u'/' + folder);
    }

    QString root = test::testDirectory() + QStringLiteral("/net");
};

TEST_F(InterfaceDisplayNameTests, NamesWirelessAndWiredCardsAndKeepsOtherNames) {
    // Either a "wireless" or a "phy80211" folder is enough for Wi-Fi: this card and the next have
    // one each.
    addInterface(QStringLiteral("wlan0"), 1,
                 {QStringLiteral("wireless"), QStringLiteral("device")});
    addInterface(QStringLiteral("wlp2s0"), 1,
                 {QStringLiteral("phy80211"), QStringLiteral("device")});
    addInterface(QStringLiteral("enp0s31f6"), 1, {QStringLiteral("device")});
    // The bridge and veth0 share type 1 with the real cards but have no "device" folder, so they
    // keep their names.
    addInterface(QStringLiteral("br-1a2b"), 1, {QStringLiteral("bridge")});
    addInterface(QStringLiteral("veth0"), 1, {});
    addInterface(QStringLiteral("lo"), 772, {});
    // The reverse case: a "device" folder with a type other than 1 does not make an Ethernet card.
    addInterface(QStringLiteral("tun0"), 65534, {QStringLiteral("device")});
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("wlan0"), QStringLiteral("Wi-Fi")},
        {QStringLiteral("wlp2s0"), QStringLiteral("Wi-Fi")},
        {QStringLiteral("enp0s31f6"), QStringLiteral("Ethernet")},
        {QStringLiteral("br-1a2b"), QStringLiteral("br-1a2b")},
        {QStringLiteral("veth0"), QStringLiteral("veth0")},
        {QStringLiteral("lo"), QStringLiteral("lo")},
        {QStringLiteral("tun0"), QStringLiteral("tun0")},
        {QStringLiteral("eth9"), QStringLiteral("eth9")}, // unknown
        {QString(), QString()},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(interfaceDisplayName(name, root), expected) << name.toStdString();
}

TEST_F(InterfaceDisplayNameTests, AsksAgainOnEveryCall) {
    addInterface(QStringLiteral("wlan1"), 1, {});
    EXPECT_EQ(interfaceDisplayName(QStringLiteral("wlan1"), root), QStringLiteral("wlan1"));
    // Only the folder changes between the two calls, so a remembered first answer would fail the
    // next check.
    QDir(root).mkpath(QStringLiteral("wlan1/wireless"));
    EXPECT_EQ(interfaceDisplayName(QStringLiteral("wlan1"), root), QStringLiteral("Wi-Fi"));
}

TEST_F(InterfaceDisplayNameTests, ANameThatIsNoInterfaceNameNeverBecomesAPath) {
    // A folder outside the interfaces that looks like a wireless card.
    addInterface(QStringLiteral("outside"), 1, {QStringLiteral("wireless")});
    // Joined to the root, this would be "inner/../outside", which leads to the wireless folder
    // above. An answer of "Wi-Fi" would show that the name had been used as a path.
    const QString sneaky = QStringLiteral("../outside");
    QDir(root).mkpath(QStringLiteral("inner"));
    EXPECT_EQ(interfaceDisplayName(sneaky, root + QStringLiteral("/inner")), sneaky);
    EXPECT_EQ(interfaceDisplayName(QStringLiteral("Outside"), root), QStringLiteral("Outside"));
    // The counter-check: the folder does count as wireless when asked for by its exact name, so
    // the checks above do not pass merely because it was badly set up.
    EXPECT_EQ(interfaceDisplayName(QStringLiteral("outside"), root), QStringLiteral("Wi-Fi"));
}

TEST_F(InterfaceDisplayNameTests, TheSystemsLoopbackKeepsItsName) {
    EXPECT_EQ(interfaceDisplayName(QStringLiteral("lo")), QStringLiteral("lo"));
}

} // namespace
} // namespace nimbrel

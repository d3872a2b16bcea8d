#include "Nimbrel/Common/InterfaceDisplayName.h"

#include "NimbrelCore/Conditioning/DummynetPlan.h"

#include "NimbrelCore/Support/Localized.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

namespace nimbrel {

namespace {

// The hardware type of an Ethernet-like link in the interface's "type" file (ARPHRD_ETHER).
constexpr int etherHardwareType = 1;

std::optional<int> hardwareType(const QDir& interface) {
    QFile file(interface.filePath(QStringLiteral("type")));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const int type = QString::fromLatin1(file.read(32)).trimmed().toInt(&ok);
    return ok ? std::optional<int>(type) : std::nullopt;
}

} // namespace

QString interfaceDisplayName(const QString& interfaceName) {
    return interfaceDisplayName(interfaceName, QString::fromLatin1(systemNetworkInterfacesFolder));
}

QString interfaceDisplayName(const QString& interfaceName, const QString& interfacesFolder) {
    // The name comes from the helper's reply: only a well-formed interface name becomes part of a
    // path, so that nothing like "../" can point the lookup elsewhere.
    if (!DummynetPlan::isValidInterfaceName(interfaceName))
        return interfaceName;
    const QDir interface(QDir(interfacesFolder).filePath(interfaceName));
    if (!interface.exists())
        return interfaceName;
    // The wireless extensions or a link to the radio mark a Wi-Fi interface.
    if (QFileInfo::exists(interface.filePath(QStringLiteral("wireless"))) ||
        QFileInfo::exists(interface.filePath(QStringLiteral("phy80211"))))
        return localized("Wi-Fi");
    // A wired card is an Ethernet link backed by a device; bridges, veth pairs and other virtual
    // links have no device and keep their own names.
    if (hardwareType(interface) == etherHardwareType &&
        QFileInfo::exists(interface.filePath(QStringLiteral("device"))))
        return localized("Ethernet");
    return interfaceName;
}

} // namespace nimbrel

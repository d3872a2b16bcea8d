/*
 * Hands the XDG autostart folder to the desktop as a local file URL; a failure ends in the log and
 * the caller hears nothing of it.
 */
#include "Nimbrel/Common/SystemSettingsOpener.h"

#include "NimbrelCore/Profiles/Log.h"
#include "Platform/Desktop/ServiceManagement/XdgAutostart.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

namespace nimbrel {

SystemSettingsOpener& SystemSettingsOpener::system() {
    static AutostartFolderOpener opener;
    return opener;
}

void AutostartFolderOpener::openLoginItems() {
    const QString folder = XdgAutostart::autostartFolder();
    // mkpath() also succeeds when the folder exists.
    QDir().mkpath(folder);
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        Log::app().error(
            QStringLiteral("The autostart folder could not be opened: %1").arg(folder));
}

} // namespace nimbrel

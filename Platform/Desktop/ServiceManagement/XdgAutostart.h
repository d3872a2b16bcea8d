#pragma once

#include "Platform/Desktop/ServiceManagement/ServiceManager.h"

#include <QString>

namespace nimbrel {

// The application's login item as an XDG autostart entry: a desktop file in the user's
// autostart folder that the session starts at login. It never waits for anyone's approval.
class XdgAutostart {
public:
    // The argument the entry starts the program with, so that the program knows the session
    // started it at login rather than the user.
    static inline const QString loginArgument = QStringLiteral("--at-login");

    // The entry `fileName` (e.g. "com.ostrivane.nimbrel.desktop") starts `executable`.
    XdgAutostart(QString fileName, QString executable);

    // "$XDG_CONFIG_HOME/autostart", or "~/.config/autostart" when that is unset or relative.
    static QString autostartFolder();
    QString filePath() const;

    // Enabled while the entry exists and is not hidden.
    ServiceStatus status() const;
    ServiceResult enable();
    // Removing an entry that is not there succeeds.
    ServiceResult disable();
    // An enabled entry that an earlier version wrote, which starts the executable without the
    // login argument, is written again in the current form, so that its launches are known as
    // login launches. Any other entry (absent, hidden, current, or one whose command someone
    // changed) is left as it is.
    ServiceResult renewIfOutdated();

    // The desktop file's text.
    QString entryText() const;
    // `path` as a desktop file's Exec key wants it: quoted when it holds a reserved character,
    // with "%" doubled.
    static QString execArgument(const QString& path);

private:
    QString m_fileName;
    QString m_executable;
};

} // namespace nimbrel

#pragma once

// The choice among the desktop's hot-key services for the session the application runs in.

#include "Platform/Desktop/HotKeys/SystemHotKeys.h"

#include <QDBusConnection>

#include <memory>

namespace nimbrel {

// The desktop's hot keys: X11 key grabs when the application runs on X11; on Wayland KWin's own
// global shortcut service where KWin holds it (KDE Plasma), otherwise the desktop portal's
// global shortcuts, each asked for without waiting (availability is `checking` until the
// desktop answers, `unavailable` when the session has none, and `declined` or `failed` when the
// desktop does not set ours); elsewhere hot keys are unavailable and key texts come from the
// system's default keyboard layout. Needs the application object.
std::unique_ptr<SystemHotKeys> createSystemHotKeys();

// The hot keys of a Wayland session whose session bus is `bus`: KDE's own global shortcut
// service where the bus says that KWin owns it (neither name is ever started), otherwise the
// desktop portal's global shortcuts. Returns at once; availability is `checking` until the bus
// and the service have answered.
std::unique_ptr<SystemHotKeys> createWaylandSystemHotKeys(QDBusConnection bus);

} // namespace nimbrel

#pragma once

// The places where objects that the shell creates but does not define plug in: the updater,
// the global hot key, the status item and the windows. Each is a small interface; until an
// implementation is given, the shell does without it (and says so in its log where a user
// asked for it).

#include "Nimbrel/Shell/AppUpdates.h"
#include "NimbrelCore/AppModels/GlobalShortcut.h"

#include <QStringList>

#include <functional>
#include <optional>

namespace nimbrel {

class AppPreferences;
class AppSetup;
class ConditioningController;
class ConditioningNotifier;
class MainMenu;
class ProfilesController;

// The one system-wide toggle shortcut.
class ToggleHotKey {
public:
    virtual ~ToggleHotKey() = default;
    virtual void setOnPress(std::function<void()> onPress) = 0;
    // Called with the new shortcut (none: removed) when the user changed it in the desktop's
    // own settings.
    virtual void
    setOnDesktopChange(std::function<void(const std::optional<GlobalShortcut>&)> onChange) = 0;
    // Registers the saved `shortcut` (none: no shortcut) at the start; a refused one leaves no
    // shortcut for this run. The desktop's own record of it may differ (setOnDesktopChange).
    virtual void setShortcut(const std::optional<GlobalShortcut>& shortcut) = 0;
};

// What the status item is made from.
struct StatusItemContext {
    ConditioningController& conditioning;
    ProfilesController& profiles;
    AppSetup& setup;
    AppPreferences& preferences;
    ConditioningNotifier& notifier;
    std::function<void()> showWelcome;
    std::function<void()> showProfiles;
    std::function<void()> showSettings;
    // The application's quit path.
    std::function<void()> quit;
};

// Whether the desktop shows the tray icon: not known until the desktop has answered, a moment
// after start.
enum class TrayAvailability { unknown, available, unavailable };

// The item in the desktop's system tray and its menu.
class StatusItem {
public:
    virtual ~StatusItem() = default;
    // The toggle shortcut was pressed.
    virtual void hotKeyPressed() = 0;
    // Whether a tray shows the item, and a call-back for each change of that.
    virtual TrayAvailability trayAvailability() const { return TrayAvailability::available; }
    virtual void setOnTrayAvailabilityChanged(std::function<void()>) {}
};

// A window that is made on first use and kept for the rest of the run.
class ShellWindow {
public:
    virtual ~ShellWindow() = default;
    // Shows the window and brings it to the front.
    virtual void present() = 0;
};

// The profiles window also imports profile files.
class ProfilesShellWindow : public ShellWindow {
public:
    // Reads and imports the files at these absolute paths, reporting failures itself.
    virtual void importFiles(const QStringList& paths) = 0;
    // Ends editing in the window, so that a field being edited commits its text.
    virtual void endEditing() {}
    // Gives the window the application's main menu as its menu bar.
    virtual void installMainMenu(MainMenu&) {}
};

} // namespace nimbrel

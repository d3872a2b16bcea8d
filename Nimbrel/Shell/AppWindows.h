#pragma once

#include "Nimbrel/Shell/ShellSeams.h"

#include <memory>

namespace nimbrel {

class MainMenu;
class AppDelegate;
class ProfileEditorModel;
class ProfilesWindowController;

// The application's real windows and hot key behind the shell's seams.
std::unique_ptr<ShellWindow> makeWelcomeShellWindow(AppSetup& setup,
                                                    ConditioningController& conditioning);
std::unique_ptr<ProfilesShellWindow> makeProfilesShellWindow(ProfileEditorModel& editor);
std::unique_ptr<ToggleHotKey> makeSharedToggleHotKey();
// Gives the profiles window the main menu as its menu bar, with the window's own commands.
void installProfilesMenuBar(MainMenu& menu, ProfilesWindowController& controller);
// The settings window over the delegate's models; none while one of them is not made yet.
std::unique_ptr<ShellWindow> makeSettingsShellWindow(AppDelegate& delegate);

} // namespace nimbrel

#pragma once

#include "Nimbrel/Shell/ShellSeams.h"

#include <memory>

namespace nimbrel {

class AppDelegate;
class ProfileEditorModel;

// The application's real windows and hot key behind the shell's seams.
std::unique_ptr<ShellWindow> makeWelcomeShellWindow(AppSetup& setup,
                                                    ConditioningController& conditioning);
std::unique_ptr<ProfilesShellWindow> makeProfilesShellWindow(ProfileEditorModel& editor);
std::unique_ptr<ToggleHotKey> makeSharedToggleHotKey();
// The settings window over the delegate's models; none while one of them is not made yet.
std::unique_ptr<ShellWindow> makeSettingsShellWindow(AppDelegate& delegate);

} // namespace nimbrel

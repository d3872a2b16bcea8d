#pragma once

namespace nimbrel {

// Takes the user to the place where the desktop lists what starts with the session (the
// counterpart of the login items settings).
class SystemSettingsOpener {
public:
    virtual ~SystemSettingsOpener() = default;
    virtual void openLoginItems() = 0;

    // Opens the user's XDG autostart folder in the desktop's file manager.
    static SystemSettingsOpener& system();
};

class AutostartFolderOpener final : public SystemSettingsOpener {
public:
    // Makes the folder first when it is not there yet, so that there is something to open; a
    // failure is logged.
    void openLoginItems() override;
};

// An opener for tests: counts the requests.
class RecordingSettingsOpener final : public SystemSettingsOpener {
public:
    void openLoginItems() override { ++openCount; }
    int openCount = 0;
};

} // namespace nimbrel

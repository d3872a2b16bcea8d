#pragma once

// Software updates for tests: the settings are plain fields, and the checks are counted.

#include "Nimbrel/Shell/AppUpdates.h"

namespace nimbrel::test {

class FakeAppUpdates final : public AppUpdates {
public:
    bool automaticallyChecksForUpdates() const override { return checks; }
    void setAutomaticallyChecksForUpdates(bool value) override {
        checks = value;
        Q_EMIT settingsChanged();
    }
    UpdateCheckInterval checkInterval() const override { return interval; }
    void setCheckInterval(UpdateCheckInterval value) override {
        interval = value;
        Q_EMIT settingsChanged();
    }
    bool isInstallingUpdate() const override { return installing; }
    void checkForUpdates() override { ++checkCount; }

    // What an update being installed announces.
    void beginInstalling() {
        installing = true;
        Q_EMIT installingUpdateChanged();
    }

    bool checks = true;
    UpdateCheckInterval interval = UpdateCheckInterval::daily;
    bool installing = false;
    int checkCount = 0;
};

} // namespace nimbrel::test

#pragma once

// Software updates as the rest of the application sees them: the two settings the General
// settings pane shows, the manual check, and whether an update is being installed (then quitting
// must not ask anything). The system's package manager does the finding, downloading and
// installing; the application itself never downloads code.

#include <QObject>
#include <QString>

#include <array>
#include <cstdint>

namespace nimbrel {

// How often updates are looked for automatically, in the order the settings list them.
enum class UpdateCheckInterval { daily, weekly, monthly };

inline constexpr std::array<UpdateCheckInterval, 3> allUpdateCheckIntervals{
    UpdateCheckInterval::daily, UpdateCheckInterval::weekly, UpdateCheckInterval::monthly};

// The interval in seconds: 86400, 604800 or 2592000.
std::int64_t updateCheckIntervalSeconds(UpdateCheckInterval interval);
// "Daily", "Weekly" or "Monthly", translated.
QString updateCheckIntervalTitle(UpdateCheckInterval interval);
// The choice nearest to an interval in seconds; ties go to the shorter choice.
UpdateCheckInterval nearestUpdateCheckInterval(std::int64_t seconds);

class AppUpdates : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AppUpdates() override = default;

    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool checks) = 0;
    virtual UpdateCheckInterval checkInterval() const = 0;
    virtual void setCheckInterval(UpdateCheckInterval interval) = 0;

    // An update is being installed: quitting must not ask anything. Never goes back to false.
    virtual bool isInstallingUpdate() const = 0;
    // Brings the application to the front and looks for updates now; the result is shown to the
    // user by whatever does the checking.
    virtual void checkForUpdates() = 0;

Q_SIGNALS:
    // automaticallyChecksForUpdates or checkInterval changed.
    void settingsChanged();
    // isInstallingUpdate became true.
    void installingUpdateChanged();
};

} // namespace nimbrel

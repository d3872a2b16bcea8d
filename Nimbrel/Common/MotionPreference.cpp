#include "Nimbrel/Common/MotionPreference.h"

#include "Platform/Desktop/DesktopMotionSettings.h"

#include <QCoreApplication>
#include <QPointer>

namespace nimbrel {

namespace {

// The desktop's setting, kept current in the background; motion is not reduced before the
// application object exists or after it is gone.
class DesktopMotionPreference final : public MotionPreference {
public:
    // Starts reading the setting, once, as soon as there is an application object; the first
    // answer arrives long before anyone flips a switch.
    void start() {
        if (m_started || !QCoreApplication::instance())
            return;
        m_started = true;
        m_settings =
            new DesktopMotionSettings(QDBusConnection::sessionBus(), QCoreApplication::instance());
    }
    bool reduceMotion() const override { return m_settings && m_settings->reduceMotion(); }

private:
    bool m_started = false;
    QPointer<DesktopMotionSettings> m_settings;
};

} // namespace

const MotionPreference& MotionPreference::system() {
    static DesktopMotionPreference preference;
    preference.start();
    return preference;
}

} // namespace nimbrel

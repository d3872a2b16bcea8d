#pragma once

// What the status menu's tests share: light and dark palettes, pixel helpers and the
// application's models over fakes.

#include "Nimbrel/Common/MotionPreference.h"
#include "Nimbrel/Common/RecordingAnnouncer.h"
#include "Nimbrel/Shell/AppSetup.h"
#include "Nimbrel/Shell/ConditioningNotifier.h"
#include "Nimbrel/StatusMenu/AnimationClock.h"
#include "Nimbrel/StatusMenu/StatusItemController.h"
#include "NimbrelCore/AppModels/AppPreferences.h"
#include "NimbrelCore/AppModels/ConditioningController.h"
#include "NimbrelCore/Profiles/BuiltInProfiles.h"
#include "NimbrelCore/Profiles/ProfilesController.h"

#include "tests/App/ShellFakes.h"
#include "tests/AppModels/InMemoryUserDefaults.h"
#include "tests/support/ManualContinuousClock.h"
#include "tests/support/TestSupport.h"

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QPalette>

#include <memory>

namespace nimbrel::test {

inline QPalette lightPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(236, 236, 236));
    palette.setColor(QPalette::Base, QColor(255, 255, 255));
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(10, 100, 220));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

inline QPalette darkPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(40, 40, 40));
    palette.setColor(QPalette::Base, QColor(30, 30, 30));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Highlight, QColor(10, 100, 220));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

// Drains the event loop: queued calls, and the coroutines they resume.
inline void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

inline EngineStatus activeStatus(const Profile& profile,
                                 std::optional<Date> expiresAt = std::nullopt) {
    return EngineStatus(EngineState::active(ConditioningConfiguration(profile, std::nullopt),
                                            QStringLiteral("eth0")),
                        std::nullopt, expiresAt);
}

// The application's models as the status item sees them, over fakes: a helper that answers at
// once unless its gate is held, an enabled helper registration, profiles in a temporary file.
class StatusItemModels {
public:
    StatusItemModels() {
        services.daemon = ServiceStatus::enabled;
        setup = std::make_unique<AppSetup>(services);
    }

    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    FakeHelper helper{log};
    std::shared_ptr<ManualContinuousClock> continuous = std::make_shared<ManualContinuousClock>();
    FixedClock wallClock{Date{800'000'000}};
    ConditioningController conditioning{helper, continuous, wallClock};
    ProfilesController profiles{ProfileStore(testDirectory() + QStringLiteral("/Profiles.json"))};
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    AppPreferences preferences{defaults};
    FakeServiceManager services{log};
    std::unique_ptr<AppSetup> setup;
    std::shared_ptr<FakeNotifications> center = std::make_shared<FakeNotifications>();
    ConditioningNotifier notifier{center};
};

// The alpha of an image at a point of its box given in points with y growing upwards.
inline int alphaAtUp(const QImage& image, double x, double y, double side) {
    const qreal ratio = image.devicePixelRatio();
    return qAlpha(image.pixel(static_cast<int>(x * ratio), static_cast<int>((side - y) * ratio)));
}

} // namespace nimbrel::test

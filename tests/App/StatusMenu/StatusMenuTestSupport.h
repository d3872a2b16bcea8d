#pragma once

// What the status menu's tests share: light and dark palettes, pixel helpers and the
// application's models over fakes.

#include "Nimbrel/Common/Alerts.h"
#include "Nimbrel/Common/Beeper.h"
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
#include "tests/App/TestPalettes.h"
#include "tests/AppModels/InMemoryUserDefaults.h"
#include "tests/support/ManualContinuousClock.h"
#include "tests/support/TestSupport.h"

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QPalette>

#include <algorithm>
#include <cmath>
#include <memory>

namespace nimbrel::test {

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

// Keeps every configuration sent to the helper, and passes each request on.
class RecordingEngine final : public ConditioningEngine {
public:
    explicit RecordingEngine(ConditioningEngine& inner) : m_inner(inner) {}

    QCoro::Task<Result<EngineStatus>> apply(ConditioningConfiguration configuration) override {
        applied.push_back(configuration);
        return m_inner.apply(std::move(configuration));
    }
    QCoro::Task<Result<EngineStatus>> disable() override { return m_inner.disable(); }
    QCoro::Task<Result<EngineStatus>> status() override { return m_inner.status(); }

    std::vector<ConditioningConfiguration> applied;

private:
    ConditioningEngine& m_inner;
};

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
    RecordingEngine engine{helper};
    std::shared_ptr<ManualContinuousClock> continuous = std::make_shared<ManualContinuousClock>();
    FixedClock wallClock{Date{800'000'000}};
    ConditioningController conditioning{engine, continuous, wallClock};
    ProfilesController profiles{ProfileStore(testDirectory() + QStringLiteral("/Profiles.json"))};
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    AppPreferences preferences{defaults};
    FakeServiceManager services{log};
    std::unique_ptr<AppSetup> setup;
    std::shared_ptr<FakeNotifications> center = std::make_shared<FakeNotifications>();
    ConditioningNotifier notifier{center};
};

// A status item over the fake models, with every desktop service it uses recorded: the tray,
// announcements, alerts, beeps, the windows it opens, quitting, the about box and bringing the
// application forward.
class StatusItemHarness {
public:
    StatusItemHarness() { controller = make(); }
    ~StatusItemHarness() {
        models.helper.gate.release();
        models.helper.disableGate.release();
        if (controller)
            controller->menu().hide();
        settle();
        // The waits a test leaves on the clock (a reconnect's delay) end as they would once the
        // time passes: left suspended, their coroutines are never freed.
        models.continuous->advance(60);
        settle();
    }
    StatusItemHarness(const StatusItemHarness&) = delete;
    StatusItemHarness& operator=(const StatusItemHarness&) = delete;

    std::unique_ptr<StatusItemController> make() {
        auto fakeTray = std::make_unique<FakeTrayHost>();
        tray = fakeTray.get();
        StatusItemEnvironment environment;
        environment.tray = std::move(fakeTray);
        environment.announcer = &announcer;
        environment.motion = &motion;
        environment.animationClock = &animationClock;
        environment.clock = &models.wallClock;
        environment.interfaceName = [](const QString& name) { return name; };
        environment.alerts = &alerts;
        environment.beeper = &beeper;
        environment.quit = [this] { ++quitRequests; };
        environment.showAbout = [this] { ++aboutShown; };
        environment.applicationIsActive = [this] { return applicationIsActive; };
        environment.activateApplication = [this] { ++activations; };
        return std::make_unique<StatusItemController>(
            models.conditioning, models.profiles, *models.setup, models.preferences,
            models.notifier, [this] { ++welcomeOpened; }, [this] { ++profilesOpened; },
            [this] { ++settingsOpened; }, std::move(environment));
    }

    // The helper reported conditioning off.
    void reportOff() {
        models.helper.statusResult = EngineStatus(EngineState::off());
        models.conditioning.refresh();
        settle();
    }
    // The helper reported `profile` active, with an expiry or none.
    void reportActive(const Profile& profile, std::optional<Date> expiresAt = std::nullopt) {
        models.helper.statusResult = activeStatus(profile, expiresAt);
        models.conditioning.refresh();
        settle();
    }

    // Opens the menu as a click on the icon does, and waits until it shows.
    void openMenu() {
        controller->menu().popup(QPoint(10, 10));
        settle();
    }

    StatusItemModels models;
    RecordingAnnouncer announcer;
    FixedMotionPreference motion;
    ManualAnimationClock animationClock;
    RecordingAlerts alerts;
    RecordingBeeper beeper;
    FakeTrayHost* tray = nullptr;
    int welcomeOpened = 0;
    int profilesOpened = 0;
    int settingsOpened = 0;
    int quitRequests = 0;
    int aboutShown = 0;
    int activations = 0;
    bool applicationIsActive = true;
    std::unique_ptr<StatusItemController> controller;
};

// Adds `count` enabled custom profiles, "Bulk profile 001" and on, as a user builds them up.
inline void addProfiles(ProfilesController& profiles, int count) {
    for (int i = 1; i <= count; ++i) {
        Profile profile = profiles.makeNewProfile();
        profile.name = QStringLiteral("Bulk profile %1").arg(i, 3, 10, QLatin1Char('0'));
        profile.downlink.delayMilliseconds = 10 * i;
        EXPECT_TRUE(profiles.add(profile)) << i;
    }
}

// The alpha of an image at a point of its box given in points with y growing upwards.
// The contrast ratio of two colours, from their relative luminance as accessibility
// guidelines define it: 1 for equal colours, 21 for black on white.
inline double contrastRatio(QColor a, QColor b) {
    const auto luminance = [](QColor color) {
        const auto linear = [](int channel) {
            const double c = channel / 255.0;
            return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(color.red()) + 0.7152 * linear(color.green()) +
               0.0722 * linear(color.blue());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

inline int alphaAtUp(const QImage& image, double x, double y, double side) {
    const qreal ratio = image.devicePixelRatio();
    return qAlpha(image.pixel(static_cast<int>(x * ratio), static_cast<int>((side - y) * ratio)));
}

} // namespace nimbrel::test

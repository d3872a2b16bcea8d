#pragma once

// The settings panes over the real models (preferences, setup, conditioning controller,
// profiles, helper maintenance) with fakes at their seams, and a hot-key layer in which some
// combinations are taken by another application.

#include "Nimbrel/Common/Alerts.h"
#include "Nimbrel/Common/Beeper.h"
#include "Nimbrel/Common/MotionPreference.h"
#include "Nimbrel/Common/RecordingAnnouncer.h"
#include "Nimbrel/Common/SystemSettingsOpener.h"
#include "Nimbrel/HotKey/GlobalHotKey.h"
#include "Nimbrel/Shell/AppSetup.h"
#include "Nimbrel/Shell/HelperMaintenance.h"
#include "NimbrelCore/AppModels/AppPreferences.h"
#include "NimbrelCore/AppModels/ConditioningController.h"
#include "NimbrelCore/Profiles/ProfilesController.h"

#include "tests/App/FakeAppUpdates.h"
#include "tests/App/ShellFakes.h"
#include "tests/AppModels/InMemoryUserDefaults.h"
#include "tests/support/ManualContinuousClock.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QSet>

#include <gtest/gtest.h>

#include <memory>

namespace nimbrel::test {

// Hot keys of a desktop on which the combinations in `taken` belong to another application, of
// a session that allows none, or of a desktop that declined or failed to set ours, until the
// next registration asks again (setAvailability). With `answersLater`, it is a desktop that
// accepts every registration at once and says only later (answer()) whether it set the keys or
// refused them, as KDE's shortcut service does.
class TakenHotKeys final : public SystemHotKeys {
public:
    HotKeyAvailability availability() const override { return m_availability; }
    QString unavailableReason() const override {
        switch (m_availability) {
        case HotKeyAvailability::unavailable:
            return QStringLiteral("No global shortcuts in this session");
        case HotKeyAvailability::declined:
            return QStringLiteral("The user declined it");
        case HotKeyAvailability::failed:
            return QStringLiteral("The shortcut service failed");
        case HotKeyAvailability::interrupted:
            return QStringLiteral("The shortcut service stopped");
        case HotKeyAvailability::checking:
        case HotKeyAvailability::available:
            break;
        }
        return QString();
    }
    void setAvailability(HotKeyAvailability availability) {
        m_availability = availability;
        notifyAvailabilityChanged();
    }
    std::expected<HotKeyRef, Refusal> registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                     HotKeyId) override {
        ++registerCalls;
        if (m_availability == HotKeyAvailability::unavailable)
            return std::unexpected(Refusal{HotKeyStatus::unavailable, unavailableReason()});
        if (taken.contains(key(keyCode, modifiers)) && !answersLater)
            return std::unexpected(Refusal{10, QStringLiteral("BadAccess")});
        const HotKeyRef ref = m_nextRef++;
        registered.insert(ref, key(keyCode, modifiers));
        if (answersLater)
            unanswered.push_back(ref);
        if (m_availability == HotKeyAvailability::declined ||
            m_availability == HotKeyAvailability::failed)
            setAvailability(HotKeyAvailability::available);
        return ref;
    }
    void unregisterHotKey(HotKeyRef hotKey) override { registered.remove(hotKey); }
    std::optional<QString> translateKey(std::uint16_t keyCode) const override {
        // The letters of a US layout that these tests use.
        switch (keyCode) {
        case 0:
            return QStringLiteral("a");
        case 11:
            return QStringLiteral("b");
        case 40:
            return QStringLiteral("k");
        default:
            return std::nullopt;
        }
    }
    std::optional<std::int64_t> virtualKeyCode(std::uint32_t nativeKeyCode) const override {
        return std::int64_t(nativeKeyCode) - 8;
    }

    // The later answers to the registrations so far: the taken ones are refused (and end).
    void answer() {
        for (const HotKeyRef ref : std::exchange(unanswered, {})) {
            if (!registered.contains(ref))
                continue;
            if (taken.contains(registered.value(ref))) {
                registered.remove(ref);
                notifyAnswered(ref, Refusal{HotKeyStatus::taken, QStringLiteral("Held")});
            } else {
                notifyAnswered(ref, std::nullopt);
            }
        }
    }

    static quint64 key(std::uint32_t keyCode, std::uint32_t modifiers) {
        return (quint64(keyCode) << 32) | modifiers;
    }
    void take(const GlobalShortcut& shortcut) {
        taken.insert(key(std::uint32_t(shortcut.keyCode()),
                         GlobalHotKey::systemModifiers(shortcut.modifiers())));
    }
    // The combinations registered now.
    QList<quint64> registeredKeys() const { return registered.values(); }
    bool isRegistered(const GlobalShortcut& shortcut) const {
        return registeredKeys().contains(key(std::uint32_t(shortcut.keyCode()),
                                             GlobalHotKey::systemModifiers(shortcut.modifiers())));
    }

    QSet<quint64> taken;
    QHash<HotKeyRef, quint64> registered;
    int registerCalls = 0;
    bool answersLater = false;
    std::vector<HotKeyRef> unanswered;

private:
    HotKeyAvailability m_availability = HotKeyAvailability::available;
    HotKeyRef m_nextRef = 1;
};

class SettingsFixture : public ::testing::Test {
protected:
    ~SettingsFixture() override {
        helper.gate.release();
        helper.identityGate.release();
        settle();
        // The waits a test leaves on the clock (a copy's "copied" time, a reconnect's delay) end
        // as they would once the time passes: left suspended, their coroutines are never freed.
        clock->advance(60);
        settle();
    }

    // Runs queued calls (re-renders, finished requests, resumed reads).
    static void settle() {
        for (int round = 0; round < 5; ++round)
            QCoreApplication::processEvents();
    }

    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    FakeHelper helper{log};
    FakeServiceManager services{log};
    std::shared_ptr<ManualContinuousClock> clock = std::make_shared<ManualContinuousClock>();
    FixedClock wallClock{Date{800'000'000}};
    ConditioningController conditioning{helper, clock, wallClock};
    AppSetup setup{services};
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    AppPreferences preferences{defaults};
    FakeAppUpdates updates;
    ProfilesController profiles{ProfileStore(testDirectory() + QStringLiteral("/Profiles.json"))};
    int welcomeRequests = 0;
    HelperMaintenance maintenance{
        HelperBuildIdentity{QStringLiteral("1.0"), QStringLiteral("1"), std::nullopt, std::nullopt},
        helper,
        setup,
        conditioning,
        [this] { ++welcomeRequests; },
        clock};
    TakenHotKeys system;
    GlobalHotKey hotKey{system};
    RecordingAlerts alerts;
    RecordingAnnouncer announcer;
    RecordingBeeper beeper;
    RecordingSettingsOpener settingsOpener;
    FixedMotionPreference motion{false};
    int notificationRequests = 0;
};

} // namespace nimbrel::test

#pragma once

// System hot keys for tests: registrations are kept in a list, refusals and the session's
// availability are set by hand, key texts come from a table, and presses, later answers and
// changes of keys in the desktop's settings are delivered on request.

#include "Platform/Desktop/HotKeys/SystemHotKeys.h"

#include <QHash>

#include <vector>

namespace nimbrel {

class FakeSystemHotKeys final : public SystemHotKeys {
public:
    ~FakeSystemHotKeys() override {
        if (m_onDestroyed)
            m_onDestroyed();
    }

    struct Registration {
        HotKeyRef ref = 0;
        std::uint32_t keyCode = 0;
        std::uint32_t modifiers = 0;
        HotKeyId id;
        // Made by registerSavedHotKey.
        bool saved = false;
    };

    HotKeyAvailability availability() const override { return m_availability; }
    QString unavailableReason() const override { return m_unavailableReason; }
    std::expected<HotKeyRef, Refusal> registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                     HotKeyId id) override;
    std::expected<HotKeyRef, Refusal>
    registerSavedHotKey(std::uint32_t keyCode, std::uint32_t modifiers, HotKeyId id) override;
    void unregisterHotKey(HotKeyRef hotKey) override;
    std::optional<QString> translateKey(std::uint16_t keyCode) const override;
    std::optional<std::int64_t> virtualKeyCode(std::uint32_t nativeKeyCode) const override;

    // Every registration from now on is refused with `status` (none: accepted again).
    void refuseWith(std::optional<int> status) { m_refusal = status; }
    // The session's availability from now on, told to the availability handler when it
    // changes. While unavailable, every registration is refused with HotKeyStatus::unavailable
    // and `reason`; while declined or failed (`reason` says why), the next registration is
    // accepted and makes it available, as the desktop is asked again.
    void setAvailability(HotKeyAvailability availability, QString reason = {});
    // What translateKey gives for a key code (none: the key types nothing).
    void setKeyText(std::uint16_t keyCode, std::optional<QString> text);
    void setVirtualKeyCode(std::uint32_t nativeKeyCode, std::int64_t keyCode);

    // Delivers an event to the handlers as the window system would, newest handler first;
    // notHandled when no handler took it.
    HotKeyEventResult deliver(const HotKeyEvent& event);
    // A press of the registration `ref` (its id).
    HotKeyEventResult press(HotKeyRef ref);
    // The desktop's later answer about the registration `ref`: set (none), or refused, which
    // ends the registration.
    void answer(HotKeyRef ref, const std::optional<Refusal>& refusal);
    // The user gave the registration `ref` other keys in the desktop's settings.
    void change(HotKeyRef ref, const HotKeyChange& change);

    // Called when this object is destroyed.
    void setOnDestroyed(std::function<void()> destroyed) { m_onDestroyed = std::move(destroyed); }

    const std::vector<Registration>& registrations() const { return m_registrations; }
    int installedHandlers() const { return int(handlerCount()); }
    int registerCalls() const { return m_registerCalls; }
    // Key codes passed to translateKey, in order.
    const std::vector<std::uint16_t>& translatedKeys() const { return m_translated; }

private:
    std::vector<Registration> m_registrations;
    std::optional<int> m_refusal;
    HotKeyAvailability m_availability = HotKeyAvailability::available;
    QString m_unavailableReason;
    QHash<std::uint16_t, QString> m_texts;
    QHash<std::uint32_t, std::int64_t> m_virtualKeyCodes;
    mutable std::vector<std::uint16_t> m_translated;
    std::uint64_t m_nextRef = 1;
    int m_registerCalls = 0;
    std::function<void()> m_onDestroyed;
};

} // namespace nimbrel

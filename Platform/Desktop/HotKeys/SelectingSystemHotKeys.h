#pragma once

#include "Platform/Desktop/HotKeys/SystemHotKeys.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nimbrel {

// The hot keys of one of two desktop services: the first, unless it turns out to be missing
// from the session, and then the second. Which one is known only once the first has said
// whether it is there (its availability leaves `checking`): until then availability is
// `checking`, and registrations are accepted and handed on; when the first turns out to be
// unavailable, the second is made and takes them over, and the first ends (once the event loop
// turns, when it said so from its own call-back). Handlers, references and later answers stay
// the same across the switch. Main thread only.
class SelectingSystemHotKeys final : public SystemHotKeys {
public:
    using Factory = std::function<std::unique_ptr<SystemHotKeys>()>;

    // `first` is asked already; `second` is made only when needed.
    SelectingSystemHotKeys(std::unique_ptr<SystemHotKeys> first, Factory second);
    ~SelectingSystemHotKeys() override;

    HotKeyAvailability availability() const override;
    QString unavailableReason() const override;
    std::expected<HotKeyRef, Refusal> registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                     HotKeyId id) override;
    std::expected<HotKeyRef, Refusal>
    registerSavedHotKey(std::uint32_t keyCode, std::uint32_t modifiers, HotKeyId id) override;
    void unregisterHotKey(HotKeyRef hotKey) override;
    std::optional<QString> translateKey(std::uint16_t keyCode) const override;
    std::optional<std::int64_t> virtualKeyCode(std::uint32_t nativeKeyCode) const override;

    // Whether the second service is the one in use.
    bool usesSecond() const { return m_usesSecond; }

private:
    struct Registration {
        HotKeyRef ref = 0;
        std::uint32_t keyCode = 0;
        std::uint32_t modifiers = 0;
        HotKeyId id;
        bool saved = false;
        // The service's own reference.
        HotKeyRef serviceRef = 0;
    };

    std::expected<HotKeyRef, Refusal> add(std::uint32_t keyCode, std::uint32_t modifiers,
                                          HotKeyId id, bool saved);
    // Takes a service's handlers, its press handler and its availability.
    void adopt(SystemHotKeys& service);
    void release(SystemHotKeys& service);
    void serviceAvailabilityChanged();
    void switchToSecond(bool fromItsCallBack);
    std::optional<HotKeyRef> ourRef(HotKeyRef serviceRef) const;

    std::unique_ptr<SystemHotKeys> m_service;
    Factory m_second;
    // The first service once the second took over, where no event loop can end it.
    std::shared_ptr<SystemHotKeys> m_retired;
    bool m_isDecided = false;
    bool m_usesSecond = false;
    std::optional<HandlerRef> m_serviceHandler;
    std::vector<Registration> m_registrations;
    std::uint64_t m_nextRef = 1;
};

} // namespace nimbrel

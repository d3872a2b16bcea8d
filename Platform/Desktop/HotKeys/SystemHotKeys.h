#pragma once

// System-wide hot keys: a key combination that reaches this application whichever window has the
// keyboard, delivered to the application's hot-key handlers on the main thread. Registrations
// name keys by virtual key code (the stored numbering of shortcuts) and modifiers by the bits
// below; each implementation translates them into its window system's keys.

#include <QString>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace nimbrel {

// A four-character code such as 'NBHK' as one number, first character in the highest byte.
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    return (std::uint32_t(std::uint8_t(code[0])) << 24) |
           (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

// Names one hot key of an application: the application's signature and a number of its own.
struct HotKeyId {
    std::uint32_t signature = 0;
    std::uint32_t id = 0;

    friend bool operator==(const HotKeyId&, const HotKeyId&) = default;
};

// Modifier bits of a registration.
struct HotKeyModifier {
    static constexpr std::uint32_t command = 0x100; // the Super key
    static constexpr std::uint32_t shift = 0x200;
    static constexpr std::uint32_t option = 0x800; // Alt
    static constexpr std::uint32_t control = 0x1000;
};

// Statuses of a refused registration other than the window system's own error codes, which
// are positive (an X error code such as 10, BadAccess: another client holds the grab).
struct HotKeyStatus {
    // This session offers no system-wide hot keys (no X server, a Wayland session).
    static constexpr int unavailable = -1;
    // No key of the current keyboard layout is the key of the registration.
    static constexpr int noSuchKey = -2;
    // This application already holds the same combination.
    static constexpr int alreadyRegistered = -3;
    // Another application, or the desktop itself, holds the combination in the desktop's own
    // shortcut service.
    static constexpr int taken = -4;
};

// The keys of a registration: a virtual key code and the modifier bits above.
struct HotKeyKeys {
    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;

    friend bool operator==(const HotKeyKeys&, const HotKeyKeys&) = default;
};

// Keys that the user gave a registration in the desktop's own settings.
struct HotKeyChange {
    // The new keys; none when the user removed them, or when they have no virtual key code
    // (`text` then names them).
    std::optional<HotKeyKeys> keys;
    // The desktop's name of the new keys ("Ctrl+Alt+X"), for the log; empty when removed.
    QString text;

    bool isRemoval() const { return !keys && text.isEmpty(); }
};

// One press of a registered hot key. `id` is none when the event carries no readable id.
struct HotKeyEvent {
    std::optional<HotKeyId> id;
};

enum class HotKeyEventResult { handled, notHandled };

// Whether this session lets an application hold system-wide hot keys.
enum class HotKeyAvailability {
    // The desktop has not said yet; registrations are accepted and take effect once it has.
    checking,
    available,
    // No application can hold one in this session: every registration is refused with
    // HotKeyStatus::unavailable.
    unavailable,
    // The session offers them, but the desktop declined ours: the user cancelled or refused its
    // request. Each new registration asks again, and availability is `available` from then on.
    declined,
    // The session offers them, but the desktop's shortcut service failed to set ours. Each new
    // registration tries again, and availability is `available` from then on.
    failed,
    // The session offers them, but the desktop's shortcut service has gone away (it ended, or
    // is being restarted): nothing fires until it is back. Registrations are kept, and set
    // again with the service that comes back; availability is then `available` again.
    interrupted,
};

class SystemHotKeys {
public:
    using Handler = std::function<HotKeyEventResult(const HotKeyEvent&)>;
    // Opaque, never 0.
    using HandlerRef = std::uint64_t;
    using HotKeyRef = std::uint64_t;

    // Why a registration was refused: a status as above and a sentence for the log.
    struct Refusal {
        int status = 0;
        QString reason;
    };

    // What a desktop that answers registrations only after a while said about one that
    // registerHotKey accepted: none when it set the keys, or why it refused them after all (the
    // registration is then over, and its reference means nothing any more).
    using AnswerHandler = std::function<void(HotKeyRef, const std::optional<Refusal>&)>;
    // The user gave a registration other keys, or none, in the desktop's own settings; the
    // registration goes on with them.
    using ChangeHandler = std::function<void(HotKeyRef, const HotKeyChange&)>;

    virtual ~SystemHotKeys() = default;

    virtual HotKeyAvailability availability() const = 0;
    // Why hot keys are unavailable, why ours were declined or failed, or why they are
    // interrupted: a sentence for the log; empty in the other states.
    virtual QString unavailableReason() const = 0;
    // Called on the main thread after each change of availability(); replaces the handler set
    // before (none: no calls).
    void setAvailabilityHandler(std::function<void()> handler) {
        m_availabilityHandler = std::move(handler);
    }

    // Adds a handler for presses of this application's hot keys; the newest handler is asked
    // first and the event goes on to older ones until one handles it.
    HandlerRef installHandler(Handler handler);
    // Removes a handler; an unknown reference is ignored.
    void removeHandler(HandlerRef handler);
    // Registers a combination: from now on each press of it goes to the handlers with `id`. A
    // key held down and repeating is one press.
    virtual std::expected<HotKeyRef, Refusal>
    registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, HotKeyId id) = 0;
    // Registers a combination that was saved earlier, at the application's start. A desktop
    // that keeps a record of the application's shortcut of its own, which the user may have
    // changed there while the application was not running, goes by that record and reports
    // where it differs as a change (setChangeHandler); others register it as registerHotKey
    // does.
    virtual std::expected<HotKeyRef, Refusal>
    registerSavedHotKey(std::uint32_t keyCode, std::uint32_t modifiers, HotKeyId id) {
        return registerHotKey(keyCode, modifiers, id);
    }
    // Ends a registration; an unknown reference is ignored.
    virtual void unregisterHotKey(HotKeyRef hotKey) = 0;

    // Called on the main thread for each later answer of the desktop about a registration;
    // replaces the handler set before (none: no calls). Desktops that answer at once never call
    // it.
    void setAnswerHandler(AnswerHandler handler) { m_answerHandler = std::move(handler); }
    // Called on the main thread for each change of a registration's keys in the desktop's own
    // settings; replaces the handler set before (none: no calls).
    void setChangeHandler(ChangeHandler handler) { m_changeHandler = std::move(handler); }

    // What the current keyboard layout types for a virtual key code with no modifier held,
    // exactly as the layout gives it (it may be blank or a control character); none when no key
    // of the layout is that key or it types nothing.
    virtual std::optional<QString> translateKey(std::uint16_t keyCode) const = 0;
    // The virtual key code of a pressed key, given the window system's own key code (a key
    // event's native scan code); none when the key has no virtual key code.
    virtual std::optional<std::int64_t> virtualKeyCode(std::uint32_t nativeKeyCode) const = 0;

protected:
    // Hands a press to the handlers, newest first, until one handles it; a handler may install
    // or remove handlers while it runs.
    HotKeyEventResult deliverPress(const HotKeyEvent& event) const;
    std::size_t handlerCount() const { return m_handlers.size(); }
    void notifyAvailabilityChanged() const {
        if (m_availabilityHandler)
            m_availabilityHandler();
    }
    void notifyAnswered(HotKeyRef hotKey, const std::optional<Refusal>& refusal) const {
        if (m_answerHandler)
            m_answerHandler(hotKey, refusal);
    }
    void notifyChanged(HotKeyRef hotKey, const HotKeyChange& change) const {
        if (m_changeHandler)
            m_changeHandler(hotKey, change);
    }

private:
    std::vector<std::pair<HandlerRef, Handler>> m_handlers;
    HandlerRef m_nextHandlerRef = 1;
    std::function<void()> m_availabilityHandler;
    AnswerHandler m_answerHandler;
    ChangeHandler m_changeHandler;
};

// The name of a hot key among the application's: its signature's four characters and its number
// ("NBHK-1"), as desktop shortcut services list it.
QString hotKeyName(HotKeyId id);

} // namespace nimbrel

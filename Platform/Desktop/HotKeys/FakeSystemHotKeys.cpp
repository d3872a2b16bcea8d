/*
 * Stands in for the system's hot key service with in-memory state. Registering checks the
 * availability and the set refusal, then appends to a list; press looks an entry up there and
 * sends its id through the base class's delivery. Answers and changes update the list first and
 * then notify the base class, so handlers that look at the registrations see the new state.
 */
#include "Platform/Desktop/HotKeys/FakeSystemHotKeys.h"

#include <algorithm>

namespace nimbrel {

std::expected<SystemHotKeys::HotKeyRef, SystemHotKeys::Refusal>
FakeSystemHotKeys::registerSavedHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                       HotKeyId id) {
    auto result = registerHotKey(keyCode, modifiers, id);
    if (result)
        m_registrations.back().saved = true;
    return result;
}

std::expected<SystemHotKeys::HotKeyRef, SystemHotKeys::Refusal>
FakeSystemHotKeys::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, HotKeyId id) {
    // Counted before the checks, so refused calls are included.
    ++m_registerCalls;
    // Unavailability comes before a refusal set by refuseWith: with both set, the caller gets the
    // unavailable status and its reason.
    if (m_availability == HotKeyAvailability::unavailable)
        return std::unexpected(Refusal{HotKeyStatus::unavailable, m_unavailableReason});
    if (m_refusal)
        return std::unexpected(Refusal{*m_refusal, QStringLiteral("Refused by the test")});
    const HotKeyRef ref = m_nextRef++;
    m_registrations.push_back(Registration{ref, keyCode, modifiers, id});
    // The entry is stored before the handler hears of the new availability, and the default empty
    // reason clears the old one. An interrupted session accepts the registration too but stays
    // interrupted.
    if (m_availability == HotKeyAvailability::declined ||
        m_availability == HotKeyAvailability::failed)
        setAvailability(HotKeyAvailability::available);
    return ref;
}

void FakeSystemHotKeys::setAvailability(HotKeyAvailability availability, QString reason) {
    const bool hasReason = availability == HotKeyAvailability::unavailable ||
                           availability == HotKeyAvailability::declined ||
                           availability == HotKeyAvailability::failed ||
                           availability == HotKeyAvailability::interrupted;
    // The reason is replaced even when the availability stays the same, in which case no
    // notification follows. States that carry no reason drop the one passed in.
    m_unavailableReason = hasReason ? std::move(reason) : QString();
    if (availability == m_availability)
        return;
    m_availability = availability;
    notifyAvailabilityChanged();
}

void FakeSystemHotKeys::unregisterHotKey(HotKeyRef hotKey) {
    std::erase_if(m_registrations, [hotKey](const Registration& registration) {
        return registration.ref == hotKey;
    });
}

std::optional<QString> FakeSystemHotKeys::translateKey(std::uint16_t keyCode) const {
    // Recorded before the lookup, so keys without a text are listed too, and repeated queries
    // appear once per call.
    m_translated.push_back(keyCode);
    const auto found = m_texts.constFind(keyCode);
    if (found == m_texts.constEnd())
        return std::nullopt;
    return *found;
}

std::optional<std::int64_t> FakeSystemHotKeys::virtualKeyCode(std::uint32_t nativeKeyCode) const {
    const auto found = m_virtualKeyCodes.constFind(nativeKeyCode);
    if (found == m_virtualKeyCodes.constEnd())
        return std::nullopt;
    return *found;
}

void FakeSystemHotKeys::setKeyText(std::uint16_t keyCode, std::optional<QString> text) {
    if (text)
        m_texts.insert(keyCode, *text);
    else
        m_texts.remove(keyCode);
}

void FakeSystemHotKeys::setVirtualKeyCode(std::uint32_t nativeKeyCode, std::int64_t keyCode) {
    m_virtualKeyCodes.insert(nativeKeyCode, keyCode);
}

HotKeyEventResult FakeSystemHotKeys::deliver(const HotKeyEvent& event) {
    return deliverPress(event);
}

HotKeyEventResult FakeSystemHotKeys::press(HotKeyRef ref) {
    for (const Registration& registration : m_registrations) {
        // Returns straight after delivery, without going on through the list, which a handler may
        // have altered by registering or unregistering.
        if (registration.ref == ref)
            return deliver(HotKeyEvent{registration.id});
    }
    return HotKeyEventResult::notHandled;
}

void FakeSystemHotKeys::answer(HotKeyRef ref, const std::optional<Refusal>& refusal) {
    // A refused entry is gone before the notification, so a handler can register a replacement
    // without the old one still listed.
    if (refusal)
        unregisterHotKey(ref);
    notifyAnswered(ref, refusal);
}

void FakeSystemHotKeys::change(HotKeyRef ref, const HotKeyChange& change) {
    for (Registration& registration : m_registrations) {
        // A change without keys leaves the entry's old keys in place, but is still notified below.
        if (registration.ref == ref && change.keys) {
            registration.keyCode = change.keys->keyCode;
            registration.modifiers = change.keys->modifiers;
        }
    }
    notifyChanged(ref, change);
}

} // namespace nimbrel

/*
 * Fronts one hot-key service at a time: the first one it is given or, once that turns out to be
 * unavailable, a second one made by a factory. Until the first settles, availability reads
 * `checking`, yet registrations already go to it and are recorded here with key, modifiers and id,
 * so that a switch can replay them. Callers hold references numbered here, which stay the same
 * across the switch, and each record maps one to the service's own. Presses, answers and changes
 * come back through handlers set on the current service. The switch happens at most once.
 */
#include "Platform/Desktop/HotKeys/SelectingSystemHotKeys.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

namespace nimbrel {

SelectingSystemHotKeys::SelectingSystemHotKeys(std::unique_ptr<SystemHotKeys> first, Factory second)
    : m_service(std::move(first)), m_second(std::move(second)) {
    // The handlers go in before availability is read, so a later change reaches
    // serviceAvailabilityChanged().
    adopt(*m_service);
    // A first service that knew at once: nobody has asked anything yet, so nobody is told.
    const HotKeyAvailability known = m_service->availability();
    // Only `unavailable` brings in the second service; `declined`, `failed` or `interrupted`
    // settle on the first, as `available` does.
    if (known == HotKeyAvailability::unavailable)
        switchToSecond(false);
    else if (known != HotKeyAvailability::checking)
        m_isDecided = true;
}

SelectingSystemHotKeys::~SelectingSystemHotKeys() {
    // The handlers hold `this`, so they come off before the members go.
    if (m_service)
        release(*m_service);
}

void SelectingSystemHotKeys::adopt(SystemHotKeys& service) {
    m_serviceHandler =
        service.installHandler([this](const HotKeyEvent& event) { return deliverPress(event); });
    service.setAvailabilityHandler([this] { serviceAvailabilityChanged(); });
    service.setAnswerHandler([this](HotKeyRef serviceRef, const std::optional<Refusal>& refusal) {
        // The service speaks in its own references; one without a record here, such as one already
        // unregistered, is dropped.
        const std::optional<HotKeyRef> ref = ourRef(serviceRef);
        if (!ref)
            return;
        // A refused registration is over in the service; so it is here.
        if (refusal)
            std::erase_if(m_registrations, [&ref](const Registration& r) { return r.ref == *ref; });
        // The record is gone before the owner hears of the refusal; `ref` is a copy, so it
        // outlives the erasure.
        notifyAnswered(*ref, refusal);
    });
    service.setChangeHandler([this](HotKeyRef serviceRef, const HotKeyChange& change) {
        if (const std::optional<HotKeyRef> ref = ourRef(serviceRef))
            notifyChanged(*ref, change);
    });
}

void SelectingSystemHotKeys::release(SystemHotKeys& service) {
    service.setAvailabilityHandler(nullptr);
    service.setAnswerHandler(nullptr);
    service.setChangeHandler(nullptr);
    if (m_serviceHandler)
        service.removeHandler(*m_serviceHandler);
    m_serviceHandler.reset();
}

void SelectingSystemHotKeys::serviceAvailabilityChanged() {
    if (!m_isDecided) {
        const HotKeyAvailability known = m_service->availability();
        if (known == HotKeyAvailability::checking)
            return;
        if (known == HotKeyAvailability::unavailable) {
            // switchToSecond() tells the owner itself, so returning here avoids telling it twice.
            switchToSecond(true);
            return;
        }
        m_isDecided = true;
    }
    // Once decided, changes are only passed on: a first service that becomes `unavailable` later
    // is kept.
    notifyAvailabilityChanged();
}

void SelectingSystemHotKeys::switchToSecond(bool fromItsCallBack) {
    // The first service's registrations end; it never set any keys. Then it ends too, so that it
    // follows the bus and the application no longer.
    std::shared_ptr<SystemHotKeys> first(std::move(m_service));
    // The handlers come off first, so nothing the first service reports while its registrations
    // end arrives here.
    release(*first);
    for (const Registration& registration : m_registrations)
        first->unregisterHotKey(registration.serviceRef);
    // Inside its own call-back it must not find itself gone: it ends once the event loop turns.
    if (fromItsCallBack) {
        // The empty function exists to hold the last reference: the local one ends with this
        // method, the queued copy after it has run.
        if (auto* application = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                application, [first] {}, Qt::QueuedConnection);
        else
            m_retired = std::move(first);
    }

    m_service = m_second();
    m_usesSecond = true;
    m_isDecided = true;
    adopt(*m_service);
    std::vector<std::pair<HotKeyRef, Refusal>> refused;
    for (Registration& registration : m_registrations) {
        // Each record keeps its own reference and gets a new service reference: one known to its
        // owner as 3 stays 3, whatever number the second service gives it.
        const auto result =
            registration.saved ? m_service->registerSavedHotKey(
                                     registration.keyCode, registration.modifiers, registration.id)
                               : m_service->registerHotKey(registration.keyCode,
                                                           registration.modifiers, registration.id);
        if (result)
            registration.serviceRef = *result;
        else
            refused.emplace_back(registration.ref, result.error());
    }
    // Erased after the loop, which walks the same vector, and before the owner is told; the
    // notices below walk the local list, so a handler may change the registrations.
    std::erase_if(m_registrations, [&refused](const Registration& r) {
        return std::any_of(refused.begin(), refused.end(),
                           [&r](const auto& entry) { return entry.first == r.ref; });
    });
    // Still being asked: nothing has changed for the owner of the registrations yet.
    if (m_service->availability() != HotKeyAvailability::checking)
        notifyAvailabilityChanged();
    // Accepted here before, refused by the service that took them over.
    for (const auto& [ref, refusal] : refused)
        notifyAnswered(ref, refusal);
}

HotKeyAvailability SelectingSystemHotKeys::availability() const {
    // Hides the first service's `unavailable` until the switch is made.
    return m_isDecided ? m_service->availability() : HotKeyAvailability::checking;
}

QString SelectingSystemHotKeys::unavailableReason() const {
    return m_isDecided ? m_service->unavailableReason() : QString();
}

std::expected<SystemHotKeys::HotKeyRef, SystemHotKeys::Refusal>
SelectingSystemHotKeys::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                       HotKeyId id) {
    return add(keyCode, modifiers, id, false);
}

std::expected<SystemHotKeys::HotKeyRef, SystemHotKeys::Refusal>
SelectingSystemHotKeys::registerSavedHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                            HotKeyId id) {
    return add(keyCode, modifiers, id, true);
}

std::expected<SystemHotKeys::HotKeyRef, SystemHotKeys::Refusal>
SelectingSystemHotKeys::add(std::uint32_t keyCode, std::uint32_t modifiers, HotKeyId id,
                            bool saved) {
    const auto result = saved ? m_service->registerSavedHotKey(keyCode, modifiers, id)
                              : m_service->registerHotKey(keyCode, modifiers, id);
    // A refusal leaves no record and uses up no reference.
    if (!result)
        return std::unexpected(result.error());
    const HotKeyRef ref = m_nextRef++;
    m_registrations.push_back(Registration{ref, keyCode, modifiers, id, saved, *result});
    return ref;
}

void SelectingSystemHotKeys::unregisterHotKey(HotKeyRef hotKey) {
    const auto found = std::find_if(m_registrations.begin(), m_registrations.end(),
                                    [hotKey](const Registration& r) { return r.ref == hotKey; });
    if (found == m_registrations.end())
        return;
    // Copied first, because erasing invalidates `found`; the record goes before the service is
    // called, so an answer given during that call finds none.
    const HotKeyRef serviceRef = found->serviceRef;
    m_registrations.erase(found);
    m_service->unregisterHotKey(serviceRef);
}

std::optional<SystemHotKeys::HotKeyRef> SelectingSystemHotKeys::ourRef(HotKeyRef serviceRef) const {
    const auto found =
        std::find_if(m_registrations.begin(), m_registrations.end(),
                     [serviceRef](const Registration& r) { return r.serviceRef == serviceRef; });
    if (found == m_registrations.end())
        return std::nullopt;
    return found->ref;
}

std::optional<QString> SelectingSystemHotKeys::translateKey(std::uint16_t keyCode) const {
    // Asked of the current service even while undecided, so the result can differ after a switch.
    return m_service->translateKey(keyCode);
}

std::optional<std::int64_t>
SelectingSystemHotKeys::virtualKeyCode(std::uint32_t nativeKeyCode) const {
    return m_service->virtualKeyCode(nativeKeyCode);
}

} // namespace nimbrel

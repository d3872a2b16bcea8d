#include "Nimbrel/HotKey/GlobalHotKey.h"

#include "NimbrelCore/Profiles/Log.h"
#include "Platform/Desktop/HotKeys/SystemHotKeysFactory.h"

#include <algorithm>
#include <limits>

namespace nimbrel {

namespace {

// Whether removing these from both ends of a key's text leaves nothing: what a label cannot
// show (a space, a tab, a carriage return, an invisible format character).
bool isBlankOrControl(QChar character) {
    if (character.isSpace())
        return true;
    const auto category = character.category();
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

} // namespace

GlobalHotKey& GlobalHotKey::shared() {
    static GlobalHotKey* const instance = new GlobalHotKey();
    return *instance;
}

GlobalHotKey::GlobalHotKey() = default;

GlobalHotKey::GlobalHotKey(SystemHotKeys& system) : m_system(&system) {
    follow(*m_system);
}

void GlobalHotKey::follow(SystemHotKeys& system) {
    system.setAvailabilityHandler([this] { systemAvailabilityChanged(); });
    system.setAnswerHandler([this](SystemHotKeys::HotKeyRef hotKey,
                                   const std::optional<SystemHotKeys::Refusal>& refusal) {
        systemAnswered(hotKey, refusal);
    });
    system.setChangeHandler([this](SystemHotKeys::HotKeyRef hotKey, const HotKeyChange& change) {
        systemChanged(hotKey, change);
    });
}

GlobalHotKey::~GlobalHotKey() {
    // Nothing registered or installed may outlive this object: the handlers refer to it.
    unregister();
    if (m_handler)
        system().removeHandler(*m_handler);
    for (SystemHotKeys* followed : {m_system, m_ownedSystem.get()}) {
        if (!followed)
            continue;
        followed->setAvailabilityHandler(nullptr);
        followed->setAnswerHandler(nullptr);
        followed->setChangeHandler(nullptr);
    }
}

SystemHotKeys& GlobalHotKey::system() const {
    if (m_system)
        return *m_system;
    if (!m_ownedSystem) {
        m_ownedSystem = createSystemHotKeys();
        // Made on first use, also from const reads; the handlers change this object's state.
        const_cast<GlobalHotKey*>(this)->follow(*m_ownedSystem);
    }
    return *m_ownedSystem;
}

HotKeyAvailability GlobalHotKey::availability() const {
    return system().availability();
}

void GlobalHotKey::systemAvailabilityChanged() {
    if (system().availability() == HotKeyAvailability::unavailable && m_hotKey) {
        // Accepted while the desktop was still being asked; it can never work in this session.
        // One that the desktop declined or failed to set is kept: a new registration may work.
        Log::app().error(
            QStringLiteral("Registering the toggle shortcut with the desktop failed: %1")
                .arg(system().unavailableReason()));
        unregister();
        m_shortcut.reset();
    }
    Q_EMIT availabilityChanged();
}

void GlobalHotKey::systemAnswered(SystemHotKeys::HotKeyRef hotKey,
                                  const std::optional<SystemHotKeys::Refusal>& refusal) {
    if (!m_hotKey || *m_hotKey != hotKey || !m_shortcut)
        return;
    const GlobalShortcut answered = *m_shortcut;
    if (!refusal) {
        Q_EMIT shortcutConfirmed(answered);
        return;
    }
    // The registration is over in the desktop; the shortcut goes as a refusal at once would.
    Log::app().error(
        QStringLiteral("Registering the toggle shortcut with the desktop failed (status %1): %2")
            .arg(QString::number(refusal->status), refusal->reason));
    m_hotKey.reset();
    m_shortcut.reset();
    Q_EMIT shortcutRefused(answered);
}

void GlobalHotKey::systemChanged(SystemHotKeys::HotKeyRef hotKey, const HotKeyChange& change) {
    if (!m_hotKey || *m_hotKey != hotKey || !m_shortcut)
        return;
    if (change.isRemoval()) {
        Log::app().notice(
            QStringLiteral("The desktop's settings removed the keys of the toggle shortcut"));
        // Nothing is left to register: the registration goes too.
        unregister();
        m_shortcut.reset();
        Q_EMIT desktopChangedShortcut();
        return;
    }
    const std::optional<GlobalShortcut> changed =
        change.keys
            ? GlobalShortcut::make(change.keys->keyCode, shortcutModifiers(change.keys->modifiers))
            : std::nullopt;
    if (changed) {
        Log::app().notice(
            QStringLiteral("The desktop's settings gave the toggle shortcut the keys %1")
                .arg(change.text));
        m_shortcut = changed;
        Q_EMIT desktopChangedShortcut();
        return;
    }
    // A key that has no virtual key code, or keys without Control, Alt or Super, which would
    // fire while the user types: the shortcut keeps its keys, and they are set again.
    Log::app().error(QStringLiteral("The desktop's settings gave the toggle shortcut the keys %1, "
                                    "which it cannot have here; it keeps its own")
                         .arg(change.text));
    unregister();
    if (!registerHotKey()) {
        Log::app().error(QStringLiteral("Couldn\u2019t restore the keyboard shortcut"));
        m_shortcut.reset();
    }
}

GlobalShortcut::Modifiers GlobalHotKey::shortcutModifiers(std::uint32_t bits) {
    GlobalShortcut::Modifiers modifiers;
    if (bits & HotKeyModifier::command)
        modifiers = modifiers | GlobalShortcut::Modifiers::command;
    if (bits & HotKeyModifier::shift)
        modifiers = modifiers | GlobalShortcut::Modifiers::shift;
    if (bits & HotKeyModifier::option)
        modifiers = modifiers | GlobalShortcut::Modifiers::option;
    if (bits & HotKeyModifier::control)
        modifiers = modifiers | GlobalShortcut::Modifiers::control;
    return modifiers;
}

std::uint32_t GlobalHotKey::systemModifiers(GlobalShortcut::Modifiers modifiers) {
    std::uint32_t bits = 0;
    if (modifiers.contains(GlobalShortcut::Modifiers::command))
        bits |= HotKeyModifier::command;
    if (modifiers.contains(GlobalShortcut::Modifiers::shift))
        bits |= HotKeyModifier::shift;
    if (modifiers.contains(GlobalShortcut::Modifiers::option))
        bits |= HotKeyModifier::option;
    if (modifiers.contains(GlobalShortcut::Modifiers::control))
        bits |= HotKeyModifier::control;
    return bits;
}

bool GlobalHotKey::registerHotKey() {
    return registerHotKey(false);
}

bool GlobalHotKey::registerHotKey(bool saved) {
    if (!m_shortcut)
        return true;
    if (!m_handler) {
        m_handler = system().installHandler(
            [this](const HotKeyEvent& event) { return handleHotKeyEvent(event); });
    }

    std::expected<SystemHotKeys::HotKeyRef, SystemHotKeys::Refusal> result;
    const std::int64_t keyCode = m_shortcut->keyCode();
    if (keyCode < 0 || keyCode > std::int64_t(std::numeric_limits<std::uint32_t>::max())) {
        // From edited preferences: no key has such a code, and it is never handed on.
        result = std::unexpected(SystemHotKeys::Refusal{
            HotKeyStatus::noSuchKey, QStringLiteral("Key code %1 is out of range").arg(keyCode)});
    } else {
        const std::uint32_t modifiers = systemModifiers(m_shortcut->modifiers());
        result = saved ? system().registerSavedHotKey(std::uint32_t(keyCode), modifiers, hotKeyId)
                       : system().registerHotKey(std::uint32_t(keyCode), modifiers, hotKeyId);
    }
    if (result) {
        m_hotKey = *result;
        return true;
    }
    Log::app().error(
        QStringLiteral("Registering the toggle shortcut with the desktop failed (status %1): %2")
            .arg(QString::number(result.error().status), result.error().reason));
    return false;
}

void GlobalHotKey::unregister() {
    if (!m_hotKey)
        return;
    system().unregisterHotKey(*m_hotKey);
    m_hotKey.reset();
}

void GlobalHotKey::setShortcut(std::optional<GlobalShortcut> shortcut) {
    setShortcut(std::move(shortcut), false);
}

void GlobalHotKey::restoreShortcut(std::optional<GlobalShortcut> shortcut) {
    setShortcut(std::move(shortcut), true);
}

void GlobalHotKey::setShortcut(std::optional<GlobalShortcut> shortcut, bool saved) {
    unregister();
    m_shortcut = shortcut;
    if (m_shortcut && !m_suspended && !registerHotKey(saved))
        m_shortcut.reset();
}

void GlobalHotKey::suspend() {
    m_suspended = true;
    unregister();
}

void GlobalHotKey::resume() {
    m_suspended = false;
    if (!m_shortcut || m_hotKey)
        return;
    if (registerHotKey())
        return;
    Log::app().error(QStringLiteral("Couldn\u2019t restore the keyboard shortcut"));
    m_shortcut.reset();
}

HotKeyEventResult GlobalHotKey::handleHotKeyEvent(const HotKeyEvent& event) {
    // Only the signature is ours to compare: one hot key per application.
    if (!event.id || event.id->signature != hotKeyId.signature)
        return HotKeyEventResult::notHandled;
    if (m_onPress)
        m_onPress();
    return HotKeyEventResult::handled;
}

std::optional<QString> GlobalHotKey::layoutCharacter(std::int64_t keyCode) const {
    if (keyCode < 0 || keyCode > std::int64_t(std::numeric_limits<std::uint16_t>::max()))
        return std::nullopt;
    const auto text = system().translateKey(std::uint16_t(keyCode));
    if (!text || text->isEmpty())
        return std::nullopt;
    if (std::all_of(text->cbegin(), text->cend(), isBlankOrControl))
        return std::nullopt;
    // The layout's own text, untrimmed.
    return text;
}

std::optional<std::int64_t> GlobalHotKey::virtualKeyCode(std::uint32_t nativeKeyCode) const {
    return system().virtualKeyCode(nativeKeyCode);
}

std::optional<QString> layoutCharacter(std::int64_t keyCode) {
    return GlobalHotKey::shared().layoutCharacter(keyCode);
}

} // namespace nimbrel

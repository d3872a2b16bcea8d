#include "Platform/Desktop/HotKeys/KGlobalAccelSystemHotKeys.h"

#include "Platform/Desktop/HotKeys/VirtualKeyTable.h"
#include "Platform/Log.h"

#include <QChar>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QKeySequence>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>

namespace nimbrel {

namespace {

const Logger& appLog() {
    static const Logger logger(QStringLiteral("com.ostrivane.nimbrel"), QStringLiteral("app"));
    return logger;
}

constexpr int modifierMask =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// The Qt modifier bits of registration modifier bits.
int qtModifiers(std::uint32_t modifiers) {
    int bits = 0;
    if (modifiers & HotKeyModifier::control)
        bits |= Qt::ControlModifier;
    if (modifiers & HotKeyModifier::option)
        bits |= Qt::AltModifier;
    if (modifiers & HotKeyModifier::shift)
        bits |= Qt::ShiftModifier;
    if (modifiers & HotKeyModifier::command)
        bits |= Qt::MetaModifier;
    return bits;
}

std::uint32_t registrationModifiers(int qtBits) {
    std::uint32_t bits = 0;
    if (qtBits & Qt::ControlModifier)
        bits |= HotKeyModifier::control;
    if (qtBits & Qt::AltModifier)
        bits |= HotKeyModifier::option;
    if (qtBits & Qt::ShiftModifier)
        bits |= HotKeyModifier::shift;
    if (qtBits & Qt::MetaModifier)
        bits |= HotKeyModifier::command;
    return bits;
}

// The key sequences of a list of QKeySequence as the service sends it (a(ai): up to four key
// codes each, unused ones 0), each without its unused codes.
QList<QList<int>> keySequences(const QVariant& value) {
    QList<QList<int>> sequences;
    if (value.metaType() != QMetaType::fromType<QDBusArgument>())
        return sequences;
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("a(ai)"))
        return sequences;
    argument.beginArray();
    while (!argument.atEnd()) {
        QList<int> codes;
        argument.beginStructure();
        argument >> codes;
        argument.endStructure();
        codes.removeAll(0);
        sequences.push_back(codes);
    }
    argument.endArray();
    return sequences;
}

// The service's name of a key sequence, for the log: "Ctrl+Alt+X".
QString sequenceText(const QList<int>& codes) {
    const auto code = [&codes](qsizetype index) { return index < codes.size() ? codes[index] : 0; };
    return QKeySequence(code(0), code(1), code(2), code(3)).toString(QKeySequence::PortableText);
}

} // namespace

std::unique_ptr<KGlobalAccelSystemHotKeys> KGlobalAccelSystemHotKeys::create(QDBusConnection bus) {
    auto hotKeys =
        std::unique_ptr<KGlobalAccelSystemHotKeys>(new KGlobalAccelSystemHotKeys(std::move(bus)));
    hotKeys->start();
    return hotKeys;
}

KGlobalAccelSystemHotKeys::KGlobalAccelSystemHotKeys(QDBusConnection bus)
    : m_bus(std::move(bus)), m_layout(XkbKeyboardLayout::fromNames(QString())) {}

KGlobalAccelSystemHotKeys::~KGlobalAccelSystemHotKeys() {
    if (!m_bus.isConnected())
        return;
    m_bus.disconnect(QString(), componentPath, componentInterfaceName,
                     QStringLiteral("globalShortcutPressed"), this, SLOT(pressed(QDBusMessage)));
    m_bus.disconnect(QString(), componentPath, componentInterfaceName,
                     QStringLiteral("globalShortcutReleased"), this, SLOT(released(QDBusMessage)));
    m_bus.disconnect(QString(), objectPath, interfaceName, QStringLiteral("yourShortcutsChanged"),
                     this, SLOT(shortcutsChanged(QDBusMessage)));
}

void KGlobalAccelSystemHotKeys::start() {
    if (!m_bus.isConnected()) {
        m_availability = HotKeyAvailability::unavailable;
        m_unavailableReason =
            QStringLiteral("There is no session bus to reach KDE's global shortcut service");
        return;
    }
    // Signals are followed by path and interface, with no sender named: naming the service's
    // well-known name would make the bus library look its owner up, waiting for the answer.
    // The owner's unique name is checked on each signal instead.
    const bool followed =
        m_bus.connect(QString(), componentPath, componentInterfaceName,
                      QStringLiteral("globalShortcutPressed"), this, SLOT(pressed(QDBusMessage))) &&
        m_bus.connect(QString(), componentPath, componentInterfaceName,
                      QStringLiteral("globalShortcutReleased"), this,
                      SLOT(released(QDBusMessage))) &&
        // KWin's service of Plasma 5.27 tells a change made in System Settings with this signal
        // only (yourShortcutGotChanged, which it also declares, never comes).
        m_bus.connect(QString(), objectPath, interfaceName, QStringLiteral("yourShortcutsChanged"),
                      this, SLOT(shortcutsChanged(QDBusMessage)));
    if (!followed)
        appLog().error(QStringLiteral("KDE's global shortcut presses cannot be followed: %1")
                           .arg(m_bus.lastError().message()));
    // The bus's own answers: asking the service itself would have the bus start it.
    m_serviceOwner = std::make_unique<BusNameOwner>(m_bus, serviceName);
    m_kwinOwner = std::make_unique<BusNameOwner>(m_bus, kwinServiceName);
    connect(m_serviceOwner.get(), &BusNameOwner::ownerChanged, this,
            &KGlobalAccelSystemHotKeys::namesChanged);
    connect(m_kwinOwner.get(), &BusNameOwner::ownerChanged, this,
            &KGlobalAccelSystemHotKeys::namesChanged);
    m_serviceOwner->start();
    m_kwinOwner->start();
    if (qApp)
        connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { releaseKeys(); });
}

void KGlobalAccelSystemHotKeys::namesChanged() {
    if (!m_serviceOwner->isKnown() || !m_kwinOwner->isKnown())
        return;
    const QString& service = m_serviceOwner->owner();
    if (!service.isEmpty() && service == m_kwinOwner->owner()) {
        if (service != m_owner || m_availability == HotKeyAvailability::checking)
            ownerChanged(service, QString());
        return;
    }
    // Not on the bus, or held by another program than KWin: a standalone daemon that the bus
    // started for some KDE program, which answers every call and grabs no key.
    const QString whyNone =
        service.isEmpty()
            ? QStringLiteral("KDE's global shortcut service (%1) is not on the session bus")
                  .arg(serviceName)
            : QStringLiteral("KDE's global shortcut service (%1) is held by another program "
                             "than KWin (%2), which cannot set keys in this session")
                  .arg(serviceName, kwinServiceName);
    if (!m_owner.isEmpty() || m_availability == HotKeyAvailability::checking)
        ownerChanged(QString(), whyNone);
}

void KGlobalAccelSystemHotKeys::ownerChanged(const QString& owner, const QString& whyNone) {
    m_owner = owner;
    // Whatever the former owner still answers or sends is about its own registrations.
    for (Registration& registration : m_registrations) {
        registration.generation = m_nextGeneration++;
        registration.isHeld = false;
    }
    if (owner.isEmpty()) {
        if (m_availability == HotKeyAvailability::checking) {
            m_availability = HotKeyAvailability::unavailable;
            m_unavailableReason = whyNone;
        } else if (m_availability != HotKeyAvailability::unavailable) {
            m_availability = HotKeyAvailability::interrupted;
            m_unavailableReason =
                QStringLiteral("KWin no longer holds KDE's global shortcut service (%1)")
                    .arg(serviceName);
            appLog().notice(m_unavailableReason);
        } else {
            return;
        }
        notifyAvailabilityChanged();
        return;
    }
    // A new owner (KWin started again) knows our action only from its record, where it is not
    // present: every registration is set again, with the keys it has now.
    const bool changed = m_availability != HotKeyAvailability::available;
    m_availability = HotKeyAvailability::available;
    m_unavailableReason.clear();
    for (Registration& registration : m_registrations)
        setKeys(registration);
    if (changed)
        notifyAvailabilityChanged();
}

QStringList KGlobalAccelSystemHotKeys::actionId(HotKeyId id) {
    return {componentName, hotKeyName(id), componentFriendlyName,
            QCoreApplication::translate("KGlobalAccelSystemHotKeys",
                                        "Turn Network Conditioning On or Off")};
}

std::optional<int> KGlobalAccelSystemHotKeys::qtKeyCode(std::uint32_t keyCode,
                                                        std::uint32_t modifiers,
                                                        const XkbKeyboardLayout* layout) {
    const std::optional<std::uint32_t> keysym = keysymForVirtualKeyCode(keyCode);
    if (!keysym)
        return std::nullopt;
    std::optional<int> key = qtKeyForKeysym(*keysym);
    if (!key)
        return std::nullopt;
    int bits = qtModifiers(modifiers);
    // KWin matches what the keys type: with Shift held, the key's shifted symbol without Shift
    // (Ctrl+Shift+1 is "Ctrl+!" on a US layout) unless Shift leaves the key as it is (Shift+F5)
    // or makes it a capital letter (Ctrl+Shift+K stays so). A Ctrl+Shift+1 given as such never
    // fires.
    if ((modifiers & HotKeyModifier::shift) && layout) {
        const std::optional<std::uint32_t> keycode = layout->keycodeForKeysym(*keysym);
        const std::optional<std::uint32_t> shifted =
            keycode ? layout->shiftedKeysym(*keycode) : std::nullopt;
        const std::optional<int> shiftedKey = shifted ? qtKeyForKeysym(*shifted) : std::nullopt;
        if (shiftedKey && !QChar::isLetter(char32_t(*shiftedKey))) {
            key = shiftedKey;
            bits &= ~Qt::ShiftModifier;
        }
    }
    return *key | bits;
}

std::optional<HotKeyKeys>
KGlobalAccelSystemHotKeys::keysForQtKeyCode(int code, const XkbKeyboardLayout* layout) {
    // KWin never sends the keypad modifier with a shortcut's keys; a record that has it names
    // the key it types, and a key of the keypad first.
    const bool keypad = code & Qt::KeypadModifier;
    code &= ~int(Qt::KeypadModifier);
    if ((code & ~modifierMask) == 0)
        return std::nullopt;
    // The keys that give exactly this code: a key of the main block that types the symbol as
    // it is, then one that types it with Shift ("Ctrl+!" is Ctrl+Shift+1), then any (the
    // keypad's, or a symbol that this layout types nowhere).
    const std::uint32_t modifiers = registrationModifiers(code & modifierMask);
    const auto typedUnshifted = [layout, keypad](std::uint32_t keyCode) {
        const std::uint32_t keysym = *keysymForVirtualKeyCode(keyCode);
        if ((keysym >= XKB_KEY_KP_Space && keysym <= XKB_KEY_KP_Equal) != keypad)
            return false;
        if (!layout)
            return true;
        const std::optional<std::uint32_t> keycode = layout->keycodeForKeysym(keysym);
        if (!keycode)
            return false;
        const std::vector<std::uint32_t> unshifted = layout->unshiftedKeysyms(*keycode);
        return std::find(unshifted.begin(), unshifted.end(), keysym) != unshifted.end();
    };
    const auto search = [&](std::uint32_t tried, bool onlyUnshifted) -> std::optional<HotKeyKeys> {
        for (std::uint32_t keyCode = 0; keyCode < 128; ++keyCode) {
            if (qtKeyCode(keyCode, tried, layout) == code &&
                (!onlyUnshifted || typedUnshifted(keyCode)))
                return HotKeyKeys{keyCode, tried};
        }
        return std::nullopt;
    };
    if (auto keys = search(modifiers, true))
        return keys;
    if (auto keys = search(modifiers | HotKeyModifier::shift, true))
        return keys;
    return search(modifiers, false);
}

KGlobalAccelSystemHotKeys::Registration* KGlobalAccelSystemHotKeys::find(HotKeyRef ref) {
    const auto found = std::find_if(m_registrations.begin(), m_registrations.end(),
                                    [ref](const Registration& r) { return r.ref == ref; });
    return found == m_registrations.end() ? nullptr : &*found;
}

KGlobalAccelSystemHotKeys::Registration*
KGlobalAccelSystemHotKeys::findAction(const QString& action) {
    const auto found =
        std::find_if(m_registrations.begin(), m_registrations.end(),
                     [&action](const Registration& r) { return r.actionId.at(1) == action; });
    return found == m_registrations.end() ? nullptr : &*found;
}

std::expected<SystemHotKeys::HotKeyRef, SystemHotKeys::Refusal>
KGlobalAccelSystemHotKeys::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                          HotKeyId id) {
    return add(keyCode, modifiers, id, false);
}

std::expected<SystemHotKeys::HotKeyRef, SystemHotKeys::Refusal>
KGlobalAccelSystemHotKeys::registerSavedHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                               HotKeyId id) {
    return add(keyCode, modifiers, id, true);
}

std::expected<SystemHotKeys::HotKeyRef, SystemHotKeys::Refusal>
KGlobalAccelSystemHotKeys::add(std::uint32_t keyCode, std::uint32_t modifiers, HotKeyId id,
                               bool autoloading) {
    if (m_availability == HotKeyAvailability::unavailable)
        return std::unexpected(Refusal{HotKeyStatus::unavailable, m_unavailableReason});
    const std::optional<int> qtKey = qtKeyCode(keyCode, modifiers, m_layout ? &*m_layout : nullptr);
    if (!qtKey)
        return std::unexpected(
            Refusal{HotKeyStatus::noSuchKey,
                    QStringLiteral("The key has no name that KDE's shortcuts use")});
    const QStringList action = actionId(id);
    if (findAction(action.at(1)))
        return std::unexpected(Refusal{HotKeyStatus::alreadyRegistered,
                                       QStringLiteral("The shortcut is registered already")});
    const HotKeyRef ref = m_nextRef++;
    m_registrations.push_back(
        Registration{ref, id, action, HotKeyKeys{keyCode, modifiers}, *qtKey, autoloading});
    // After a failure the new registration tries again; until the service answers, nothing is
    // known against it.
    const bool triesAgain = m_availability == HotKeyAvailability::failed;
    if (triesAgain) {
        m_availability = HotKeyAvailability::available;
        m_unavailableReason.clear();
    }
    // Without an owner yet (or while it is away) the keys are set when there is one.
    if (!m_owner.isEmpty())
        setKeys(m_registrations.back());
    if (triesAgain)
        notifyAvailabilityChanged();
    return ref;
}

QDBusMessage KGlobalAccelSystemHotKeys::call(const QString& method) const {
    // To the owner itself, never starting anything: a call that the bus cannot deliver fails.
    QDBusMessage message =
        QDBusMessage::createMethodCall(m_owner, objectPath, interfaceName, method);
    message.setAutoStartService(false);
    return message;
}

void KGlobalAccelSystemHotKeys::setKeys(Registration& registration) {
    const std::uint64_t generation = m_nextGeneration++;
    registration.generation = generation;
    registration.isHeld = false;
    // The action first (the service keeps it, and updates its names), then its keys; the
    // service answers in that order.
    QDBusMessage doRegister = call(QStringLiteral("doRegister"));
    doRegister << registration.actionId;
    m_bus.send(doRegister);
    QDBusMessage setShortcut = call(QStringLiteral("setShortcut"));
    // With autoloading, an action the service has kept keeps the keys it has there, which the
    // answer names; a new one takes ours.
    setShortcut << registration.actionId << QVariant::fromValue(QList<int>{registration.qtKey})
                << uint(ShortcutFlag::setPresent |
                        (registration.autoloading ? 0 : ShortcutFlag::noAutoloading));
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(setShortcut), this);
    const HotKeyRef ref = registration.ref;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, ref, generation] {
        watcher->deleteLater();
        keysAnswered(ref, generation, watcher->reply());
    });
}

void KGlobalAccelSystemHotKeys::keysAnswered(HotKeyRef ref, std::uint64_t generation,
                                             const QDBusMessage& reply) {
    Registration* registration = find(ref);
    if (!registration || registration->generation != generation)
        return;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        m_unavailableReason =
            QStringLiteral("Setting the shortcut with KDE's global shortcut service failed: %1")
                .arg(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
        appLog().error(m_unavailableReason);
        // The registration stays, doing nothing; the next one tries again.
        m_availability = HotKeyAvailability::failed;
        notifyAvailabilityChanged();
        return;
    }
    // The keys that the action has now: a key that another action holds comes back as 0.
    const QList<QVariant> arguments = reply.arguments();
    const QList<int> keys =
        arguments.isEmpty() ? QList<int>() : qdbus_cast<QList<int>>(arguments.first());
    const bool wasAutoloading = std::exchange(registration->autoloading, false);
    if (keys.contains(registration->qtKey)) {
        notifyAnswered(ref, std::nullopt);
        return;
    }
    if (wasAutoloading) {
        const auto kept = std::find_if(keys.begin(), keys.end(), [](int key) { return key != 0; });
        if (!keys.isEmpty() && kept == keys.end()) {
            // Ours are held by another action (the first time, or the action's record kept a
            // refusal): asked for again as they are, whose answer tells.
            setKeys(*registration);
            return;
        }
        // The record's keys, which the user set in System Settings while the application was
        // not running (none: the user removed them there).
        HotKeyChange change;
        if (kept != keys.end()) {
            change.text = sequenceText({*kept});
            change.keys = keysForQtKeyCode(*kept, m_layout ? &*m_layout : nullptr);
            if (change.keys) {
                registration->keys = *change.keys;
                registration->qtKey = *kept;
            }
        }
        notifyAnswered(ref, std::nullopt);
        notifyChanged(ref, change);
        return;
    }
    const QString keysText = sequenceText({registration->qtKey});
    const QStringList action = registration->actionId;
    std::erase_if(m_registrations, [ref](const Registration& r) { return r.ref == ref; });
    // The service keeps the refused action with no keys; a record like that would read as keys
    // the user removed at the next start.
    QDBusMessage unregister = call(QStringLiteral("unregister"));
    unregister << action.at(0) << action.at(1);
    m_bus.send(unregister);
    notifyAnswered(ref, Refusal{HotKeyStatus::taken,
                                QStringLiteral("%1 belongs to another global shortcut in KDE's "
                                               "shortcut service")
                                    .arg(keysText)});
}

void KGlobalAccelSystemHotKeys::unregisterHotKey(HotKeyRef hotKey) {
    const Registration* registration = find(hotKey);
    if (!registration)
        return;
    const QStringList action = registration->actionId;
    std::erase_if(m_registrations, [hotKey](const Registration& r) { return r.ref == hotKey; });
    if (m_owner.isEmpty())
        return;
    // Not only inactive (setInactive keeps the keys for the action, so that no other action can
    // have them): removed, as the user removed the shortcut or paused it to record another.
    QDBusMessage unregister = call(QStringLiteral("unregister"));
    unregister << action.at(0) << action.at(1);
    m_bus.send(unregister);
}

void KGlobalAccelSystemHotKeys::releaseKeys() {
    if (m_owner.isEmpty())
        return;
    // As KDE's applications do when they end: the keys stop working but stay the action's, so
    // that the next start finds the action's record (with any change the user makes meanwhile
    // in System Settings). Nothing waits for the answer.
    for (const Registration& registration : m_registrations) {
        QDBusMessage setInactive = call(QStringLiteral("setInactive"));
        setInactive << registration.actionId;
        m_bus.send(setInactive);
    }
}

void KGlobalAccelSystemHotKeys::pressed(const QDBusMessage& message) {
    // globalShortcutPressed(s componentUnique, s shortcutUnique, x timestamp)
    const QList<QVariant> arguments = message.arguments();
    if (m_owner.isEmpty() || message.service() != m_owner || arguments.size() < 2 ||
        arguments[0].toString() != componentName)
        return;
    Registration* registration = findAction(arguments[1].toString());
    // KWin repeats the signal for as long as the keys are held, and sends one release at the
    // end: the repeats are the same press.
    if (!registration || registration->isHeld)
        return;
    registration->isHeld = true;
    deliverPress(HotKeyEvent{registration->id});
}

void KGlobalAccelSystemHotKeys::released(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    if (m_owner.isEmpty() || message.service() != m_owner || arguments.size() < 2 ||
        arguments[0].toString() != componentName)
        return;
    if (Registration* registration = findAction(arguments[1].toString()))
        registration->isHeld = false;
}

void KGlobalAccelSystemHotKeys::shortcutsChanged(const QDBusMessage& message) {
    // yourShortcutsChanged(as actionId, a(ai) newKeys): System Settings gave one of our actions
    // other keys.
    const QList<QVariant> arguments = message.arguments();
    if (m_owner.isEmpty() || message.service() != m_owner || arguments.size() < 2)
        return;
    const QStringList action = arguments[0].toStringList();
    if (action.size() < 2 || action[0] != componentName)
        return;
    Registration* registration = findAction(action[1]);
    if (!registration)
        return;
    const QList<QList<int>> sequences = keySequences(arguments[1]);
    // Ours are still among them (the user added another): nothing changed for us.
    if (std::any_of(sequences.begin(), sequences.end(), [registration](const QList<int>& codes) {
            return codes == QList<int>{registration->qtKey};
        }))
        return;
    const auto first = std::find_if(sequences.begin(), sequences.end(),
                                    [](const QList<int>& codes) { return !codes.isEmpty(); });
    HotKeyChange change;
    if (first != sequences.end()) {
        change.text = sequenceText(*first);
        // A sequence of several key presses is no shortcut here.
        if (first->size() == 1)
            change.keys = keysForQtKeyCode(first->front(), m_layout ? &*m_layout : nullptr);
        if (change.keys) {
            registration->keys = *change.keys;
            registration->qtKey = first->front();
        }
    }
    notifyChanged(registration->ref, change);
}

std::optional<QString> KGlobalAccelSystemHotKeys::translateKey(std::uint16_t keyCode) const {
    return m_layout ? m_layout->textForVirtualKeyCode(keyCode) : std::nullopt;
}

std::optional<std::int64_t>
KGlobalAccelSystemHotKeys::virtualKeyCode(std::uint32_t nativeKeyCode) const {
    return m_layout ? m_layout->virtualKeyCode(nativeKeyCode) : std::nullopt;
}

} // namespace nimbrel

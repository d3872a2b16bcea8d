/*
 * Offers system-wide hot keys by talking to the desktop portal over D-Bus without waiting for its
 * answers. create() sends a version query; its answer settles the availability and, if hot keys
 * were registered meanwhile, starts CreateSession, whose answer leads to BindShortcuts, whose
 * answer marks the registrations bound. Both portal methods go through request(), where a
 * PortalResponse object hands on one result. m_generation ties a callback to the session or
 * binding that asked for it: closing, creating and binding raise it, so an answer to a superseded
 * question is dropped. Presses arrive in activated(), which matches session and shortcut id before
 * it calls the handlers.
 */
#include "Platform/Desktop/PortalSystemHotKeys.h"

#include "Platform/Desktop/VirtualKeyTable.h"
#include "Platform/Log.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>

namespace nimbrel {

namespace {

const Logger& appLog() {
    static const Logger logger(QStringLiteral("com.ostrivane.nimbrel"), QStringLiteral("app"));
    return logger;
}

const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// One shortcut as the portal takes it: an id and its properties (a(sa{sv}) on the bus).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

// Fields go out in the order id, properties, because D-Bus matches structure members by position;
// the reading operator below has to keep the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

// A session handle as portals send it: an object path, or its text.
QString sessionHandle(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    // A missing entry arrives here as an invalid QVariant and gives an empty string, which
    // createSession() treats as a failure to open the session.
    return value.toString();
}

} // namespace

} // namespace nimbrel

// The macro specializes a Qt template in the global namespace, so nimbrel is closed before it and
// opened again after it.
Q_DECLARE_METATYPE(nimbrel::PortalShortcut)

namespace nimbrel {

// Hands the result to the callback at most once. m_done is emptied before the call, so a second
// Response, or a call error after a Response, finds nothing to run. The object is deleted through
// the event loop because finish() also runs inside its own response() slot.
void PortalResponse::finish(const Result& result) {
    if (m_done) {
        auto done = std::exchange(m_done, nullptr);
        done(result);
    }
    deleteLater();
}

// Turns the signal into a Result for finish(): the map of results for code 0, otherwise a
// PortalFailure whose first field says whether the user declined. becomeRefused() uses that field
// to choose between declined and failed. Signals from a sender other than m_portal are ignored and
// leave the request open.
void PortalResponse::response(const QDBusMessage& message) {
    // Response(u response, a{sv} results)
    if (message.service() != m_portal)
        return;
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2) {
        finish(std::unexpected(
            PortalFailure{false, QStringLiteral("the portal's answer could not be read")}));
        return;
    }
    const uint code = arguments[0].toUInt();
    switch (code) {
    case 0:
        // The slot takes the raw message, so the nested map is still a packed QDBusArgument;
        // qdbus_cast unpacks it.
        finish(qdbus_cast<QVariantMap>(arguments[1]));
        return;
    case 1:
        finish(std::unexpected(
            PortalFailure{true, QStringLiteral("the user cancelled it (response 1)")}));
        return;
    default:
        finish(std::unexpected(PortalFailure{
            false,
            QStringLiteral("the portal ended it (response %1)").arg(QString::number(code))}));
        return;
    }
}

// Returns before the portal has answered; until then registerHotKey() accepts registrations and
// only stores them. The constructor is private, which rules out std::make_unique.
std::unique_ptr<PortalSystemHotKeys> PortalSystemHotKeys::create(QDBusConnection bus) {
    auto hotKeys = std::unique_ptr<PortalSystemHotKeys>(new PortalSystemHotKeys(std::move(bus)));
    hotKeys->askForGlobalShortcuts();
    return hotKeys;
}

PortalSystemHotKeys::PortalSystemHotKeys(QDBusConnection bus)
    : m_bus(std::move(bus)), m_layout(XkbKeyboardLayout::fromNames(QString())) {
    // BindShortcuts sends a list of these structures inside a QVariant. Qt D-Bus can marshal that
    // only when both the structure and the list type are registered, so this has to precede the
    // first binding.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
}

// Ends in becomeUnavailable() at once when there is no bus, otherwise later in versionAnswered().
// The watcher is a child of this object, so destroying the object first also drops the pending
// answer.
void PortalSystemHotKeys::askForGlobalShortcuts() {
    if (!m_bus.isConnected()) {
        becomeUnavailable(QStringLiteral("There is no session bus to reach the desktop portal"));
        return;
    }
    // Signals are followed by object path and interface, with no sender named: naming the
    // portal's well-known name would make the bus library look its owner up, waiting for the
    // answer. The portal's unique name, from its first answer, is checked on each signal instead.
    if (!m_bus.connect(QString(), objectPath, interfaceName, QStringLiteral("Activated"), this,
                       SLOT(activated(QDBusMessage))))
        appLog().error(QStringLiteral("The desktop portal's shortcut presses cannot be followed"));
    // A portal without the interface answers the property read with an error; one that is not
    // running yet is started by the bus, and answers when it is up.
    QDBusMessage read = QDBusMessage::createMethodCall(
        serviceName, objectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    read << interfaceName << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        versionAnswered(watcher->reply());
    });
}

// Accepts the portal when the version is a number of at least 1. Properties.Get wraps its value in
// a D-Bus variant, hence the double unwrapping; an empty reply leaves isNumber false and counts as
// unusable.
void PortalSystemHotKeys::versionAnswered(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage) {
        becomeUnavailable(
            QStringLiteral("The desktop portal offers no global shortcuts: %1")
                .arg(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage()));
        return;
    }
    const QList<QVariant> arguments = reply.arguments();
    bool isNumber = false;
    const uint version =
        arguments.isEmpty() ? 0
                            : qvariant_cast<QDBusVariant>(arguments[0]).variant().toUInt(&isNumber);
    if (!isNumber || version < 1) {
        becomeUnavailable(
            QStringLiteral("The desktop portal's global shortcuts have no usable version"));
        return;
    }
    // The sender's unique bus name. It has to be stored before createSession(), because request()
    // passes it to the PortalResponse, which compares the sender of each signal with it.
    m_portal = reply.service();
    m_availability = HotKeyAvailability::available;
    if (!m_registrations.empty())
        createSession();
    notifyAvailabilityChanged();
}

// After this, registerHotKey() refuses every registration with the stored reason; nothing here
// returns to another state. Observers are told last, when state and registrations agree.
void PortalSystemHotKeys::becomeUnavailable(QString reason) {
    m_unavailableReason = std::move(reason);
    m_availability = HotKeyAvailability::unavailable;
    // Registrations accepted while the portal was asked can never be bound.
    for (Registration& registration : m_registrations)
        registration.isBound = false;
    notifyAvailabilityChanged();
}

// Handles a failed CreateSession or BindShortcuts. Unlike becomeUnavailable(), it leaves a state
// from which the next registerHotKey() tries again.
void PortalSystemHotKeys::becomeRefused(const QString& what, const PortalFailure& failure) {
    m_unavailableReason =
        QStringLiteral("%1 with the desktop portal failed: %2").arg(what, failure.reason);
    appLog().error(m_unavailableReason);
    // A session that bound nothing is of no use; the next registration opens a new one. The
    // registrations stay, unbound, to be bound then.
    closeSession();
    m_availability = failure.declined ? HotKeyAvailability::declined : HotKeyAvailability::failed;
    notifyAvailabilityChanged();
}

// The PortalResponse objects have no parent and may outlive this object. Their callbacks hold a
// QPointer to it, which is null by then, so a late answer does nothing.
PortalSystemHotKeys::~PortalSystemHotKeys() {
    if (m_bus.isConnected())
        m_bus.disconnect(QString(), objectPath, interfaceName, QStringLiteral("Activated"), this,
                         SLOT(activated(QDBusMessage)));
    closeSession();
}

SystemHotKeys::HandlerRef PortalSystemHotKeys::installHandler(Handler handler) {
    // Handlers and hot keys draw from one counter, so their references never coincide.
    const HandlerRef ref = m_nextRef++;
    m_handlers.emplace_back(ref, std::move(handler));
    return ref;
}

void PortalSystemHotKeys::removeHandler(HandlerRef handler) {
    std::erase_if(m_handlers, [handler](const auto& entry) { return entry.first == handler; });
}

// Writes the four signature bytes as characters, highest first, then a dash and the number:
// signature 0x4E42484B with id 1 gives "NBHK-1". activated() finds the registration again by this
// text.
QString PortalSystemHotKeys::shortcutId(HotKeyId id) {
    QString signature;
    for (const int shift : {24, 16, 8, 0})
        signature.append(QChar(char((id.signature >> shift) & 0xFF)));
    return QStringLiteral("%1-%2").arg(signature, QString::number(id.id));
}

// Joins the modifiers in a fixed order with the xkb name of the key: control and option with the k
// key give "CTRL+ALT+k". A key without a keysym, or a keysym without a name, gives nullopt, which
// registerHotKey() reports as noSuchKey.
std::optional<QString> PortalSystemHotKeys::preferredTrigger(std::uint32_t keyCode,
                                                             std::uint32_t modifiers) {
    const std::optional<std::uint32_t> keysym = keysymForVirtualKeyCode(keyCode);
    if (!keysym)
        return std::nullopt;
    std::array<char, 64> name{};
    if (xkb_keysym_get_name(*keysym, name.data(), name.size()) <= 0)
        return std::nullopt;
    QStringList parts;
    if (modifiers & HotKeyModifier::control)
        parts << QStringLiteral("CTRL");
    if (modifiers & HotKeyModifier::option)
        parts << QStringLiteral("ALT");
    if (modifiers & HotKeyModifier::shift)
        parts << QStringLiteral("SHIFT");
    if (modifiers & HotKeyModifier::command)
        parts << QStringLiteral("LOGO");
    parts << QString::fromLatin1(name.data());
    return parts.join(QLatin1Char('+'));
}

// Success means accepted, not bound: isBound() turns true once the portal has answered the
// binding. A state of declined or failed does not refuse the call, only unavailable does.
std::expected<SystemHotKeys::HotKeyRef, SystemHotKeys::Refusal>
PortalSystemHotKeys::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, HotKeyId id) {
    if (m_availability == HotKeyAvailability::unavailable)
        return std::unexpected(Refusal{HotKeyStatus::unavailable, m_unavailableReason});
    const std::optional<QString> trigger = preferredTrigger(keyCode, modifiers);
    if (!trigger)
        return std::unexpected(Refusal{HotKeyStatus::noSuchKey,
                                       QStringLiteral("The key has no name the desktop knows")});
    const QString name = shortcutId(id);
    if (std::any_of(m_registrations.begin(), m_registrations.end(),
                    [&](const Registration& r) { return r.shortcutId == name; }))
        return std::unexpected(Refusal{HotKeyStatus::alreadyRegistered,
                                       QStringLiteral("The shortcut is registered already")});
    const HotKeyRef ref = m_nextRef++;
    // Stored before the portal is called, because bindShortcuts() builds its list from
    // m_registrations.
    m_registrations.push_back({ref, id, name, *trigger, false});
    // While the portal is still being asked, its answer starts the session.
    if (m_availability == HotKeyAvailability::checking)
        return ref;
    // After a refusal, a new registration (the user recorded a shortcut, or the application
    // started again) asks once more; until the portal answers, nothing is known against it.
    const bool asksAgain = m_availability != HotKeyAvailability::available;
    if (asksAgain) {
        m_availability = HotKeyAvailability::available;
        m_unavailableReason.clear();
    }
    // While a session is still being created, m_session is empty and createSession() returns at
    // once; the answer on its way then binds this registration along with the others.
    if (m_session.isEmpty())
        createSession();
    else
        bindShortcuts();
    if (asksAgain)
        notifyAvailabilityChanged();
    return ref;
}

// An unknown reference changes nothing, so the running session is kept. After a refusal no new
// session is opened here; that waits for the next registration.
void PortalSystemHotKeys::unregisterHotKey(HotKeyRef hotKey) {
    const auto removed =
        std::erase_if(m_registrations, [hotKey](const Registration& r) { return r.ref == hotKey; });
    if (removed == 0)
        return;
    // The portal cannot unbind one shortcut: the session ends, and a new one binds the rest.
    closeSession();
    if (!m_registrations.empty() && m_availability == HotKeyAvailability::available)
        createSession();
}

bool PortalSystemHotKeys::isBound(HotKeyRef hotKey) const {
    return std::any_of(m_registrations.begin(), m_registrations.end(),
                       [hotKey](const Registration& r) { return r.ref == hotKey && r.isBound; });
}

std::optional<QString> PortalSystemHotKeys::translateKey(std::uint16_t keyCode) const {
    return m_layout ? m_layout->textForVirtualKeyCode(keyCode) : std::nullopt;
}

std::optional<std::int64_t> PortalSystemHotKeys::virtualKeyCode(std::uint32_t nativeKeyCode) const {
    return m_layout ? m_layout->virtualKeyCode(nativeKeyCode) : std::nullopt;
}

// Each call gives a new name, so two requests never share an object path.
QString PortalSystemHotKeys::nextToken() {
    return QStringLiteral("nimbrel_%1").arg(QString::number(m_nextToken++));
}

// Calls the portal method and passes its later answer to `done`. With the bus name ":1.42" and the
// token "nimbrel_1", the path ends in "request/1_42/nimbrel_1": the colon is dropped and dots
// become underscores. The token must be the one given as handle_token in the arguments, or the
// path would not match.
void PortalSystemHotKeys::request(const QString& method, QList<QVariant> arguments,
                                  const QString& token, PortalResponse::Done done) {
    // The portal answers on a request object whose path it derives from our bus name and the
    // token; listening starts before the call, so that a quick answer is not missed.
    QString sender = m_bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path =
        QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    auto* response = new PortalResponse(m_portal, std::move(done));
    m_bus.connect(QString(), path, requestInterface, QStringLiteral("Response"), response,
                  SLOT(response(QDBusMessage)));

    QDBusMessage call =
        QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, method);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    // The Response may arrive and delete the object before the method's own reply is handled; the
    // guard is then null and nothing is left to do.
    const QPointer<PortalResponse> guard(response);
    QDBusConnection bus = m_bus;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, guard, path, bus] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (!guard)
            return;
        if (reply.isError()) {
            guard->finish(std::unexpected(PortalFailure{
                false, QStringLiteral("the call failed: %1").arg(reply.error().message())}));
            return;
        }
        // A portal older than request tokens names another request object: follow that one.
        const QString handle = reply.value().path();
        if (handle != path)
            QDBusConnection(bus).connect(QString(), handle, requestInterface,
                                         QStringLiteral("Response"), guard.data(),
                                         SLOT(response(QDBusMessage)));
    });
}

// Opens a session and then binds whatever is registered when the answer comes. m_creatingSession
// keeps a second call from opening another session meanwhile.
void PortalSystemHotKeys::createSession() {
    if (m_creatingSession)
        return;
    m_creatingSession = true;
    const std::uint64_t generation = ++m_generation;
    const QString token = nextToken();
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("session_handle_token"), nextToken());
    const QPointer<PortalSystemHotKeys> self(this);
    request(QStringLiteral("CreateSession"), {options}, token,
            [self, generation](const PortalResponse::Result& result) {
                if (!self || generation != self->m_generation)
                    return;
                // Cleared only after the generation check: closeSession() has already reset the
                // flag for an outdated answer, and a newer createSession() may have set it again.
                self->m_creatingSession = false;
                const QString session =
                    result ? sessionHandle(result->value(QStringLiteral("session_handle")))
                           : QString();
                if (session.isEmpty()) {
                    self->becomeRefused(
                        QStringLiteral("Opening a global shortcuts session"),
                        result ? PortalFailure{false, QStringLiteral("the portal named no session")}
                               : result.error());
                    return;
                }
                self->m_session = session;
                if (!self->m_registrations.empty())
                    self->bindShortcuts();
            });
}

// Sends the complete list of registrations, not just the newest, and marks them unbound until the
// answer comes. Raising the generation discards the answer to an earlier list.
void PortalSystemHotKeys::bindShortcuts() {
    if (m_session.isEmpty())
        return;
    const std::uint64_t generation = ++m_generation;
    QList<PortalShortcut> shortcuts;
    for (Registration& registration : m_registrations) {
        registration.isBound = false;
        QVariantMap properties;
        properties.insert(QStringLiteral("description"),
                          QStringLiteral("Turn network conditioning on or off"));
        properties.insert(QStringLiteral("preferred_trigger"), registration.trigger);
        shortcuts.push_back({registration.shortcutId, properties});
    }
    const QString token = nextToken();
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    const QPointer<PortalSystemHotKeys> self(this);
    request(QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(shortcuts),
             QString(), options},
            token, [self, generation](const PortalResponse::Result& result) {
                if (!self || generation != self->m_generation)
                    return;
                if (!result) {
                    // The user declined, or the desktop refused the combination.
                    self->becomeRefused(QStringLiteral("Binding the global shortcut"),
                                        result.error());
                    return;
                }
                // All registrations here were in the list sent: adding one binds again and
                // removing one closes the session, and either would have changed the generation.
                for (Registration& registration : self->m_registrations)
                    registration.isBound = true;
            });
}

// Also does its work when no session is open: the new generation discards answers on their way,
// and the cleared flag lets createSession() start again at once.
void PortalSystemHotKeys::closeSession() {
    ++m_generation;
    m_creatingSession = false;
    for (Registration& registration : m_registrations)
        registration.isBound = false;
    if (m_session.isEmpty())
        return;
    // The reply is not awaited. The session's handle is the object path of this call, so m_session
    // is cleared only afterwards.
    m_bus.asyncCall(QDBusMessage::createMethodCall(serviceName, m_session, sessionInterface,
                                                   QStringLiteral("Close")));
    m_session.clear();
}

// Drops presses from another sender, from a session other than the current one, and for a shortcut
// that is unknown or not yet bound.
void PortalSystemHotKeys::activated(const QDBusMessage& message) {
    // Activated(o session_handle, s shortcut_id, t timestamp, a{sv} options)
    const QList<QVariant> arguments = message.arguments();
    if (message.service() != m_portal || arguments.size() < 2 || m_session.isEmpty())
        return;
    const QString session = arguments[0].value<QDBusObjectPath>().path();
    const QString shortcutId = arguments[1].toString();
    if (session != m_session)
        return;
    const auto registration =
        std::find_if(m_registrations.begin(), m_registrations.end(),
                     [&](const Registration& r) { return r.shortcutId == shortcutId; });
    if (registration == m_registrations.end() || !registration->isBound)
        return;
    // The newest handler first; a handler may remove itself while the event is delivered.
    const auto handlers = m_handlers;
    // Built before the loop, since a handler may register or unregister hot keys, which can
    // invalidate the iterator.
    const HotKeyEvent event{registration->id};
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
        if (it->second(event) == HotKeyEventResult::handled)
            return;
    }
}

} // namespace nimbrel

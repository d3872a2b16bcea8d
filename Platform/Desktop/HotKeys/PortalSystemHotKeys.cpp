#include "Platform/Desktop/HotKeys/PortalSystemHotKeys.h"

#include "Platform/Desktop/HotKeys/VirtualKeyTable.h"
#include "Platform/Log.h"

#include <QCoreApplication>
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

// The ids of the shortcuts that a BindShortcuts answer lists as bound ("shortcuts",
// a(sa{sv})); none when it lists none or the list is not of that type.
QStringList boundShortcuts(const QVariantMap& results) {
    const QVariant value = results.value(QStringLiteral("shortcuts"));
    if (value.metaType() != QMetaType::fromType<QDBusArgument>())
        return {};
    const auto argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("a(sa{sv})"))
        return {};
    QList<PortalShortcut> shortcuts;
    argument >> shortcuts;
    QStringList ids;
    for (const PortalShortcut& shortcut : shortcuts)
        ids << shortcut.id;
    return ids;
}

// A session handle as portals send it: an object path, or its text.
QString sessionHandle(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace

} // namespace nimbrel

Q_DECLARE_METATYPE(nimbrel::PortalShortcut)

namespace nimbrel {

void PortalResponse::finish(const Result& result) {
    if (m_done) {
        auto done = std::exchange(m_done, nullptr);
        done(result, m_portal);
    }
    deleteLater();
}

void PortalResponse::response(const QDBusMessage& message) {
    // Response(u response, a{sv} results). The portal answers the call before it sends the
    // Response, and the bus keeps one sender's messages in order: by then the sender is known.
    if (message.service() != m_portal)
        return;
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2) {
        finish(std::unexpected(
            PortalFailure{false, false, QStringLiteral("the portal's answer could not be read")}));
        return;
    }
    const uint code = arguments[0].toUInt();
    switch (code) {
    case 0:
        finish(qdbus_cast<QVariantMap>(arguments[1]));
        return;
    case 1:
        finish(std::unexpected(
            PortalFailure{true, false, QStringLiteral("the user cancelled it (response 1)")}));
        return;
    default:
        finish(std::unexpected(PortalFailure{
            false, false,
            QStringLiteral("the portal ended it (response %1)").arg(QString::number(code))}));
        return;
    }
}

std::unique_ptr<PortalSystemHotKeys> PortalSystemHotKeys::create(QDBusConnection bus) {
    auto hotKeys = std::unique_ptr<PortalSystemHotKeys>(new PortalSystemHotKeys(std::move(bus)));
    hotKeys->start();
    return hotKeys;
}

PortalSystemHotKeys::PortalSystemHotKeys(QDBusConnection bus)
    : m_bus(std::move(bus)), m_layout(XkbKeyboardLayout::fromNames(QString())) {
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    // The application's session ends with it. The hot keys may live as long as the process (the
    // shared hot key is never destroyed), so its quitting closes the session.
    if (auto* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, [this] { closeSession(); });
}

void PortalSystemHotKeys::start() {
    if (!m_bus.isConnected()) {
        becomeUnavailable(QStringLiteral("There is no session bus to reach the desktop portal"));
        return;
    }
    // Signals are followed by object path and interface, with no sender named: naming the
    // portal's well-known name would make the bus library look its owner up, waiting for the
    // answer. The owner of the name is followed instead (the watcher only adds a match rule), and
    // checked on each signal.
    if (!m_bus.connect(QString(), objectPath, interfaceName, QStringLiteral("Activated"), this,
                       SLOT(activated(QDBusMessage))))
        appLog().error(QStringLiteral("The desktop portal's shortcut presses cannot be followed"));
    auto* owner = new BusNameOwner(m_bus, serviceName, this);
    connect(owner, &BusNameOwner::ownerChanged, this, [this](const QString& owner) {
        if (m_isOwnerKnown) {
            ownerChanged(owner);
            return;
        }
        // The owner now. Also without one, the portal is asked: the bus starts a portal that is
        // not running yet, which then takes the name and answers.
        m_isOwnerKnown = true;
        m_owner = owner;
        askForVersion();
    });
    owner->start();
}

void PortalSystemHotKeys::ownerChanged(const QString& owner) {
    if (m_isOwnerKnown && owner == m_owner)
        return;
    m_isOwnerKnown = true;
    m_owner = owner;
    m_isOwnerReady = false;
    // What the former owner did for us ends with it: its session is closed on it (never on the
    // new owner), and its answers still due are ignored.
    closeSession();
    endRequestsOfFormerPortals();
    if (m_availability == HotKeyAvailability::unavailable)
        return;
    // A declined shortcut stays declined: asking again is the user's choice.
    if (m_hadPortal && m_availability != HotKeyAvailability::declined)
        becomeInterrupted();
    // A new owner is asked itself. Without one, a question still due stays: while no portal has
    // answered yet, the error of one that ends before it answers says that there is none.
    if (!owner.isEmpty())
        askForVersion();
}

void PortalSystemHotKeys::askForVersion() {
    const std::uint64_t question = ++m_versionQuestion;
    // A portal without the interface answers the property read with an error; one that is not
    // running yet is started by the bus, and answers when it is up.
    QDBusMessage read = QDBusMessage::createMethodCall(
        serviceName, objectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    read << interfaceName << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, question] {
        watcher->deleteLater();
        if (question == m_versionQuestion)
            versionAnswered(watcher->reply());
    });
}

void PortalSystemHotKeys::versionAnswered(const QDBusMessage& reply) {
    QString problem;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        problem =
            QStringLiteral("The desktop portal offers no global shortcuts: %1")
                .arg(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
    } else {
        // The owner's answer only: a portal that has left the name since may still answer, and
        // one that has taken it is asked itself.
        if (reply.service() != m_owner)
            return;
        const QList<QVariant> arguments = reply.arguments();
        bool isNumber = false;
        const uint version =
            arguments.isEmpty()
                ? 0
                : qvariant_cast<QDBusVariant>(arguments[0]).variant().toUInt(&isNumber);
        if (!isNumber || version < 1)
            problem =
                QStringLiteral("The desktop portal's global shortcuts have no usable version");
    }
    if (!problem.isEmpty()) {
        if (m_hadPortal) {
            // A portal offered them in this run: the one that has the name now is not the
            // service back. The shortcut waits for one that is.
            appLog().notice(problem);
            becomeInterrupted();
            return;
        }
        becomeUnavailable(problem);
        return;
    }
    m_isOwnerReady = true;
    const bool returns = m_hadPortal;
    m_hadPortal = true;
    switch (m_availability) {
    case HotKeyAvailability::checking:
    case HotKeyAvailability::interrupted:
        if (returns)
            appLog().notice(
                QStringLiteral("The desktop portal is back; the global shortcut is set again"));
        m_availability = HotKeyAvailability::available;
        m_unavailableReason.clear();
        if (!m_registrations.empty())
            createSession();
        notifyAvailabilityChanged();
        return;
    case HotKeyAvailability::available:
        // Registered again while the portal was asked.
        if (!m_registrations.empty() && m_session.isEmpty())
            createSession();
        return;
    case HotKeyAvailability::unavailable:
    case HotKeyAvailability::declined:
    case HotKeyAvailability::failed:
        // Until the next registration asks again.
        return;
    }
}

void PortalSystemHotKeys::becomeUnavailable(QString reason) {
    m_unavailableReason = std::move(reason);
    m_availability = HotKeyAvailability::unavailable;
    // Registrations accepted while the portal was asked can never be bound.
    for (Registration& registration : m_registrations)
        registration.isBound = false;
    notifyAvailabilityChanged();
}

void PortalSystemHotKeys::becomeInterrupted() {
    if (m_availability == HotKeyAvailability::interrupted)
        return;
    m_unavailableReason =
        QStringLiteral("The desktop portal's shortcut service has gone away; the global shortcut "
                       "is set again when it is back");
    appLog().notice(m_unavailableReason);
    m_availability = HotKeyAvailability::interrupted;
    notifyAvailabilityChanged();
}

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

void PortalSystemHotKeys::callFailed(const QString& what, const PortalFailure& failure) {
    // An error answering a call most often means that the portal went away; the bus, which has
    // seen it go by now, says who owns the name. Anything done meanwhile changes the generation.
    const std::uint64_t generation = m_generation;
    const QPointer<PortalSystemHotKeys> self(this);
    BusNameOwner::ask(m_bus, serviceName, this,
                      [self, generation, what, failure](const QString& owner) {
                          if (!self || generation != self->m_generation)
                              return;
                          if (owner != self->m_owner)
                              self->ownerChanged(owner);
                          else
                              self->becomeRefused(what, failure);
                      });
}

PortalSystemHotKeys::~PortalSystemHotKeys() {
    if (m_bus.isConnected())
        m_bus.disconnect(QString(), objectPath, interfaceName, QStringLiteral("Activated"), this,
                         SLOT(activated(QDBusMessage)));
    closeSession();
}

QString PortalSystemHotKeys::shortcutId(HotKeyId id) {
    return hotKeyName(id);
}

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
    m_registrations.push_back({ref, id, name, *trigger, false});
    // While the portal is still being asked, its answer starts the session; while it is gone,
    // the one that comes back binds it.
    if (m_availability == HotKeyAvailability::checking ||
        m_availability == HotKeyAvailability::interrupted)
        return ref;
    // After a refusal, a new registration (the user recorded a shortcut, or the application
    // started again) asks once more; until the portal answers, nothing is known against it.
    const bool asksAgain = m_availability != HotKeyAvailability::available;
    if (asksAgain) {
        if (m_isOwnerKnown && m_owner.isEmpty()) {
            // No portal to ask: the shortcut waits for one.
            becomeInterrupted();
            return ref;
        }
        m_availability = HotKeyAvailability::available;
        m_unavailableReason.clear();
    }
    if (m_session.isEmpty())
        createSession();
    else
        bindShortcuts();
    if (asksAgain)
        notifyAvailabilityChanged();
    return ref;
}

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

QString PortalSystemHotKeys::nextToken() {
    return QStringLiteral("nimbrel_%1").arg(QString::number(m_nextToken++));
}

void PortalSystemHotKeys::request(const QString& method, QList<QVariant> arguments,
                                  const QString& token, PortalResponse::Done done) {
    // The portal answers on a request object whose path it derives from our bus name and the
    // token; listening starts before the call, so that a quick answer is not missed.
    QString sender = m_bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path =
        QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    // Not a child: an answer that comes after this object is gone may still name a session to
    // close.
    auto* response = new PortalResponse(m_owner, std::move(done));
    m_bus.connect(QString(), path, requestInterface, QStringLiteral("Response"), response,
                  SLOT(response(QDBusMessage)));
    std::erase_if(m_requests, [](const QPointer<PortalResponse>& r) { return r.isNull(); });
    m_requests.emplace_back(response);

    QDBusMessage call =
        QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, method);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), response);
    QDBusConnection bus = m_bus;
    const QPointer<PortalSystemHotKeys> self(this);
    connect(watcher, &QDBusPendingCallWatcher::finished, response,
            [watcher, response, path, bus, self] {
                watcher->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
                if (reply.isError()) {
                    response->finish(std::unexpected(PortalFailure{
                        false, true,
                        QStringLiteral("the call failed: %1").arg(reply.error().message())}));
                    return;
                }
                // Whoever owned the name when the call arrived answers the request, also when
                // that is not the owner known here then.
                response->setPortal(reply.reply().service());
                // One that has left the name since (the change was heard before its answer)
                // is no longer the portal.
                if (self && self->m_isOwnerKnown && response->portal() != self->m_owner) {
                    self->endRequestsOfFormerPortals();
                    return;
                }
                // A portal older than request tokens names another request object: follow
                // that one.
                const QString handle = reply.value().path();
                if (handle != path)
                    QDBusConnection(bus).connect(QString(), handle, requestInterface,
                                                 QStringLiteral("Response"), response,
                                                 SLOT(response(QDBusMessage)));
            });
}

void PortalSystemHotKeys::endRequestsOfFormerPortals() {
    // Finishing one may start another (its outcome is handed on): the list is taken first.
    const std::vector<QPointer<PortalResponse>> requests = std::exchange(m_requests, {});
    for (const QPointer<PortalResponse>& response : requests) {
        if (!response)
            continue;
        if (!response->isAnswered() || response->portal() == m_owner) {
            m_requests.push_back(response);
            continue;
        }
        response->finish(std::unexpected(PortalFailure{
            false, false, QStringLiteral("the portal went away before it answered")}));
    }
}

void PortalSystemHotKeys::createSession() {
    if (m_creatingSession || !m_isOwnerReady)
        return;
    m_creatingSession = true;
    const std::uint64_t generation = ++m_generation;
    const QString token = nextToken();
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("session_handle_token"), nextToken());
    const QPointer<PortalSystemHotKeys> self(this);
    QDBusConnection bus = m_bus;
    request(
        QStringLiteral("CreateSession"), {options}, token,
        [self, generation, bus](const PortalResponse::Result& result, const QString& portal) {
            const QString session =
                result ? sessionHandle(result->value(QStringLiteral("session_handle"))) : QString();
            if (!self || generation != self->m_generation) {
                // No longer wanted (replaced, given up, or its portal went away): the
                // session it opened is closed on the portal that opened it.
                if (!session.isEmpty())
                    closeSessionOn(bus, portal, session);
                return;
            }
            self->m_creatingSession = false;
            if (session.isEmpty()) {
                const QString what = QStringLiteral("Opening a global shortcuts session");
                if (!result && result.error().callFailed)
                    self->callFailed(what, result.error());
                else
                    self->becomeRefused(
                        what, result ? PortalFailure{false, false,
                                                     QStringLiteral("the portal named no session")}
                                     : result.error());
                return;
            }
            self->m_session = session;
            self->m_sessionPortal = portal;
            if (!self->m_registrations.empty())
                self->bindShortcuts();
        });
}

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
            token, [self, generation](const PortalResponse::Result& result, const QString&) {
                if (!self || generation != self->m_generation)
                    return;
                const QString what = QStringLiteral("Binding the global shortcut");
                if (!result) {
                    // The user declined, the desktop refused the combination, or the portal
                    // went away.
                    if (result.error().callFailed)
                        self->callFailed(what, result.error());
                    else
                        self->becomeRefused(what, result.error());
                    return;
                }
                // What the portal bound is what its answer lists; a portal may answer that it
                // succeeded having bound nothing.
                const QStringList bound = boundShortcuts(*result);
                QStringList missing;
                for (const Registration& registration : self->m_registrations) {
                    if (!bound.contains(registration.shortcutId))
                        missing << registration.shortcutId;
                }
                if (!missing.isEmpty()) {
                    self->becomeRefused(
                        what, PortalFailure{false, false,
                                            bound.isEmpty()
                                                ? QStringLiteral("the portal bound none of it")
                                                : QStringLiteral("the portal did not bind %1")
                                                      .arg(missing.join(QStringLiteral(", ")))});
                    return;
                }
                for (Registration& registration : self->m_registrations)
                    registration.isBound = true;
            });
}

void PortalSystemHotKeys::closeSession() {
    ++m_generation;
    m_creatingSession = false;
    for (Registration& registration : m_registrations)
        registration.isBound = false;
    if (m_session.isEmpty())
        return;
    closeSessionOn(m_bus, m_sessionPortal, m_session);
    m_session.clear();
    m_sessionPortal.clear();
}

void PortalSystemHotKeys::closeSessionOn(QDBusConnection bus, const QString& portal,
                                         const QString& session) {
    // Addressed to the portal's unique name: a portal that is gone cannot close it (it ended
    // with it), and the one that has the name now must not be asked to.
    if (portal.isEmpty() || !bus.isConnected())
        return;
    // Sent expecting no answer: the bus library writes such a message out as soon as it has it,
    // where a call expecting one waits for the connection's next turn, which a process that is
    // quitting may not give it.
    bus.send(
        QDBusMessage::createMethodCall(portal, session, sessionInterface, QStringLiteral("Close")));
}

void PortalSystemHotKeys::activated(const QDBusMessage& message) {
    // Activated(o session_handle, s shortcut_id, t timestamp, a{sv} options): the current
    // owner's, of its session.
    const QList<QVariant> arguments = message.arguments();
    if (m_session.isEmpty() || m_sessionPortal != m_owner || message.service() != m_owner ||
        arguments.size() < 2)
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
    deliverPress(HotKeyEvent{registration->id});
}

} // namespace nimbrel

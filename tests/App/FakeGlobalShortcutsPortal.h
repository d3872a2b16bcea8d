#pragma once

// A fake desktop portal with global shortcuts, served on a private session bus as the portal's
// processes are: each on a connection and thread of its own, one after the other when the
// portal restarts.

#include "Platform/Desktop/HotKeys/PortalSystemHotKeys.h"

#include "tests/App/DBusTestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>
#include <QVariantMap>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace nimbrel::test {

// One shortcut as the portal receives it (a(sa{sv}) on the bus).
struct FakeShortcut {
    QString id;
    QVariantMap properties;
};

} // namespace nimbrel::test

Q_DECLARE_METATYPE(nimbrel::test::FakeShortcut)

namespace nimbrel::test {

inline QDBusArgument& operator<<(QDBusArgument& argument, const FakeShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, FakeShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

inline const QString portalPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
inline const QString portalSessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// The portal object at /org/freedesktop/portal/desktop, seen from the bus: the GlobalShortcuts
// interface with its version property, each request answered through a Response signal on the
// request object named by the caller's token, and each session an object of its own that the
// caller closes, as the portal does. It can also leave the question whether it has the interface
// unanswered until released, have no such interface, report another version, answer a session or
// binding with another response or an error, leave the portal's name before such an error, answer
// a call and never send its Response, and answer a binding without listing the shortcuts it
// bound. Runs on a thread of its own, as another process would.
class FakeGlobalShortcutsPortal final : public QDBusVirtualObject {
public:
    explicit FakeGlobalShortcutsPortal(QDBusConnection connection)
        : m_connection(std::move(connection)) {}

    // A response code that makes the call itself fail, with an error reply and no Response.
    static constexpr uint callError = 1000;
    // The same, after the portal has left the portal's name: it is going away.
    static constexpr uint leaveWithCallError = 1001;
    // A response code that answers the call, naming the request object, and sends no Response.
    static constexpr uint withheld = 1002;
    static inline const QString callErrorMessage = QStringLiteral("The shortcut backend is gone");

    // What a binding's answer lists as bound: the shortcuts asked for, as portals do, none, or
    // nothing at all (no "shortcuts" entry).
    enum class BoundList { asked, empty, missing };

    // Set before the portal is served.
    bool hasInterface = true;
    uint version = 1;
    bool holdsVersionQuestion = false;
    // May change while it is served.
    std::atomic<uint> createResponse = 0;
    std::atomic<uint> bindResponse = 0;
    std::atomic<BoundList> boundList = BoundList::asked;

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        std::lock_guard lock(m_mutex);
        if (message.interface() == portalPropertiesInterface && message.member() == u"Get") {
            m_calls.push_back(QStringLiteral("Get version"));
            if (holdsVersionQuestion)
                m_held.push_back(message);
            else
                answerVersion(message);
            return true;
        }
        if (message.interface() == portalSessionInterface && message.member() == u"Close") {
            const auto session =
                std::find_if(m_sessions.begin(), m_sessions.end(),
                             [&](const Session& s) { return s.path == message.path(); });
            if (session == m_sessions.end())
                m_strayCloses.push_back(message.path());
            else
                session->isOpen = false;
            if (message.isReplyRequired())
                m_connection.send(message.createReply());
            return true;
        }
        if (message.interface() != PortalSystemHotKeys::interfaceName || !hasInterface) {
            m_connection.send(message.createErrorReply(QDBusError::UnknownInterface,
                                                       QStringLiteral("No such interface")));
            return true;
        }
        const QList<QVariant> arguments = message.arguments();
        if (message.member() == u"CreateSession" && arguments.size() == 1) {
            m_calls.push_back(QStringLiteral("CreateSession"));
            const uint code = createResponse;
            const auto options = qdbus_cast<QVariantMap>(arguments[0]);
            QVariantMap results;
            if (code == 0) {
                const QString path =
                    QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                        .arg(senderPart(message),
                             options.value(QStringLiteral("session_handle_token")).toString());
                m_sessions.push_back({path, true});
                results.insert(QStringLiteral("session_handle"), path);
            }
            respond(message, options, code, results);
            return true;
        }
        if (message.member() == u"BindShortcuts" && arguments.size() == 4) {
            const QString session = qdbus_cast<QDBusObjectPath>(arguments[0]).path();
            m_calls.push_back(QStringLiteral("BindShortcuts ") + sessionName(session));
            m_bound = qdbus_cast<QList<FakeShortcut>>(arguments[1]);
            QVariantMap results;
            if (boundList != BoundList::missing) {
                results.insert(QStringLiteral("shortcuts"),
                               QVariant::fromValue(boundList == BoundList::asked
                                                       ? m_bound
                                                       : QList<FakeShortcut>()));
            }
            respond(message, qdbus_cast<QVariantMap>(arguments[3]), bindResponse, results);
            return true;
        }
        m_connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
        return true;
    }

    // Answers the questions held so far.
    void release() {
        std::lock_guard lock(m_mutex);
        for (const QDBusMessage& message : m_held)
            answerVersion(message);
        m_held.clear();
    }

    // Sends the Activated signal of a shortcut of the session from `connection` (the portal's
    // own, unless another client pretends to be the portal).
    static void activate(QDBusConnection connection, const QString& session, const QString& id) {
        QDBusMessage signal = QDBusMessage::createSignal(PortalSystemHotKeys::objectPath,
                                                         PortalSystemHotKeys::interfaceName,
                                                         QStringLiteral("Activated"));
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(1)
               << QVariantMap();
        connection.send(signal);
    }
    void activate(const QString& session, const QString& id) {
        activate(m_connection, session, id);
    }

    std::vector<QString> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // The object path of the last request it answered.
    QString lastRequest() const {
        std::lock_guard lock(m_mutex);
        return m_lastRequest;
    }
    QList<FakeShortcut> bound() const {
        std::lock_guard lock(m_mutex);
        return m_bound;
    }
    std::size_t heldQuestions() const {
        std::lock_guard lock(m_mutex);
        return m_held.size();
    }
    // The path of the nth session it opened (from 1); empty when it opened fewer.
    QString sessionPath(std::size_t number) const {
        std::lock_guard lock(m_mutex);
        return number >= 1 && number <= m_sessions.size() ? m_sessions[number - 1].path : QString();
    }
    std::size_t sessionCount() const {
        std::lock_guard lock(m_mutex);
        return m_sessions.size();
    }
    // The numbers of the sessions that are open, in the order opened.
    std::vector<std::size_t> openSessions() const {
        std::lock_guard lock(m_mutex);
        std::vector<std::size_t> open;
        for (std::size_t i = 0; i < m_sessions.size(); ++i) {
            if (m_sessions[i].isOpen)
                open.push_back(i + 1);
        }
        return open;
    }
    // Closes of sessions that it never opened.
    std::vector<QString> strayCloses() const {
        std::lock_guard lock(m_mutex);
        return m_strayCloses;
    }

private:
    struct Session {
        QString path;
        bool isOpen = true;
    };

    static QString senderPart(const QDBusMessage& message) {
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        return sender;
    }

    // "session 2" for the second session it opened, as bindings are recorded.
    QString sessionName(const QString& path) const {
        const auto session = std::find_if(m_sessions.begin(), m_sessions.end(),
                                          [&](const Session& s) { return s.path == path; });
        if (session == m_sessions.end())
            return QStringLiteral("of an unknown session");
        const QString name =
            QStringLiteral("session %1").arg(QString::number(session - m_sessions.begin() + 1));
        return session->isOpen ? name : name + QStringLiteral(" (closed)");
    }

    void answerVersion(const QDBusMessage& message) {
        if (!hasInterface) {
            m_connection.send(message.createErrorReply(
                QDBusError::InvalidArgs,
                QStringLiteral("No such interface “%1”").arg(PortalSystemHotKeys::interfaceName)));
            return;
        }
        m_connection.send(message.createReply(QVariant::fromValue(QDBusVariant(version))));
    }

    // The method's reply names the request object; its Response signal follows.
    void respond(const QDBusMessage& message, const QVariantMap& options, uint code,
                 const QVariantMap& results) {
        if (code == leaveWithCallError)
            m_connection.unregisterService(PortalSystemHotKeys::serviceName);
        if (code == callError || code == leaveWithCallError) {
            m_connection.send(message.createErrorReply(QDBusError::Failed, callErrorMessage));
            return;
        }
        const QString path =
            QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                .arg(senderPart(message), options.value(QStringLiteral("handle_token")).toString());
        m_lastRequest = path;
        m_connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
        if (code == withheld)
            return;
        QDBusMessage signal = QDBusMessage::createSignal(
            path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        signal << code << results;
        m_connection.send(signal);
    }

    QDBusConnection m_connection;
    mutable std::mutex m_mutex;
    std::vector<QString> m_calls;
    QList<FakeShortcut> m_bound;
    std::vector<QDBusMessage> m_held;
    std::vector<Session> m_sessions;
    std::vector<QString> m_strayCloses;
    QString m_lastRequest;
};

// "BindShortcuts session 1": a binding on the first session that the portal opened.
inline QString bindingOn(std::size_t session) {
    return QStringLiteral("BindShortcuts session %1").arg(QString::number(session));
}

inline void registerShortcutTypes() {
    qDBusRegisterMetaType<FakeShortcut>();
    qDBusRegisterMetaType<QList<FakeShortcut>>();
}

// Serves fake portals while a test runs, each on a connection and thread of its own, as the
// processes of a portal that restarts are: the first, and each one that takes the portal's name
// after the one before has left it (with a new unique name).
class ServedPortal {
public:
    ServedPortal() { prepareNext(); }
    ~ServedPortal() {
        for (auto it = m_instances.rbegin(); it != m_instances.rend(); ++it)
            end(**it);
    }
    ServedPortal(const ServedPortal&) = delete;
    ServedPortal& operator=(const ServedPortal&) = delete;

    // Makes the portal that takes the name next, to be set up before serve(); `portal` is it
    // from now on.
    FakeGlobalShortcutsPortal& prepareNext() {
        auto instance = std::make_unique<Instance>();
        instance->connectionName =
            QStringLiteral("fake-portal-%1").arg(QString::number(m_instances.size() + 1));
        instance->connection = test::serviceConnection(instance->connectionName);
        instance->uniqueName = instance->connection.baseService();
        instance->portal = std::make_unique<FakeGlobalShortcutsPortal>(instance->connection);
        portal = instance->portal.get();
        m_instances.push_back(std::move(instance));
        return *portal;
    }

    // The newest portal takes the name, as set up by then; false when the bus refused.
    bool serve() {
        Instance& instance = *m_instances.back();
        if (!instance.connection.isConnected())
            return false;
        // Its sessions are objects below the portal's. Registered before the portal moves to its
        // thread: the bus library gives the object a helper object of its own as a child, which a
        // portal already moved to another thread could not take (and which would then leak).
        const bool registered = instance.connection.registerVirtualObject(
            PortalSystemHotKeys::objectPath, instance.portal.get(), QDBusConnection::SubPath);
        instance.portal->moveToThread(&instance.thread);
        instance.thread.start();
        instance.hasName =
            registered && instance.connection.registerService(PortalSystemHotKeys::serviceName);
        return instance.hasName;
    }

    // The newest portal leaves the name: it keeps running on the bus, and may still send.
    void leave() {
        Instance& instance = *m_instances.back();
        if (instance.hasName)
            instance.connection.unregisterService(PortalSystemHotKeys::serviceName);
        instance.hasName = false;
    }
    // The newest portal ends, leaving the bus and with it the name; prepareNext() makes the one
    // that comes back.
    void crash() {
        end(*m_instances.back());
        portal = nullptr;
    }

    // The unique bus name of the nth portal (from 1).
    QString uniqueName(std::size_t number) const { return m_instances[number - 1]->uniqueName; }
    FakeGlobalShortcutsPortal& portalNumber(std::size_t number) {
        return *m_instances[number - 1]->portal;
    }
    // Waits until the newest portal's signals so far have reached this process's receivers.
    void deliverSignals() { deliverSignalsFrom(m_instances.back()->connection); }
    void deliverSignalsOf(std::size_t number) {
        deliverSignalsFrom(m_instances[number - 1]->connection);
    }

    // The newest portal.
    FakeGlobalShortcutsPortal* portal = nullptr;

private:
    struct Instance {
        QString connectionName;
        QDBusConnection connection{QString()};
        QString uniqueName;
        std::unique_ptr<FakeGlobalShortcutsPortal> portal;
        QThread thread;
        bool hasName = false;
        bool hasEnded = false;
    };

    // Gives up the name and the bus: the connection closes once nothing refers to it.
    static void end(Instance& instance) {
        if (instance.hasEnded)
            return;
        instance.hasEnded = true;
        if (instance.hasName)
            instance.connection.unregisterService(PortalSystemHotKeys::serviceName);
        instance.hasName = false;
        instance.connection.unregisterObject(PortalSystemHotKeys::objectPath,
                                             QDBusConnection::UnregisterTree);
        instance.thread.quit();
        instance.thread.wait();
        instance.portal.reset();
        instance.connection = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(instance.connectionName);
    }

    std::vector<std::unique_ptr<Instance>> m_instances;
};
} // namespace nimbrel::test

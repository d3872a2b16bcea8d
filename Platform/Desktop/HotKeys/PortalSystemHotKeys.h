#pragma once

#include "Platform/Desktop/BusNameOwner.h"
#include "Platform/Desktop/HotKeys/SystemHotKeys.h"
#include "Platform/Desktop/HotKeys/XkbKeyboardLayout.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nimbrel {

// Why a portal request did not succeed.
struct PortalFailure {
    // The user cancelled or refused the request (response 1), rather than the portal failing
    // (another response, or an error answering the call).
    bool declined = false;
    // The call itself was answered with an error, with no Response: most often because the
    // portal went away, which the bus can tell.
    bool callFailed = false;
    // What happened, for the log ("the portal ended it (response 2)").
    QString reason;
};

// Receives the Response signal of one portal request object and hands it on once: the results,
// or why the request did not succeed, with the unique bus name of the portal that answered.
// Only the signal of the portal that handles the request counts (the owner of the portal's name
// when the call was made, or the one that answered the call); the same signal from another
// sender on the bus is ignored.
class PortalResponse final : public QObject {
    Q_OBJECT

public:
    using Result = std::expected<QVariantMap, PortalFailure>;
    using Done = std::function<void(const Result& result, const QString& portal)>;

    // `portal`: the unique bus name of the portal expected to answer.
    PortalResponse(QString portal, Done done)
        : m_portal(std::move(portal)), m_done(std::move(done)) {}

    // The portal that answered the call: the bus delivered it to whoever owned the name then.
    // From now on only its Response is awaited.
    void setPortal(const QString& portal) {
        m_portal = portal;
        m_isAnswered = true;
    }
    const QString& portal() const { return m_portal; }
    bool isAnswered() const { return m_isAnswered; }
    // Hands `result` on unless that happened already, and goes away.
    void finish(const Result& result);

public Q_SLOTS:
    void response(const QDBusMessage& message);

private:
    QString m_portal;
    Done m_done;
    bool m_isAnswered = false;
};

// System-wide hot keys through the desktop portal's GlobalShortcuts interface, for Wayland
// sessions. Nothing here waits for the portal: whether it offers global shortcuts is asked in the
// background (availability() is `checking` until it answers), and every call to it is
// asynchronous, its outcome arriving on the request object the portal names.
//
// The portal is whichever process owns org.freedesktop.portal.Desktop now: its owner is followed
// on the bus, and only the current owner's answers and shortcut presses are taken. When the owner
// goes away (a crash, a restart after an upgrade), the session and its binding are gone with it:
// availability is `interrupted` and the registrations are kept; when a portal owns the name
// again, it is asked afresh and they are bound again with it (the user accepted them already;
// whether the desktop asks again is its own choice).
//
// A registration is accepted at once, unless the portal is already known to lack global
// shortcuts, and bound once the portal has answered; the portal may ask the user to confirm the
// binding. A binding counts only for the shortcuts that the portal's answer lists as bound. A
// session or a binding that the portal refuses is logged and makes availability `declined` (the
// user said no) or `failed` (the portal's service failed); the keys then never fire. Nothing asks
// the portal again by itself, which could put its dialog in front of the user unasked: the next
// registration does, and availability is `available` again while it is tried.
//
// There is at most one session with the portal: a session that is replaced or no longer wanted
// (also one whose answer comes after it stopped being wanted) is closed on the portal that opened
// it, and the open one is closed when the application quits. Key texts come from the system's
// default keyboard layout. Main thread only.
class PortalSystemHotKeys final : public QObject, public SystemHotKeys {
    Q_OBJECT

public:
    static inline const QString serviceName = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString interfaceName =
        QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

    // Starts asking the bus's portal whether it offers global shortcuts, and returns at once.
    // Without a connected bus, hot keys are unavailable from the start.
    static std::unique_ptr<PortalSystemHotKeys> create(QDBusConnection bus);
    ~PortalSystemHotKeys() override;

    HotKeyAvailability availability() const override { return m_availability; }
    QString unavailableReason() const override { return m_unavailableReason; }
    std::expected<HotKeyRef, Refusal> registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                     HotKeyId id) override;
    void unregisterHotKey(HotKeyRef hotKey) override;
    std::optional<QString> translateKey(std::uint16_t keyCode) const override;
    std::optional<std::int64_t> virtualKeyCode(std::uint32_t nativeKeyCode) const override;

    // The trigger offered to the portal, written the way desktops name key combinations
    // ("CTRL+ALT+k"); none for a key without a keysym.
    static std::optional<QString> preferredTrigger(std::uint32_t keyCode, std::uint32_t modifiers);
    // The portal's name of a registration's shortcut ("NBHK-1").
    static QString shortcutId(HotKeyId id);
    // Whether the portal has bound the registration.
    bool isBound(HotKeyRef hotKey) const;

private Q_SLOTS:
    void activated(const QDBusMessage& message);

private:
    struct Registration {
        HotKeyRef ref = 0;
        HotKeyId id;
        QString shortcutId;
        QString trigger;
        bool isBound = false;
    };

    explicit PortalSystemHotKeys(QDBusConnection bus);
    void start();
    // The portal's name has a new owner, or none.
    void ownerChanged(const QString& owner);
    void askForVersion();
    void versionAnswered(const QDBusMessage& reply);
    void becomeUnavailable(QString reason);
    // The portal has gone away: the keys do nothing until one is back, and are bound again then.
    void becomeInterrupted();
    // A session or binding that the portal refused: logged, and the keys stay unbound until the
    // next registration asks again.
    void becomeRefused(const QString& what, const PortalFailure& failure);
    // A call to the portal was answered with an error: a refusal of the portal that owns the name,
    // unless the name has no owner now or another one.
    void callFailed(const QString& what, const PortalFailure& failure);
    // Calls a portal method that answers through a request object, and hands the request's
    // outcome to `done`; a call that fails is handed on as such, and so is a request answered by
    // a portal that is no longer the portal.
    void request(const QString& method, QList<QVariant> arguments, const QString& token,
                 PortalResponse::Done done);
    QString nextToken();
    // Ends as failed each request that a portal answered which is no longer the portal: its
    // Response may never come (the portal ended between its answer and its Response, or the
    // Response came from a sender that is not it), and it stops listening for it.
    void endRequestsOfFormerPortals();
    void createSession();
    void bindShortcuts();
    // Ends the session (closed on the portal that opened it) and ignores answers still due.
    void closeSession();
    static void closeSessionOn(QDBusConnection bus, const QString& portal, const QString& session);

    QDBusConnection m_bus;
    std::optional<XkbKeyboardLayout> m_layout;
    HotKeyAvailability m_availability = HotKeyAvailability::checking;
    QString m_unavailableReason;
    // The unique bus name of the owner of the portal's name, once the bus has said (empty: the
    // name has no owner).
    QString m_owner;
    bool m_isOwnerKnown = false;
    // Whether the current owner has said that it offers global shortcuts.
    bool m_isOwnerReady = false;
    // Whether a portal offered global shortcuts at some time in this run.
    bool m_hadPortal = false;
    // Changes with every question about the version, so that an answer to an earlier one is
    // ignored.
    std::uint64_t m_versionQuestion = 0;
    std::vector<Registration> m_registrations;
    // The requests still waiting for their Response.
    std::vector<QPointer<PortalResponse>> m_requests;
    // The portal session and the unique name of the portal that opened it; empty until created.
    QString m_session;
    QString m_sessionPortal;
    bool m_creatingSession = false;
    // Changes with every new session or binding, and when the portal changes, so that late
    // answers are ignored.
    std::uint64_t m_generation = 0;
    std::uint64_t m_nextRef = 1;
    std::uint64_t m_nextToken = 1;
};

} // namespace nimbrel

/*
 * Puts a tray icon on the session's bus object tree and keeps it registered with whichever process
 * owns the watcher name. The constructor exports the item first, then listens for owner changes
 * and asks once whether an owner exists; either path leads to the same registration call. Setters
 * store a value and then emit a change signal, so a panel that reads back on the signal finds the
 * new value. Clicks travel the other way: the panel's call is answered first and the stored
 * handler runs later from the event loop. Bus replies are handled asynchronously, so stale ones
 * are recognised and dropped.
 */
#include "Platform/Desktop/StatusNotifierItem.h"

#include "Platform/Desktop/MarkupText.h"

#include "Platform/Log.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QtEndian>

namespace nimbrel {

namespace {

const Logger& appLog() {
    static const Logger logger(QStringLiteral("com.ostrivane.nimbrel"), QStringLiteral("app"));
    return logger;
}

// The static initialiser makes this run once per process, however many items are created. It has
// to come before the item is exported, because QtDBus can only marshal custom types that it knows.
void registerTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<StatusNotifierPixmap>();
        qDBusRegisterMetaType<StatusNotifierPixmaps>();
        qDBusRegisterMetaType<StatusNotifierToolTip>();
        // Makes the namespace-qualified alias resolve to the same metatype when the type is looked
        // up by name.
        QMetaType::registerNormalizedTypedef("nimbrel::StatusNotifierPixmaps",
                                             QMetaType::fromType<StatusNotifierPixmaps>());
        return true;
    }();
    (void)registered;
}

} // namespace

// Gives the pixels as ARGB bytes in network order, row by row without gaps. A pixel 0x80FF0000
// (half-transparent red) becomes the bytes 80 FF 00 00 on any machine. A null image gives a pixmap
// of 0 by 0 with no data.
StatusNotifierPixmap StatusNotifierPixmap::fromImage(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    StatusNotifierPixmap pixmap{argb.width(), argb.height(), {}};
    // The cast comes first so that the product is computed in the wider type rather than in int.
    pixmap.data.resize(qsizetype(argb.width()) * argb.height() * 4);
    char* out = pixmap.data.data();
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const quint32*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            qToBigEndian(line[x], out);
            out += 4;
        }
    }
    return pixmap;
}

// The order of the fields is the wire format: the reading operator below must take them in the
// same order.
QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierPixmap& pixmap) {
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.data;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierPixmap& pixmap) {
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.data;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierToolTip& toolTip) {
    argument.beginStructure();
    argument << toolTip.iconName << toolTip.pixmaps << toolTip.title << toolTip.description;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierToolTip& toolTip) {
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.pixmaps >> toolTip.title >> toolTip.description;
    argument.endStructure();
    return argument;
}

// Exports before registering, since a panel may read the item as soon as it hears of it. Without a
// bus connection the item stays an unregistered object whose setters still work.
StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, QString id, bool itemIsMenu,
                                       QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_id(std::move(id)), m_itemIsMenu(itemIsMenu) {
    registerTypes();
    // The item is registered under the connection's unique name, not a well-known name of its
    // own: a panel then follows the one name whose owner it already knows, and a panel that
    // resolves a well-known name's owner separately can race with the item's registration and
    // drop the icon again (GNOME's extension does).
    m_serviceName = m_bus.baseService();
    m_menu = std::make_unique<DBusMenuExporter>(m_bus, menuObjectPath);
    if (!m_bus.isConnected()) {
        m_watcherPresent = false;
        return;
    }
    m_isExported = m_bus.registerObject(objectPath, this,
                                        QDBusConnection::ExportScriptableSlots |
                                            QDBusConnection::ExportScriptableSignals |
                                            QDBusConnection::ExportAllProperties);
    if (!m_isExported)
        appLog().error(QStringLiteral("The tray icon could not be put on the bus as %1: %2")
                           .arg(m_serviceName, m_bus.lastError().message()));

    // Set up before the question below is sent, so that an owner that appears in between is not
    // missed.
    m_watcher = std::make_unique<QDBusServiceWatcher>(watcherService, m_bus,
                                                      QDBusServiceWatcher::WatchForOwnerChange);
    connect(m_watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                m_ownerChangeSeen = true;
                watcherOwnerChanged(newOwner);
            });
    // Asked without waiting: the icon appears as soon as the answer is there.
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask << watcherService;
    // Owned by the item, so the reply handler cannot run once the item is gone.
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(ask), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending] {
        pending->deleteLater();
        // An owner change seen meanwhile is at least as recent as this answer and has been acted
        // on already; going on could overwrite it or register twice.
        if (m_ownerChangeSeen)
            return;
        const QDBusPendingReply<bool> reply = *pending;
        const bool present = !reply.isError() && reply.value();
        setWatcherPresent(present);
        if (present)
            registerWithWatcher();
    });
}

StatusNotifierItem::~StatusNotifierItem() {
    if (!m_bus.isConnected())
        return;
    // Only an export that succeeded is taken back: after a failed one, the path may belong to
    // another object on the connection.
    if (m_isExported)
        m_bus.unregisterObject(objectPath);
}

void StatusNotifierItem::setOnWatcherChanged(std::function<void()> onChanged) {
    m_onWatcherChanged = std::move(onChanged);
}

void StatusNotifierItem::setOnRegistered(std::function<void()> onRegistered) {
    m_onRegistered = std::move(onRegistered);
}

// An empty owner means that the watcher has left. When one owner directly replaces another,
// presence does not change and the observer is not called, yet the item is registered again.
void StatusNotifierItem::watcherOwnerChanged(const QString& newOwner) {
    // A restarted watcher knows nothing of us: every new owner gets the item again.
    m_isRegistered = false;
    setWatcherPresent(!newOwner.isEmpty());
    if (!newOwner.isEmpty())
        registerWithWatcher();
}

// The value is stored before the observer runs, so an observer that asks for it gets the new one.
void StatusNotifierItem::setWatcherPresent(bool present) {
    const bool changed = m_watcherPresent != present;
    m_watcherPresent = present;
    if (changed && m_onWatcherChanged)
        m_onWatcherChanged();
}

// Each attempt takes the next number, and only the newest attempt's reply counts. If attempt 1 is
// still pending when a new owner triggers attempt 2, the reply to 1 finds the counter at 2 and is
// ignored.
void StatusNotifierItem::registerWithWatcher() {
    const int registration = ++m_registration;
    QDBusMessage call = QDBusMessage::createMethodCall(
        watcherService, watcherPath, watcherService, QStringLiteral("RegisterStatusNotifierItem"));
    call << m_serviceName;
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending, registration] {
        pending->deleteLater();
        if (registration != m_registration)
            return;
        if (pending->isError()) {
            appLog().error(QStringLiteral("The panel did not take the tray icon: %1")
                               .arg(pending->error().message()));
            return;
        }
        m_isRegistered = true;
        appLog().info(QStringLiteral("The tray icon is registered with the panel"));
        // Runs after each accepted registration, so also again after the watcher has restarted.
        if (m_onRegistered)
            m_onRegistered();
    });
}

void StatusNotifierItem::setTitle(const QString& title) {
    if (title == m_title)
        return;
    m_title = title;
    Q_EMIT NewTitle();
}

// Images are converted before comparing, so the same name with equal pixels emits nothing even
// when the caller passes new image objects.
void StatusNotifierItem::setIcon(const QString& name, const QList<QImage>& images) {
    StatusNotifierPixmaps pixmaps;
    for (const QImage& image : images)
        pixmaps.append(StatusNotifierPixmap::fromImage(image));
    if (name == m_iconName && pixmaps == m_pixmaps)
        return;
    m_iconName = name;
    m_pixmaps = std::move(pixmaps);
    Q_EMIT NewIcon();
}

void StatusNotifierItem::setIconThemePath(const QString& path) {
    if (path == m_iconThemePath)
        return;
    m_iconThemePath = path;
    // This signal carries the new path itself, unlike the other change signals here.
    Q_EMIT NewIconThemePath(path);
}

void StatusNotifierItem::setToolTip(const QString& title, const QString& description) {
    if (title == m_toolTipTitle && description == m_toolTipDescription)
        return;
    m_toolTipTitle = title;
    m_toolTipDescription = description;
    Q_EMIT NewToolTip();
}

// The description is escaped only here, on reading, so the setter compares and stores plain text.
// A description "a < b" therefore leaves with the "<" escaped, while the title goes out unchanged.
StatusNotifierToolTip StatusNotifierItem::toolTip() const {
    return {QString(), {}, m_toolTipTitle, escapedForMarkup(m_toolTipDescription)};
}

// Emits no change signal, unlike the setters above.
void StatusNotifierItem::setAccessibleDescription(const QString& text) {
    m_accessibleDescription = text;
}

// Whether a handler is set also decides the answer to the panel: with an empty one, activation is
// refused.
void StatusNotifierItem::setOnActivate(std::function<void(QPoint)> onActivate) {
    m_onActivate = std::move(onActivate);
}

void StatusNotifierItem::setOnSecondaryActivate(std::function<void(QPoint)> onSecondaryActivate) {
    m_onSecondaryActivate = std::move(onSecondaryActivate);
}

void StatusNotifierItem::setOnContextMenu(std::function<void(QPoint)> onContextMenu) {
    m_onContextMenu = std::move(onContextMenu);
}

namespace {

// From the event loop, after the panel has had its answer: a menu that opens takes the pointer,
// which must not happen inside the panel's call.
void later(QObject* context, const std::function<void(QPoint)>& handler, QPoint point) {
    if (!handler)
        return;
    // The handler is copied into the queued call, so replacing it afterwards does not affect a
    // click already on its way. Destroying the context before then drops the call.
    QMetaObject::invokeMethod(
        context, [handler, point] { handler(point); }, Qt::QueuedConnection);
}

} // namespace

void StatusNotifierItem::Activate(int x, int y) {
    if (!m_onActivate)
        return refuseClick();
    later(this, m_onActivate, QPoint(x, y));
}

void StatusNotifierItem::SecondaryActivate(int x, int y) {
    if (!m_onSecondaryActivate)
        return refuseClick();
    later(this, m_onSecondaryActivate, QPoint(x, y));
}

// The error takes the place of the normal reply. A direct call from within the process has no
// caller to answer and does nothing.
void StatusNotifierItem::refuseClick() {
    // A success would tell the panel that the click was handled, and it would show nothing.
    if (calledFromDBus())
        sendErrorReply(QDBusError::NotSupported,
                       QStringLiteral("The item opens nothing of its own; its menu is exported"));
}

// Without a handler this succeeds silently instead of being refused like the two clicks above.
void StatusNotifierItem::ContextMenu(int x, int y) {
    later(this, m_onContextMenu, QPoint(x, y));
}

void StatusNotifierItem::Scroll(int, const QString&) {
    // Scrolling over the icon does nothing.
}

} // namespace nimbrel

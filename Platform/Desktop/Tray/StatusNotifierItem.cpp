#include "Platform/Desktop/Tray/StatusNotifierItem.h"

#include "Platform/Desktop/MarkupText.h"

#include "Platform/Log.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QtEndian>

namespace nimbrel {

namespace {

const Logger& appLog() {
    static const Logger logger(QStringLiteral("com.ostrivane.nimbrel"), QStringLiteral("app"));
    return logger;
}

void registerTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<StatusNotifierPixmap>();
        qDBusRegisterMetaType<StatusNotifierPixmaps>();
        qDBusRegisterMetaType<StatusNotifierToolTip>();
        QMetaType::registerNormalizedTypedef("nimbrel::StatusNotifierPixmaps",
                                             QMetaType::fromType<StatusNotifierPixmaps>());
        return true;
    }();
    (void)registered;
}

} // namespace

StatusNotifierPixmap StatusNotifierPixmap::fromImage(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    StatusNotifierPixmap pixmap{argb.width(), argb.height(), {}};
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
        m_hostPresent = false;
        return;
    }
    m_isExported = m_bus.registerObject(objectPath, this,
                                        QDBusConnection::ExportScriptableSlots |
                                            QDBusConnection::ExportScriptableSignals |
                                            QDBusConnection::ExportAllProperties);
    if (!m_isExported)
        appLog().error(QStringLiteral("The tray icon could not be put on the bus as %1: %2")
                           .arg(m_serviceName, m_bus.lastError().message()));

    // Hosts that come and go, heard from any sender and kept when the watcher sent them: a
    // match on the watcher's well-known name would have QtDBus ask for its owner and wait.
    for (const auto& [member, slot] :
         {std::pair{"StatusNotifierHostRegistered", SLOT(watcherHostRegistered(QDBusMessage))},
          std::pair{"StatusNotifierHostUnregistered",
                    SLOT(watcherHostUnregistered(QDBusMessage))}}) {
        if (!m_bus.connect(QString(), watcherPath, watcherService, QLatin1String(member), this,
                           slot))
            appLog().error(QStringLiteral("Panels that come later cannot be followed: %1")
                               .arg(m_bus.lastError().message()));
    }
    // Asked without waiting: the icon appears as soon as the answer is there.
    m_watcher = std::make_unique<BusNameOwner>(m_bus, watcherService);
    connect(m_watcher.get(), &BusNameOwner::ownerChanged, this,
            [this](const QString& owner) { watcherOwnerChanged(owner); });
    m_watcher->start();
}

StatusNotifierItem::~StatusNotifierItem() {
    if (!m_bus.isConnected())
        return;
    if (m_isExported)
        m_bus.unregisterObject(objectPath);
}

void StatusNotifierItem::setOnHostChanged(std::function<void()> onChanged) {
    m_onHostChanged = std::move(onChanged);
}

void StatusNotifierItem::setOnRegistered(std::function<void()> onRegistered) {
    m_onRegistered = std::move(onRegistered);
}

void StatusNotifierItem::watcherOwnerChanged(const QString& newOwner) {
    // A restarted watcher knows nothing of us: every new owner gets the item again.
    m_isRegistered = false;
    m_watcherOwner = newOwner;
    // An answer still on its way is about the former watcher.
    ++m_hostQuestion;
    if (newOwner.isEmpty()) {
        setPresence(false, false);
        return;
    }
    // The item registers even while no host is there: the watcher hands it to the first one.
    setPresence(true, m_hostPresent);
    registerWithWatcher();
    askForHost();
}

void StatusNotifierItem::setPresence(bool watcher, std::optional<bool> host) {
    const bool changed = m_watcherPresent != watcher || m_hostPresent != host;
    m_watcherPresent = watcher;
    m_hostPresent = host;
    if (changed && m_onHostChanged)
        m_onHostChanged();
}

void StatusNotifierItem::askForHost() {
    const int question = ++m_hostQuestion;
    QDBusMessage ask = QDBusMessage::createMethodCall(
        m_watcherOwner, watcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    ask << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(ask), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending, question] {
        pending->deleteLater();
        if (question != m_hostQuestion)
            return;
        const QDBusPendingReply<QDBusVariant> reply = *pending;
        if (reply.isError()) {
            // A watcher that cannot say is taken at its word that it shows what registers.
            appLog().notice(QStringLiteral("The panel's watcher does not say whether a panel "
                                           "shows its items (%1); the tray icon is left to it")
                                .arg(reply.error().message()));
            setPresence(true, true);
            return;
        }
        setPresence(true, reply.value().variant().toBool());
    });
}

void StatusNotifierItem::watcherHostRegistered(const QDBusMessage& signal) {
    if (m_watcherOwner.isEmpty() || signal.service() != m_watcherOwner)
        return;
    setPresence(true, true);
}

void StatusNotifierItem::watcherHostUnregistered(const QDBusMessage& signal) {
    if (m_watcherOwner.isEmpty() || signal.service() != m_watcherOwner)
        return;
    // Another host may still be there: only the watcher knows.
    askForHost();
}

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
    Q_EMIT NewIconThemePath(path);
}

void StatusNotifierItem::setToolTip(const QString& title, const QString& description) {
    if (title == m_toolTipTitle && description == m_toolTipDescription)
        return;
    m_toolTipTitle = title;
    m_toolTipDescription = description;
    Q_EMIT NewToolTip();
}

StatusNotifierToolTip StatusNotifierItem::toolTip() const {
    return {QString(), {}, m_toolTipTitle, escapedForMarkup(m_toolTipDescription)};
}

void StatusNotifierItem::setAccessibleDescription(const QString& text) {
    m_accessibleDescription = text;
}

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

void StatusNotifierItem::refuseClick() {
    // A success would tell the panel that the click was handled, and it would show nothing.
    if (calledFromDBus())
        sendErrorReply(QDBusError::NotSupported,
                       QStringLiteral("The item opens nothing of its own; its menu is exported"));
}

void StatusNotifierItem::ContextMenu(int x, int y) {
    later(this, m_onContextMenu, QPoint(x, y));
}

void StatusNotifierItem::Scroll(int, const QString&) {
    // Scrolling over the icon does nothing.
}

} // namespace nimbrel

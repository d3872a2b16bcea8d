#include "Nimbrel/StatusMenu/DesktopTrayHost.h"

#include "Nimbrel/StatusMenu/SystemTrayHost.h"
#include "NimbrelCore/Profiles/Log.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>

#include <cstdlib>

namespace nimbrel {

namespace {

// The name panels know the application by (its desktop file's).
const QString itemId = QStringLiteral("com.ostrivane.nimbrel");

// The session's own bus, or a disconnected one: without an address libdbus would start a bus
// for the X display, which outlives the application.
QDBusConnection sessionBusOfThisLogin() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const bool hasAddress = !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
    const bool hasUserBus =
        !runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/bus")).exists();
    if (hasAddress || hasUserBus)
        return QDBusConnection::sessionBus();
    return QDBusConnection(QStringLiteral("nimbrel-no-session-bus"));
}

// The installation's icon folder when it lies outside the folders panels search anyway.
QString installedIconFolder() {
    const QString folder =
        QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/icons"))
            .canonicalPath();
    if (folder.isEmpty() || !QFileInfo(folder + QStringLiteral("/hicolor")).isDir())
        return {};
    for (const QString& data :
         QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        if (QDir(data + QStringLiteral("/icons")).canonicalPath() == folder)
            return {};
    }
    return folder;
}

// How far, in either direction, the point a panel gives may lie from the pointer that clicked:
// panels give the icon's corner, its centre or the edge of the bar beside it, some tens of pixels
// from where the click was on the largest icons and bars.
constexpr int panelPointReach = 128;

// A point a panel gave that can be where its icon is: on a screen, not the (0, 0) that panels
// send when they do not know, and near the pointer that clicked. Some panels give a point in
// coordinates of their own (the icon's within the bar, say), which can lie on a screen a whole
// screen's width away from the icon.
bool isPlausible(QPoint point, QPoint pointer) {
    const QPoint offset = point - pointer;
    return point != QPoint(0, 0) && QGuiApplication::screenAt(point) != nullptr &&
           std::abs(offset.x()) <= panelPointReach && std::abs(offset.y()) <= panelPointReach;
}

} // namespace

std::unique_ptr<TrayHost> TrayHost::makeSystem() {
    return DesktopTrayHost::makeForDesktop();
}

std::unique_ptr<DesktopTrayHost> DesktopTrayHost::makeForDesktop() {
    const bool isWayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    std::function<std::unique_ptr<TrayHost>()> makeXEmbed;
    if (!isWayland)
        makeXEmbed = [] { return std::make_unique<SystemTrayHost>(); };
    return std::make_unique<DesktopTrayHost>(sessionBusOfThisLogin(), isWayland,
                                             std::move(makeXEmbed), installedIconFolder());
}

DesktopTrayHost::DesktopTrayHost(QDBusConnection bus, bool isWayland,
                                 std::function<std::unique_ptr<TrayHost>()> makeXEmbed,
                                 QString iconThemePath)
    : m_isWayland(isWayland), m_makeXEmbed(std::move(makeXEmbed)),
      m_pointerPosition([] { return QCursor::pos(); }) {
    if (bus.isConnected()) {
        m_item = std::make_unique<StatusNotifierItem>(bus, itemId, isWayland);
        m_item->setIconThemePath(iconThemePath);
        m_item->menu().setIconThemePath(iconThemePath.isEmpty() ? QStringList()
                                                                : QStringList{iconThemePath});
        m_item->setOnHostChanged([this] { choose(); });
        // On Wayland a menu of ours could not be placed beside the icon: the clicks are left
        // unhandled, so that the item refuses them and the panel draws the exported menu.
        if (!isWayland) {
            m_item->setOnActivate([this](QPoint point) { clicked(point); });
            m_item->setOnSecondaryActivate([this](QPoint point) { clicked(point); });
        }
        m_item->setOnContextMenu([this](QPoint point) { clicked(point); });
        m_item->menu().setOnClicked([this](int id) {
            if (m_onMenuItemChosen)
                m_onMenuItemChosen(id);
        });
        m_item->menu().setOnAboutToShow([this](int id) {
            if (id == 0 && m_onMenuAboutToShow)
                m_onMenuAboutToShow();
        });
    }
    choose();
}

DesktopTrayHost::~DesktopTrayHost() = default;

void DesktopTrayHost::choose() {
    const std::optional<bool> host = m_item ? m_item->isHostPresent() : std::optional<bool>(false);
    // A watcher alone draws nothing (a desktop daemon that keeps one under a bar with only the
    // X11 tray, say): it counts as no tray until a host registers with it.
    const bool hostlessWatcher = host == false && m_item && m_item->isWatcherPresent() == true;
    Kind kind = Kind::none;
    if (host == true)
        kind = Kind::statusNotifier;
    else if (host == false && m_makeXEmbed)
        kind = Kind::xembed;
    // The first answer is news even when it keeps the kind (none, on Wayland): the application
    // waits for it before it decides what a launch without a tray shows.
    if (kind == m_kind && host.has_value() == m_isHostKnown)
        return;
    m_kind = kind;
    m_isHostKnown = host.has_value();
    switch (kind) {
    case Kind::statusNotifier:
        // Both kinds of tray may be there (a panel that offers both): the icon shows once.
        m_xembed.reset();
        Log::app().info(QStringLiteral("The tray icon is shown by the panel's StatusNotifierItem "
                                       "host"));
        break;
    case Kind::xembed:
        if (hostlessWatcher)
            Log::app().info(QStringLiteral("A StatusNotifierItem watcher is on the bus, but no "
                                           "host shows its items; the tray icon goes into the "
                                           "X11 tray until one does"));
        showXEmbed();
        break;
    case Kind::none:
        m_xembed.reset();
        if (hostlessWatcher)
            Log::app().notice(QStringLiteral("No tray is available: a StatusNotifierItem watcher "
                                             "is on the bus, but no host shows its items; the "
                                             "status item waits for one"));
        else if (host == false)
            Log::app().notice(QStringLiteral("No tray is available; the status item waits for "
                                             "a StatusNotifierItem host"));
        break;
    }
    if (m_onAvailabilityChanged)
        m_onAvailabilityChanged();
}

void DesktopTrayHost::showXEmbed() {
    if (m_xembed)
        return;
    m_xembed = m_makeXEmbed();
    m_xembed->setOnActivated([this](QPoint point) {
        if (m_onActivated)
            m_onActivated(point);
    });
    if (!m_icon.isNull())
        m_xembed->setIcon(m_icon);
    m_xembed->setToolTip(m_toolTip);
    if (m_isShown)
        m_xembed->show();
}

TrayAvailability DesktopTrayHost::availability() const {
    switch (m_kind) {
    case Kind::statusNotifier:
        return TrayAvailability::available;
    case Kind::xembed:
        return m_xembed->availability();
    case Kind::none:
        break;
    }
    if (m_item && !m_item->isHostPresent())
        return TrayAvailability::unknown;
    return TrayAvailability::unavailable;
}

void DesktopTrayHost::setOnAvailabilityChanged(std::function<void()> onChanged) {
    m_onAvailabilityChanged = std::move(onChanged);
}

void DesktopTrayHost::setIcon(const QIcon& icon) {
    m_icon = icon;
    if (m_xembed)
        m_xembed->setIcon(icon);
    updateItemIcon();
}

void DesktopTrayHost::setIconName(const QString& name) {
    m_iconName = name;
}

void DesktopTrayHost::updateItemIcon() {
    if (!m_item)
        return;
    QList<QImage> images;
    QList<QSize> sizes = m_icon.availableSizes();
    if (sizes.isEmpty() && !m_icon.isNull())
        sizes = {QSize(22, 22)};
    for (const QSize& size : sizes)
        images.append(m_icon.pixmap(size, 1.0).toImage());
    m_item->setIcon(m_iconName, images);
}

void DesktopTrayHost::setToolTip(const QString& text) {
    m_toolTip = text;
    if (m_xembed)
        m_xembed->setToolTip(text);
}

void DesktopTrayHost::setDescription(const QString& title, const QString& state) {
    if (!m_item)
        return;
    m_item->setTitle(title);
    m_item->setToolTip(title, state);
    m_item->setAccessibleDescription(m_toolTip.isEmpty() ? title : m_toolTip);
}

void DesktopTrayHost::show() {
    m_isShown = true;
    if (m_xembed)
        m_xembed->show();
}

void DesktopTrayHost::setOnActivated(std::function<void(QPoint)> onActivated) {
    m_onActivated = std::move(onActivated);
}

void DesktopTrayHost::setPointerPosition(std::function<QPoint()> pointerPosition) {
    m_pointerPosition = std::move(pointerPosition);
}

void DesktopTrayHost::clicked(QPoint point) {
    // On Wayland the panel shows the exported menu itself; a window of ours could not be
    // placed beside it.
    if (m_isWayland || !m_onActivated)
        return;
    const QPoint pointer = m_pointerPosition();
    m_onActivated(isPlausible(point, pointer) ? point : pointer);
}

QRect DesktopTrayHost::iconGeometry() const {
    return m_kind == Kind::xembed && m_xembed ? m_xembed->iconGeometry() : QRect();
}

void DesktopTrayHost::popUp(QMenu& menu, QPoint position) {
    menu.popup(position);
}

void DesktopTrayHost::setMenu(const DBusMenuItem& root) {
    if (m_item)
        m_item->menu().setLayout(root);
}

void DesktopTrayHost::setOnMenuItemChosen(std::function<void(int)> onChosen) {
    m_onMenuItemChosen = std::move(onChosen);
}

void DesktopTrayHost::setOnMenuAboutToShow(std::function<void()> onAboutToShow) {
    m_onMenuAboutToShow = std::move(onAboutToShow);
}

} // namespace nimbrel

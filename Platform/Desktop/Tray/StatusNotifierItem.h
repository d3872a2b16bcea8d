#pragma once

#include "Platform/Desktop/BusNameOwner.h"
#include "Platform/Desktop/Tray/DBusMenuExporter.h"

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace nimbrel {

// An icon image as the protocol carries it: (iiay), 32-bit ARGB pixels in network byte order.
struct StatusNotifierPixmap {
    int width = 0;
    int height = 0;
    QByteArray data;

    static StatusNotifierPixmap fromImage(const QImage& image);
    friend bool operator==(const StatusNotifierPixmap&, const StatusNotifierPixmap&) = default;
};
using StatusNotifierPixmaps = QList<StatusNotifierPixmap>;

// (sa(iiay)ss): an icon by name, its images, a title and a description.
struct StatusNotifierToolTip {
    QString iconName;
    StatusNotifierPixmaps pixmaps;
    QString title;
    QString description;
};

QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierToolTip& toolTip);
const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierToolTip& toolTip);

} // namespace nimbrel

Q_DECLARE_METATYPE(nimbrel::StatusNotifierPixmap)
Q_DECLARE_METATYPE(nimbrel::StatusNotifierToolTip)

namespace nimbrel {

// The application's icon for panels that follow the StatusNotifierItem protocol: an
// org.kde.StatusNotifierItem object at /StatusNotifierItem under the connection's own name, with
// its menu (com.canonical.dbusmenu) at /MenuBar. It registers with the panel's watcher
// (org.kde.StatusNotifierWatcher) whenever one is on the bus, so that the icon appears when a
// panel starts after the application and comes back when the panel restarts. A watcher alone
// shows nothing: it also tells whether a host (a panel that draws items) has registered with it,
// which the item follows. Every property a panel reads is there; each change is announced with
// the protocol's New* signal. On the main thread.
//
// The scriptable slots and signals are the interface on the bus.
class StatusNotifierItem final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(nimbrel::StatusNotifierPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString IconThemePath READ iconThemePath)
    Q_PROPERTY(QString OverlayIconName READ noIconName)
    Q_PROPERTY(nimbrel::StatusNotifierPixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ noIconName)
    Q_PROPERTY(nimbrel::StatusNotifierPixmaps AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ noIconName)
    Q_PROPERTY(nimbrel::StatusNotifierToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menuPath)
    Q_PROPERTY(QString IconAccessibleDesc READ iconAccessibleDesc)
    Q_PROPERTY(QString AttentionAccessibleDesc READ noIconName)

public:
    static inline const QString interfaceName = QStringLiteral("org.kde.StatusNotifierItem");
    static inline const QString objectPath = QStringLiteral("/StatusNotifierItem");
    static inline const QString menuObjectPath = QStringLiteral("/MenuBar");
    static inline const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
    static inline const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");

    // Puts the item on `bus` under a name of its own; `id` names the application to panels.
    // With `itemIsMenu` panels show the menu on any click and never ask the application to
    // open something of its own.
    StatusNotifierItem(QDBusConnection bus, QString id, bool itemIsMenu, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // The bus name the item is registered under.
    const QString& serviceName() const { return m_serviceName; }
    bool isExported() const { return m_isExported; }
    // Whether a watcher is on the bus; none until the bus has answered the first question.
    std::optional<bool> isWatcherPresent() const { return m_watcherPresent; }
    // Whether a panel draws the item: a watcher is on the bus and says that a host has
    // registered with it. None until the first answer; while a watcher that came is asked, the
    // last answer stands.
    std::optional<bool> isHostPresent() const { return m_hostPresent; }
    // The last registration with a watcher was accepted (until the watcher goes away).
    bool isRegistered() const { return m_isRegistered; }
    // Called when a watcher or a host comes or goes, and once the first answers are known.
    void setOnHostChanged(std::function<void()> onChanged);
    // Called each time a watcher accepted the item.
    void setOnRegistered(std::function<void()> onRegistered);

    DBusMenuExporter& menu() { return *m_menu; }

    void setTitle(const QString& title);
    // The icon by its themed name, and as images for panels that draw what they are given.
    void setIcon(const QString& name, const QList<QImage>& images);
    // The folder a panel searches for the named icon besides the system's icon folders.
    void setIconThemePath(const QString& path);
    // Plain text; the description is escaped for panels that read it as markup.
    void setToolTip(const QString& title, const QString& description);
    void setAccessibleDescription(const QString& text);

    // Clicks: a primary click, a middle click, a request for a menu of the application's own
    // (from panels that do not draw the exported menu). Each gets the point the panel gives,
    // which may be (0, 0) when it does not know. A primary or middle click without a handler
    // is refused with org.freedesktop.DBus.Error.NotSupported: panels that ask before drawing
    // the exported menu (KDE's, even for an item that is a menu) then draw it.
    void setOnActivate(std::function<void(QPoint)> onActivate);
    void setOnSecondaryActivate(std::function<void(QPoint)> onSecondaryActivate);
    void setOnContextMenu(std::function<void(QPoint)> onContextMenu);

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return m_id; }
    QString title() const { return m_title; }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString iconName() const { return m_iconName; }
    StatusNotifierPixmaps iconPixmap() const { return m_pixmaps; }
    QString iconThemePath() const { return m_iconThemePath; }
    StatusNotifierToolTip toolTip() const;
    bool itemIsMenu() const { return m_itemIsMenu; }
    QDBusObjectPath menuPath() const { return QDBusObjectPath(menuObjectPath); }
    QString iconAccessibleDesc() const { return m_accessibleDescription; }
    QString noIconName() const { return {}; }
    StatusNotifierPixmaps noPixmaps() const { return {}; }

public Q_SLOTS:
    Q_SCRIPTABLE void Activate(int x, int y);
    Q_SCRIPTABLE void SecondaryActivate(int x, int y);
    Q_SCRIPTABLE void ContextMenu(int x, int y);
    Q_SCRIPTABLE void Scroll(int delta, const QString& orientation);

Q_SIGNALS:
    Q_SCRIPTABLE void NewTitle();
    Q_SCRIPTABLE void NewIcon();
    Q_SCRIPTABLE void NewAttentionIcon();
    Q_SCRIPTABLE void NewOverlayIcon();
    Q_SCRIPTABLE void NewToolTip();
    Q_SCRIPTABLE void NewStatus(const QString& status);
    Q_SCRIPTABLE void NewIconThemePath(const QString& path);

private Q_SLOTS:
    void watcherHostRegistered(const QDBusMessage& signal);
    void watcherHostUnregistered(const QDBusMessage& signal);

private:
    void watcherOwnerChanged(const QString& newOwner);
    void setPresence(bool watcher, std::optional<bool> host);
    void askForHost();
    void registerWithWatcher();
    void refuseClick();

    QDBusConnection m_bus;
    QString m_id;
    bool m_itemIsMenu = false;
    QString m_serviceName;
    bool m_isExported = false;
    std::unique_ptr<DBusMenuExporter> m_menu;
    std::unique_ptr<BusNameOwner> m_watcher;
    std::optional<bool> m_watcherPresent;
    std::optional<bool> m_hostPresent;
    // The watcher's unique name: only its own signals about hosts count.
    QString m_watcherOwner;
    // Counts questions about a host, so that an answer to an older one (maybe from a watcher
    // that has gone since) is not taken for the newest.
    int m_hostQuestion = 0;
    bool m_isRegistered = false;
    // Counts registrations, so that an answer to an older one is not taken for the newest.
    int m_registration = 0;
    std::function<void()> m_onHostChanged;
    std::function<void()> m_onRegistered;

    QString m_title;
    QString m_iconName;
    StatusNotifierPixmaps m_pixmaps;
    QString m_iconThemePath;
    QString m_toolTipTitle;
    QString m_toolTipDescription;
    QString m_accessibleDescription;
    std::function<void(QPoint)> m_onActivate;
    std::function<void(QPoint)> m_onSecondaryActivate;
    std::function<void(QPoint)> m_onContextMenu;
};

} // namespace nimbrel

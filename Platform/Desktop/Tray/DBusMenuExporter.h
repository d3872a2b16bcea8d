#pragma once

#include "Platform/Desktop/Tray/DBusMenuItem.h"
#include "Platform/Desktop/Tray/DBusMenuTypes.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace nimbrel {

// A menu that a desktop panel draws and places for us, exported as com.canonical.dbusmenu at
// one object path of a connection. The caller hands over the whole menu whenever it changes;
// the exporter tells the panel only what differs: property changes of the same items as
// ItemsPropertiesUpdated, anything else (items added, removed or moved) as a new revision of
// the layout. Clicks come back as the clicked item's id, from the event loop, after the panel
// has had its answer. On the main thread.
//
// The public slots and signals are the interface on the bus.
class DBusMenuExporter final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    static inline const QString interfaceName = QStringLiteral("com.canonical.dbusmenu");

    // Exports the menu at `path` on `bus`; isExported() tells whether that worked.
    DBusMenuExporter(QDBusConnection bus, QString path, QObject* parent = nullptr);
    ~DBusMenuExporter() override;

    bool isExported() const { return m_isExported; }
    const QString& path() const { return m_path; }

    // The menu from now on. Items are told apart by their ids, which must be unique; the root's
    // own id is always 0.
    void setLayout(DBusMenuItem root);
    const DBusMenuItem& layout() const { return m_root; }
    uint revision() const { return m_revision; }

    // The panel's user chose the item `id` (never a disabled, hidden or separator item).
    void setOnClicked(std::function<void(int id)> onClicked);
    // The panel is about to show the menu or the submenu `id`.
    void setOnAboutToShow(std::function<void(int id)> onAboutToShow);
    void setIconThemePath(QStringList paths) { m_iconThemePath = std::move(paths); }

    uint version() const { return 3; }
    QString textDirection() const;
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return m_iconThemePath; }

public Q_SLOTS:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   nimbrel::DBusMenuLayoutNode& layout);
    nimbrel::DBusMenuItemPropertiesList GetGroupProperties(const QList<int>& ids,
                                                           const QStringList& propertyNames);
    QDBusVariant GetProperty(int id, const QString& name);
    void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
    QList<int> EventGroup(const nimbrel::DBusMenuEventList& events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

Q_SIGNALS:
    void ItemsPropertiesUpdated(const nimbrel::DBusMenuItemPropertiesList& updatedProps,
                                const nimbrel::DBusMenuItemPropertyNamesList& removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    void index(const DBusMenuItem& item);
    // Whether the event reached an item; clicks are passed on from the event loop.
    bool handleEvent(int id, const QString& eventId);
    DBusMenuLayoutNode node(const DBusMenuItem& item, int depth, const QStringList& names) const;
    static QVariantMap filtered(const QVariantMap& properties, const QStringList& names);

    QDBusConnection m_bus;
    QString m_path;
    bool m_isExported = false;
    DBusMenuItem m_root;
    QHash<int, const DBusMenuItem*> m_items;
    uint m_revision = 1;
    QStringList m_iconThemePath;
    std::function<void(int)> m_onClicked;
    std::function<void(int)> m_onAboutToShow;
};

} // namespace nimbrel

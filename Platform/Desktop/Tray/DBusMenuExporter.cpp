/*
 * Puts a menu tree on D-Bus for a panel to show, answers questions about it and turns clicks into
 * call-backs. setLayout() compares a whole new tree with the current one and announces either a
 * new layout or just the changed properties. m_items maps ids to pointers into m_root, so the two
 * must be replaced together. m_revision counts changes of shape, which is how the AboutToShow
 * methods tell whether a call-back made the panel's copy stale.
 */
#include "Platform/Desktop/Tray/DBusMenuExporter.h"

#include "Platform/Log.h"

#include <QDBusError>
#include <QGuiApplication>
#include <QPointer>

namespace nimbrel {

namespace {

const Logger& appLog() {
    static const Logger logger(QStringLiteral("com.ostrivane.nimbrel"), QStringLiteral("app"));
    return logger;
}

// Whether two menus have the same items in the same places.
bool sameShape(const DBusMenuItem& a, const DBusMenuItem& b) {
    // Children are compared by position, so two swapped items make a new shape. Properties play no
    // part.
    if (a.id != b.id || a.children.size() != b.children.size())
        return false;
    for (std::size_t i = 0; i < a.children.size(); ++i) {
        if (!sameShape(a.children[i], b.children[i]))
            return false;
    }
    return true;
}

// The property changes from `before` to `after`, item by item, for menus of the same shape.
void collectChanges(const DBusMenuItem& before, const DBusMenuItem& after,
                    DBusMenuItemPropertiesList& updated, DBusMenuItemPropertyNamesList& removed) {
    const QVariantMap old = before.properties();
    const QVariantMap now = after.properties();
    QVariantMap changed;
    for (auto it = now.constBegin(); it != now.constEnd(); ++it) {
        // A key new in `now` is compared with an invalid value and so counts as changed. From
        // {label: A, enabled: false} to {label: B}, label goes into `updated` and enabled into
        // `removed`.
        if (old.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    }
    QStringList gone;
    for (auto it = old.constBegin(); it != old.constEnd(); ++it) {
        if (!now.contains(it.key()))
            gone.append(it.key());
    }
    if (!changed.isEmpty())
        updated.append({after.id, changed});
    if (!gone.isEmpty())
        removed.append({after.id, gone});
    // Indexing `before` relies on sameShape() having matched the child counts at every level.
    for (std::size_t i = 0; i < after.children.size(); ++i)
        collectChanges(before.children[i], after.children[i], updated, removed);
}

} // namespace

DBusMenuExporter::DBusMenuExporter(QDBusConnection bus, QString path, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_path(std::move(path)) {
    registerDBusMenuTypes();
    index(m_root);
    if (m_bus.isConnected()) {
        // Exports all public slots, so one added to the class becomes callable from the bus.
        m_isExported = m_bus.registerObject(m_path, this,
                                            QDBusConnection::ExportAllSlots |
                                                QDBusConnection::ExportAllSignals |
                                                QDBusConnection::ExportAllProperties);
        if (!m_isExported)
            appLog().error(QStringLiteral("The tray menu could not be put on the bus at %1: %2")
                               .arg(m_path, m_bus.lastError().message()));
    }
}

DBusMenuExporter::~DBusMenuExporter() {
    if (m_isExported)
        m_bus.unregisterObject(m_path);
}

void DBusMenuExporter::setOnClicked(std::function<void(int)> onClicked) {
    m_onClicked = std::move(onClicked);
}

void DBusMenuExporter::setOnAboutToShow(std::function<void(int)> onAboutToShow) {
    m_onAboutToShow = std::move(onAboutToShow);
}

QString DBusMenuExporter::textDirection() const {
    return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl")
                                                                 : QStringLiteral("ltr");
}

// Stores addresses, so the item must be part of m_root and not a copy. If an id occurs twice, the
// later item replaces the earlier one.
void DBusMenuExporter::index(const DBusMenuItem& item) {
    m_items.insert(item.id, &item);
    for (const DBusMenuItem& child : item.children)
        index(child);
}

void DBusMenuExporter::setLayout(DBusMenuItem root) {
    // The menu protocol gives the root the id 0. Set before the comparison, it keeps another id
    // from the caller from reading as a change.
    root.id = 0;
    if (root == m_root)
        return;
    const bool reshaped = !sameShape(root, m_root);
    DBusMenuItemPropertiesList updated;
    DBusMenuItemPropertyNamesList removed;
    if (!reshaped)
        collectChanges(m_root, root, updated, removed);
    // Ends the old tree, so the changes are collected before it, and leaves m_items stale until it
    // is refilled. The signals come last, so that whoever asks back gets the new tree.
    m_root = std::move(root);
    m_items.clear();
    index(m_root);
    if (reshaped) {
        ++m_revision;
        Q_EMIT LayoutUpdated(m_revision, 0);
    } else if (!updated.isEmpty() || !removed.isEmpty()) {
        Q_EMIT ItemsPropertiesUpdated(updated, removed);
    }
}

QVariantMap DBusMenuExporter::filtered(const QVariantMap& properties, const QStringList& names) {
    if (names.isEmpty())
        return properties;
    QVariantMap kept;
    for (const QString& name : names) {
        if (properties.contains(name))
            kept.insert(name, properties.value(name));
    }
    return kept;
}

// Depth 1 gives the item and its direct children, which are visited with depth 0 and stop there;
// -1 is passed on unchanged down to the leaves.
DBusMenuLayoutNode DBusMenuExporter::node(const DBusMenuItem& item, int depth,
                                          const QStringList& names) const {
    DBusMenuLayoutNode result{item.id, filtered(item.properties(), names), {}};
    // A negative depth asks for everything below.
    if (depth == 0)
        return result;
    for (const DBusMenuItem& child : item.children)
        result.children.push_back(node(child, depth < 0 ? depth : depth - 1, names));
    return result;
}

uint DBusMenuExporter::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                 DBusMenuLayoutNode& layout) {
    const DBusMenuItem* parent = m_items.value(parentId);
    if (!parent) {
        // An error reply is possible only within a D-Bus call, where it replaces the return value.
        // A direct caller gets the revision and an untouched `layout`.
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs,
                           QStringLiteral("No menu item has the id %1").arg(parentId));
        return m_revision;
    }
    layout = node(*parent, recursionDepth, propertyNames);
    return m_revision;
}

DBusMenuItemPropertiesList DBusMenuExporter::GetGroupProperties(const QList<int>& ids,
                                                                const QStringList& propertyNames) {
    DBusMenuItemPropertiesList result;
    if (ids.isEmpty()) {
        for (auto it = m_items.constBegin(); it != m_items.constEnd(); ++it)
            result.append({it.key(), filtered(it.value()->properties(), propertyNames)});
        return result;
    }
    // Unknown ids are left out without an error, so the result can be shorter than `ids`.
    for (const int id : ids) {
        if (const DBusMenuItem* item = m_items.value(id))
            result.append({id, filtered(item->properties(), propertyNames)});
    }
    return result;
}

QDBusVariant DBusMenuExporter::GetProperty(int id, const QString& name) {
    const DBusMenuItem* item = m_items.value(id);
    const QVariantMap properties = item ? item->properties() : QVariantMap();
    if (!properties.contains(name)) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs,
                           QStringLiteral("The menu item %1 has no property %2")
                               .arg(QString::number(id), name));
        // A D-Bus variant cannot be empty, hence the 0 as a placeholder.
        return QDBusVariant(QVariant(0));
    }
    return QDBusVariant(properties.value(name));
}

// False means an unknown id and nothing else; an event that has no effect, such as a click on a
// disabled item, still gives true.
bool DBusMenuExporter::handleEvent(int id, const QString& eventId) {
    const DBusMenuItem* item = m_items.value(id);
    if (!item)
        return false;
    if (eventId == QLatin1String("clicked")) {
        if (!item->isEnabled || !item->isVisible || item->isSeparator || !item->children.empty())
            return true;
        // From the event loop: the click may change the menu, or open a window, which must not
        // happen inside the panel's call.
        const QPointer<DBusMenuExporter> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, id] {
                // The menu may have been replaced since the click, so the id is looked up again
                // and a click on a vanished item is dropped.
                if (self && self->m_onClicked && self->m_items.contains(id))
                    self->m_onClicked(id);
            },
            Qt::QueuedConnection);
    } else if (eventId == QLatin1String("opened") && !item->children.empty() && m_onAboutToShow) {
        // Runs inside the panel's call, unlike a click. The call-back may replace the tree, after
        // which `item` must not be used.
        m_onAboutToShow(id);
    }
    return true;
}

void DBusMenuExporter::Event(int id, const QString& eventId, const QDBusVariant&, uint) {
    if (!handleEvent(id, eventId) && calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs,
                       QStringLiteral("No menu item has the id %1").arg(id));
}

QList<int> DBusMenuExporter::EventGroup(const DBusMenuEventList& events) {
    QList<int> idErrors;
    for (const DBusMenuEvent& event : events) {
        if (!handleEvent(event.id, event.eventId))
            idErrors.append(event.id);
    }
    return idErrors;
}

bool DBusMenuExporter::AboutToShow(int id) {
    if (!m_items.contains(id)) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs,
                           QStringLiteral("No menu item has the id %1").arg(id));
        return false;
    }
    // A call-back that changes only a label leaves the revision alone, and the answer is false.
    const uint before = m_revision;
    if (m_onAboutToShow)
        m_onAboutToShow(id);
    // What the call-back changed has been told through the signals already; a new layout
    // revision is what the panel must fetch before it shows the menu.
    return m_revision != before;
}

QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
    QList<int> updatesNeeded;
    const uint before = m_revision;
    // Each id is looked up at its turn, since the call-back for an earlier one may have replaced
    // the menu.
    for (const int id : ids) {
        if (!m_items.contains(id)) {
            idErrors.append(id);
            continue;
        }
        if (m_onAboutToShow)
            m_onAboutToShow(id);
    }
    // One comparison covers the whole group, so the root's id 0 stands for whatever was reshaped.
    if (m_revision != before)
        updatesNeeded.append(0);
    return updatesNeeded;
}

} // namespace nimbrel

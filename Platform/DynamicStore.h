#pragma once

// A small stand-in for a system configuration store: named keys whose values are dictionaries,
// with notifications when watched keys change. The helper reads the primary network interface
// from it under the keys "State:/Network/Global/IPv4" and "State:/Network/Global/IPv6", whose
// dictionaries hold the interface name under "PrimaryInterface".

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace nimbrel {

class DynamicStore : public QObject {
    Q_OBJECT
public:
    static QString ipv4Key() { return QStringLiteral("State:/Network/Global/IPv4"); }
    static QString ipv6Key() { return QStringLiteral("State:/Network/Global/IPv6"); }
    static QString primaryInterfaceEntry() { return QStringLiteral("PrimaryInterface"); }

    using QObject::QObject;

    // The current value of `key`; none when the key has no value.
    virtual std::optional<QVariantMap> copyValue(const QString& key) const = 0;
    // Only changes of these keys are reported through keysChanged.
    virtual void setNotificationKeys(const QStringList& keys) = 0;

Q_SIGNALS:
    // Emitted on the store's thread when watched keys were changed, added or removed.
    void keysChanged(const QStringList& keys);
};

// The Linux store: the primary interface of each family is the interface of its main-table
// default route with the lowest metric (a route whose link is down does not count), read and
// followed over rtnetlink.
class RouteDynamicStore final : public DynamicStore {
    Q_OBJECT
public:
    // None, with the reason in `error`, when the kernel's routing socket cannot be opened.
    static std::unique_ptr<RouteDynamicStore> create(QString* error = nullptr);
    ~RouteDynamicStore() override;

    std::optional<QVariantMap> copyValue(const QString& key) const override;
    void setNotificationKeys(const QStringList& keys) override;

private:
    explicit RouteDynamicStore(int notificationSocket);
    void onNotification();
    std::optional<QString> readPrimaryInterface(int family) const;

    int m_socket = -1;
    QStringList m_watched;
    std::optional<QString> m_ipv4;
    std::optional<QString> m_ipv6;
};

// An in-memory store for tests: values are set by hand and changes of watched keys notify.
class FakeDynamicStore final : public DynamicStore {
    Q_OBJECT
public:
    using DynamicStore::DynamicStore;

    std::optional<QVariantMap> copyValue(const QString& key) const override;
    void setNotificationKeys(const QStringList& keys) override { m_watched = keys; }

    // Sets (or, with none, removes) a key's value; notifies when the key is watched.
    void setValue(const QString& key, std::optional<QVariantMap> value);
    // Shorthand: {"PrimaryInterface": name} under `key`, or no value.
    void setPrimaryInterface(const QString& key, std::optional<QString> name);
    // Notifies watchers of `key` without changing anything (a change elsewhere in the entry).
    void touch(const QString& key);

    const QStringList& notificationKeys() const { return m_watched; }

private:
    QVariantMap m_values;
    QStringList m_watched;
};

} // namespace nimbrel

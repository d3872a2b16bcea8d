#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>

#include <functional>

namespace nimbrel {

// Follows which connection owns a well-known name on a bus, without ever waiting on the bus:
// the owner now, asked with the bus's own GetNameOwner (which never starts the name's service),
// then every change. A connection that owns a name can end and another take it, with a new
// unique name; a caller that checks the sender of answers and signals against owner() hears
// whichever program serves the name now. An empty owner is a name that nobody owns.
class BusNameOwner final : public QObject {
    Q_OBJECT

public:
    BusNameOwner(QDBusConnection bus, QString name, QObject* parent = nullptr);

    // Starts following: ownerChanged comes once the bus has said who owns the name (or with the
    // first change, when that comes before the answer), then with every change.
    void start();
    // The owner last heard of; empty before the first ownerChanged.
    const QString& owner() const { return m_owner; }
    // Whether the bus has said who owns the name (the first ownerChanged has come).
    bool isKnown() const { return m_isKnown; }

    // Asks the bus once who owns `name` and hands the answer (empty: nobody) to `answered`,
    // unless `context` is gone by then.
    static void ask(QDBusConnection bus, const QString& name, QObject* context,
                    std::function<void(const QString& owner)> answered);

Q_SIGNALS:
    void ownerChanged(const QString& owner);

private:
    void changed(const QString& owner);

    QDBusConnection m_bus;
    QString m_name;
    QDBusServiceWatcher m_watcher;
    QString m_owner;
    bool m_isKnown = false;
};

} // namespace nimbrel

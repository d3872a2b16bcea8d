// The PackageKit layer against a fake PackageKit on a private session bus (standing in for the
// system bus). CTest runs these under dbus-run-session with the other D-Bus tests.

#include "Platform/Desktop/UpdaterPackageKit.h"

#include "tests/App/DBusTestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

const QString connectionName = QStringLiteral("fake-packagekit");

struct TransactionCall {
    QString method;
    QVariantList arguments;
    friend bool operator==(const TransactionCall&, const TransactionCall&) = default;
};

// What the fake answers to each method: the packages it lists, and an error or success.
struct Script {
    QStringList resolved;
    QStringList updates;
    QString failing; // a method that ends with an error
};

class FakeTransaction final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PackageKit.Transaction")

public:
    FakeTransaction(std::vector<TransactionCall>& calls, const Script& script)
        : m_calls(calls), m_script(script) {}

public Q_SLOTS:
    void Resolve(qulonglong filter, const QStringList& names) {
        run(QStringLiteral("Resolve"), {filter, names}, m_script.resolved);
    }
    void RefreshCache(bool force) { run(QStringLiteral("RefreshCache"), {force}, {}); }
    void GetUpdates(qulonglong filter) {
        run(QStringLiteral("GetUpdates"), {filter}, m_script.updates);
    }
    void UpdatePackages(qulonglong flags, const QStringList& ids) {
        run(QStringLiteral("UpdatePackages"), {flags, ids}, {});
    }

Q_SIGNALS:
    void Package(uint info, const QString& packageID, const QString& summary);
    void ErrorCode(uint code, const QString& details);
    void Finished(uint exit, uint runtime);

private:
    void run(const QString& method, const QVariantList& arguments, const QStringList& packages) {
        m_calls.push_back({method, arguments});
        const bool fails = method == m_script.failing;
        // Answered after the method call returns, as PackageKit does.
        QTimer::singleShot(0, this, [this, packages, fails] {
            for (const QString& id : packages)
                Q_EMIT Package(2, id, QStringLiteral("summary"));
            if (fails)
                Q_EMIT ErrorCode(16, QStringLiteral("Package not signed by a trusted key."));
            Q_EMIT Finished(fails ? 2 : 1, 10);
        });
    }

    std::vector<TransactionCall>& m_calls;
    const Script& m_script;
};

class FakePackageKit final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PackageKit")

public:
    std::vector<TransactionCall> calls;
    Script script;
    std::vector<std::unique_ptr<FakeTransaction>> transactions;

public Q_SLOTS:
    QDBusObjectPath CreateTransaction() {
        auto transaction = std::make_unique<FakeTransaction>(calls, script);
        const QString path = QStringLiteral("/%1_fake").arg(transactions.size() + 1);
        QDBusConnection(connectionName)
            .registerObject(path, transaction.get(),
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
        transactions.push_back(std::move(transaction));
        return QDBusObjectPath(path);
    }
};

class DBusUpdaterTests : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QDBusConnection::sessionBus().isConnected())
            return;
        QDBusConnection connection =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
        ASSERT_TRUE(connection.registerObject(UpdaterPackageKit::objectPath, &packageKit,
                                              QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(connection.registerService(UpdaterPackageKit::serviceName));
        served = true;
    }
    ~DBusUpdaterTests() override {
        if (served) {
            QDBusConnection(connectionName).unregisterService(UpdaterPackageKit::serviceName);
            QDBusConnection::disconnectFromBus(connectionName);
        }
    }

    // Runs `task` on the event loop until it ends, at most five seconds.
    template <typename T> std::optional<T> await(QCoro::Task<T> task) {
        std::optional<T> result;
        auto runner = [](QCoro::Task<T> t, std::optional<T>& out) -> QCoro::Task<> {
            out = co_await std::move(t);
        };
        auto running = runner(std::move(task), result);
        const QDeadlineTimer deadline(5000);
        while (!result && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return result;
    }

    std::vector<QString> methods() const {
        std::vector<QString> names;
        for (const TransactionCall& call : packageKit.calls)
            names.push_back(call.method);
        return names;
    }

    FakePackageKit packageKit;
    bool served = false;
    UpdaterPackageKit packages{QDBusConnection::sessionBus(), QStringLiteral("nimbrel"),
                               std::chrono::seconds(5)};
};

TEST_F(DBusUpdaterTests, OnlyTheApplicationsOwnPackageCountsAsAnUpdate) {
    NIMBREL_REQUIRE_SESSION_BUS();
    EXPECT_TRUE(packages.isAvailable());
    packageKit.script.resolved = {QStringLiteral("nimbrel;1.0-1;amd64;installed:stable")};
    packageKit.script.updates = {QStringLiteral("nimbrel-extras;9.0;amd64;stable"),
                                 QStringLiteral("libc6;2.36-10;amd64;stable"),
                                 QStringLiteral("nimbrel;1.1-1;amd64;stable")};
    const auto result = await(packages.checkForUpdate());
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->has_value()) << (*result).error().localizedDescription.toStdString();
    EXPECT_EQ(**result,
              (UpdateCheckResult{UpdateCheckResult::Kind::updateAvailable, QStringLiteral("1.0-1"),
                                 AvailableUpdate{QStringLiteral("nimbrel;1.1-1;amd64;stable"),
                                                 QStringLiteral("1.1-1")}}));
    EXPECT_EQ(packageKit.calls,
              (std::vector<TransactionCall>{
                  {QStringLiteral("Resolve"),
                   {qulonglong(UpdaterPackageKit::installedFilter),
                    QStringList{QStringLiteral("nimbrel")}}},
                  {QStringLiteral("RefreshCache"), {false}},
                  {QStringLiteral("GetUpdates"), {qulonglong(UpdaterPackageKit::noFilter)}}}));
}

TEST_F(DBusUpdaterTests, UpToDateAndNotInstalledAsAPackage) {
    NIMBREL_REQUIRE_SESSION_BUS();
    packageKit.script.resolved = {QStringLiteral("nimbrel;1.1-1;amd64;installed:stable")};
    packageKit.script.updates = {QStringLiteral("libc6;2.36-10;amd64;stable")};
    auto result = await(packages.checkForUpdate());
    ASSERT_TRUE(result && result->has_value());
    EXPECT_EQ((*result)->kind, UpdateCheckResult::Kind::upToDate);
    EXPECT_EQ((*result)->installedVersion, QStringLiteral("1.1-1"));

    packageKit.calls.clear();
    packageKit.script.resolved = {QStringLiteral("nimbrelish;1.0;amd64;installed")};
    result = await(packages.checkForUpdate());
    ASSERT_TRUE(result && result->has_value());
    EXPECT_EQ((*result)->kind, UpdateCheckResult::Kind::notInstalledAsPackage);
    // Nothing more is asked about a copy the package manager does not own.
    EXPECT_EQ(methods(), std::vector<QString>{QStringLiteral("Resolve")});
}

TEST_F(DBusUpdaterTests, InstallingAsksForTrustedPackagesOnlyAndReportsTheFailure) {
    NIMBREL_REQUIRE_SESSION_BUS();
    const AvailableUpdate update{QStringLiteral("nimbrel;1.1-1;amd64;stable"),
                                 QStringLiteral("1.1-1")};
    auto installed = await(packages.installUpdate(update));
    ASSERT_TRUE(installed);
    EXPECT_TRUE(installed->has_value());
    ASSERT_EQ(packageKit.calls.size(), 1u);
    EXPECT_EQ(packageKit.calls[0], (TransactionCall{QStringLiteral("UpdatePackages"),
                                                    {qulonglong(UpdaterPackageKit::onlyTrustedFlag),
                                                     QStringList{update.packageID}}}));

    packageKit.script.failing = QStringLiteral("UpdatePackages");
    installed = await(packages.installUpdate(update));
    ASSERT_TRUE(installed);
    ASSERT_FALSE(installed->has_value());
    EXPECT_EQ(installed->error().localizedDescription,
              QStringLiteral("Package not signed by a trusted key."));

    // Another package is never handed over.
    packageKit.calls.clear();
    installed = await(packages.installUpdate(
        AvailableUpdate{QStringLiteral("libc6;2.36;amd64;stable"), QStringLiteral("2.36")}));
    ASSERT_TRUE(installed);
    EXPECT_FALSE(installed->has_value());
    EXPECT_TRUE(packageKit.calls.empty());
}

TEST_F(DBusUpdaterTests, TheBusIsConnectedWhenFirstNeededNotWhenMade) {
    int connections = 0;
    UpdaterPackageKit lazy([&connections] {
        ++connections;
        return QDBusConnection(QStringLiteral("never-connected"));
    });
    EXPECT_EQ(connections, 0);
    EXPECT_FALSE(lazy.isAvailable());
    EXPECT_EQ(connections, 1);
    const auto result = await(lazy.checkForUpdate());
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->has_value());
    EXPECT_EQ(connections, 1);
}

TEST_F(DBusUpdaterTests, WithoutPackageKitThereIsNoPackageManager) {
    NIMBREL_REQUIRE_SESSION_BUS();
    QDBusConnection(connectionName).unregisterService(UpdaterPackageKit::serviceName);
    EXPECT_FALSE(packages.isAvailable());
    UpdaterPackageKit noBus(QDBusConnection(QStringLiteral("never-connected")));
    EXPECT_FALSE(noBus.isAvailable());
    const auto result = await(noBus.checkForUpdate());
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->has_value());
}

} // namespace
} // namespace nimbrel

#include "DBusUpdaterTests.moc"

// The PackageKit layer against a fake PackageKit on a private session bus (standing in for the
// system bus). CTest runs these under dbus-run-session with the other D-Bus tests.

#include "Platform/Desktop/Updater/UpdaterPackageKit.h"

#include "Platform/Log.h"
#include "tests/App/DBusTestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QLocale>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace nimbrel {
namespace {

// Names the fake's own connection, so that the transactions, the held replies and the fixture can
// each reach it with `QDBusConnection(connectionName)`. The code under test uses `sessionBus()`
// instead, so its calls travel over the bus, yet both ends are served by this one thread: a
// blocking call to the fake would keep the fake from answering.
const QString connectionName = QStringLiteral("fake-packagekit");

// PackageKit's error and exit codes that the fake gives.
constexpr uint errorTransactionCancelled = 17;
constexpr uint errorNotAuthorized = 48;
constexpr uint exitSuccess = 1;
constexpr uint exitFailed = 2;
constexpr uint exitCancelled = 3;

// One method called on a transaction, with the hints the transaction had by then (none: not
// given).
struct TransactionCall {
    QString method;
    QVariantList arguments;
    std::optional<bool> interactive;
    std::optional<bool> background;
    // Compares the hints along with the method and its arguments. A hint that was not given is
    // unequal to one given as false, so an expected call with `false` also demands that the hint
    // was sent.
    friend bool operator==(const TransactionCall&, const TransactionCall&) = default;
};

// What the fake answers to each method: the packages it lists, and an error or success.
struct Script {
    // Package IDs have the form name;version;architecture;data. The fake hands these lists out
    // whatever names or filter the caller passed, so a test can return packages that do not match
    // the request.
    QStringList resolved;
    QStringList updates;
    // The packages scripted for the method are still sent before its error.
    QString failing; // a method that ends with an error
    QString failure = QStringLiteral("Package not signed by a trusted key.");
    QString hanging; // a method that runs until it is cancelled
    // A method ("CreateTransaction", "SetHints" or a transaction's task) whose first call is
    // answered only when the test releases the answer; such a task then runs until cancelled.
    QString holding;
    // A Cancel that is ignored is still counted in `cancels`; just the ErrorCode and Finished
    // signals stay away.
    bool ignoresCancel = false;        // the hanging method does not stop when cancelled
    bool refusesAuthorization = false; // the administrator's password is not given
};

// The answer the fake holds back until the test releases it.
struct HeldReplies {
    // Replies are built when the call comes in but not yet sent. `held` stays true after
    // `release`, so later calls of the same method are answered normally; a test that wants to
    // hold another answer must assign a new `HeldReplies`.
    std::vector<QDBusMessage> replies;
    bool held = false;
    // Holds the answer to `call` when it is the first call of the method that `script` holds.
    bool hold(const Script& script, const QString& method, const QDBusMessage& call,
              const QVariantList& answer = {}) {
        if (held || method != script.holding)
            return false;
        held = true;
        // Tells Qt not to answer when the slot returns. Without it the caller would have its
        // answer at once, and the stored reply would be a second one.
        call.setDelayedReply(true);
        replies.push_back(call.createReply(answer));
        return true;
    }
    void release() {
        // Empties the list before sending, so a second `release` sends nothing again.
        for (const QDBusMessage& reply : std::exchange(replies, {}))
            QDBusConnection(connectionName).send(reply);
    }
};

// As PackageKit 1.2 does with Debian's polkit policy: installing needs an administrator's
// password, which polkit asks for only when the transaction was marked interactive; otherwise,
// or when the password is refused, the transaction fails with "not authorized".
class FakeTransaction final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PackageKit.Transaction")

public:
    // Keeps references, not copies: a test may change the script after the transaction is made,
    // and every transaction adds to the same list of calls. The owner of the three must outlive
    // the transaction.
    FakeTransaction(std::vector<TransactionCall>& calls, const Script& script, HeldReplies& held)
        : m_calls(calls), m_script(script), m_held(held) {}

    int cancels = 0;
    std::optional<QString> locale;

public Q_SLOTS:
    // Qt fills in the trailing `QDBusMessage` itself; it is no part of the method's D-Bus
    // signature. The slot needs it to hold back the answer or to reply with an error.
    void SetHints(const QStringList& hints, const QDBusMessage& message) {
        for (const QString& hint : hints) {
            // Splits at the first equals sign: "interactive=true" gives the key "interactive" and
            // the value "true". Whatever follows that sign, further equals signs included, belongs
            // to the value.
            const QString key = hint.section(QLatin1Char('='), 0, 0);
            const QString value = hint.section(QLatin1Char('='), 1);
            if (key == QLatin1String("locale")) {
                locale = value;
                continue;
            }
            // Hints the fake does not know are passed over without an error.
            if (key != QLatin1String("interactive") && key != QLatin1String("background"))
                continue;
            // A value such as "yes" is answered with an error. The reply is marked as delayed
            // first, or Qt would send its own empty success as well. Hints earlier in the list
            // keep their effect, later ones are not read.
            if (value != QLatin1String("true") && value != QLatin1String("false")) {
                message.setDelayedReply(true);
                QDBusConnection(connectionName)
                    .send(message.createErrorReply(
                        QStringLiteral("org.freedesktop.PackageKit.Transaction.NotSupported"),
                        QStringLiteral("invalid value for %1").arg(key)));
                return;
            }
            (key == QLatin1String("interactive") ? m_interactive : m_background) =
                value == QLatin1String("true");
        }
        // Comes after the loop, so the hints are in force even while the answer is held. The
        // result is not needed, as nothing is left to do either way.
        m_held.hold(m_script, QStringLiteral("SetHints"), message);
    }
    void Resolve(qulonglong filter, const QStringList& names, const QDBusMessage& message) {
        run(QStringLiteral("Resolve"), {filter, names}, message, m_script.resolved);
    }
    void RefreshCache(bool force, const QDBusMessage& message) {
        run(QStringLiteral("RefreshCache"), {force}, message, {});
    }
    void GetUpdates(qulonglong filter, const QDBusMessage& message) {
        run(QStringLiteral("GetUpdates"), {filter}, message, m_script.updates);
    }
    void UpdatePackages(qulonglong flags, const QStringList& ids, const QDBusMessage& message) {
        // A transaction without an interactive hint counts as not interactive, just like one that
        // was given "interactive=false".
        const bool authorized = m_interactive.value_or(false) && !m_script.refusesAuthorization;
        run(QStringLiteral("UpdatePackages"), {flags, ids}, message, {}, authorized);
    }
    void Cancel() {
        ++cancels;
        // A Cancel that finds nothing hanging changes nothing but the count, so no stray Finished
        // follows a task that has already ended.
        if (!m_hanging || m_script.ignoresCancel)
            return;
        // Cleared before the signals are queued, so a second Cancel cannot queue another Finished.
        m_hanging = false;
        // Queued so that Cancel itself is answered before the signals go out. With `this` as the
        // context, the timer's action is dropped if the transaction is destroyed first, as when a
        // test clears `transactions`.
        QTimer::singleShot(0, this, [this] {
            Q_EMIT ErrorCode(errorTransactionCancelled, QStringLiteral("The task was stopped"));
            Q_EMIT Finished(exitCancelled, 10);
        });
    }

Q_SIGNALS:
    void Package(uint info, const QString& packageID, const QString& summary);
    void ErrorCode(uint code, const QString& details);
    void Finished(uint exit, uint runtime);

private:
    // Handles every task in a fixed order: record, hold, refuse, hang, then finish. Qt answers the
    // method call with an empty reply as soon as the slot returns, unless it is held; the outcome
    // follows as signals.
    void run(const QString& method, const QVariantList& arguments, const QDBusMessage& message,
             const QStringList& packages, bool authorized = true) {
        // Recorded before anything else, so held, refused and hanging tasks are listed too.
        // CreateTransaction, SetHints and Cancel do not pass through here and so never appear in
        // `calls`.
        m_calls.push_back({method, arguments, m_interactive, m_background});
        if (m_held.hold(m_script, method, message)) {
            // Releasing the held reply answers the method call but does not end the task. Marking
            // it as hanging lets Cancel end it.
            m_hanging = true;
            return;
        }
        if (!authorized) {
            // Answered after the method call returns, as PackageKit does.
            QTimer::singleShot(0, this, [this] {
                Q_EMIT ErrorCode(errorNotAuthorized,
                                 QStringLiteral("Failed to obtain authentication."));
                Q_EMIT Finished(exitFailed, 10);
            });
            return;
        }
        if (method == m_script.hanging) {
            m_hanging = true;
            return;
        }
        // Decided now and copied into the queued action together with the package list, so a
        // script changed before the action runs no longer affects these. The text in `failure` is
        // read only when the signal is sent.
        const bool fails = method == m_script.failing;
        QTimer::singleShot(0, this, [this, packages, fails] {
            for (const QString& id : packages)
                Q_EMIT Package(2, id, QStringLiteral("summary"));
            // The error goes out before Finished, so a listener already has the reason when it
            // learns that the task has ended.
            if (fails)
                Q_EMIT ErrorCode(16, m_script.failure);
            Q_EMIT Finished(fails ? exitFailed : exitSuccess, 10);
        });
    }

    std::vector<TransactionCall>& m_calls;
    const Script& m_script;
    HeldReplies& m_held;
    std::optional<bool> m_interactive;
    std::optional<bool> m_background;
    // True while the task has neither finished nor been stopped and waits for Cancel to end it.
    bool m_hanging = false;
};

// Makes a new transaction object for each CreateTransaction. The transactions share `calls`,
// `script` and `held`, so `calls` shows the order of the tasks across transactions.
class FakePackageKit final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PackageKit")

public:
    std::vector<TransactionCall> calls;
    Script script;
    HeldReplies held;
    // Declared after the members that the transactions refer to, so the transactions are destroyed
    // before them. Qt takes a destroyed object off the bus, so after `clear()` the numbering can
    // start at "/1_fake" again.
    std::vector<std::unique_ptr<FakeTransaction>> transactions;

    // How many times each transaction was told to cancel, in the order they were created.
    std::vector<int> cancels() const {
        std::vector<int> counts;
        for (const auto& transaction : transactions)
            counts.push_back(transaction->cancels);
        return counts;
    }

public Q_SLOTS:
    // A transaction whose answer is held is there at once, its path not yet told.
    QDBusObjectPath CreateTransaction(const QDBusMessage& message) {
        auto transaction = std::make_unique<FakeTransaction>(calls, script, held);
        // The new transaction is not in the list yet, hence the plus one: the first gets
        // "/1_fake", the second "/2_fake".
        const QString path = QStringLiteral("/%1_fake").arg(transactions.size() + 1);
        // Registered before the path is told, so the caller can use the transaction as soon as it
        // has the answer. Signals are exported as well, because results reach the caller that way.
        QDBusConnection(connectionName)
            .registerObject(path, transaction.get(),
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
        transactions.push_back(std::move(transaction));
        // When the answer is held, the path travels in the stored reply and Qt ignores the value
        // returned below.
        held.hold(script, QStringLiteral("CreateTransaction"), message,
                  {QVariant::fromValue(QDBusObjectPath(path))});
        return QDBusObjectPath(path);
    }
};

// The ErrorCode signals of one transaction.
class ErrorCodes final : public QObject {
    Q_OBJECT
public:
    std::vector<QVariantList> received;
public Q_SLOTS:
    void errorCode(uint code, const QString& details) { received.push_back({code, details}); }
};

// What a transaction the user started, and one started in the background, tell PackageKit.
constexpr std::optional<bool> interactive = true;
// These are optionals, as the fields of `TransactionCall` are. `false` here means that the hint
// was sent with the value false, not that it was left out.
constexpr std::optional<bool> notInteractive = false;
constexpr std::optional<bool> inTheForeground = false;
constexpr std::optional<bool> inTheBackground = true;

// A task started on the event loop, and its result once it ends.
template <typename T> struct Started {
    // Shared with the coroutine that fills it in, so `Started` can be moved or dropped while the
    // task still has a valid place to write to. It is empty until the task ends.
    std::shared_ptr<std::optional<T>> result = std::make_shared<std::optional<T>>();
    QCoro::Task<> runner;
};

// Puts the fake on the bus for each test and drives the coroutines under test. Since one thread
// runs both sides, the helpers serve the event loop while they wait instead of blocking.
class DBusUpdaterTests : public ::testing::Test {
protected:
    void SetUp() override {
        // Not a failure here: each test decides through `NIMBREL_REQUIRE_SESSION_BUS()` whether to
        // skip or fail, and the test that needs no bus can still run.
        if (!QDBusConnection::sessionBus().isConnected())
            return;
        QDBusConnection connection =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
        // The object is in place before the service takes its name, so whoever sees the name can
        // already call it.
        ASSERT_TRUE(connection.registerObject(UpdaterPackageKit::objectPath, &packageKit,
                                              QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(connection.registerService(UpdaterPackageKit::serviceName));
        // Set only when every step above succeeded; the destructor gives up the name and the
        // connection on the strength of it.
        served = true;
    }
    ~DBusUpdaterTests() override {
        if (served) {
            QDBusConnection(connectionName).unregisterService(UpdaterPackageKit::serviceName);
            QDBusConnection::disconnectFromBus(connectionName);
        }
    }

    // Starts the task without waiting for it, so a test can cancel it midway. The inner coroutine
    // takes the task and the result as parameters because those live in its own frame; captures
    // would die with the temporary lambda while the coroutine is still suspended.
    template <typename T> static Started<T> start(QCoro::Task<T> task) {
        Started<T> started;
        started.runner = [](QCoro::Task<T> t,
                            std::shared_ptr<std::optional<T>> out) -> QCoro::Task<> {
            *out = co_await std::move(t);
        }(std::move(task), started.result);
        return started;
    }

    // Serves the event loop until `started` ends, at most five seconds.
    template <typename T> static std::optional<T> finish(Started<T>& started) {
        test::serveUntil([&] { return started.result->has_value(); }, 5000);
        // An empty result means that the task did not end in time. Tests therefore check this
        // outer optional first, and then the `expected` inside it for success or failure.
        return *started.result;
    }

    // Runs `task` on the event loop until it ends, at most five seconds.
    template <typename T> std::optional<T> await(QCoro::Task<T> task) {
        Started<T> started = start(std::move(task));
        return finish(started);
    }

    // A call answered by the fake, which this thread serves meanwhile.
    static QDBusMessage call(const QDBusMessage& message) {
        // Sent asynchronously, because a blocking call would stop the thread that has to answer
        // it.
        QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(message);
        test::serveUntil([&] { return pending.isFinished(); });
        return pending.reply();
    }

    // Lists the tasks across all transactions, in the order they reached the fake, since `calls`
    // was last cleared.
    std::vector<QString> methods() const {
        std::vector<QString> names;
        for (const TransactionCall& call : packageKit.calls)
            names.push_back(call.method);
        return names;
    }

    FakePackageKit packageKit;
    bool served = false;
    // Built with the fixture and so before `SetUp`, when the fake service does not have its name
    // yet.
    UpdaterPackageKit packages{QDBusConnection::sessionBus(), QStringLiteral("nimbrel"),
                               std::chrono::seconds(5)};
};

// The updates begin with a near match that has a higher version, "nimbrel-extras" at 9.0. Matching
// by prefix, or taking the first or the newest entry, would therefore give the wrong answer.
TEST_F(DBusUpdaterTests, OnlyTheApplicationsOwnPackageCountsAsAnUpdate) {
    NIMBREL_REQUIRE_SESSION_BUS();
    EXPECT_TRUE(packages.isAvailable());
    packageKit.script.resolved = {QStringLiteral("nimbrel;1.0-1;amd64;installed:stable")};
    packageKit.script.updates = {QStringLiteral("nimbrel-extras;9.0;amd64;stable"),
                                 QStringLiteral("libc6;2.36-10;amd64;stable"),
                                 QStringLiteral("nimbrel;1.1-1;amd64;stable")};
    const auto result = await(packages.checkForUpdate(UpdateInitiator::user));
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->has_value()) << (*result).error().localizedDescription.toStdString();
    // The installed version 1.0-1 is the second field of the resolved ID; the new version 1.1-1 is
    // the second field of the matching update's ID, which is itself kept whole for the
    // installation.
    EXPECT_EQ(**result,
              (UpdateCheckResult{UpdateCheckResult::Kind::updateAvailable, QStringLiteral("1.0-1"),
                                 AvailableUpdate{QStringLiteral("nimbrel;1.1-1;amd64;stable"),
                                                 QStringLiteral("1.1-1")}}));
    EXPECT_EQ(packageKit.calls,
              (std::vector<TransactionCall>{
                  {QStringLiteral("Resolve"),
                   {qulonglong(UpdaterPackageKit::installedFilter),
                    QStringList{QStringLiteral("nimbrel")}},
                   interactive,
                   inTheForeground},
                  {QStringLiteral("RefreshCache"), {false}, interactive, inTheForeground},
                  {QStringLiteral("GetUpdates"),
                   {qulonglong(UpdaterPackageKit::noFilter)},
                   interactive,
                   inTheForeground}}));
    // The package manager's messages come in the user's language.
    for (const auto& transaction : packageKit.transactions)
        EXPECT_EQ(transaction->locale, QLocale::system().name());
}

TEST_F(DBusUpdaterTests, AnAutomaticCheckRunsInTheBackgroundAndNeverAsks) {
    NIMBREL_REQUIRE_SESSION_BUS();
    packageKit.script.resolved = {QStringLiteral("nimbrel;1.0-1;amd64;installed:stable")};
    packageKit.script.updates = {QStringLiteral("nimbrel;1.1-1;amd64;stable")};
    const auto result = await(packages.checkForUpdate(UpdateInitiator::automatic));
    ASSERT_TRUE(result && result->has_value());
    EXPECT_EQ((*result)->kind, UpdateCheckResult::Kind::updateAvailable);
    // Makes sure that the loop below has calls to look at; over an empty list it would pass
    // without checking anything.
    ASSERT_EQ(packageKit.calls.size(), 3u);
    for (const TransactionCall& call : packageKit.calls) {
        EXPECT_EQ(call.interactive, notInteractive) << call.method.toStdString();
        EXPECT_EQ(call.background, inTheBackground) << call.method.toStdString();
    }
}

TEST_F(DBusUpdaterTests, UpToDateAndNotInstalledAsAPackage) {
    NIMBREL_REQUIRE_SESSION_BUS();
    packageKit.script.resolved = {QStringLiteral("nimbrel;1.1-1;amd64;installed:stable")};
    packageKit.script.updates = {QStringLiteral("libc6;2.36-10;amd64;stable")};
    auto result = await(packages.checkForUpdate(UpdateInitiator::user));
    ASSERT_TRUE(result && result->has_value());
    EXPECT_EQ((*result)->kind, UpdateCheckResult::Kind::upToDate);
    EXPECT_EQ((*result)->installedVersion, QStringLiteral("1.1-1"));

    // Forgets the first check's calls, so that `methods()` speaks of the second check alone.
    packageKit.calls.clear();
    // The name merely begins like the application's own, so this answer must count as not
    // installed.
    packageKit.script.resolved = {QStringLiteral("nimbrelish;1.0;amd64;installed")};
    result = await(packages.checkForUpdate(UpdateInitiator::user));
    ASSERT_TRUE(result && result->has_value());
    EXPECT_EQ((*result)->kind, UpdateCheckResult::Kind::notInstalledAsPackage);
    // Nothing more is asked about a copy the package manager does not own.
    EXPECT_EQ(methods(), std::vector<QString>{QStringLiteral("Resolve")});
}

TEST_F(DBusUpdaterTests, ListsThatCannotBeRefreshedFailACheckTheUserStartedOnly) {
    NIMBREL_REQUIRE_SESSION_BUS();
    struct Case {
        UpdateInitiator initiator;
        // Holds the kind of result when the check is to succeed, or the error's text when it is to
        // fail.
        std::expected<UpdateCheckResult::Kind, QString> expected;
        std::vector<QString> methods;
        std::vector<QString> logged;
    };
    // The full sequence of a check. The user's check is expected to stop after the first two,
    // while the automatic one goes on to GetUpdates.
    const std::vector<QString> all{QStringLiteral("Resolve"), QStringLiteral("RefreshCache"),
                                   QStringLiteral("GetUpdates")};
    const QString stale = QStringLiteral(
        "The package lists couldn\u2019t be refreshed: Cannot reach deb.example.org");
    const Case cases[] = {
        {UpdateInitiator::user, std::unexpected(stale), {all[0], all[1]}, {}},
        // The old lists still tell of an update, and the result says they are old.
        {UpdateInitiator::automatic,
         UpdateCheckResult::Kind::updateAvailable,
         all,
         {QStringLiteral(
             "app error: Refreshing the package lists failed: Cannot reach deb.example.org")}},
    };
    packageKit.script.resolved = {QStringLiteral("nimbrel;1.0-1;amd64;installed:stable")};
    packageKit.script.updates = {QStringLiteral("nimbrel;1.1-1;amd64;stable")};
    packageKit.script.failing = QStringLiteral("RefreshCache");
    packageKit.script.failure = QStringLiteral("Cannot reach deb.example.org");
    for (const Case& c : cases) {
        packageKit.calls.clear();
        // Made anew for each case, so that the lines compared below belong to this check.
        LogCapture logged;
        const auto result = await(packages.checkForUpdate(c.initiator));
        ASSERT_TRUE(result);
        if (c.expected) {
            ASSERT_TRUE(result->has_value());
            EXPECT_EQ((*result)->kind, *c.expected);
            // The automatic check succeeds, but carries the same message that the user's check
            // fails with.
            EXPECT_EQ((*result)->staleLists, std::optional(UpdaterError{stale}));
        } else {
            ASSERT_FALSE(result->has_value());
            EXPECT_EQ(result->error(), UpdaterError{c.expected.error()});
        }
        EXPECT_EQ(methods(), c.methods);
        EXPECT_EQ(logged.lines(), c.logged);
    }
}

TEST_F(DBusUpdaterTests, ACancelledCheckCancelsTheTransactionAndEndsAtOnce) {
    NIMBREL_REQUIRE_SESSION_BUS();
    packageKit.script.resolved = {QStringLiteral("nimbrel;1.0-1;amd64;installed:stable")};
    packageKit.script.hanging = QStringLiteral("RefreshCache");
    // PackageKit stops the refresh; a backend stuck in a download may not.
    for (const bool ignoresCancel : {false, true}) {
        packageKit.calls.clear();
        // Starts the list afresh, so that index 0 is the transaction for Resolve and index 1 the
        // one for RefreshCache in each round.
        packageKit.transactions.clear();
        packageKit.script.ignoresCancel = ignoresCancel;
        auto started = start(packages.checkForUpdate(UpdateInitiator::user));
        test::serveUntil([&] { return methods().size() == 2; });
        // Confirms that the refresh has reached the fake; otherwise the Cancel would test an
        // earlier phase.
        ASSERT_EQ(methods().size(), 2u);
        EXPECT_FALSE(started.result->has_value());
        packages.cancel();
        // In the second round the fake never sends Finished, so the check can end only if the
        // updater does not wait for it.
        const auto result = finish(started);
        ASSERT_TRUE(result) << ignoresCancel;
        ASSERT_FALSE(result->has_value());
        EXPECT_EQ(result->error().kind, UpdaterError::Kind::cancelled);
        // The refresh's transaction was told, and nothing more was asked.
        test::serveUntil([&] { return packageKit.transactions.at(1)->cancels == 1; });
        // Resolve had already finished, so its transaction must not be told to cancel.
        EXPECT_EQ(packageKit.transactions.at(0)->cancels, 0);
        EXPECT_EQ(packageKit.transactions.at(1)->cancels, 1);
        EXPECT_EQ(methods(), (std::vector<QString>{QStringLiteral("Resolve"),
                                                   QStringLiteral("RefreshCache")}));
    }

    // The next check runs as usual.
    packageKit.calls.clear();
    // With nothing hanging the check runs to its end. The script lists no updates, so the expected
    // result is "up to date".
    packageKit.script.hanging.clear();
    const auto again = await(packages.checkForUpdate(UpdateInitiator::user));
    ASSERT_TRUE(again && again->has_value());
    EXPECT_EQ((*again)->kind, UpdateCheckResult::Kind::upToDate);
}

TEST_F(DBusUpdaterTests, ACancelEndsTheCheckAtOnceInEveryPhaseAndTheNextCheckRunsUntouched) {
    NIMBREL_REQUIRE_SESSION_BUS();
    struct Case {
        std::string phase;
        // The first transaction's step whose answer is held, or that never finishes.
        QString holding;
        QString hanging;
        // What the cancelled check asked for.
        std::vector<QString> methods;
    };
    const QString resolve = QStringLiteral("Resolve");
    // A method is listed only if it reached `run`. With CreateTransaction or SetHints held that
    // never happens, so the list is empty; a held Resolve was recorded before its answer was held
    // back.
    const Case cases[] = {
        {"before CreateTransaction's answer", QStringLiteral("CreateTransaction"), {}, {}},
        {"during SetHints", QStringLiteral("SetHints"), {}, {}},
        {"during the method call", resolve, {}, {resolve}},
        {"while waiting for Finished", {}, resolve, {resolve}},
    };
    for (const Case& c : cases) {
        packageKit.calls.clear();
        packageKit.transactions.clear();
        // A new object forgets that an answer was held before, so this round can hold one again.
        packageKit.held = HeldReplies();
        packageKit.script = Script();
        packageKit.script.resolved = {QStringLiteral("nimbrel;1.0-1;amd64;installed:stable")};
        packageKit.script.holding = c.holding;
        packageKit.script.hanging = c.hanging;
        auto first = start(packages.checkForUpdate(UpdateInitiator::user));
        test::serveUntil(
            [&] { return c.holding.isEmpty() ? !packageKit.calls.empty() : packageKit.held.held; });
        // The answer to a call that is not held reaches the check.
        if (c.holding.isEmpty())
            test::serveUntil([] { return false; }, 200);
        // Checks that the check stopped in the intended phase before it is cancelled.
        ASSERT_EQ(methods(), c.methods) << c.phase;
        ASSERT_EQ(packageKit.transactions.size(), 1u) << c.phase;
        // Lets the second check's Resolve finish. `holding` can stay as it is, because only the
        // first call is ever held.
        packageKit.script.hanging.clear();

        packages.cancel();
        // A check started right after the Cancel.
        auto second = start(packages.checkForUpdate(UpdateInitiator::user));
        // The cancelled one ends while PackageKit still holds its answer.
        const auto cancelled = finish(first);
        ASSERT_TRUE(cancelled) << c.phase;
        ASSERT_FALSE(cancelled->has_value()) << c.phase;
        EXPECT_EQ(cancelled->error().kind, UpdaterError::Kind::cancelled) << c.phase;
        // The held answer is still unsent, so the cancelled check ended without it. In the hanging
        // case no answer was held, hence zero.
        EXPECT_EQ(packageKit.held.replies.size(), c.holding.isEmpty() ? 0u : 1u) << c.phase;

        // Its late answer leaves the new check alone, which runs as usual.
        packageKit.held.release();
        const auto checked = finish(second);
        ASSERT_TRUE(checked) << c.phase;
        ASSERT_TRUE(checked->has_value())
            << c.phase << ": " << checked->error().localizedDescription.toStdString();
        EXPECT_EQ((*checked)->kind, UpdateCheckResult::Kind::upToDate) << c.phase;
        // The cancelled check's transaction, even one that PackageKit named only after the
        // Cancel, was told to cancel, and was given nothing more to do; no other was cancelled.
        test::serveUntil([&] { return packageKit.transactions.at(0)->cancels > 0; });
        // The first transaction belongs to the cancelled check; the other three are the second
        // check's Resolve, RefreshCache and GetUpdates.
        EXPECT_EQ(packageKit.cancels(), (std::vector<int>{1, 0, 0, 0})) << c.phase;
        // The cancelled check's calls come first. With Resolve held this gives Resolve, Resolve,
        // RefreshCache, GetUpdates; with SetHints held, just the last three.
        std::vector<QString> expected = c.methods;
        expected.insert(expected.end(),
                        {resolve, QStringLiteral("RefreshCache"), QStringLiteral("GetUpdates")});
        EXPECT_EQ(methods(), expected) << c.phase;
    }
}

TEST_F(DBusUpdaterTests, InstallingIsInteractiveForTrustedPackagesOnlyAndReportsTheFailure) {
    NIMBREL_REQUIRE_SESSION_BUS();
    const AvailableUpdate update{QStringLiteral("nimbrel;1.1-1;amd64;stable"),
                                 QStringLiteral("1.1-1")};
    auto installed = await(packages.installUpdate(update));
    ASSERT_TRUE(installed);
    EXPECT_TRUE(installed->has_value()) << installed->error().localizedDescription.toStdString();
    // An installation makes a single call and does not look the package up again.
    ASSERT_EQ(packageKit.calls.size(), 1u);
    EXPECT_EQ(packageKit.calls[0], (TransactionCall{QStringLiteral("UpdatePackages"),
                                                    {qulonglong(UpdaterPackageKit::onlyTrustedFlag),
                                                     QStringList{update.packageID}},
                                                    interactive,
                                                    inTheForeground}));

    // A failure, and a refused password, are told with PackageKit's reason.
    const std::pair<std::function<void(Script&)>, QString> failures[] = {
        {[](Script& script) { script.failing = QStringLiteral("UpdatePackages"); },
         QStringLiteral("Package not signed by a trusted key.")},
        {[](Script& script) { script.refusesAuthorization = true; },
         QStringLiteral("Failed to obtain authentication.")},
    };
    for (const auto& [set, reason] : failures) {
        // Starts from a fresh script, so that the two causes of failure do not mix.
        packageKit.script = Script();
        set(packageKit.script);
        installed = await(packages.installUpdate(update));
        ASSERT_TRUE(installed);
        ASSERT_FALSE(installed->has_value());
        EXPECT_EQ(installed->error(), UpdaterError{reason});
    }

    // Another package is never handed over.
    packageKit.calls.clear();
    installed = await(packages.installUpdate(
        AvailableUpdate{QStringLiteral("libc6;2.36;amd64;stable"), QStringLiteral("2.36")}));
    ASSERT_TRUE(installed);
    EXPECT_FALSE(installed->has_value());
    // Shows that the refusal comes before PackageKit is given any task.
    EXPECT_TRUE(packageKit.calls.empty());
}

// The fake must refuse as PackageKit does, or the tests above would prove nothing.
TEST_F(DBusUpdaterTests, TheFakeRefusesAnInstallationNotMarkedInteractive) {
    NIMBREL_REQUIRE_SESSION_BUS();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Covers both ways of not being interactive: without hints SetHints is not called at all, and
    // the second list says so outright.
    for (const QStringList& hints :
         {QStringList(), QStringList{QStringLiteral("interactive=false")}}) {
        const QDBusReply<QDBusObjectPath> created = call(QDBusMessage::createMethodCall(
            UpdaterPackageKit::serviceName, UpdaterPackageKit::objectPath,
            UpdaterPackageKit::interfaceName, QStringLiteral("CreateTransaction")));
        ASSERT_TRUE(created.isValid());
        const QString path = created.value().path();
        ErrorCodes recorder;
        // Connected before UpdatePackages is called, so the signal cannot be missed. The recorder
        // lives for one round and thus sees one transaction's errors.
        ASSERT_TRUE(bus.connect(
            UpdaterPackageKit::serviceName, path, UpdaterPackageKit::transactionInterface,
            QStringLiteral("ErrorCode"), &recorder, SLOT(errorCode(uint, QString))));
        if (!hints.isEmpty()) {
            QDBusMessage setHints = QDBusMessage::createMethodCall(
                UpdaterPackageKit::serviceName, path, UpdaterPackageKit::transactionInterface,
                QStringLiteral("SetHints"));
            setHints.setArguments({hints});
            ASSERT_NE(call(setHints).type(), QDBusMessage::ErrorMessage);
        }
        QDBusMessage update = QDBusMessage::createMethodCall(
            UpdaterPackageKit::serviceName, path, UpdaterPackageKit::transactionInterface,
            QStringLiteral("UpdatePackages"));
        // The cast gives the argument the 64-bit unsigned type of the slot's parameter; Qt finds
        // the slot by the types of the arguments.
        update.setArguments({QVariant::fromValue(qulonglong(UpdaterPackageKit::onlyTrustedFlag)),
                             QStringList{QStringLiteral("nimbrel;1.1-1;amd64;stable")}});
        // The call itself succeeds even though the installation is refused; the refusal arrives
        // afterwards as an ErrorCode signal.
        ASSERT_NE(call(update).type(), QDBusMessage::ErrorMessage);
        test::serveUntil([&] { return !recorder.received.empty(); });
        ASSERT_EQ(recorder.received.size(), 1u);
        EXPECT_EQ(
            recorder.received[0],
            (QVariantList{errorNotAuthorized, QStringLiteral("Failed to obtain authentication.")}));
    }
}

// Needs no bus, as the connection it hands out is never open, and so does not ask for one.
TEST_F(DBusUpdaterTests, TheBusIsConnectedWhenFirstNeededNotWhenMade) {
    int connections = 0;
    UpdaterPackageKit lazy([&connections] {
        ++connections;
        // Looks up a connection by name without opening one. Nothing was registered under this
        // name, so the result is a disconnected connection.
        return QDBusConnection(QStringLiteral("never-connected"));
    });
    EXPECT_EQ(connections, 0);
    EXPECT_FALSE(lazy.isAvailable());
    EXPECT_EQ(connections, 1);
    const auto result = await(lazy.checkForUpdate(UpdateInitiator::user));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->has_value());
    // Still one: the check used the connection that `isAvailable` had already asked for.
    EXPECT_EQ(connections, 1);
}

TEST_F(DBusUpdaterTests, WithoutPackageKitThereIsNoPackageManager) {
    NIMBREL_REQUIRE_SESSION_BUS();
    // Gives up just the name; the fake's object and connection remain. The updater must therefore
    // go by the service name.
    QDBusConnection(connectionName).unregisterService(UpdaterPackageKit::serviceName);
    EXPECT_FALSE(packages.isAvailable());
    // Here the bus itself is absent, not just the service. The check must then end with an error
    // rather than wait for an answer.
    UpdaterPackageKit noBus(QDBusConnection(QStringLiteral("never-connected")));
    EXPECT_FALSE(noBus.isAvailable());
    const auto result = await(noBus.checkForUpdate(UpdateInitiator::user));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->has_value());
}

} // namespace
} // namespace nimbrel

#include "DBusUpdaterTests.moc"

// The tray icon and its menu as panels see them: a fake StatusNotifierItem watcher and a fake
// panel (host) on a private session bus, talking to the real status item.

#include "Nimbrel/Common/StatusIcon.h"
#include "Nimbrel/StatusMenu/DesktopTrayHost.h"
#include "Nimbrel/StatusMenu/StatusDBusMenu.h"
#include "Nimbrel/StatusMenu/StatusItemController.h"
#include "NimbrelCore/Profiles/BuiltInProfiles.h"
#include "Platform/Desktop/Tray/DBusMenuTypes.h"
#include "Platform/Desktop/Tray/StatusNotifierItem.h"
#include "Platform/Log.h"

#include "tests/App/DBusTestSupport.h"
#include "tests/App/StatusMenu/FakeStatusNotifierWatcher.h"
#include "tests/App/StatusMenu/StatusMenuTestSupport.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>

#include <gtest/gtest.h>

namespace nimbrel {

// The panel's side of the menu: every signal the menu sends.
class MenuSignals final : public QObject {
    Q_OBJECT

public:
    // Holds one entry for each LayoutUpdated received, in order of arrival. The tests rely on its
    // size: empty means a change reached the panel without a new layout, one means exactly one
    // change of shape.
    std::vector<uint> layoutRevisions;
    // `updated` and `removed` grow together: entry i of both comes from the same
    // ItemsPropertiesUpdated signal.
    std::vector<DBusMenuItemPropertiesList> updated;
    std::vector<DBusMenuItemPropertyNamesList> removed;
    int newIcons = 0;
    int newToolTips = 0;

public Q_SLOTS:
    // The second argument of the signal names the item whose children changed. The tests look at
    // revisions alone, so it is dropped.
    void layoutUpdated(uint revision, int) { layoutRevisions.push_back(revision); }
    // Takes the raw message because both arguments are lists of custom structures that qdbus_cast
    // unpacks. That works only after registerDBusMenuTypes() has run, which SetUp does before a
    // test can connect this slot.
    void propertiesUpdated(const QDBusMessage& message) {
        updated.push_back(qdbus_cast<DBusMenuItemPropertiesList>(message.arguments().at(0)));
        removed.push_back(qdbus_cast<DBusMenuItemPropertyNamesList>(message.arguments().at(1)));
    }
    void newIcon() { ++newIcons; }
    void newToolTip() { ++newToolTips; }
};

namespace {

using Icon = StatusMenuModel::Icon;
using Kind = DesktopTrayHost::Kind;

// Whether a message logged while `logged` lived contains `text`.
bool wasLogged(const LogCapture& logged, const QString& text) {
    // Kept in a local so that begin and end belong to one container, whatever messages() returns.
    const std::vector<QString> messages = logged.messages();
    return std::any_of(messages.begin(), messages.end(),
                       [&](const QString& message) { return message.contains(text); });
}

// Calls a method of our item or menu from the panel's connection, serving our side meanwhile.
QDBusMessage callFromPanel(QDBusConnection& panel, const QDBusMessage& call) {
    // The call has to be asynchronous. The item answers from this same thread, so a blocking call
    // would wait for a reply that only this thread's event loop can produce.
    QDBusPendingCallWatcher pending(panel.asyncCall(call));
    test::serveUntil([&] { return pending.isFinished(); });
    // Does not end the test: a call that got no answer is reported with the method's name, and the
    // reply returned is then no ReplyMessage, so callers that check the type or the arguments fail
    // as well.
    EXPECT_TRUE(pending.isFinished()) << call.member().toStdString();
    return pending.reply();
}

// Searches depth first, the item itself before its children, and gives null if no item has the id.
// The result points into `root`, so a caller can change the item in place, but the pointer is good
// only as long as the tree's child lists are not changed.
DBusMenuItem* find(DBusMenuItem& root, int id) {
    if (root.id == id)
        return &root;
    for (DBusMenuItem& child : root.children) {
        if (DBusMenuItem* found = find(child, id))
            return found;
    }
    return nullptr;
}

// Joins three parties: the real status item on the session bus, a watcher that a test starts and
// stops, and a panel on its own connection. A test normally sets the models and flags first,
// starts the watcher, calls makeItem(), waits for the kind of tray it expects and then talks to
// the item through the panel helpers. Those helpers need `item`, so they may be called only
// between makeItem() and the reset of the controller.
class DBusStatusNotifierTests : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a bus the tests are skipped, unless the environment variable says that a bus is
        // required; then the same situation is a failure. Both macros return from SetUp, and
        // TearDown still runs afterwards, with no controller made.
        if (!QDBusConnection::sessionBus().isConnected()) {
            if (qEnvironmentVariableIsSet("NIMBREL_REQUIRE_SESSION_BUS"))
                FAIL() << "no session bus";
            GTEST_SKIP() << "no session bus: run under dbus-run-session";
        }
        // Has to come before the first message with menu structures is sent or read, since QtDBus
        // cannot convert types it does not know.
        registerDBusMenuTypes();
        // A connection of its own gives the panel another unique name than the item's, so calls
        // and signals really cross the bus and the sender can be told apart.
        panel = test::serviceConnection(QStringLiteral("fake-panel"));
        ASSERT_TRUE(panel.isConnected());
        // The status is set before the refresh that reads it. Each test thus begins with the
        // engine off, which the checks for the "off" icon and the "Turn On" label depend on.
        models.helper.statusResult = EngineStatus(EngineState::off());
        models.conditioning.refresh();
        test::settle();
    }
    void TearDown() override {
        // Both gates are opened first, so that nothing still waiting at one of them holds up the
        // steps below.
        models.helper.gate.release();
        models.helper.disableGate.release();
        // The controller is null if SetUp skipped the test or the test has already reset it.
        // Otherwise the menu is closed while its owner still exists.
        if (controller)
            controller->menu().hide();
        controller.reset();
        watcher.stop();
        // Gives up the name, so that the next test can open a new connection under it. The
        // connection itself closes once `panel`, which still refers to it, is destroyed with the
        // fixture.
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-panel"));
        test::settle();
    }

    // The status item over the fake models, with the desktop's tray for the given platform; the
    // X11 tray icon is a fake that says whether an X11 tray is there.
    void makeItem(bool isWayland = false) {
        // Stays empty on Wayland, so the host has no X11 icon to make there and `xembedsMade`
        // remains 0.
        std::function<std::unique_ptr<TrayHost>()> makeXEmbed;
        if (!isWayland)
            makeXEmbed = [this] {
                // Counts the calls of the factory, not the icons alive now: an icon made, dropped
                // and made again gives 2.
                ++xembedsMade;
                auto made = std::make_unique<FakeTrayHost>();
                // The flag is read when the host asks for the icon, not when makeItem() runs. It
                // has to be set before the host turns to the X11 tray, and later changes do not
                // reach an icon already made.
                made->available = xembedTrayIsThere;
                return made;
            };
        auto tray = std::make_unique<DesktopTrayHost>(QDBusConnection::sessionBus(), isWayland,
                                                      std::move(makeXEmbed));
        // Taken before the host is moved into the environment. From then on the controller's side
        // owns the host, and this pointer is only a view of it.
        host = tray.get();
        StatusItemEnvironment environment;
        environment.tray = std::move(tray);
        environment.announcer = &announcer;
        environment.motion = &motion;
        environment.animationClock = &animationClock;
        environment.clock = &models.wallClock;
        environment.interfaceName = [](const QString& name) { return name; };
        environment.alerts = &alerts;
        environment.beeper = &beeper;
        environment.quit = [this] { ++quitRequests; };
        environment.showAbout = [] {};
        environment.applicationIsActive = [] { return false; };
        environment.activateApplication = [this] { ++activations; };
        controller = std::make_unique<StatusItemController>(
            models.conditioning, models.profiles, *models.setup, models.preferences,
            models.notifier, [] {}, [this] { ++profilesOpened; }, [] {}, std::move(environment));
        // Zeroed just before the callback is set, so the count covers this controller alone and
        // not the one of an earlier round. Whatever is told during construction is not counted;
        // the answer about the tray comes later, from the bus.
        availabilityChanges = 0;
        controller->setOnTrayAvailabilityChanged([this] { ++availabilityChanges; });
        item = host->statusNotifierItem();
        ASSERT_NE(item, nullptr);
    }

    // Serves the bus until the host has settled on `kind`. The check after it is needed because
    // serveUntil can also end without the condition having come true.
    void waitForKind(Kind kind) {
        test::serveUntil([&] { return host->kind() == kind; });
        ASSERT_EQ(host->kind(), kind);
    }

    // Reads the properties in one GetAll call over the bus, so values arrive as a panel gets them,
    // after conversion to D-Bus types. A failed call is reported and gives an empty map, and the
    // caller's checks then fail on missing values instead of reading past the end of the
    // arguments.
    QVariantMap itemProperties() {
        QDBusMessage call = QDBusMessage::createMethodCall(
            item->serviceName(), StatusNotifierItem::objectPath,
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
        call << StatusNotifierItem::interfaceName;
        const QDBusMessage reply = callFromPanel(panel, call);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        return reply.arguments().isEmpty() ? QVariantMap()
                                           : qdbus_cast<QVariantMap>(reply.arguments().at(0));
    }

    // The menu as the panel reads it, turned back into items.
    DBusMenuItem menuFromPanel() {
        QDBusMessage call = QDBusMessage::createMethodCall(
            item->serviceName(), StatusNotifierItem::menuObjectPath,
            DBusMenuExporter::interfaceName, QStringLiteral("GetLayout"));
        // Asks for the whole menu: 0 is the root item, -1 sets no limit on the depth, and the
        // empty list of names means all properties.
        call << 0 << -1 << QStringList();
        const QDBusMessage reply = callFromPanel(panel, call);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        // A good reply holds two values, the layout's revision and the root node. Anything else
        // gives an item without children.
        if (reply.arguments().size() != 2)
            return {};
        const DBusMenuLayoutNode node = qdbus_cast<DBusMenuLayoutNode>(reply.arguments().at(1));
        return toItem(node);
    }

    // Turns a node and, by recursion, its children into items. The protocol lets a menu leave out
    // properties that have their default value, so an absent "enabled" or "visible" reads as true,
    // and an absent "type" or toggle as none. A node with nothing but a label thus becomes an
    // enabled, visible, unchecked plain item.
    static DBusMenuItem toItem(const DBusMenuLayoutNode& node) {
        DBusMenuItem made;
        made.id = node.id;
        const QVariantMap& p = node.properties;
        made.label = p.value(QStringLiteral("label")).toString();
        made.isEnabled = p.value(QStringLiteral("enabled"), true).toBool();
        made.isVisible = p.value(QStringLiteral("visible"), true).toBool();
        made.isSeparator = p.value(QStringLiteral("type")).toString() == QLatin1String("separator");
        const QString toggle = p.value(QStringLiteral("toggle-type")).toString();
        made.toggle = toggle == QLatin1String("radio")       ? DBusMenuItem::Toggle::radio
                      : toggle == QLatin1String("checkmark") ? DBusMenuItem::Toggle::checkmark
                                                             : DBusMenuItem::Toggle::none;
        // In the protocol 1 is on and 0 is off. An absent value converts to 0, so items without a
        // toggle are unchecked.
        made.isChecked = p.value(QStringLiteral("toggle-state")).toInt() == 1;
        for (const DBusMenuLayoutNode& child : node.children)
            made.children.push_back(toItem(child));
        return made;
    }

    // Clicks a menu item the way a panel does, by its id. The reply says only that the event was
    // received; what the click sets off may come later, so the events are settled here and tests
    // wait with serveUntil for slower results.
    void sendEvent(int id) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            item->serviceName(), StatusNotifierItem::menuObjectPath,
            DBusMenuExporter::interfaceName, QStringLiteral("Event"));
        // The types have to match the method's signature exactly: an int, a string, a variant and
        // an unsigned int. The data therefore travels inside a QDBusVariant, and the timestamp is
        // a uint, as a plain 0 would be sent as an int.
        call << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << uint(0);
        const QDBusMessage reply = callFromPanel(panel, call);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        test::settle();
    }

    // Calls one of the item's click methods with a point in screen coordinates. The reply is
    // returned without a check of its type, because a refusal is the expected answer on Wayland.
    QDBusMessage callItem(const QString& method, int x, int y) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(item->serviceName(), StatusNotifierItem::objectPath,
                                           StatusNotifierItem::interfaceName, method);
        call << x << y;
        const QDBusMessage reply = callFromPanel(panel, call);
        test::settle();
        return reply;
    }

    // Finds a profile's row by the start of its label, since the label goes on after the name.
    // Searches the top level only and takes the first match. The text has to be written as in the
    // label, with "_" doubled. With no match the test fails and the id is -1.
    int profileItemId(const DBusMenuItem& menu, const QString& labelStart) {
        for (const DBusMenuItem& child : menu.children) {
            if (child.label.startsWith(labelStart))
                return child.id;
        }
        ADD_FAILURE() << "no item " << labelStart.toStdString();
        return -1;
    }

    test::StatusItemModels models;
    RecordingAnnouncer announcer;
    FixedMotionPreference motion;
    ManualAnimationClock animationClock;
    RecordingAlerts alerts;
    RecordingBeeper beeper;
    // An empty name gives an unconnected placeholder, as QDBusConnection has no default
    // constructor. SetUp puts the real connection here.
    QDBusConnection panel{QString()};
    test::WatcherOnBus watcher;
    // What the next X11 icon made by makeItem()'s factory says about its tray.
    bool xembedTrayIsThere = false;
    int xembedsMade = 0;
    int quitRequests = 0;
    int profilesOpened = 0;
    int activations = 0;
    int availabilityChanges = 0;
    // `host` and `item` belong to the controller's side and dangle once the controller is reset.
    // makeItem() sets both anew.
    DesktopTrayHost* host = nullptr;
    StatusNotifierItem* item = nullptr;
    // Declared last so that it is destroyed first: it holds references and pointers to the models,
    // clocks and recorders above, which have to outlive it.
    std::unique_ptr<StatusItemController> controller;
};

// Runs the same checks for both platforms, each with a new watcher and item. The one property
// expected to differ is ItemIsMenu.
TEST_F(DBusStatusNotifierTests, TheItemRegistersWithTheWatcherAndGivesEveryPropertyPanelsRead) {
    struct Case {
        const char* platform;
        bool isWayland;
    };
    for (const Case& c : {Case{"X11", false}, Case{"Wayland", true}}) {
        watcher.start();
        makeItem(c.isWayland);
        waitForKind(Kind::statusNotifier);
        // The host's kind and the watcher's list are set on different sides of the bus, so the
        // registration is waited for separately.
        test::serveUntil([&] { return !watcher.watcher.registered.isEmpty(); });
        // Compares the whole list: a second registration of the same item fails as much as a
        // missing one.
        ASSERT_EQ(watcher.watcher.registered, QStringList{item->serviceName()}) << c.platform;
        EXPECT_EQ(controller->trayAvailability(), TrayAvailability::available) << c.platform;
        EXPECT_EQ(xembedsMade, 0) << c.platform << ": no X11 icon beside the item";

        const QVariantMap p = itemProperties();
        EXPECT_EQ(p.value(QStringLiteral("Category")).toString(), "ApplicationStatus");
        EXPECT_EQ(p.value(QStringLiteral("Id")).toString(), "com.ostrivane.nimbrel");
        EXPECT_EQ(p.value(QStringLiteral("Title")).toString(), "Nimbrel");
        EXPECT_EQ(p.value(QStringLiteral("Status")).toString(), "Active");
        EXPECT_EQ(p.value(QStringLiteral("WindowId")).toInt(), 0);
        EXPECT_EQ(p.value(QStringLiteral("IconName")).toString(), statusIconName(Icon::off));
        // True on Wayland, where the item refuses Activate and the panel has to draw the exported
        // menu; false on X11, where a click is to reach Activate and open our own menu.
        EXPECT_EQ(p.value(QStringLiteral("ItemIsMenu")).toBool(), c.isWayland) << c.platform;
        EXPECT_EQ(qdbus_cast<QDBusObjectPath>(p.value(QStringLiteral("Menu"))).path(),
                  QStringLiteral("/MenuBar"));
        EXPECT_EQ(p.value(QStringLiteral("IconAccessibleDesc")).toString(), controller->toolTip());
        EXPECT_TRUE(p.value(QStringLiteral("AttentionIconName")).toString().isEmpty());
        // Only their presence is checked here; the values may be empty.
        EXPECT_TRUE(p.contains(QStringLiteral("IconThemePath")));
        EXPECT_TRUE(p.contains(QStringLiteral("OverlayIconName")));

        const auto pixmaps =
            qdbus_cast<StatusNotifierPixmaps>(p.value(QStringLiteral("IconPixmap")));
        ASSERT_FALSE(pixmaps.isEmpty());
        for (const StatusNotifierPixmap& pixmap : pixmaps) {
            EXPECT_GT(pixmap.width, 0);
            // Four bytes a pixel and no padding at the end of rows: 22 by 22 pixels have to be
            // 1936 bytes.
            EXPECT_EQ(pixmap.data.size(), qsizetype(pixmap.width) * pixmap.height * 4);
        }
        // The drawn icon: some pixel is opaque, in network byte order (alpha first).
        const StatusNotifierPixmap& first = pixmaps.first();
        // The icon is drawn again here at the size of the first pixmap, to compare pixel by pixel.
        // If the panel did not draw the menu, the null image would have no rows, `opaque` would
        // stay 0 and the check after the loops would fail.
        const QImage drawn = controller->tray().drawsMenu()
                                 ? statusIcon(Icon::off)
                                       .pixmap(QSize(first.width, first.height), 1.0)
                                       .toImage()
                                       .convertToFormat(QImage::Format_ARGB32)
                                 : QImage();
        int opaque = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                // The first of a pixel's four bytes is its alpha. In an image 22 wide, the pixel
                // at x 3, y 2 is number 47 and starts at byte 188.
                const uchar alpha = uchar(first.data.at((y * first.width + x) * 4));
                EXPECT_EQ(alpha, qAlpha(drawn.pixel(x, y))) << x << "," << y;
                // Adds 1 for a fully opaque pixel and 0 otherwise. Without this count, an icon
                // that came out wholly transparent on both sides would pass the comparison.
                opaque += alpha == 255;
            }
        }
        EXPECT_GT(opaque, 0);

        const auto toolTip = qdbus_cast<StatusNotifierToolTip>(p.value(QStringLiteral("ToolTip")));
        EXPECT_EQ(toolTip.title, QStringLiteral("Nimbrel"));
        EXPECT_EQ(toolTip.description, controller->accessibilityValue());

        // Readies the next platform's round. The list has to be emptied, or the next wait for a
        // registration would end at once on the old entry.
        controller.reset();
        watcher.stop();
        watcher.watcher.registered.clear();
        test::settle();
    }
}

TEST_F(DBusStatusNotifierTests, TheMenuShowsTheModelsItemsWithNamesAsTyped) {
    // A name with an underscore, markup and an ampersand, the characters a panel could take for an
    // access key or formatting. This and the other changes to the models come before makeItem(),
    // so the menu is built from them.
    Profile typed = models.profiles.makeNewProfile();
    typed.name = QStringLiteral("my_link <b>fast</b> & co");
    ASSERT_TRUE(models.profiles.add(typed));
    const Profile& disabled = BuiltInProfiles::all()[1];
    ASSERT_TRUE(models.profiles.setEnabled(false, disabled.id));
    models.preferences.setTimeLimit(TimeLimit::fiveMinutes);
    watcher.start();
    makeItem();
    waitForKind(Kind::statusNotifier);
    test::settle();

    // Every member of the protocol is on the bus (a member whose types QtDBus cannot name is
    // silently left out).
    QDBusMessage introspect = QDBusMessage::createMethodCall(
        item->serviceName(), StatusNotifierItem::menuObjectPath,
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    // A failed call has no arguments; value(0) then gives an empty text, and the member checks
    // below fail one by one.
    const QString xml = callFromPanel(panel, introspect).arguments().value(0).toString();
    for (const char* member :
         {"GetLayout", "GetGroupProperties", "GetProperty", "Event", "EventGroup", "AboutToShow",
          "AboutToShowGroup", "LayoutUpdated", "ItemsPropertiesUpdated", "ItemActivationRequested",
          "Version", "TextDirection", "Status", "IconThemePath"})
        EXPECT_TRUE(xml.contains(QStringLiteral("name=\"%1\"").arg(QLatin1String(member))))
            << member;

    const DBusMenuItem menu = menuFromPanel();
    // Read after the panel's copy with no events served in between, so the two describe the same
    // state.
    const StatusMenuModel model = controller->currentModel();
    ASSERT_GE(menu.children.size(), 6u);
    // The state line: the header's status, not choosable.
    EXPECT_EQ(menu.children[0].label, model.status);
    EXPECT_FALSE(menu.children[0].isEnabled);
    // The label names what a click would do: the engine is off, so the item offers to turn it on.
    EXPECT_EQ(menu.children[1].label, QStringLiteral("Turn On"));
    EXPECT_EQ(menu.children[1].isEnabled, model.switchIsEnabled);
    EXPECT_TRUE(menu.children[2].isSeparator);

    // The shown profiles, in order, as radio items; none applied.
    std::vector<QString> rows;
    // Looks at the top level only. The time limits are children of the submenu item and cannot be
    // mistaken for profiles.
    for (const DBusMenuItem& child : menu.children) {
        if (child.toggle == DBusMenuItem::Toggle::radio) {
            rows.push_back(child.label);
            EXPECT_FALSE(child.isChecked) << child.label.toStdString();
            EXPECT_EQ(child.isEnabled, model.rowsAreEnabled);
        }
    }
    ASSERT_EQ(rows.size(), model.profileItems.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const StatusMenuModel::ProfileItem& profile = model.profileItems[i];
        // "_" marks an access key in panels: doubled, the name shows as typed; markup stays text.
        QString name = profile.title;
        // For example, "my_link" is expected as "my__link".
        name.replace(QStringLiteral("_"), QStringLiteral("__"));
        EXPECT_TRUE(rows[i].startsWith(name)) << rows[i].toStdString();
        EXPECT_TRUE(rows[i].endsWith(profile.subtitle)) << rows[i].toStdString();
        // An index of 0 would mean that the row begins with the disabled profile's name; the name
        // further along in a row is no fault.
        EXPECT_NE(rows[i].indexOf(disabled.name), 0) << "a disabled profile is not shown";
    }
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const QString& row) {
        return row.startsWith(QStringLiteral("my__link <b>fast</b> & co"));
    }));

    // The fixed items at the end, the time limits as a submenu with the stored one checked.
    std::vector<QString> tail;
    // Taken from the end because the number of profile rows before these seven items depends on
    // the profiles shown.
    for (auto it = menu.children.end() - 7; it != menu.children.end(); ++it)
        tail.push_back(it->isSeparator ? QStringLiteral("-") : it->label);
    EXPECT_EQ(tail, (std::vector<QString>{QStringLiteral("Turn Off Automatically"),
                                          QStringLiteral("Manage Profiles\u2026"),
                                          QStringLiteral("-"), QStringLiteral("Settings\u2026"),
                                          QStringLiteral("-"), QStringLiteral("About Nimbrel"),
                                          QStringLiteral("Quit Nimbrel")}));
    // The first of the seven, "Turn Off Automatically", carries the limits as its children.
    const DBusMenuItem& limits = *(menu.children.end() - 7);
    std::vector<QString> checked;
    int choices = 0;
    for (const DBusMenuItem& choice : limits.children) {
        if (choice.isSeparator)
            continue;
        ++choices;
        EXPECT_TRUE(choice.isEnabled);
        if (choice.isChecked)
            checked.push_back(choice.label);
    }
    EXPECT_EQ(choices, 7);
    // The whole list is compared, so exactly one choice is checked and it is the stored limit.
    EXPECT_EQ(checked, std::vector<QString>{title(TimeLimit::fiveMinutes)});
}

TEST_F(DBusStatusNotifierTests, AClickOnAProfileTurnsItOnAndTheMenuFollows) {
    watcher.start();
    makeItem();
    waitForKind(Kind::statusNotifier);
    test::settle();
    // Connected after the first events have settled and before the click, so that the signals
    // counted are those of the changes made below.
    MenuSignals signals;
    ASSERT_TRUE(panel.connect(item->serviceName(), StatusNotifierItem::menuObjectPath,
                              DBusMenuExporter::interfaceName, QStringLiteral("LayoutUpdated"),
                              &signals, SLOT(layoutUpdated(uint, int))));
    ASSERT_TRUE(panel.connect(
        item->serviceName(), StatusNotifierItem::menuObjectPath, DBusMenuExporter::interfaceName,
        QStringLiteral("ItemsPropertiesUpdated"), &signals, SLOT(propertiesUpdated(QDBusMessage))));
    ASSERT_TRUE(panel.connect(item->serviceName(), StatusNotifierItem::objectPath,
                              StatusNotifierItem::interfaceName, QStringLiteral("NewIcon"),
                              &signals, SLOT(newIcon())));

    DBusMenuItem menu = menuFromPanel();
    // A different built-in profile from the one hidden later, so the active profile's row stays in
    // the menu and can be clicked again.
    const Profile& chosen = BuiltInProfiles::all()[2];
    const int id = profileItemId(menu, chosen.name);
    // The helper applies what it is sent.
    models.helper.statusResult = test::activeStatus(chosen);
    sendEvent(id);
    test::serveUntil([&] { return !models.engine.applied.empty(); });
    ASSERT_EQ(models.engine.applied.size(), 1u);
    EXPECT_EQ(models.engine.applied[0].profileID, chosen.id);

    // The same items, new states: told as property changes, the layout stays.
    test::serveUntil([&] { return !signals.updated.empty() && signals.newIcons > 0; });
    EXPECT_TRUE(signals.layoutRevisions.empty());
    ASSERT_FALSE(signals.updated.empty());
    // Plays the panel's part: starts from the menu read before the click and applies the changes
    // in the order received.
    DBusMenuItem shown = menu;
    for (const DBusMenuItemPropertiesList& update : signals.updated) {
        for (const DBusMenuItemProperties& changed : update) {
            DBusMenuItem* target = find(shown, changed.id);
            // An update has to name an item the panel already knows, as no new layout was
            // announced.
            ASSERT_NE(target, nullptr);
            // Labels and toggle states are the two properties played back. The comparison with a
            // fresh read of the menu below therefore also fails if another property it compares
            // has changed without being expected.
            if (changed.properties.contains(QStringLiteral("label")))
                target->label = changed.properties.value(QStringLiteral("label")).toString();
            if (changed.properties.contains(QStringLiteral("toggle-state")))
                target->isChecked =
                    changed.properties.value(QStringLiteral("toggle-state")).toInt() == 1;
        }
    }
    EXPECT_TRUE(find(shown, id)->isChecked);
    EXPECT_EQ(find(shown, StatusDBusMenu::switchItem)->label, QStringLiteral("Turn Off"));
    EXPECT_EQ(shown, menuFromPanel()) << "the changes add up to the menu the panel reads now";
    EXPECT_EQ(itemProperties().value(QStringLiteral("IconName")).toString(),
              statusIconName(Icon::active));

    // A profile that leaves the menu changes its shape: a new layout revision.
    const Profile& hidden = BuiltInProfiles::all()[4];
    ASSERT_TRUE(models.profiles.setEnabled(false, hidden.id));
    test::serveUntil([&] { return !signals.layoutRevisions.empty(); });
    // One profile hidden gives one revision, not one for each item that moved up.
    ASSERT_EQ(signals.layoutRevisions.size(), 1u);
    const DBusMenuItem after = menuFromPanel();
    for (const DBusMenuItem& child : after.children)
        EXPECT_FALSE(child.label.startsWith(hidden.name)) << child.label.toStdString();

    // The active profile chosen again turns it off, as a row of our own menu does.
    models.helper.statusResult = EngineStatus(EngineState::off());
    // The id from the first read is still used after the layout changed: a row has to keep its id
    // when another one leaves the menu.
    sendEvent(id);
    test::serveUntil([&] { return models.conditioning.engineState() == EngineState::off(); });
    EXPECT_EQ(models.conditioning.engineState(), EngineState::off());
}

TEST_F(DBusStatusNotifierTests, TheOtherItemsDoWhatTheSameItemsOfOurOwnMenuDo) {
    watcher.start();
    makeItem();
    waitForKind(Kind::statusNotifier);
    test::settle();
    const DBusMenuItem menu = menuFromPanel();

    sendEvent(StatusDBusMenu::manageItem);
    test::serveUntil([&] { return profilesOpened == 1; });
    EXPECT_EQ(profilesOpened, 1);
    EXPECT_EQ(activations, 1) << "the window comes to the front";

    // The offset counts from the first choice, so + 2 is the third one, oneMinute.
    sendEvent(StatusDBusMenu::firstTimeLimitItem + 2);
    EXPECT_EQ(models.preferences.timeLimit(), TimeLimit::oneMinute);
    // The stored limit is checked in the menu the panel reads.
    const DBusMenuItem now = menuFromPanel();
    const DBusMenuItem& limits =
        *std::find_if(now.children.begin(), now.children.end(), [](const DBusMenuItem& child) {
            return child.id == StatusDBusMenu::timeLimitItem;
        });
    // Both sides are compared as truth values, which covers the separators too: they have no label
    // and no check, so false equals false.
    for (const DBusMenuItem& choice : limits.children)
        EXPECT_EQ(choice.isChecked, choice.label == title(TimeLimit::oneMinute))
            << choice.label.toStdString();

    // A disabled item (the state line) does nothing; Quit quits.
    sendEvent(StatusDBusMenu::stateItem);
    // Checked before the click on Quit, so that the step from 0 to 1 belongs to that click alone.
    EXPECT_EQ(quitRequests, 0);
    sendEvent(StatusDBusMenu::quitItem);
    EXPECT_EQ(quitRequests, 1);
}

TEST_F(DBusStatusNotifierTests, AClickOpensOurMenuOnX11AndIsRefusedOnWayland) {
    // On X11 the menu opens at the point the panel gives where that can be its icon (some tens of
    // pixels from the pointer that clicked, at most), else at the pointer.
    struct Case {
        const char* name;
        const char* method;
        bool isWayland;
        // `click` is the point the panel sends and `pointer` is where the mouse is. With 300,12
        // the pointer is 11 and 8 pixels away, or 64 each way for the large icon, and the point is
        // kept. With 0,25 it is 700 pixels off to the side and with 700,500 it is 488 off in
        // height, so the pointer is used instead.
        QPoint click;
        QPoint pointer;
        // Where the menu has to open. Left empty for Wayland, where that branch does not read it.
        QPoint anchor;
    };
    for (const Case& c :
         {Case{"X11, the icon's corner", "Activate", false, {300, 12}, {311, 20}, {300, 12}},
          Case{"X11, a large icon's corner", "Activate", false, {300, 12}, {364, 76}, {300, 12}},
          Case{"X11, no point known", "Activate", false, {0, 0}, {311, 20}, {311, 20}},
          Case{"X11, off every screen", "Activate", false, {-5000, 12}, {311, 20}, {311, 20}},
          // Points on the screen but far from the icon clicked: in the bar's own coordinates,
          // say.
          Case{"X11, far to the left", "Activate", false, {0, 25}, {700, 12}, {700, 12}},
          Case{"X11, far below", "Activate", false, {700, 500}, {700, 12}, {700, 12}},
          Case{"X11, a middle click", "SecondaryActivate", false, {300, 12}, {311, 20}, {300, 12}},
          Case{"Wayland", "Activate", true, {300, 12}, {311, 20}, {}},
          Case{"Wayland, a middle click", "SecondaryActivate", true, {300, 12}, {311, 20}, {}}}) {
        watcher.start();
        makeItem(c.isWayland);
        // Replaces the real mouse position and so has to be set before the click. The reference to
        // `c` stays good because the controller is reset before the round ends.
        host->setPointerPosition([&c] { return c.pointer; });
        waitForKind(Kind::statusNotifier);
        const QDBusMessage reply = callItem(QLatin1String(c.method), c.click.x(), c.click.y());
        if (c.isWayland) {
            // Refused, so that a panel that asks first draws the exported menu; nothing of ours.
            EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << c.name;
            EXPECT_EQ(reply.errorName().toStdString(), "org.freedesktop.DBus.Error.NotSupported")
                << c.name;
            // A menu that does not open cannot be waited for, so pending events are given another
            // chance to open it before the check.
            test::settle();
            EXPECT_FALSE(controller->menu().isVisible()) << c.name;
            EXPECT_EQ(activations, 0) << c.name;
        } else {
            EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
                << c.name << ": " << reply.errorMessage().toStdString();
            // The reply can reach the panel before the menu is on the screen, so its appearance is
            // waited for.
            test::serveUntil([&] { return controller->menu().isVisible(); });
            EXPECT_TRUE(controller->menu().isVisible()) << c.name;
            ASSERT_TRUE(controller->placement().has_value()) << c.name;
            EXPECT_EQ(controller->placement()->anchor.topLeft(), c.anchor) << c.name;
        }
        // Closed before its owner is destroyed; the next case then starts with no menu, item or
        // watcher left over.
        controller->menu().hide();
        controller.reset();
        watcher.stop();
        test::settle();
    }
}

TEST_F(DBusStatusNotifierTests, AWatcherThatStartsLateOrRestartsGetsTheItemAgain) {
    // No watcher: the X11 tray icon, made only now that the bus said so.
    xembedTrayIsThere = true;
    makeItem();
    waitForKind(Kind::xembed);
    EXPECT_EQ(xembedsMade, 1);
    EXPECT_EQ(controller->trayAvailability(), TrayAvailability::available);
    EXPECT_FALSE(host->drawsMenu());

    // A panel starts: the item registers, the X11 icon goes, the menu is there at once.
    const int changes = availabilityChanges;
    watcher.start();
    waitForKind(Kind::statusNotifier);
    test::serveUntil([&] { return watcher.watcher.registered.size() == 1; });
    EXPECT_EQ(watcher.watcher.registered, QStringList{item->serviceName()});
    // The X11 icon is gone altogether, not just hidden; two icons would otherwise stand side by
    // side.
    EXPECT_EQ(host->xembed(), nullptr);
    // The tray was available before as well, through the X11 icon. A change is told all the same,
    // because what shows the icon is now another tray.
    EXPECT_GT(availabilityChanges, changes);
    EXPECT_FALSE(menuFromPanel().children.empty());

    // The panel restarts: back to the X11 icon meanwhile, and registered with the new watcher.
    watcher.stop();
    waitForKind(Kind::xembed);
    // The factory was called again: the first icon was dropped when the panel appeared and is not
    // reused.
    EXPECT_EQ(xembedsMade, 2);
    watcher.start();
    waitForKind(Kind::statusNotifier);
    test::serveUntil([&] { return watcher.watcher.registered.size() == 2; });
    // Stopping the watcher does not clear its list, so the same name stands there twice, once for
    // each start.
    EXPECT_EQ(watcher.watcher.registered, (QStringList{item->serviceName(), item->serviceName()}));
}

TEST_F(DBusStatusNotifierTests, AWatcherWithoutAHostIsNoTrayUntilAHostRegisters) {
    struct Case {
        const char* platform;
        bool isWayland;
        // What the host falls back to while nobody shows the watcher's items: the X11 icon where
        // there is one, otherwise nothing.
        Kind withoutHost;
        TrayAvailability availabilityWithoutHost;
        const char* loggedWithoutHost;
    };
    // The log line that must be absent while there is no host and present once one has registered.
    const QString shownLine = QStringLiteral("The tray icon is shown by the panel's");
    for (const Case& c :
         {Case{"X11", false, Kind::xembed, TrayAvailability::available,
               "no host shows its items; the tray icon goes into the X11 tray"},
          Case{"Wayland", true, Kind::none, TrayAvailability::unavailable,
               "No tray is available: a StatusNotifierItem watcher is on the bus, but no host"}}) {
        // One capture for each platform, so that a line logged in the first round cannot satisfy
        // the checks of the second.
        const LogCapture logged;
        xembedTrayIsThere = true;
        // Set before the watcher starts, so that the first time the item asks, the answer is
        // already that there is no host.
        watcher.watcher.hostRegistered = false;
        watcher.start();
        makeItem(c.isWayland);
        test::serveUntil(
            [&] { return controller->trayAvailability() != TrayAvailability::unknown; });
        // Long enough for the item to have registered, which the watcher hands to a host later.
        test::serveUntil([&] { return !watcher.watcher.registered.isEmpty(); });
        // The item registers even without a host; it is only not counted as shown. That is why it
        // can be used as soon as a host appears.
        EXPECT_EQ(watcher.watcher.registered, QStringList{item->serviceName()}) << c.platform;
        EXPECT_EQ(host->kind(), c.withoutHost) << c.platform;
        EXPECT_EQ(controller->trayAvailability(), c.availabilityWithoutHost) << c.platform;
        EXPECT_EQ(xembedsMade, c.isWayland ? 0 : 1) << c.platform;
        EXPECT_GE(availabilityChanges, 1) << c.platform << ": the answer is told";
        EXPECT_FALSE(host->drawsMenu()) << c.platform;
        EXPECT_TRUE(wasLogged(logged, QLatin1String(c.loggedWithoutHost))) << c.platform;
        EXPECT_FALSE(wasLogged(logged, shownLine)) << c.platform;

        // The same signal from another connection than the watcher's is no host.
        panel.send(QDBusMessage::createSignal(StatusNotifierItem::watcherPath,
                                              StatusNotifierItem::watcherService,
                                              QStringLiteral("StatusNotifierHostRegistered")));
        // Nothing is expected to happen, so there is no condition to wait for; the signal just
        // gets time to arrive.
        test::settle();
        EXPECT_EQ(host->kind(), c.withoutHost) << c.platform;

        // A host registers: the item is used at once, the X11 icon goes.
        const int changes = availabilityChanges;
        const QDBusMessage registered = callFromPanel(
            panel,
            test::WatcherOnBus::registerHost(QStringLiteral("org.kde.StatusNotifierHost-1")));
        EXPECT_EQ(registered.type(), QDBusMessage::ReplyMessage) << c.platform;
        waitForKind(Kind::statusNotifier);
        EXPECT_EQ(controller->trayAvailability(), TrayAvailability::available) << c.platform;
        EXPECT_EQ(host->xembed(), nullptr) << c.platform;
        EXPECT_TRUE(host->drawsMenu()) << c.platform;
        EXPECT_GT(availabilityChanges, changes) << c.platform;
        EXPECT_TRUE(wasLogged(logged, shownLine)) << c.platform;

        // The last host goes: no tray again, asked of the watcher.
        watcher.watcher.hostLeaves();
        waitForKind(c.withoutHost);
        EXPECT_EQ(controller->trayAvailability(), c.availabilityWithoutHost) << c.platform;

        controller.reset();
        watcher.stop();
        // The fixture's watcher serves both rounds, so its list and its host flag go back to their
        // starting values, and so does the count of X11 icons. makeItem() zeroes the availability
        // count itself.
        watcher.watcher.registered.clear();
        watcher.watcher.hostRegistered = true;
        xembedsMade = 0;
        test::settle();
    }
}

TEST_F(DBusStatusNotifierTests, AWatcherThatCannotSayWhetherAHostIsThereGetsTheItem) {
    const LogCapture logged;
    xembedTrayIsThere = true;
    // The watcher has no host, yet the item is expected to be used: with start(false) the question
    // gets no usable answer, and that counts as a host being there, not as none.
    watcher.watcher.hostRegistered = false;
    watcher.start(false);
    makeItem();
    waitForKind(Kind::statusNotifier);
    // The X11 tray is there, but the host does not turn to it even for a moment while it finds out
    // about the watcher.
    EXPECT_EQ(xembedsMade, 0);
    EXPECT_TRUE(wasLogged(logged, QStringLiteral("does not say whether a panel shows its items")));
}

TEST_F(DBusStatusNotifierTests, WithoutAWatcherOrAnX11TrayNoTrayIsAvailable) {
    struct Case {
        const char* name;
        bool isWayland;
        bool xembedTray;
        TrayAvailability expected;
        // On X11 the kind is xembed with or without a tray, because the icon is made either way
        // and itself says whether a tray takes it. On Wayland there is no such icon, hence none.
        Kind kind;
    };
    for (const Case& c :
         {Case{"X11 with a tray", false, true, TrayAvailability::available, Kind::xembed},
          Case{"X11 without one", false, false, TrayAvailability::unavailable, Kind::xembed},
          Case{"Wayland", true, false, TrayAvailability::unavailable, Kind::none}}) {
        xembedTrayIsThere = c.xembedTray;
        makeItem(c.isWayland);
        // Read before any events are served: makeItem() only sends the question to the bus, so an
        // early answer here would be a guess.
        EXPECT_EQ(controller->trayAvailability(), TrayAvailability::unknown)
            << c.name << ": not known before the bus answers";
        test::serveUntil(
            [&] { return controller->trayAvailability() != TrayAvailability::unknown; });
        EXPECT_EQ(controller->trayAvailability(), c.expected) << c.name;
        EXPECT_EQ(host->kind(), c.kind) << c.name;
        EXPECT_GE(availabilityChanges, 1) << c.name << ": the answer is told";
        // The item of this case leaves the bus before the next one is made. No watcher has to be
        // stopped, as this test starts none.
        controller.reset();
        test::settle();
    }
}

} // namespace
} // namespace nimbrel

#include "DBusStatusNotifierTests.moc"

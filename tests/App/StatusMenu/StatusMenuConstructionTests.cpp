// The status menu's layout, its time-limit submenu, how an open menu follows the models (in
// place or rebuilt), the countdown while it is open, and the rows' highlight.

#include "Nimbrel/Common/Colors.h"
#include "Nimbrel/Common/ElidingLabel.h"
#include "Nimbrel/StatusMenu/MenuHeaderView.h"
#include "Nimbrel/StatusMenu/ProfileMenuList.h"
#include "Nimbrel/StatusMenu/ProfileMenuRowView.h"
#include "Nimbrel/StatusMenu/StatusItemController.h"
#include "NimbrelCore/Profiles/TimeLimit.h"

#include "tests/App/StatusMenu/StatusMenuTestSupport.h"

#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using test::StatusItemHarness;

// One line per item: "header", "row <title>" for each profile of the list of rows, "-" for a
// separator, "section <title>", "<title> >" for an item with a submenu, else the title with its
// shortcut after a tab.
std::vector<QString> describe(StatusItemController& controller) {
    std::vector<QString> lines;
    for (QAction* action : controller.menu().actions()) {
        // The header and the list of rows are recognised by identity and type before any test of
        // their text or kind. A section counts as a separator with a text, so the empty text is
        // what tells "-" from "section Profiles".
        if (action == &controller.headerItem())
            lines.push_back(QStringLiteral("header"));
        else if (auto* rows = qobject_cast<ProfileMenuListAction*>(action)) {
            // The titles come from the list's items and not from its row views, because a list
            // that scrolls has fewer views than profiles.
            for (const StatusMenuModel::ProfileItem& item : rows->list()->items())
                lines.push_back(QStringLiteral("row ") + item.title);
        } else if (action->isSeparator())
            lines.push_back(action->text().isEmpty() ? QStringLiteral("-")
                                                     : QStringLiteral("section ") + action->text());
        else if (action->menu())
            lines.push_back(action->text() + QStringLiteral(" >"));
        else if (!action->shortcut().isEmpty())
            lines.push_back(action->text() + QStringLiteral("\t") +
                            action->shortcut().toString(QKeySequence::PortableText));
        else
            lines.push_back(action->text());
    }
    return lines;
}

// Compares the exact text of the top-level items, without the " >" or shortcut that describe()
// adds, and doesn't look into submenus. Returns the first match or null, so callers must check
// before they dereference.
QAction* findItem(StatusItemController& controller, const QString& text) {
    for (QAction* action : controller.menu().actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// deleteLater() only posts an event, and spinning the event loop by hand may leave that event
// waiting. The null receiver delivers the pending deletions of all objects of this thread, so a
// QPointer can be checked for null right afterwards.
void deleteLaterNow() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// ---- the layout

enum class HelperCase { setUp, retry, none };
// The nine built-in profiles are always there and one of them is always the switch's, so the
// menu has at least one row.
enum class ProfileCount { one, several };

// One combination of helper state and profile count. The name becomes the suffix of the test's
// name, so it must be unique and made of letters, digits or underscores.
struct LayoutCase {
    const char* name;
    HelperCase helper;
    ProfileCount profiles;
};

class StatusMenuLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Builds the expected lines from the parameter and compares them with the whole menu, so an
// additional, missing or misplaced item fails. It then checks which of the items are enabled.
TEST_P(StatusMenuLayoutTest, ItemsFollowTheTable) {
    const LayoutCase& param = GetParam();
    StatusItemHarness h;
    std::vector<QString> rows;
    switch (param.profiles) {
    case ProfileCount::one: {
        // Every built-in profile but the first disabled: only it is listed.
        const std::vector<Profile> all = h.models.profiles.profiles();
        // Starts at 1 to leave the first profile enabled. The loop runs over a copy taken
        // beforehand, so disabling profiles can't disturb the iteration.
        for (std::size_t i = 1; i < all.size(); ++i)
            ASSERT_TRUE(h.models.profiles.setEnabled(false, all[i].id));
        rows.push_back(QStringLiteral("row ") + all[0].name);
        break;
    }
    case ProfileCount::several:
        for (const Profile& profile : h.models.profiles.profiles())
            rows.push_back(QStringLiteral("row ") + profile.name);
        // Without several rows this case would prove no more than the one with a single profile.
        ASSERT_GT(rows.size(), 2u);
        break;
    }
    switch (param.helper) {
    case HelperCase::setUp:
        // No refresh is needed here: opening the menu reads the registration again, as
        // AClosedMenuIsRebuiltOnlyWhenItOpens checks.
        h.models.services.daemon = ServiceStatus::notRegistered;
        break;
    case HelperCase::retry:
        // The failing result must be in place before refresh() asks for the status, and the
        // outcome must have settled before the menu is built.
        h.models.helper.statusResult = std::unexpected(HelperClientError::timedOut());
        h.models.conditioning.refresh();
        test::settle();
        break;
    case HelperCase::none:
        h.reportOff();
        break;
    }

    h.openMenu();

    std::vector<QString> expected = {QStringLiteral("header")};
    // The helper's action, if there is one, comes directly below the header. The set-up case thus
    // begins "header", "Set Up Nimbrel…", "-", while the case without an action begins "header",
    // "-".
    if (param.helper == HelperCase::setUp)
        expected.push_back(QStringLiteral("Set Up Nimbrel\u2026"));
    if (param.helper == HelperCase::retry)
        expected.push_back(QStringLiteral("Try Again"));
    expected.push_back(QStringLiteral("-"));
    expected.push_back(QStringLiteral("section Profiles"));
    expected.insert(expected.end(), rows.begin(), rows.end());
    for (const char* line :
         {"-", "Turn Off Automatically >", "Manage Profiles\u2026", "-", "Settings\u2026\tCtrl+,",
          "-", "About Nimbrel", "Quit Nimbrel\tCtrl+Q"})
        expected.push_back(QString::fromUtf8(line));
    EXPECT_EQ(describe(*h.controller), expected);

    // Only the rows and the time-limit item follow whether the rows can be used.
    const bool rowsEnabled = h.controller->currentModel().rowsAreEnabled;
    // Both helper cases leave the rows unusable; only a reported state makes them usable.
    EXPECT_EQ(rowsEnabled, param.helper == HelperCase::none);
    for (QAction* action : h.controller->menu().actions()) {
        const bool followsRows = qobject_cast<ProfileMenuListAction*>(action) ||
                                 action->text() == QStringLiteral("Turn Off Automatically");
        if (!action->isSeparator()) {
            // Items such as "Manage Profiles…" and "Quit Nimbrel" must stay enabled even when the
            // helper can't be used. Separators are skipped because their enabled state means
            // nothing to the user.
            EXPECT_EQ(action->isEnabled(), followsRows ? rowsEnabled : true)
                << action->text().toStdString();
        }
    }
    // Holds because these lists are short enough for each profile to have its own view; it would
    // fail for a list that scrolls.
    ASSERT_EQ(h.controller->rowViews().size(), rows.size());
    for (const QPointer<ProfileMenuRowView>& row : h.controller->rowViews())
        EXPECT_EQ(row->isRowEnabled(), rowsEnabled);
}

INSTANTIATE_TEST_SUITE_P(
    HelperAndProfiles, StatusMenuLayoutTest,
    ::testing::Values(LayoutCase{"SetUpOneProfile", HelperCase::setUp, ProfileCount::one},
                      LayoutCase{"SetUpSeveral", HelperCase::setUp, ProfileCount::several},
                      LayoutCase{"TryAgainOneProfile", HelperCase::retry, ProfileCount::one},
                      LayoutCase{"TryAgainSeveral", HelperCase::retry, ProfileCount::several},
                      LayoutCase{"NoActionOneProfile", HelperCase::none, ProfileCount::one},
                      LayoutCase{"NoActionSeveral", HelperCase::none, ProfileCount::several}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusMenuConstructionTests, TheTimeLimitSubmenuChecksTheStoredLimitOnly) {
    StatusItemHarness h;
    // Stored before the menu opens, since the check mark is read from the menu as built on
    // opening.
    h.models.preferences.setTimeLimit(TimeLimit::fifteenMinutes);
    h.openMenu();
    QAction* parent = findItem(*h.controller, QStringLiteral("Turn Off Automatically"));
    ASSERT_NE(parent, nullptr);
    ASSERT_NE(parent->menu(), nullptr);

    std::vector<QString> lines;
    for (QAction* item : parent->menu()->actions()) {
        if (item->isSeparator()) {
            lines.push_back(QStringLiteral("-"));
            continue;
        }
        // No helper status is reported in this test, so the profile rows aren't usable; the limits
        // must be enabled in themselves all the same.
        EXPECT_TRUE(item->isEnabled()) << item->text().toStdString();
        lines.push_back(QStringLiteral("%1 %2 %3")
                            .arg(item->text(), QString::number(item->data().toLongLong()),
                                 item->isChecked() ? QStringLiteral("on") : QStringLiteral("off")));
    }
    // Each line holds the text, the item's data in seconds and its check state. Fifteen minutes
    // are 15 × 60 = 900 seconds, so the stored limit gives "After 15 Minutes 900 on" and the
    // others end in "off".
    const std::vector<QString> expected = {
        u"Never 0 off"_qs,
        u"-"_qs,
        u"After 30 Seconds 30 off"_qs,
        u"After 1 Minute 60 off"_qs,
        u"After 5 Minutes 300 off"_qs,
        u"After 15 Minutes 900 on"_qs,
        u"After 30 Minutes 1800 off"_qs,
        u"After 1 Hour 3600 off"_qs,
    };
    EXPECT_EQ(lines, expected);
}

TEST(StatusMenuConstructionTests, AClosedMenuIsRebuiltOnlyWhenItOpens) {
    StatusItemHarness h;
    h.reportOff();
    h.openMenu();
    h.controller->menu().hide();
    test::settle();
    const QPointer<ProfileMenuRowView> row = h.controller->rowViews().front();

    // Both changes would alter the menu's shape: one adds a row, the other a helper action.
    // Settling afterwards gives the controller its chance to react, so an unchanged menu means
    // that it really waited.
    ASSERT_TRUE(h.models.profiles.add(h.models.profiles.makeNewProfile()));
    h.models.services.daemon = ServiceStatus::requiresApproval;
    test::settle();
    // Nothing happened to the closed menu.
    EXPECT_EQ(h.controller->rowViews().front(), row);
    EXPECT_EQ(describe(*h.controller)[1], QStringLiteral("-"));

    // Taken just before reopening, so that only reads caused by the opening are counted.
    const int reads = h.models.services.daemonStatusReads;
    h.openMenu();
    // The registration was read again before the rebuild.
    EXPECT_GT(h.models.services.daemonStatusReads, reads);
    EXPECT_EQ(describe(*h.controller)[1], QStringLiteral("Set Up Nimbrel\u2026"));
    EXPECT_EQ(h.controller->rowViews().size(), h.models.profiles.profiles().size());
}

// ---- an open menu follows the models

struct OpenChange {
    const char* name;
    // Runs while the menu is open. It returns void so that it can use ASSERT_TRUE, but a failed
    // assertion leaves only this function and not the test that called it.
    std::function<void(StatusItemHarness&, const Profile& custom)> change;
    // True when the change adds or removes an item or a row, false when the existing rows only
    // show other values.
    bool rebuilds;
};

class OpenMenuChangeTest : public ::testing::TestWithParam<OpenChange> {};

// Records the identity of the items and rows of an open menu, applies one change and compares.
// Rebuilding must replace the rows, an update in place must keep each one, and the header survives
// both.
TEST_P(OpenMenuChangeTest, ValuesChangeInPlaceAndShapesRebuild) {
    StatusItemHarness h;
    h.reportOff();
    // Added before the menu opens, so that adding it isn't taken for the change under test. The
    // rename, update and delete cases need a profile that isn't built in.
    const std::expected<Profile, ProfileLibraryError> custom =
        h.models.profiles.add(h.models.profiles.makeNewProfile());
    ASSERT_TRUE(custom);
    test::settle();
    h.openMenu();
    ASSERT_TRUE(h.controller->isMenuOpen());

    QAction* headerItem = &h.controller->headerItem();
    MenuHeaderView* header = &h.controller->header();
    // A copy, because a rebuild replaces the controller's own list. The QPointers turn null when
    // their rows are deleted, which the end of the test relies on.
    const std::vector<QPointer<ProfileMenuRowView>> before = h.controller->rowViews();
    std::vector<QPointer<QAction>> oldItems;
    for (QAction* action : h.controller->menu().actions())
        oldItems.emplace_back(action);

    GetParam().change(h, *custom);
    // The menu may follow the models only after events have run, so nothing is compared before
    // this.
    test::settle();

    // The header and its item always stay.
    EXPECT_EQ(&h.controller->headerItem(), headerItem);
    EXPECT_EQ(&h.controller->header(), header);
    EXPECT_EQ(h.controller->menu().actions().front(), headerItem);
    EXPECT_TRUE(h.controller->menu().isVisible());

    const StatusMenuModel model = h.controller->currentModel();
    const std::vector<QPointer<ProfileMenuRowView>>& after = h.controller->rowViews();
    ASSERT_EQ(after.size(), model.profileItems.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        ASSERT_TRUE(after[i]);
        // Applies to both outcomes: whether a row was kept or made anew, it must show the model's
        // current item at the same index.
        EXPECT_EQ(after[i]->item(), model.profileItems[i]);
    }
    if (GetParam().rebuilds) {
        // Must come before deleteLaterNow(), which turns the pointers in "before" null and would
        // leave nothing to compare.
        for (const QPointer<ProfileMenuRowView>& row : after)
            EXPECT_EQ(std::count(before.begin(), before.end(), row), 0) << "a new row each";
        // The old items left the menu but are deleted only later.
        for (const QPointer<QAction>& item : oldItems) {
            if (item != headerItem) {
                EXPECT_FALSE(h.controller->menu().actions().contains(item.data()));
            }
        }
        // Runs the pending deletions, so that the old rows are shown to be freed and not merely
        // taken out of the menu, and the header to outlive them.
        deleteLaterNow();
        for (const QPointer<ProfileMenuRowView>& row : before)
            EXPECT_FALSE(row);
        EXPECT_TRUE(h.controller->header().isVisible());
    } else {
        // Compares the pointers in order: the same row objects must stand at the same places. None
        // of them is null, as the loop above has asserted.
        EXPECT_EQ(after, before);
        for (const QPointer<QAction>& item : oldItems)
            EXPECT_TRUE(item);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, OpenMenuChangeTest,
    ::testing::Values(
        OpenChange{"Rename",
                   [](StatusItemHarness& h, const Profile& custom) {
                       ASSERT_TRUE(h.models.profiles.rename(custom.id, QStringLiteral("Renamed")));
                   },
                   false},
        OpenChange{"NewSummary",
                   [](StatusItemHarness& h, const Profile& custom) {
                       Profile changed = custom;
                       // Changes a value that the row's summary shows but neither the number nor
                       // the order of the rows.
                       changed.downlink.delayMilliseconds = 250;
                       ASSERT_TRUE(h.models.profiles.update(changed));
                   },
                   false},
        OpenChange{"TurnedOn",
                   [](StatusItemHarness& h, const Profile& custom) { h.reportActive(custom); },
                   false},
        OpenChange{"RowsDisabled",
                   [](StatusItemHarness& h, const Profile&) {
                       h.models.helper.statusResult =
                           std::unexpected(HelperClientError::timedOut());
                       h.models.conditioning.refresh();
                   },
                   true}, // the "Try Again" item appears
        OpenChange{"Disabled",
                   [](StatusItemHarness& h, const Profile&) {
                       // The custom profile and the other built-in ones stay, so exactly one row
                       // goes and the menu changes its shape.
                       ASSERT_TRUE(
                           h.models.profiles.setEnabled(false, BuiltInProfiles::all()[4].id));
                   },
                   true},
        OpenChange{"Added",
                   [](StatusItemHarness& h, const Profile&) {
                       ASSERT_TRUE(h.models.profiles.add(h.models.profiles.makeNewProfile()));
                   },
                   true},
        OpenChange{"Deleted",
                   [](StatusItemHarness& h, const Profile& custom) {
                       ASSERT_TRUE(h.models.profiles.remove(custom.id));
                   },
                   true},
        OpenChange{"HelperActionAppears",
                   [](StatusItemHarness& h, const Profile&) {
                       // Set on the setup model itself because the menu is already open, whereas a
                       // changed registration in the services is picked up by the next opening.
                       h.models.setup->setHelperState(HelperInstallState::requiresApproval);
                   },
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// Presses Down in the open menu until the list of profiles is its highlighted item; false when
// the keys pass it by.
bool downToTheProfiles(StatusItemHarness& h) {
    QMenu& menu = h.controller->menu();
    QAction* list = h.controller->profileList()->menuItem();
    // When the rows are usable the list follows the header, so two presses are enough in a fresh
    // menu. The limit ends the search when the list is disabled and Down skips it.
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(&menu, Qt::Key_Down);
        if (menu.activeAction() == list)
            return true;
    }
    return false;
}

TEST(StatusMenuConstructionTests, TheKeysReachTheRowsExactlyWhileTheyTurnUsableInPlace) {
    // The menu opens while the helper's first status is still awaited: the rows are disabled,
    // and Down passes them by.
    StatusItemHarness h;
    // Opened without reportOff(), which is what leaves the rows disabled at first.
    h.openMenu();
    ASSERT_FALSE(h.controller->currentModel().rowsAreEnabled);
    EXPECT_FALSE(h.controller->profileList()->menuItem()->isEnabled());
    const std::vector<QPointer<ProfileMenuRowView>> rows = h.controller->rowViews();

    // The status arrives with the menu open: the same rows, now usable, and Down reaches them.
    h.reportOff();
    ASSERT_TRUE(h.controller->currentModel().rowsAreEnabled);
    ASSERT_EQ(h.controller->rowViews(), rows) << "updated in place";
    EXPECT_TRUE(h.controller->profileList()->menuItem()->isEnabled());
    ASSERT_TRUE(downToTheProfiles(h));
    // downToTheProfiles() stops at the first press that makes the list active, so the highlight
    // must have entered at the first row.
    EXPECT_EQ(h.controller->profileList()->currentIndex(), 0);
    EXPECT_TRUE(rows[0]->isHighlighted());
}

TEST(StatusMenuConstructionTests, RowsTurningUnusableInPlaceCannotBeChosenWithReturn) {
    StatusItemHarness h;
    h.reportOff();
    h.openMenu();
    // Puts the highlight on a usable row first; otherwise Return would have nothing to choose and
    // the test would pass without proving anything.
    ASSERT_TRUE(downToTheProfiles(h));
    const std::vector<QPointer<ProfileMenuRowView>> rows = h.controller->rowViews();

    // Only the engine state becomes unknown during a reconnect: the rows follow in place.
    h.models.conditioning.helperDisconnected();
    test::settle();
    ASSERT_FALSE(h.controller->currentModel().rowsAreEnabled);
    // Unlike a status request that timed out, this brings no "Try Again" item, so the shape stays
    // and the rows that were highlighted are still the ones on screen.
    ASSERT_EQ(h.controller->rowViews(), rows);
    EXPECT_FALSE(h.controller->profileList()->menuItem()->isEnabled());
    for (const QPointer<ProfileMenuRowView>& row : rows)
        EXPECT_FALSE(row->isRowEnabled());

    QTest::keyClick(&h.controller->menu(), Qt::Key_Return);
    test::settle();
    // Checks both ends: nothing was sent to the engine, and no profile counts as active.
    EXPECT_TRUE(h.models.engine.applied.empty()) << "a disabled row was chosen";
    EXPECT_EQ(h.models.conditioning.activeProfileID(), std::nullopt);
}

// ---- the countdown

// A menu the panel draws changes only when the state does, so its state line must not hold a
// countdown that would stand still: it tells when the time limit ends instead.
TEST(StatusMenuConstructionTests, ThePanelMenusStateLineTellsTheEndNotACountdown) {
    StatusItemHarness h;
    h.tray->drawsExportedMenu = true;
    const Profile& profile = BuiltInProfiles::all()[0];
    // 125 seconds are 2 minutes and 5 seconds, so a countdown would read "2:05", the text that
    // must not appear in the exported line.
    const Date expiry = h.models.wallClock.now().addingSeconds(125);

    h.reportActive(profile, expiry);
    ASSERT_FALSE(h.tray->exportedMenu.children.empty());
    const QString line = h.tray->exportedMenu.children.front().label;
    const StatusMenuModel model = h.controller->currentModel();
    EXPECT_FALSE(line.contains(QStringLiteral("2:05"))) << line.toStdString();
    // The model carries both wordings: the open menu's header may count down, while the exported
    // line takes the accessibility value, which stays true without updates.
    EXPECT_NE(line, model.status);
    EXPECT_EQ(line, model.accessibilityValue);
    EXPECT_TRUE(line.contains(profile.name)) << line.toStdString();
}

TEST(StatusMenuConstructionTests, TheCountdownRunsOnlyWhileTheMenuIsOpenWithAnExpiry) {
    StatusItemHarness h;
    const Profile& profile = BuiltInProfiles::all()[0];
    const Date expiry = h.models.wallClock.now().addingSeconds(125);

    h.reportActive(profile, expiry);
    // An expiry alone must not start the timer, as nobody would see it tick.
    EXPECT_FALSE(h.controller->hasCountdownTimer()) << "closed menu";

    h.openMenu();
    EXPECT_TRUE(h.controller->hasCountdownTimer());
    const QString first = h.controller->header().status().text();
    EXPECT_TRUE(first.contains(QStringLiteral("2:05"))) << first.toStdString();

    // A tick moves the header only.
    const std::vector<QPointer<ProfileMenuRowView>> rows = h.controller->rowViews();
    // The wall clock is a fake but the timer runs in real time, hence the wait for a tick. 125 − 3
    // = 122 seconds gives "2:02", and the text can't run past it because the fake clock stands
    // still meanwhile.
    h.models.wallClock.advance(3);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return h.controller->header().status().text().contains(QStringLiteral("2:02")); },
        5000))
        << h.controller->header().status().text().toStdString();
    EXPECT_EQ(h.controller->rowViews(), rows);

    // The expiry goes while open: the timer stops; it comes back: the timer starts.
    h.reportActive(profile);
    EXPECT_FALSE(h.controller->hasCountdownTimer());
    // The same expiry is still 122 seconds ahead on the fake clock, so it is a valid one to count
    // down to.
    h.reportActive(profile, expiry);
    EXPECT_TRUE(h.controller->hasCountdownTimer());

    // Closing stops it at once.
    h.controller->menu().hide();
    // Checked without settling first: the timer must be gone when hide() returns, not after later
    // events.
    EXPECT_FALSE(h.controller->hasCountdownTimer());

    // Open without an expiry: none.
    h.reportOff();
    h.openMenu();
    EXPECT_FALSE(h.controller->hasCountdownTimer());
}

// ---- the rows' highlight

TEST(StatusMenuConstructionTests, HighlightChangesRepaintOnlyTheRowsInvolved) {
    StatusItemHarness h;
    h.reportOff();
    h.openMenu();
    QMenu& menu = h.controller->menu();
    // The mouse moves go through the native window, so it must be on screen before the first one.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    const std::vector<QPointer<ProfileMenuRowView>> rows = h.controller->rowViews();
    ASSERT_GE(rows.size(), 3u);
    // Converts a point of the row to the menu's coordinates, because the move is sent to the
    // menu's window and not to the row. Settling lets the highlight and the repaint follow before
    // anything is read.
    const auto moveOver = [&](ProfileMenuRowView* row, int y) {
        QTest::mouseMove(menu.windowHandle(), row->mapTo(&menu, QPoint(100, y)));
        test::settle();
    };
    const auto highlights = [&] {
        std::vector<bool> result;
        for (const QPointer<ProfileMenuRowView>& row : rows)
            result.push_back(row->lastHighlight());
        return result;
    };

    // Two points in the same row: moving within it must leave that one row highlighted and no
    // other.
    moveOver(rows[1], 10);
    moveOver(rows[1], 20);
    std::vector<bool> expected(rows.size(), false);
    expected[1] = true;
    EXPECT_EQ(highlights(), expected);
    // The title's text colour must follow the highlight, or it would be drawn in the normal colour
    // on the selection.
    EXPECT_EQ(rows[1]->title().palette().color(QPalette::WindowText),
              colors::selectedMenuItemText(rows[1]->palette()));

    moveOver(rows[2], 10);
    moveOver(rows[2], 20);
    expected[1] = false;
    expected[2] = true;
    EXPECT_EQ(highlights(), expected);
    // The row that the pointer left must get its normal text colour back as well as lose its
    // highlight.
    EXPECT_EQ(rows[1]->title().palette().color(QPalette::WindowText),
              colors::label(rows[1]->palette()));
}

} // namespace
} // namespace nimbrel

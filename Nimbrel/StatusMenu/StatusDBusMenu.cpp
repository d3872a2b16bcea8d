/*
 * Turns the status model into a tree of menu items and remembers what each actionable item does,
 * so that a bare id coming back from a panel can be resolved. layout() fills the tree and the
 * table of choices in the same pass, and choice() reads that table, so it answers for the latest
 * layout and finds nothing before the first one. Profile ids live in a separate table that
 * outlasts the layouts.
 */
#include "Nimbrel/StatusMenu/StatusDBusMenu.h"

#include "NimbrelCore/Support/Localized.h"

namespace nimbrel {

namespace {

DBusMenuItem item(int id, QString label, bool isEnabled = true) {
    DBusMenuItem made;
    made.id = id;
    made.label = std::move(label);
    made.isEnabled = isEnabled;
    return made;
}

DBusMenuItem separator(int id) {
    DBusMenuItem made;
    made.id = id;
    made.isSeparator = true;
    return made;
}

} // namespace

// Hands out ids from 1000 upwards in the order profiles are first seen. Entries are not removed,
// so a profile that leaves the menu and returns gets its old id, and no other profile can take it
// meanwhile.
int StatusDBusMenu::profileItemId(const QUuid& profileID) {
    const auto found = m_profileItemIds.constFind(profileID);
    if (found != m_profileItemIds.constEnd())
        return found.value();
    const int id = m_nextProfileItemId++;
    m_profileItemIds.insert(profileID, id);
    return id;
}

DBusMenuItem StatusDBusMenu::layout(const StatusMenuModel& model, TimeLimit storedLimit) {
    using Action = Choice::Action;
    // Starts empty so that an item missing from this menu, such as a helper item no longer needed,
    // stops resolving even if a panel still sends its id.
    m_choices.clear();
    DBusMenuItem root;
    auto& items = root.children;

    // The status as the tray item speaks it: the same text, but with the clock time a time limit
    // ends at instead of the countdown, which a menu that changes only with the state would
    // leave standing.
    items.push_back(item(stateItem, model.accessibilityValue, false));
    items.push_back(item(switchItem,
                         model.switchIsOn ? localized("Turn Off") : localized("Turn On"),
                         model.switchIsEnabled));
    // The action is fixed together with the label: a click on "Turn Off" means turning off, even
    // if the state has changed since this layout. It is recorded for a disabled switch too.
    m_choices.insert(switchItem, {model.switchIsOn ? Action::turnOff : Action::turnOn, {}, 0});
    if (model.helperAction) {
        switch (*model.helperAction) {
        case StatusMenuModel::HelperAction::setUp:
            items.push_back(item(helperItem, localized("Set Up Nimbrel\u2026")));
            m_choices.insert(helperItem, {Action::setUp, {}, 0});
            break;
        case StatusMenuModel::HelperAction::retry:
            items.push_back(item(helperItem, localized("Try Again")));
            m_choices.insert(helperItem, {Action::retry, {}, 0});
            break;
        }
    }
    items.push_back(separator(separatorAfterSwitch));

    for (const StatusMenuModel::ProfileItem& profile : model.profileItems) {
        const int id = profileItemId(profile.id);
        // Without a summary the title stands alone, with no dangling dash. The two-argument arg()
        // replaces both places in one pass, so a "%2" inside a profile's title stays as typed.
        DBusMenuItem row =
            item(id,
                 profile.subtitle.isEmpty()
                     ? profile.title
                     : localized("%1 \u2014 %2").arg(profile.title, profile.subtitle),
                 model.rowsAreEnabled);
        row.toggle = DBusMenuItem::Toggle::radio;
        row.isChecked = profile.isActive;
        items.push_back(std::move(row));
        m_choices.insert(id, {Action::chooseProfile, profile.id, 0});
    }
    items.push_back(separator(separatorAfterProfiles));

    // The choices are always enabled; only the item that opens them follows the rows.
    DBusMenuItem limits =
        item(timeLimitItem, localized("Turn Off Automatically"), model.rowsAreEnabled);
    // Ids follow the position in allTimeLimits: 100, 101 and so on. The limit's own value travels
    // in the choice, not in the id.
    int index = 0;
    for (const TimeLimit limit : allTimeLimits) {
        const int id = firstTimeLimitItem + index++;
        DBusMenuItem choiceItem = item(id, title(limit));
        choiceItem.toggle = DBusMenuItem::Toggle::radio;
        choiceItem.isChecked = limit == storedLimit;
        limits.children.push_back(std::move(choiceItem));
        m_choices.insert(id, {Action::chooseTimeLimit, {}, rawValue(limit)});
        // The separator has its own fixed id, 99, and does not advance the index, so the limits
        // after it stay consecutive.
        if (limit == TimeLimit::never)
            limits.children.push_back(separator(separatorAfterNever));
    }
    items.push_back(std::move(limits));

    items.push_back(item(manageItem, localized("Manage Profiles\u2026")));
    m_choices.insert(manageItem, {Action::manageProfiles, {}, 0});
    items.push_back(separator(separatorAfterManage));
    items.push_back(item(settingsItem, localized("Settings\u2026")));
    m_choices.insert(settingsItem, {Action::settings, {}, 0});
    items.push_back(separator(separatorAfterSettings));
    items.push_back(item(aboutItem, localized("About Nimbrel")));
    m_choices.insert(aboutItem, {Action::about, {}, 0});
    items.push_back(item(quitItem, localized("Quit Nimbrel")));
    m_choices.insert(quitItem, {Action::quit, {}, 0});
    return root;
}

// The state line, the separators and the item that opens the time limits have no entry, so they
// give nullopt, as does an unknown id.
std::optional<StatusDBusMenu::Choice> StatusDBusMenu::choice(int id) const {
    const auto found = m_choices.constFind(id);
    if (found == m_choices.constEnd())
        return std::nullopt;
    return found.value();
}

} // namespace nimbrel

#pragma once

#include "NimbrelCore/AppModels/StatusMenuModel.h"
#include "NimbrelCore/Profiles/TimeLimit.h"
#include "Platform/Desktop/Tray/DBusMenuItem.h"

#include <QHash>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace nimbrel {

// The status menu as a plain menu for panels that draw menus themselves: the state line, the
// switch as "Turn On" or "Turn Off", the helper item when there is one, the shown profiles as
// radio items with their summaries (checked: the applied one), "Turn Off Automatically" with
// its choices (checked: the stored one), the window items, About and Quit. The same items keep
// their ids from one menu to the next, a profile's for as long as this object lives, so that
// panels get changes in place. Each item's choice does what the same item of our own menu does.
class StatusDBusMenu {
public:
    // What choosing an item does.
    struct Choice {
        enum class Action {
            turnOn,
            turnOff,
            setUp,
            retry,
            chooseProfile,
            chooseTimeLimit,
            manageProfiles,
            settings,
            about,
            quit,
        };
        Action action = Action::quit;
        QUuid profileID;            // chooseProfile
        std::int64_t timeLimit = 0; // chooseTimeLimit: the limit's tag in seconds

        friend bool operator==(const Choice&, const Choice&) = default;
    };

    // The fixed items' ids.
    enum ItemId : int {
        stateItem = 1,
        switchItem,
        helperItem,
        separatorAfterSwitch,
        separatorAfterProfiles,
        timeLimitItem,
        manageItem,
        separatorAfterManage,
        settingsItem,
        separatorAfterSettings,
        aboutItem,
        quitItem,
        separatorAfterNever = 99,
        firstTimeLimitItem = 100,
        firstProfileItem = 1000,
    };

    // The menu for `model` (made with its rows), with `storedLimit` checked.
    DBusMenuItem layout(const StatusMenuModel& model, TimeLimit storedLimit);
    // What the item `id` of the last menu does; none for an item that does nothing.
    std::optional<Choice> choice(int id) const;

private:
    int profileItemId(const QUuid& profileID);

    QHash<QUuid, int> m_profileItemIds;
    int m_nextProfileItemId = firstProfileItem;
    QHash<int, Choice> m_choices;
};

} // namespace nimbrel

#pragma once

#include "NimbrelCore/Profiles/Profile.h"

#include <QAbstractItemModel>
#include <QString>

#include <memory>
#include <vector>

namespace nimbrel {

// A group of the list: "Built-in" or "Custom".
struct SidebarHeader {
    QString title;
};

// One profile of the list as it was at the last reload. Two items are the same item when
// they are about the same profile, whatever else changed.
struct SidebarProfile {
    Profile profile;
    bool active = false;
    bool enabled = true;
    bool canToggle = false;

    friend bool operator==(const SidebarProfile& a, const SidebarProfile& b) {
        return a.profile.id == b.profile.id;
    }
};

// The rows of the profile list: the "Built-in" group with its profiles, then the "Custom"
// group with its profiles while there are any. Each group row has its profiles as children.
// The rows are what the latest `reset` was given; nothing changes between two resets, so a
// view paints exactly the items of one reload.
class ProfileSidebarModel final : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Role {
        // The profile's id; none for a group row.
        ProfileIDRole = Qt::UserRole + 1,
        SummaryRole,
        ActiveRole,
        CanToggleRole,
    };

    ProfileSidebarModel(SidebarHeader builtInHeader, SidebarHeader customHeader,
                        QObject* parent = nullptr);

    // Replaces every row (views forget their rows and make them anew).
    // The lists are shared with whoever made them, and never changed: a reload of hundreds of
    // profiles need not copy them.
    using Items = std::shared_ptr<const std::vector<SidebarProfile>>;
    void reset(Items builtInItems, Items customItems);

    // The group rows; the custom one is invalid while it is hidden.
    QModelIndex builtInHeaderRow() const;
    QModelIndex customHeaderRow() const;
    // The first row whose profile has the id, built-in rows first; invalid when none has it.
    QModelIndex row(const QUuid& profileID) const;
    // The item of a profile row; none for a group row or an invalid index.
    const SidebarProfile* item(const QModelIndex& index) const;
    // The group of a group row; none for a profile row or an invalid index.
    const SidebarHeader* header(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    const std::vector<SidebarProfile>* group(int row) const;

    const SidebarHeader m_builtInHeader;
    const SidebarHeader m_customHeader;
    Items m_builtInItems = std::make_shared<const std::vector<SidebarProfile>>();
    Items m_customItems = std::make_shared<const std::vector<SidebarProfile>>();
};

} // namespace nimbrel

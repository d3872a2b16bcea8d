#pragma once

#include "Nimbrel/ProfilesWindow/ObservationLoop.h"
#include "Nimbrel/ProfilesWindow/ProfileSidebarDelegate.h"
#include "Nimbrel/ProfilesWindow/WeakDelegate.h"
#include "NimbrelCore/AppModels/ProfileEditorModel.h"

#include <QTreeWidget>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QToolButton;

namespace nimbrel {

class FooterButton;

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

// The tree of the profile list. Clicking below the rows clears the selection.
class ProfileOutlineView final : public QTreeWidget {
    Q_OBJECT

public:
    explicit ProfileOutlineView(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// The left pane of the profiles window: every profile in two groups, "Built-in" and "Custom"
// (shown only while there are custom profiles), and a bar of buttons under the list. It
// mirrors the editor model (lists, enabled set, active profile, selection) through an
// observation loop and writes back only the selection; commands go to its delegate.
class ProfileSidebarViewController final : public QWidget {
    Q_OBJECT

public:
    explicit ProfileSidebarViewController(ProfileEditorModel& editor, QWidget* parent = nullptr);

    template <typename Delegate> void setDelegate(Delegate* delegate) { m_delegate.set(delegate); }
    ProfileSidebarDelegate* delegate() const { return m_delegate.get(); }

    // Rebuilds the lists from the editor model, refreshes the tree and its selection without
    // telling the model, and enables the delete button.
    void reload();

    // The row of a profile: its tree item; none when the profile is not listed.
    QTreeWidgetItem* row(const QUuid& profileID) const;
    // The profile of a row; none for a group row or no row.
    std::optional<Profile> profile(const QTreeWidgetItem* row) const;

    ProfileOutlineView* outlineView() const { return m_outlineView; }
    QTreeWidgetItem* builtInHeaderRow() const { return m_builtInHeaderRow; }
    QTreeWidgetItem* customHeaderRow() const { return m_customHeaderRow; }
    FooterButton* addButton() const { return m_addButton; }
    FooterButton* removeButton() const { return m_removeButton; }
    QToolButton* actionButton() const { return m_actionButton; }
    const std::vector<SidebarProfile>& builtInItems() const { return m_builtInItems; }
    const std::vector<SidebarProfile>& customItems() const { return m_customItems; }
    bool isReloading() const { return m_isReloading; }

    // The button actions.
    void addProfile();
    void removeProfile();

private:
    void loadView();
    QWidget* makeFooter();
    QTreeWidgetItem* addHeaderRow(const SidebarHeader& header);
    void addProfileRow(QTreeWidgetItem* group, const SidebarProfile& item);
    void selectionDidChange();

    ProfileEditorModel& m_editor;
    WeakDelegate<ProfileSidebarDelegate> m_delegate;
    ProfileOutlineView* m_outlineView = nullptr;
    QToolButton* m_actionButton = nullptr;
    FooterButton* m_removeButton = nullptr;
    FooterButton* m_addButton = nullptr;
    std::unique_ptr<ObservationLoop> m_observation;
    bool m_isReloading = false;
    const SidebarHeader m_builtInHeader;
    const SidebarHeader m_customHeader;
    std::vector<SidebarProfile> m_builtInItems;
    std::vector<SidebarProfile> m_customItems;
    // The tree's group rows of the latest reload; the custom one is none while it is hidden.
    QTreeWidgetItem* m_builtInHeaderRow = nullptr;
    QTreeWidgetItem* m_customHeaderRow = nullptr;
};

// The view of one profile row: its name over its summary.
class ProfileRowView final : public QWidget {
    Q_OBJECT

public:
    explicit ProfileRowView(const SidebarProfile& item, QWidget* parent = nullptr);
};

} // namespace nimbrel

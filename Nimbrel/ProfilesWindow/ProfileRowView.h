#pragma once

#include "NimbrelCore/Profiles/Profile.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;

namespace nimbrel {

struct SidebarProfile;

// The view of one profile row: the enable checkbox, the name over the summary, and a check
// mark on the active profile. It is made for the item as it was at one reload and never
// updated: every reload makes new rows.
//
// For assistive technologies the row is one element named by its name, summary and states,
// with one action, "Enable" or "Disable", while the profile can be toggled.
class ProfileRowView final : public QWidget {
    Q_OBJECT

public:
    // Called with the enabled state the user asked for.
    using ToggleHandler = std::function<void(bool enabled)>;

    // A selected row draws its texts in the selection's text colour.
    ProfileRowView(const SidebarProfile& item, bool isSelected, ToggleHandler onToggle,
                   QWidget* parent = nullptr);

    QCheckBox* checkbox() const { return m_checkbox; }
    QLabel* nameLabel() const { return m_name; }
    QLabel* summaryLabel() const { return m_summary; }
    QLabel* activeMark() const { return m_activeMark; }
    bool isItemEnabled() const { return m_enabled; }
    bool canToggle() const { return m_canToggle; }

    // The name of the row's accessibility action: "Enable", "Disable", or empty when the
    // profile cannot be toggled.
    QString toggleActionName() const;
    // Performs that action: asks for the opposite of the row's enabled state.
    void performToggleAction();

    // The check box's action.
    void checkboxClicked();

    // The help text of the checkbox.
    static QString checkboxHelp(bool canToggle);

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateCheckboxColors();

    ToggleHandler m_onToggle;
    QCheckBox* m_checkbox = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_summary = nullptr;
    QLabel* m_activeMark = nullptr;
    bool m_enabled = true;
    bool m_canToggle = false;
};

} // namespace nimbrel

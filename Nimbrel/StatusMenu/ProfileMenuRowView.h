#pragma once

#include "NimbrelCore/AppModels/StatusMenuModel.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <QWidgetAction>

#include <functional>

namespace nimbrel {

class ElidingLabel;
class ProfileRowIconView;

// One profile in the status menu: a round icon, the profile's name and its one-line summary.
// The row draws its own highlight, closes the menu and reports the choice when clicked, and
// speaks for itself to assistive technologies. Mouse moves are left to the menu, so that the
// menu knows which row is highlighted; a click's release is taken, so that the menu does not
// trigger the row's item as well.
class ProfileMenuRowView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int rowWidth = 300;
    static constexpr int rowHeight = 40;
    // The widest the icon and the texts may be together.
    static constexpr int maximumContentWidth = 272;

    ProfileMenuRowView(const StatusMenuModel::ProfileItem& item, bool isEnabled,
                       QWidget* parent = nullptr);

    // Called after the menu was told to close, when the user chose the row.
    void setOnChoose(std::function<void()> onChoose) { m_onChoose = std::move(onChoose); }

    // Shows another item, or the same item with new values, without rebuilding the row.
    void update(const StatusMenuModel::ProfileItem& item, bool isEnabled);
    // Repainting keeps its usual name.
    using QWidget::update;

    const StatusMenuModel::ProfileItem& item() const { return m_item; }
    // A disabled row is drawn dimmed and ignores clicks. This is the row's own state: the menu
    // item's enabled flag, which a widget action pushes onto its widget, does not change it.
    bool isRowEnabled() const { return m_isEnabled; }

    // The menu item this row is the view of; none outside a menu.
    QWidgetAction* menuItem() const { return m_menuItem; }
    void setMenuItem(QWidgetAction* item) { m_menuItem = item; }

    // Enabled, inside a menu, and that menu's highlighted item.
    bool isHighlighted() const;
    // The highlight the colours were last applied for; kept by the menu's highlight tracking.
    bool lastHighlight() const { return m_lastHighlight; }
    void setLastHighlight(bool highlight) { m_lastHighlight = highlight; }

    // Sets the text colours from the enabled state and the live highlight.
    void applyColors();

    // Chooses the row as a click does; false, doing nothing, when the row is disabled.
    bool accessibilityPerformPress();

    // What assistive technologies read.
    QString accessibilityLabel() const;
    QString accessibilityValue() const;

    ProfileRowIconView& icon() const { return *m_icon; }
    ElidingLabel& title() const { return *m_title; }
    ElidingLabel& subtitle() const { return *m_subtitle; }
    QWidget& content() const { return *m_content; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool choose();

    std::function<void()> m_onChoose = [] {};
    StatusMenuModel::ProfileItem m_item;
    bool m_isEnabled = true;
    ProfileRowIconView* m_icon = nullptr;
    ElidingLabel* m_title = nullptr;
    ElidingLabel* m_subtitle = nullptr;
    QWidget* m_content = nullptr;
    bool m_lastHighlight = false;
    QPointer<QWidgetAction> m_menuItem;
};

// A menu item whose view is a profile row. The row keeps its own enabling: the item's enabled
// flag governs only the keyboard path through the menu.
class ProfileMenuRowAction final : public QWidgetAction {
    Q_OBJECT

public:
    ProfileMenuRowAction(ProfileMenuRowView* row, QObject* parent = nullptr);
    ProfileMenuRowView* row() const { return m_row; }

private:
    QPointer<ProfileMenuRowView> m_row;
};

} // namespace nimbrel

#pragma once

#include "NimbrelCore/AppModels/StatusMenuModel.h"

#include <QLabel>
#include <QWidget>

#include <functional>

class QMenu;

namespace nimbrel {

class ElidingLabel;
class ProfileRowIconView;

// One profile in the status menu: a round icon, the profile's name and its one-line summary.
// The row draws the style's menu-item highlight, closes the menu and reports the choice when
// clicked. It lives in the menu's list of profiles (ProfileMenuList), which says whether it is
// highlighted and speaks for every profile to assistive technologies. Mouse moves are left to the
// list and the menu, so that they know which row is highlighted; a click's release is taken, so
// that the menu does not trigger the list's item as well.
class ProfileMenuRowView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int rowWidth = 300;
    // The least height of a row; larger fonts make taller rows.
    static constexpr int minimumRowHeight = 40;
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

    // Enabled, in a list of profiles, and that list's highlighted row.
    bool isHighlighted() const;
    // The highlight the colours were last applied for; kept by the menu's highlight tracking.
    bool lastHighlight() const { return m_lastHighlight; }
    void setLastHighlight(bool highlight) { m_lastHighlight = highlight; }

    // Sets the text colours from the enabled state and the live highlight.
    void applyColors();

    // The height of a row in the menu's font: both lines whole, with room above and below.
    static int preferredHeight();
    // The fonts of the two lines, from the menu's font.
    static QFont titleFont();
    static QFont subtitleFont();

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
    QMenu* enclosingMenu() const;
    void choose();

    std::function<void()> m_onChoose = [] {};
    StatusMenuModel::ProfileItem m_item;
    bool m_isEnabled = true;
    ProfileRowIconView* m_icon = nullptr;
    ElidingLabel* m_title = nullptr;
    ElidingLabel* m_subtitle = nullptr;
    QWidget* m_content = nullptr;
    bool m_lastHighlight = false;
};

} // namespace nimbrel

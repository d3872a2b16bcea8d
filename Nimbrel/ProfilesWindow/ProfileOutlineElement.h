#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

namespace nimbrel {

class ProfileOutlineView;

// The profile list as assistive technologies see it: a list with one element per row in the
// order shown (each group's title, then its profiles). A profile row's element is named by the
// profile's name, summary and states and carries one action, "Enable" or "Disable", while the
// profile can be toggled; its one child is the row's check box ("Enable <name>"). Elements
// are made when asked for and answer from the rows of the latest reload; after a reload the
// old ones report themselves invalid and new ones take their places.
class ProfileOutlineElement final : public QAccessibleWidget {
public:
    explicit ProfileOutlineElement(ProfileOutlineView* view);
    ~ProfileOutlineElement() override;

    // Makes the list's elements the ones assistive technologies get for every profile list.
    static void install();

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

private:
    ProfileOutlineView* view() const;

    // The row elements made so far, by their place in the list.
    mutable QHash<int, QAccessible::Id> m_rows;
};

} // namespace nimbrel

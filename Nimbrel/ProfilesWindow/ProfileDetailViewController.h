#pragma once

#include "Nimbrel/ProfilesWindow/ObservationLoop.h"
#include "Nimbrel/ProfilesWindow/ProfileSidebarDelegate.h"
#include "Nimbrel/ProfilesWindow/WeakDelegate.h"
#include "NimbrelCore/AppModels/ProfileEditorModel.h"

#include <QHash>
#include <QUuid>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>

class QAbstractSpinBox;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace nimbrel {

class Announcer;
class ElidingLabel;
class NumericFieldFormatter;

// The small green "Active" badge beside the title of the profile that conditions the network.
class ActiveBadge final : public QWidget {
    Q_OBJECT

public:
    explicit ActiveBadge(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The right pane of the profiles window: the form of the selected profile. Every control is
// made once, at construction, and only its contents, states and visibility change afterwards;
// an observation loop re-renders the form whenever the models it read change. With nothing
// (or nothing that exists) selected, the form hides its content and shows "No Profile
// Selected".
class ProfileDetailViewController final : public QWidget {
    Q_OBJECT

public:
    explicit ProfileDetailViewController(ProfileEditorModel& editor,
                                         Announcer& announcer = defaultAnnouncer(),
                                         QWidget* parent = nullptr);
    ~ProfileDetailViewController() override;

    template <typename Delegate> void setDelegate(Delegate* delegate) { m_delegate.set(delegate); }
    ProfileDetailDelegate* delegate() const { return m_delegate.get(); }

    // Fills the form from the models; the body of the observation loop.
    void render();
    // Shows or clears the footer's status line, announcing a message the first time it shows.
    void updateFooterStatus(const std::optional<QString>& message);

    // A red warning mark for a field, stored under that field; empty until render() gives it
    // an issue, yet always 16 points wide.
    QLabel* makeWarningIcon(const ProfileField& field);

    // The Duplicate button: ends editing, then asks the window to duplicate.
    void duplicate();

    // ---- the controls
    const std::optional<QUuid>& displayedID() const { return m_displayedID; }
    QLabel* tile() const { return m_tile; }
    ElidingLabel* titleLabel() const { return m_titleLabel; }
    ActiveBadge* badge() const { return m_badge; }
    QLabel* subtitleLabel() const { return m_subtitleLabel; }
    QLineEdit* nameField() const { return m_nameField; }
    QLabel* roundTripHint() const { return m_roundTripHint; }
    QCheckBox* localCheckbox() const { return m_localCheckbox; }
    QLineEdit* destinationsField() const { return m_destinationsField; }
    QLineEdit* portField() const { return m_portField; }
    QComboBox* protocolPopup() const { return m_protocolPopup; }
    QLabel* localHint() const { return m_localHint; }
    QLineEdit* notesField() const { return m_notesField; }
    QLabel* statusIcon() const { return m_statusIcon; }
    ElidingLabel* statusLabel() const { return m_statusLabel; }
    QPushButton* duplicateButton() const { return m_duplicateButton; }
    QWidget* content() const { return m_content; }
    QLabel* placeholder() const { return m_placeholder; }
    QGridLayout* settingsGrid() const { return m_settingsGrid; }
    const QHash<ProfileField, QLabel*>& warnings() const { return m_warnings; }

    static Announcer& defaultAnnouncer();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void loadView();
    QWidget* makeHeader();
    QWidget* makeFooter();
    QWidget* makeForm();
    void showEmptyState();
    void updateColors();

    ProfileEditorModel& m_editor;
    Announcer& m_announcer;
    WeakDelegate<ProfileDetailDelegate> m_delegate;
    std::optional<QUuid> m_displayedID;
    std::unique_ptr<ObservationLoop> m_observation;
    QLabel* m_tile;
    ElidingLabel* m_titleLabel;
    ActiveBadge* m_badge;
    QLabel* m_subtitleLabel;
    QLineEdit* m_nameField;
    QHash<ProfileField, QLineEdit*> m_numberFields;
    QHash<ProfileField, NumericFieldFormatter*> m_formatters;
    QHash<ProfileField, QAbstractSpinBox*> m_steppers;
    std::map<LinkDirection, QComboBox*> m_unitPopups;
    QHash<ProfileField, QLabel*> m_warnings;
    QLabel* m_roundTripHint;
    QCheckBox* m_localCheckbox;
    std::map<TrafficScope, QRadioButton*> m_scopeButtons;
    QLineEdit* m_destinationsField;
    QLineEdit* m_portField;
    QComboBox* m_protocolPopup;
    QLabel* m_localHint;
    QLineEdit* m_notesField;
    QLabel* m_statusIcon;
    ElidingLabel* m_statusLabel;
    QPushButton* m_duplicateButton;
    QWidget* m_content;
    QLabel* m_placeholder;
    QString m_lastAnnouncedStatus;
    QGridLayout* m_settingsGrid = nullptr;
};

} // namespace nimbrel

#pragma once

#include "Nimbrel/Common/ObservationLoop.h"
#include "Nimbrel/ProfilesWindow/ProfileSidebarDelegate.h"
#include "Nimbrel/ProfilesWindow/WeakDelegate.h"
#include "NimbrelCore/AppModels/ProfileEditorModel.h"
#include "NimbrelCore/Profiles/NumericInputRule.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace nimbrel {

class Announcer;
class Beeper;
class ElidingLabel;
class NumericFieldFormatter;
class Stepper;
class ValidationBorder;
class WrappingTextField;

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
//
// The form keeps no profile of its own. Typing stores a draft in the editor model (validated
// live, saved nowhere); the end of a text edit (Return, Tab, the field losing focus) and every
// stepper, pop-up, radio button and checkbox action saves it. Each saved change becomes one
// "Change Profile" step of the window's undo history and, when the profile conditions the
// network right now, one re-application.
class ProfileDetailViewController final : public QWidget {
    Q_OBJECT

public:
    explicit ProfileDetailViewController(ProfileEditorModel& editor,
                                         Announcer& announcer = defaultAnnouncer(),
                                         Beeper& beeper = defaultBeeper(),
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
    // Ends editing in the window: a text field of the form being edited commits its text
    // first, then loses the keyboard focus.
    void endEditing();

    // ---- edits (the controls' actions; each first finds the shown profile's draft)
    // A keystroke in a text field: the draft follows, nothing is saved.
    void controlTextDidChange(QWidget* control);
    // The end of a text field's editing: its text is saved, unless it is still the text the
    // field last showed or saved (the user changed nothing).
    void controlTextDidEndEditing(QWidget* control);
    void stepperChanged(Stepper* stepper);
    void unitChanged(QComboBox* popup);
    void trafficScopeChanged(QRadioButton* button);
    void protocolChanged();
    void localTrafficToggled();
    // An undo or redo is writing the stored profile of `id` back: the next render shows it in
    // the field being edited too, which otherwise keeps its text.
    void storedProfileRestored(const QUuid& id);

    // ---- the controls
    const std::optional<QUuid>& displayedID() const { return m_displayedID; }
    QLabel* tile() const { return m_tile; }
    ElidingLabel* titleLabel() const { return m_titleLabel; }
    ActiveBadge* badge() const { return m_badge; }
    QLabel* subtitleLabel() const { return m_subtitleLabel; }
    QLineEdit* nameField() const { return m_nameField; }
    QLabel* roundTripHint() const { return m_roundTripHint; }
    QCheckBox* localCheckbox() const { return m_localCheckbox; }
    WrappingTextField* destinationsField() const { return m_destinationsField; }
    QLineEdit* portField() const { return m_portField; }
    QComboBox* protocolPopup() const { return m_protocolPopup; }
    QLabel* localHint() const { return m_localHint; }
    WrappingTextField* notesField() const { return m_notesField; }
    QLabel* statusIcon() const { return m_statusIcon; }
    ElidingLabel* statusLabel() const { return m_statusLabel; }
    QPushButton* duplicateButton() const { return m_duplicateButton; }
    QWidget* content() const { return m_content; }
    QLabel* placeholder() const { return m_placeholder; }
    QGridLayout* settingsGrid() const { return m_settingsGrid; }
    const QHash<ProfileField, QLabel*>& warnings() const { return m_warnings; }
    const QHash<ProfileField, QLineEdit*>& numberFields() const { return m_numberFields; }
    const QHash<ProfileField, NumericFieldFormatter*>& formatters() const { return m_formatters; }
    const QHash<ProfileField, Stepper*>& steppers() const { return m_steppers; }
    const std::map<LinkDirection, QComboBox*>& unitPopups() const { return m_unitPopups; }
    const std::map<TrafficScope, QRadioButton*>& scopeButtons() const { return m_scopeButtons; }
    // The red outline of a field with an issue; none for a field without a control.
    ValidationBorder* validationBorder(const ProfileField& field) const {
        return m_validationBorders.value(field);
    }
    QGridLayout* conditionsGrid() const { return m_conditionsGrid; }
    // The width of the label column of both grids (the conditions grid's is one less).
    int labelColumnWidth() const { return m_labelColumnWidth; }

    // The tokens of a destinations text: split on commas, spaces, semicolons and line
    // breaks, empty ones dropped.
    static QStringList destinationTokens(const QString& text);
    // The labels of column 0 of the grids, grid after grid and row after row.
    static QList<QLabel*> labelColumnFields(const QList<QGridLayout*>& grids);
    // The label column's width for labels whose widest is `widest` points wide.
    static int labelColumnWidth(std::optional<double> widest);

    static Announcer& defaultAnnouncer();
    static Beeper& defaultBeeper();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadView();
    QWidget* makeHeader();
    QWidget* makeFooter();
    QWidget* makeForm();
    void setKeyboardOrder();
    QWidget* makeConditionsBox();
    QWidget* makeColumnHeader(const QString& title, bool down);
    QWidget* makeBandwidthCell(LinkDirection direction);
    QWidget* makeSteppedCell(const ProfileField& field);
    QLineEdit* makeNumberField(const ProfileField& field, const NumericInputRule& rule,
                               const QString& accessibilityLabel);
    void watchTextField(QWidget* field);
    void addValidationBorder(const ProfileField& field, QWidget* control);
    void showEmptyState();
    void updateColors();
    void renderTexts(const ProfileDraft& draft, bool sameProfile);
    // The text fields of the form: name, notes, destinations, port and the six numbers.
    std::vector<QWidget*> textFields() const;
    static QString fieldText(const QWidget* field);
    void renderMarks(const QUuid& id);

    // The editing steps.
    std::optional<ProfileDraft> shownDraft() const;
    ProfileDraft applyingText(QWidget* control, ProfileDraft draft) const;
    QStringList currentDestinationTexts() const;
    void commitDraft(const ProfileDraft& draft);
    void registerUndo(const Profile& before, const Profile& after);

    ProfileEditorModel& m_editor;
    Announcer& m_announcer;
    Beeper& m_beeper;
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
    QHash<ProfileField, Stepper*> m_steppers;
    std::map<LinkDirection, QComboBox*> m_unitPopups;
    QHash<ProfileField, QLabel*> m_warnings;
    QLabel* m_roundTripHint;
    QCheckBox* m_localCheckbox;
    std::map<TrafficScope, QRadioButton*> m_scopeButtons;
    WrappingTextField* m_destinationsField;
    QLineEdit* m_portField;
    QComboBox* m_protocolPopup;
    QLabel* m_localHint;
    WrappingTextField* m_notesField;
    QLabel* m_statusIcon;
    ElidingLabel* m_statusLabel;
    QPushButton* m_duplicateButton;
    QWidget* m_content;
    QLabel* m_placeholder;
    QString m_lastAnnouncedStatus;
    QGridLayout* m_settingsGrid = nullptr;
    QGridLayout* m_conditionsGrid = nullptr;
    int m_labelColumnWidth = 0;
    QHash<ProfileField, ValidationBorder*> m_validationBorders;
    // Labels drawn in the secondary text colour, and the arrows of the column headers.
    QList<QLabel*> m_secondaryLabels;
    std::vector<std::pair<QLabel*, bool>> m_columnArrows;
    // Set while endEditing has already committed the field that loses the focus.
    bool m_isEndingEditing = false;
    // Per text field, the text it last showed from the models or last saved.
    QHash<const QWidget*, QString> m_settledTexts;
    // A field that the next render fills from the models even while it has the focus: the
    // focused field when an undo or redo restores the shown profile, or a field whose editing
    // ended without a change.
    QPointer<QWidget> m_refreshedField;
    bool m_isBeingDestroyed = false;
};

} // namespace nimbrel

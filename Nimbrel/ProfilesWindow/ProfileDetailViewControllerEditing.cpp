// What the profile form's edits do: a keystroke updates the shown profile's draft, the end of
// an edit or a control's action saves it, and every saved change is one undo step and, for the
// profile that conditions the network, one re-application.

#include "Nimbrel/ProfilesWindow/ProfileDetailViewController.h"

#include "Nimbrel/ProfilesWindow/NumericFieldFormatter.h"
#include "Nimbrel/ProfilesWindow/ProfilesWindowController.h"
#include "Nimbrel/ProfilesWindow/Stepper.h"
#include "Nimbrel/ProfilesWindow/WrappingTextField.h"
#include "NimbrelCore/Support/Localized.h"
#include "NimbrelCore/Support/NumberFormat.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QUndoCommand>
#include <QUndoStack>

#include <algorithm>
#include <cmath>

namespace nimbrel {

namespace {

// One saved change of a profile. Undo writes back the whole profile as it was before the save
// (name and notes included), redo the saved one; both go through the editor, which re-applies
// the profile when it is active and its conditions differ. Holds the form weakly: once the
// form is gone the step does nothing.
class ProfileChangeCommand final : public QUndoCommand {
public:
    ProfileChangeCommand(ProfileEditorModel& editor, ProfileDetailViewController* form,
                         Profile before, Profile after)
        : QUndoCommand(localized("Change Profile")), m_editor(&editor), m_form(form),
          m_before(std::move(before)), m_after(std::move(after)) {}

    void undo() override { restore(m_before); }

    void redo() override {
        // The stack performs a pushed step at once; the change it records is already saved.
        if (m_isNew) {
            m_isNew = false;
            return;
        }
        restore(m_after);
    }

private:
    void restore(const Profile& profile) {
        if (!m_form || !m_editor)
            return;
        m_form->storedProfileRestored(profile.id);
        // Not awaited: the conditioning controller publishes what comes of a re-application.
        (void)m_editor->restore(profile);
    }

    QPointer<ProfileEditorModel> m_editor;
    QPointer<ProfileDetailViewController> m_form;
    Profile m_before;
    Profile m_after;
    bool m_isNew = true;
};

} // namespace

void ProfileDetailViewController::watchTextField(QWidget* field) {
    field->installEventFilter(this);
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        // Only the user's edits: a text the form puts in emits nothing here.
        connect(line, &QLineEdit::textEdited, this, [this, line] { controlTextDidChange(line); });
    } else if (auto* wrapping = qobject_cast<WrappingTextField*>(field)) {
        connect(wrapping, &WrappingTextField::textChanged, this,
                [this, wrapping] { controlTextDidChange(wrapping); });
    }
}

bool ProfileDetailViewController::eventFilter(QObject* watched, QEvent* event) {
    if (m_isBeingDestroyed)
        return QWidget::eventFilter(watched, event);
    auto* field = qobject_cast<QWidget*>(watched);
    const bool isTextField =
        field && (qobject_cast<QLineEdit*>(field) || qobject_cast<WrappingTextField*>(field));
    if (!isTextField)
        return QWidget::eventFilter(watched, event);

    // A line edit emits no editingFinished while its validator refuses the text (a number
    // left above a lowered maximum), so the end of editing is taken from the events.
    if (event->type() == QEvent::FocusOut) {
        const auto* focus = static_cast<QFocusEvent*>(event);
        // A context menu or a pop-up takes the focus for a moment; editing goes on.
        if (focus->reason() != Qt::PopupFocusReason && !m_isEndingEditing)
            controlTextDidEndEditing(field);
    } else if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        auto* wrapping = qobject_cast<WrappingTextField*>(field);
        if (isReturn && (!wrapping || wrapping->endsEditing(key)))
            controlTextDidEndEditing(field);
    }
    return QWidget::eventFilter(watched, event);
}

std::vector<QWidget*> ProfileDetailViewController::textFields() const {
    std::vector<QWidget*> fields{m_nameField, m_notesField, m_destinationsField, m_portField};
    for (QLineEdit* field : std::as_const(m_numberFields))
        fields.push_back(field);
    return fields;
}

QString ProfileDetailViewController::fieldText(const QWidget* field) {
    if (const auto* line = qobject_cast<const QLineEdit*>(field))
        return line->text();
    if (const auto* wrapping = qobject_cast<const WrappingTextField*>(field))
        return wrapping->text();
    return {};
}

void ProfileDetailViewController::endEditing() {
    QWidget* focused = window()->focusWidget();
    if (!focused)
        return;
    // Committed here, not only on the focus-out: a window that is not active sends none.
    const std::vector<QWidget*> fields = textFields();
    if (std::find(fields.cbegin(), fields.cend(), focused) != fields.cend())
        controlTextDidEndEditing(focused);
    m_isEndingEditing = true;
    focused->clearFocus();
    m_isEndingEditing = false;
}

std::optional<ProfileDraft> ProfileDetailViewController::shownDraft() const {
    if (!m_displayedID)
        return std::nullopt;
    return m_editor.draft(*m_displayedID);
}

void ProfileDetailViewController::controlTextDidChange(QWidget* control) {
    const std::optional<ProfileDraft> draft = shownDraft();
    if (!draft)
        return;
    // Kept by the editor for a stored custom profile only; render() then shows its issues.
    m_editor.edit(applyingText(control, *draft));
}

void ProfileDetailViewController::controlTextDidEndEditing(QWidget* control) {
    const std::optional<ProfileDraft> draft = shownDraft();
    if (!draft)
        return;
    // Leaving a field without changing it saves nothing: its text may be older than the stored
    // profile (an undo made meanwhile), and saving it would undo that. The field shows the
    // stored value instead.
    const QString text = fieldText(control);
    const auto settled = m_settledTexts.constFind(control);
    if (settled != m_settledTexts.cend() && *settled == text) {
        m_refreshedField = control;
        m_observation->scheduleRerun();
        return;
    }
    m_settledTexts.insert(control, text);
    commitDraft(applyingText(control, *draft));
}

void ProfileDetailViewController::storedProfileRestored(const QUuid& id) {
    if (m_displayedID == id)
        m_refreshedField = window()->focusWidget();
}

ProfileDraft ProfileDetailViewController::applyingText(QWidget* control, ProfileDraft draft) const {
    if (control == m_nameField) {
        draft.name = m_nameField->text();
    } else if (control == m_notesField) {
        draft.notes = m_notesField->text();
    } else if (control == m_portField) {
        draft.portText = m_portField->text();
    } else if (control == m_destinationsField) {
        draft.destinationTexts = currentDestinationTexts();
    } else {
        for (auto entry = m_numberFields.cbegin(); entry != m_numberFields.cend(); ++entry) {
            if (entry.value() != control)
                continue;
            const ProfileField& field = entry.key();
            const auto direction = field.direction();
            if (!direction)
                break;
            ProfileDraft::Direction& texts = draft[*direction];
            if (field.is<ProfileField::Bandwidth>())
                texts.bandwidthText = entry.value()->text();
            else if (field.is<ProfileField::Delay>())
                texts.delayText = entry.value()->text();
            else if (field.is<ProfileField::PacketLoss>())
                texts.packetLossText = entry.value()->text();
            break;
        }
    }
    return draft;
}

QStringList ProfileDetailViewController::currentDestinationTexts() const {
    return destinationTokens(m_destinationsField->text());
}

void ProfileDetailViewController::stepperChanged(Stepper* stepper) {
    const ProfileField field = m_steppers.key(stepper, ProfileField::name());
    if (!m_steppers.contains(field) || m_steppers.value(field) != stepper)
        return;
    std::optional<ProfileDraft> draft = shownDraft();
    const auto direction = field.direction();
    if (!draft || !direction)
        return;
    const double value = stepper->value();
    ProfileDraft::Direction& texts = (*draft)[*direction];
    if (field.is<ProfileField::Delay>()) {
        texts.delayText = QString::number(static_cast<qint64>(std::trunc(value)));
    } else if (field.is<ProfileField::PacketLoss>()) {
        // Written in the draft's locale, which is the one it reads.
        texts.packetLossText =
            numbers::upToTwoFractionDigits(value, draft->locale(), numbers::Grouping::none);
    } else {
        return;
    }
    // A text field being edited is committed first: two saves, two undo steps, in order.
    endEditing();
    commitDraft(*draft);
}

void ProfileDetailViewController::unitChanged(QComboBox* popup) {
    std::optional<LinkDirection> direction;
    for (const auto& [key, control] : m_unitPopups) {
        if (control == popup)
            direction = key;
    }
    std::optional<ProfileDraft> draft = shownDraft();
    if (!direction || !draft)
        return;
    const auto unit = bandwidthUnitFromRawValue(popup->currentData().toString());
    if (!unit)
        return;
    // The text stays: ten Mbps become ten Kbps. A text over the new maximum stays until it is
    // edited; validation reports it meanwhile.
    (*draft)[*direction].unit = *unit;
    if (NumericFieldFormatter* formatter = m_formatters.value(ProfileField::bandwidth(*direction)))
        formatter->setRule(NumericInputRule::bandwidth(*unit));
    commitDraft(*draft);
}

void ProfileDetailViewController::trafficScopeChanged(QRadioButton* button) {
    std::optional<TrafficScope> scope;
    for (const auto& [key, control] : m_scopeButtons) {
        if (control == button)
            scope = key;
    }
    std::optional<ProfileDraft> draft = shownDraft();
    if (!scope || !draft)
        return;
    draft->trafficScope = *scope;
    commitDraft(*draft);
}

void ProfileDetailViewController::protocolChanged() {
    std::optional<ProfileDraft> draft = shownDraft();
    if (!draft)
        return;
    const auto transport = transportProtocolFromRawValue(m_protocolPopup->currentData().toString());
    if (!transport)
        return;
    draft->transport = *transport;
    commitDraft(*draft);
}

void ProfileDetailViewController::localTrafficToggled() {
    std::optional<ProfileDraft> draft = shownDraft();
    if (!draft)
        return;
    draft->shapesLocalTraffic = m_localCheckbox->isChecked();
    commitDraft(*draft);
}

void ProfileDetailViewController::commitDraft(const ProfileDraft& draft) {
    // None for a built-in profile, an invalid draft (it stays, with its issues) or no change.
    const std::optional<ProfileEditorModel::Change> change = m_editor.save(draft);
    if (!change)
        return;
    registerUndo(change->before, change->after);
    // Not awaited: the form goes on while the helper answers.
    (void)m_editor.reapplyIfActive(*change);
}

void ProfileDetailViewController::registerUndo(const Profile& before, const Profile& after) {
    QUndoStack* stack = profilesUndoStack(this);
    if (!stack)
        return;
    stack->push(new ProfileChangeCommand(m_editor, this, before, after));
}

} // namespace nimbrel

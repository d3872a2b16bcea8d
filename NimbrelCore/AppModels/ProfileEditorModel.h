#pragma once

#include "NimbrelCore/AppModels/ConditioningController.h"
#include "NimbrelCore/Profiles/Profile.h"
#include "NimbrelCore/Profiles/ProfileDraft.h"
#include "NimbrelCore/Profiles/ProfileStoreError.h"
#include "NimbrelCore/Profiles/ProfileTransfer.h"
#include "NimbrelCore/Profiles/ProfileValidation.h"
#include "NimbrelCore/Profiles/ProfilesController.h"
#include "NimbrelCore/Support/Json.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <expected>
#include <optional>
#include <vector>

namespace nimbrel {

// The state and operations of the profiles window: the selected profile, the unsaved text
// edits of custom profiles, and every change the window offers. Changes of the library go
// through the profiles controller; the conditioning controller tells which profile is active,
// re-applies it after an edit of its conditions, and turns conditioning off before the active
// profile is deleted.
//
// Lives on the main thread, as do its coroutines; they suspend only while the conditioning
// controller talks to the helper. Both controllers must outlive the model.
//
// Observation: `selection` notifies only when it really changes; `drafts` notifies on every
// change of one entry made by an operation, also when the stored draft equals the old one.
// The reads that depend on the library (the lists, `selectedProfile`, `isEnabled`,
// `canToggleEnabled`, `canDelete`, `canDuplicate`, `draft`) are told again through
// `profilesChanged` on every library notification; `isActive` through
// `conditioningStateChanged`; those that depend on the drafts through `draftsChanged`.
//
// Refusals of the library become an empty or false result or are ignored. A failed write of
// the profiles file does not refuse a change (it stays in effect in memory); it is published
// in `saveError`, which the caller reads after an operation to learn whether the change
// reached the disk.
class ProfileEditorModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        std::optional<QUuid> selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(
        nimbrel::ProfileEditorModel::Drafts drafts READ drafts WRITE setDrafts NOTIFY draftsChanged)
    Q_PROPERTY(
        std::vector<nimbrel::Profile> builtInProfiles READ builtInProfiles NOTIFY profilesChanged)
    Q_PROPERTY(
        std::vector<nimbrel::Profile> customProfiles READ customProfiles NOTIFY profilesChanged)
    Q_PROPERTY(std::optional<nimbrel::Profile> selectedProfile READ selectedProfile NOTIFY
                   selectedProfileChanged)
    Q_PROPERTY(
        std::optional<nimbrel::ProfileStoreError> saveError READ saveError NOTIFY saveErrorChanged)

public:
    using Drafts = QHash<QUuid, ProfileDraft>;

    // One saved edit (or one restore): the stored profile just before and just after it.
    // Restoring `before` undoes the edit, restoring `after` redoes it.
    struct Change {
        Profile before;
        Profile after;

        friend bool operator==(const Change&, const Change&) = default;
    };

    // Selects the active profile, else the first profile, else nothing.
    ProfileEditorModel(ProfilesController& profiles, ConditioningController& conditioning,
                       QObject* parent = nullptr);

    // The controllers the model was made with; views read the library and the engine state
    // through them.
    ProfilesController& profiles() const { return m_profiles; }
    ConditioningController& conditioning() const { return m_conditioning; }

    const std::optional<QUuid>& selection() const { return m_selection; }
    void setSelection(const std::optional<QUuid>& selection);
    const Drafts& drafts() const { return m_drafts; }
    void setDrafts(const Drafts& drafts);

    // ---- Lists and tests; they change nothing.

    // The nine built-in profiles in their fixed order.
    std::vector<Profile> builtInProfiles() const;
    // The custom profiles in library order, disabled ones included.
    std::vector<Profile> customProfiles() const;
    // The profile whose id is `selection`; none without a selection or such a profile.
    std::optional<Profile> selectedProfile() const;
    bool isActive(const QUuid& id) const;
    // The stored draft of `id`, else a fresh draft of the profile in the current locale (not
    // stored), else none.
    std::optional<ProfileDraft> draft(const QUuid& id) const;
    // The problems of the stored draft of `id`: those of reading its texts, or, once it reads,
    // the library's (validation and a name another profile has). Empty without a draft.
    std::vector<ValidationIssue> issues(const QUuid& id) const;
    bool canDuplicate(const QUuid& id) const;
    bool isEnabled(const QUuid& id) const;
    bool canToggleEnabled(const QUuid& id) const;
    bool canDelete(const QUuid& id) const;
    // The profiles controller's last failed write of the profiles file; none once a write
    // succeeds.
    const std::optional<ProfileStoreError>& saveError() const;

    // ---- Editing.

    // Keeps the draft of a custom profile while the user types; nothing is checked or saved.
    void edit(const ProfileDraft& draft);
    // Checks and stores an edit; none when it is invalid (the draft stays, with its issues),
    // when nothing changed, or when it is not a custom profile's.
    std::optional<Change> save(const ProfileDraft& draft);
    // Saves, then re-applies the profile when it is active and its conditions changed.
    QCoro::Task<std::optional<Change>> commit(ProfileDraft draft);
    // Re-applies the active profile, with the rest of a running time limit, when the change
    // altered its conditions; a change of its name or notes only never re-applies.
    QCoro::Task<> reapplyIfActive(Change change);
    // Writes an earlier version of a custom profile back (undo and redo), dropping its draft.
    QCoro::Task<> restore(Profile profile);
    // Forgets the unsaved edit of `id`.
    void discardDraft(const QUuid& id);

    // ---- Library operations.

    // Adds a new, unconditioned profile and selects it; none when refused.
    std::optional<QUuid> newProfile();
    // Adds a copy of a profile that has no pending issues and selects it; none when refused.
    std::optional<QUuid> duplicate(const QUuid& id);
    // Enables or disables a profile; true when its state changed.
    bool setEnabled(bool enabled, const QUuid& id);
    // Deletes a custom profile. The active profile is turned off first; when the engine is not
    // off afterwards, nothing is deleted. When it was selected, the profile that took its
    // place in the list is selected (the last one when it was the last).
    QCoro::Task<> remove(QUuid id);
    // Imports an export document and selects the first imported profile; a refused document
    // changes nothing.
    std::expected<std::vector<Profile>, ProfileTransfer::ImportError>
    importProfiles(const QByteArray& data);
    JsonResult<QByteArray> exportData(const std::vector<QUuid>& ids) const;

Q_SIGNALS:
    void selectionChanged();
    void draftsChanged();
    // The profiles controller's library was told to its observers (after every change
    // operation, also a refused one).
    void profilesChanged();
    void selectedProfileChanged();
    // The conditioning controller's engine state changed: `isActive` may answer differently.
    void conditioningStateChanged();
    void saveErrorChanged();

private:
    std::optional<Profile> validatedProfile(const ProfileDraft& draft) const;
    void storeDraft(const ProfileDraft& draft);
    void removeDraft(const QUuid& id);

    ProfilesController& m_profiles;
    ConditioningController& m_conditioning;
    std::optional<QUuid> m_selection;
    Drafts m_drafts;
};

} // namespace nimbrel

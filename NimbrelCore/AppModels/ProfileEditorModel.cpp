#include "NimbrelCore/AppModels/ProfileEditorModel.h"

#include "NimbrelCore/Profiles/BuiltInProfiles.h"
#include "NimbrelCore/Profiles/Log.h"
#include "NimbrelCore/Support/Text.h"

#include <QLocale>
#include <QPointer>

#include <algorithm>

namespace nimbrel {

namespace {

// What a profile makes the engine do; its name and notes are not part of it.
bool sameConditions(const Profile& a, const Profile& b) {
    return a.downlink == b.downlink && a.uplink == b.uplink &&
           a.shapesLocalTraffic == b.shapesLocalTraffic && a.trafficScope == b.trafficScope &&
           a.destinations == b.destinations;
}

} // namespace

ProfileEditorModel::ProfileEditorModel(ProfilesController& profiles,
                                       ConditioningController& conditioning, QObject* parent)
    : QObject(parent), m_profiles(profiles), m_conditioning(conditioning) {
    connect(&m_profiles, &ProfilesController::libraryChanged, this, [this] {
        Q_EMIT profilesChanged();
        Q_EMIT selectedProfileChanged();
    });
    connect(&m_profiles, &ProfilesController::saveErrorChanged, this,
            &ProfileEditorModel::saveErrorChanged);
    connect(&m_conditioning, &ConditioningController::engineStateChanged, this,
            &ProfileEditorModel::conditioningStateChanged);

    std::optional<QUuid> initial = m_conditioning.activeProfileID();
    if (!initial) {
        const std::vector<Profile> all = m_profiles.profiles();
        if (!all.empty())
            initial = all.front().id;
    }
    m_selection = initial;
}

void ProfileEditorModel::setSelection(const std::optional<QUuid>& selection) {
    if (selection == m_selection)
        return;
    m_selection = selection;
    Q_EMIT selectionChanged();
    Q_EMIT selectedProfileChanged();
}

void ProfileEditorModel::setDrafts(const Drafts& drafts) {
    if (drafts == m_drafts)
        return;
    m_drafts = drafts;
    Q_EMIT draftsChanged();
}

void ProfileEditorModel::storeDraft(const ProfileDraft& draft) {
    m_drafts.insert(draft.id(), draft);
    Q_EMIT draftsChanged();
}

void ProfileEditorModel::removeDraft(const QUuid& id) {
    m_drafts.remove(id);
    Q_EMIT draftsChanged();
}

// ---- lists and tests

// Both read the library in place: copying the whole list first would cost every profile twice
// on each reload of the sidebar.
std::vector<Profile> ProfileEditorModel::builtInProfiles() const {
    const ProfileLibrary& library = m_profiles.library();
    std::vector<Profile> result = BuiltInProfiles::all();
    for (const Profile& profile : library.customProfiles()) {
        if (BuiltInProfiles::ids().contains(profile.id))
            result.push_back(profile);
    }
    return result;
}

std::vector<Profile> ProfileEditorModel::customProfiles() const {
    const std::vector<Profile>& custom = m_profiles.library().customProfiles();
    std::vector<Profile> result;
    result.reserve(custom.size());
    for (const Profile& profile : custom) {
        if (!BuiltInProfiles::ids().contains(profile.id))
            result.push_back(profile);
    }
    return result;
}

std::optional<Profile> ProfileEditorModel::selectedProfile() const {
    if (!m_selection)
        return std::nullopt;
    return m_profiles.profile(*m_selection);
}

bool ProfileEditorModel::isActive(const QUuid& id) const {
    return m_conditioning.activeProfileID() == id;
}

std::optional<ProfileDraft> ProfileEditorModel::draft(const QUuid& id) const {
    if (const auto stored = m_drafts.constFind(id); stored != m_drafts.constEnd())
        return *stored;
    if (const auto profile = m_profiles.profile(id))
        return ProfileDraft(*profile, QLocale());
    return std::nullopt;
}

std::vector<ValidationIssue> ProfileEditorModel::issues(const QUuid& id) const {
    const auto stored = m_drafts.constFind(id);
    if (stored == m_drafts.constEnd())
        return {};
    ProfileDraft::Result converted = stored->makeProfile();
    if (!converted.profile)
        return std::move(converted.issues);
    return m_profiles.issues(*converted.profile);
}

bool ProfileEditorModel::canDuplicate(const QUuid& id) const {
    return m_profiles.profile(id).has_value() && issues(id).empty();
}

bool ProfileEditorModel::isEnabled(const QUuid& id) const {
    return m_profiles.isEnabled(id);
}

bool ProfileEditorModel::canToggleEnabled(const QUuid& id) const {
    // Asked for every row of a list, so the profile is looked up once: a disabled profile can
    // always be enabled, and `canDisable` is false for an id that names no profile.
    if (m_profiles.isEnabled(id))
        return m_profiles.canDisable(id);
    return m_profiles.profile(id).has_value();
}

bool ProfileEditorModel::canDelete(const QUuid& id) const {
    const auto profile = m_profiles.profile(id);
    return profile && !profile->isBuiltIn();
}

const std::optional<ProfileStoreError>& ProfileEditorModel::saveError() const {
    return m_profiles.saveError();
}

// ---- editing

void ProfileEditorModel::edit(const ProfileDraft& draft) {
    const auto stored = m_profiles.profile(draft.id());
    if (!stored || stored->isBuiltIn())
        return;
    storeDraft(draft);
}

std::optional<Profile> ProfileEditorModel::validatedProfile(const ProfileDraft& draft) const {
    ProfileDraft::Result converted = draft.makeProfile();
    if (!converted.profile || !converted.issues.empty())
        return std::nullopt;
    if (!m_profiles.issues(*converted.profile).empty())
        return std::nullopt;
    Profile profile = std::move(*converted.profile);
    profile.name = text::trimmedWhitespaceAndNewlines(profile.name);
    return profile;
}

std::optional<ProfileEditorModel::Change> ProfileEditorModel::save(const ProfileDraft& draft) {
    const auto stored = m_profiles.profile(draft.id());
    if (!stored || stored->isBuiltIn())
        return std::nullopt;
    // Kept until it validates, so that its issues can be shown.
    storeDraft(draft);
    auto validated = validatedProfile(draft);
    if (!validated)
        return std::nullopt;
    removeDraft(draft.id());
    if (*validated == *stored)
        return std::nullopt;
    // The checks above leave the library nothing to refuse; should it refuse all the same,
    // nothing was stored and there is no edit to undo.
    if (!m_profiles.update(*validated))
        return std::nullopt;
    return Change{*stored, std::move(*validated)};
}

QCoro::Task<std::optional<ProfileEditorModel::Change>>
ProfileEditorModel::commit(ProfileDraft draft) {
    auto change = save(draft);
    if (!change)
        co_return std::nullopt;
    // Each awaited task is made in a statement of its own: GCC 12 destroys a temporary argument
    // of a call inside a co_await expression twice.
    const QCoro::Task<> reapplied = reapplyIfActive(*change);
    co_await reapplied;
    co_return change;
}

QCoro::Task<> ProfileEditorModel::reapplyIfActive(Change change) {
    if (!isActive(change.after.id))
        co_return;
    if (sameConditions(change.before, change.after))
        co_return;
    Log::app().notice(QStringLiteral("Re-applying the active profile after an edit"));
    // The outcome is the conditioning controller's to publish.
    const QCoro::Task<> activated =
        m_conditioning.activate(change.after, m_conditioning.remainingTimeLimitSeconds());
    co_await activated;
}

QCoro::Task<> ProfileEditorModel::restore(Profile profile) {
    const auto stored = m_profiles.profile(profile.id);
    if (!stored || stored->isBuiltIn())
        co_return;
    removeDraft(profile.id);
    // A refused restore (another profile took its name meanwhile) leaves the stored profile
    // as it was; re-applying the refused conditions would condition the network differently
    // from the profile that is shown.
    if (!m_profiles.update(profile))
        co_return;
    const QCoro::Task<> reapplied = reapplyIfActive(Change{*stored, std::move(profile)});
    co_await reapplied;
}

void ProfileEditorModel::discardDraft(const QUuid& id) {
    removeDraft(id);
}

// ---- library operations

std::optional<QUuid> ProfileEditorModel::newProfile() {
    const auto added = m_profiles.add(m_profiles.makeNewProfile());
    if (!added)
        return std::nullopt;
    setSelection(added->id);
    return added->id;
}

std::optional<QUuid> ProfileEditorModel::duplicate(const QUuid& id) {
    if (!canDuplicate(id))
        return std::nullopt;
    const auto copy = m_profiles.duplicate(id);
    if (!copy)
        return std::nullopt;
    setSelection(copy->id);
    return copy->id;
}

bool ProfileEditorModel::setEnabled(bool enabled, const QUuid& id) {
    if (!m_profiles.profile(id))
        return false;
    if (m_profiles.isEnabled(id) == enabled)
        return false;
    if (!m_profiles.setEnabled(enabled, id))
        return false;
    Log::profiles().notice(enabled ? QStringLiteral("Enabled a profile")
                                   : QStringLiteral("Disabled a profile"));
    return true;
}

QCoro::Task<> ProfileEditorModel::remove(QUuid id) {
    if (!canDelete(id))
        co_return;
    if (isActive(id)) {
        const QPointer<ProfileEditorModel> self(this);
        const QCoro::Task<> deactivated = m_conditioning.deactivate();
        co_await deactivated;
        if (!self)
            co_return;
        // A failed or unconfirmed turn-off leaves the profile in place: deleting it would
        // leave conditioning running under a profile that no longer exists.
        const auto& state = m_conditioning.engineState();
        if (!state || !state->as<EngineState::Off>())
            co_return;
    }

    // Read only now: the list may have changed while conditioning was turned off.
    std::vector<QUuid> before;
    for (const Profile& profile : m_profiles.profiles())
        before.push_back(profile.id);

    (void)m_profiles.remove(id);
    removeDraft(id);

    if (m_selection != id)
        co_return;
    const auto found = std::find(before.begin(), before.end(), id);
    const std::size_t position =
        found == before.end() ? 0 : static_cast<std::size_t>(found - before.begin());
    const std::vector<Profile> after = m_profiles.profiles();
    if (after.empty())
        setSelection(std::nullopt);
    else
        setSelection(after[std::min(position, after.size() - 1)].id);
}

std::expected<std::vector<Profile>, ProfileTransfer::ImportError>
ProfileEditorModel::importProfiles(const QByteArray& data) {
    auto added = m_profiles.importProfiles(data);
    if (added && !added->empty())
        setSelection(added->front().id);
    return added;
}

JsonResult<QByteArray> ProfileEditorModel::exportData(const std::vector<QUuid>& ids) const {
    return m_profiles.exportData(ids);
}

} // namespace nimbrel

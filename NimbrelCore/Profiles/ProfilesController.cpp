/*
 * Holds the profile library in memory and keeps the profiles file in step with it. Edits run
 * through change(), which applies one library operation, signals observers and then saves if the
 * operation succeeded; imports follow the same order by their own path. Both end in save(), where
 * the loaded and read-only flags decide whether the file may be written. The outcome of a write
 * goes to setSaveError(), not to the caller.
 */
#include "NimbrelCore/Profiles/ProfilesController.h"

#include "NimbrelCore/Profiles/Log.h"

namespace nimbrel {

ProfilesController::ProfilesController(ProfileStore store, UuidSource& uuids, QObject* parent)
    : ProfilesController(std::move(store), loadLater, uuids, parent) {
    // The signal from this load is emitted during construction, before the caller can connect to
    // it, so observers have to read the library once themselves.
    load();
}

ProfilesController::ProfilesController(ProfileStore store, LoadLater, UuidSource& uuids,
                                       QObject* parent)
    : QObject(parent), m_store(std::move(store)), m_uuids(&uuids) {}

void ProfilesController::load() {
    if (m_isLoaded)
        return;
    // Set before the store is read, so a failed load counts as done and is not tried again. From
    // here on only m_isReadOnly keeps save() from writing.
    m_isLoaded = true;
    auto loaded = m_store.load();
    if (!loaded) {
        Log::profiles().error(
            QStringLiteral("Profiles could not be loaded: %1").arg(loaded.error().text()));
        m_isReadOnly = true;
    } else {
        // Replaces the whole library, including changes made in memory before the load.
        m_library = std::move(loaded->library);
        if (const auto* recovered =
                loaded->outcome.get<ProfileStore::LoadOutcome::RecoveredFromCorruption>()) {
            m_loadNotice = loaded->outcome;
            // The unreadable file is still in place: writing would destroy the only copy.
            m_isReadOnly = !recovered->backupURL.has_value();
        }
    }
    Q_EMIT libraryChanged();
}

template <typename Operation> auto ProfilesController::change(Operation operation) {
    auto result = operation(m_library);
    // Sent before the write, so observers see the new library while saveError still tells of the
    // previous write.
    Q_EMIT libraryChanged();
    if (result)
        save();
    return result;
}

std::expected<Profile, ProfileLibraryError> ProfilesController::add(const Profile& profile) {
    return change([&](ProfileLibrary& library) { return library.add(profile, *m_uuids); });
}

std::expected<void, ProfileLibraryError> ProfilesController::update(const Profile& profile) {
    return change([&](ProfileLibrary& library) { return library.update(profile); });
}

std::expected<void, ProfileLibraryError> ProfilesController::rename(const QUuid& id,
                                                                    const QString& name) {
    return change([&](ProfileLibrary& library) { return library.rename(id, name); });
}

std::expected<Profile, ProfileLibraryError> ProfilesController::duplicate(const QUuid& id) {
    return change([&](ProfileLibrary& library) { return library.duplicate(id, *m_uuids); });
}

std::expected<void, ProfileLibraryError> ProfilesController::remove(const QUuid& id) {
    return change([&](ProfileLibrary& library) { return library.remove(id); });
}

std::expected<void, ProfileLibraryError> ProfilesController::setEnabled(bool enabled,
                                                                        const QUuid& id) {
    return change([&](ProfileLibrary& library) { return library.setEnabled(enabled, id); });
}

std::expected<std::vector<Profile>, ProfileTransfer::ImportError>
ProfilesController::importProfiles(const QByteArray& data) {
    // Decoding finishes before the library is touched, which is why a refused document leaves
    // nothing to undo and emits no signal.
    auto decoded = ProfileTransfer::decode(data);
    if (!decoded)
        return std::unexpected(decoded.error());
    std::vector<Profile> added = m_library.importProfiles(*decoded, *m_uuids);
    Q_EMIT libraryChanged();
    // Unlike change(), this writes even when the library skipped every profile and nothing was
    // added.
    save();
    Log::profiles().notice(
        QStringLiteral("Imported %1 profile(s)").arg(QString::number(added.size())));
    return added;
}

JsonResult<QByteArray> ProfilesController::exportData(const std::vector<QUuid>& ids) const {
    std::vector<Profile> chosen;
    // An id listed twice is exported twice, as nothing here removes duplicates.
    for (const QUuid& id : ids) {
        if (auto found = m_library.profile(id))
            chosen.push_back(std::move(*found));
    }
    return ProfileTransfer::encode(chosen);
}

void ProfilesController::save() {
    // Before the load the file holds profiles this empty library does not.
    if (m_isReadOnly || !m_isLoaded)
        return;
    auto saved = m_store.save(m_library);
    setSaveError(saved ? std::nullopt : std::optional<ProfileStoreError>(saved.error()));
}

void ProfilesController::setSaveError(std::optional<ProfileStoreError> error) {
    // Repeated equal outcomes stay silent: two identical failures in a row emit one signal, and a
    // success after a success emits none.
    if (m_saveError == error)
        return;
    m_saveError = std::move(error);
    Q_EMIT saveErrorChanged();
}

} // namespace nimbrel

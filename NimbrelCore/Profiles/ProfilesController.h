#pragma once

#include "NimbrelCore/Profiles/Profile.h"
#include "NimbrelCore/Profiles/ProfileLibrary.h"
#include "NimbrelCore/Profiles/ProfileStore.h"
#include "NimbrelCore/Profiles/ProfileTransfer.h"
#include "NimbrelCore/Support/Clock.h"

#include <QByteArray>
#include <QObject>
#include <QUuid>

#include <expected>
#include <optional>
#include <vector>

namespace nimbrel {

// The application's one owner of the user's profile library, on the main thread. Loads the
// profiles file once, when constructed or, when made with `loadLater`, at its first load();
// passes every change through the library's editing rules and writes the file after each change
// the library accepts.
//
// Until it has loaded, the library is empty and the file is never written, so that nothing done
// before the load can replace the user's profiles; the load emits `libraryChanged`.
//
// When loading fails (a newer schema, a missing migration, a failed write-back), or the file is
// unreadable and cannot be moved aside, the controller works read-only on an empty library for
// the rest of its life: every operation still works in memory, and the file is never written.
//
// `libraryChanged` is emitted after every change operation, also a refused one. A failed write
// never reaches the caller of a change: it is kept in `saveError` until a write succeeds.
class ProfilesController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(nimbrel::ProfileLibrary library READ library NOTIFY libraryChanged)
    Q_PROPERTY(std::optional<nimbrel::ProfileStore::LoadOutcome> loadNotice READ loadNotice NOTIFY
                   libraryChanged)
    Q_PROPERTY(
        std::optional<nimbrel::ProfileStoreError> saveError READ saveError NOTIFY saveErrorChanged)
    Q_PROPERTY(bool isReadOnly READ isReadOnly NOTIFY libraryChanged)
    Q_PROPERTY(bool isLoaded READ isLoaded NOTIFY libraryChanged)

public:
    // Asks the constructor to leave the file unread until load().
    struct LoadLater {};
    static constexpr LoadLater loadLater{};

    explicit ProfilesController(ProfileStore store, UuidSource& uuids = RandomUuidSource::shared(),
                                QObject* parent = nullptr);
    ProfilesController(ProfileStore store, LoadLater,
                       UuidSource& uuids = RandomUuidSource::shared(), QObject* parent = nullptr);

    // Reads the profiles file, the first time only, and tells observers of the library.
    void load();
    bool isLoaded() const { return m_isLoaded; }

    const ProfileLibrary& library() const { return m_library; }
    // The outcome of loading when the file was unreadable (so the user can be told where it
    // went, or that it stayed in place); none after every other outcome.
    const std::optional<ProfileStore::LoadOutcome>& loadNotice() const { return m_loadNotice; }
    // The error of the last failed write of the profiles file; cleared by the next success.
    const std::optional<ProfileStoreError>& saveError() const { return m_saveError; }
    bool isReadOnly() const { return m_isReadOnly; }

    // The nine built-in profiles, then the custom ones; disabled ones included.
    std::vector<Profile> profiles() const { return m_library.profiles(); }
    std::optional<Profile> profile(const QUuid& id) const { return m_library.profile(id); }
    std::vector<ValidationIssue> issues(const Profile& profile) const {
        return m_library.issues(profile);
    }
    // A new profile with a unique name, ready to add; not inserted.
    Profile makeNewProfile() const { return m_library.makeNewProfile(*m_uuids); }
    // True for any id that is not disabled, also one that names no profile.
    bool isEnabled(const QUuid& id) const { return m_library.isEnabled(id); }
    bool canDisable(const QUuid& id) const { return m_library.canDisable(id); }

    std::expected<Profile, ProfileLibraryError> add(const Profile& profile);
    std::expected<void, ProfileLibraryError> update(const Profile& profile);
    std::expected<void, ProfileLibraryError> rename(const QUuid& id, const QString& name);
    std::expected<Profile, ProfileLibraryError> duplicate(const QUuid& id);
    std::expected<void, ProfileLibraryError> remove(const QUuid& id);
    std::expected<void, ProfileLibraryError> setEnabled(bool enabled, const QUuid& id);

    // Adds the profiles of an export document under new ids and unique names; returns those
    // added (profiles the library finds invalid are skipped). A refused document changes
    // nothing.
    std::expected<std::vector<Profile>, ProfileTransfer::ImportError>
    importProfiles(const QByteArray& data);
    // The export document of the given profiles in the given order; unknown ids are skipped.
    JsonResult<QByteArray> exportData(const std::vector<QUuid>& ids) const;

Q_SIGNALS:
    void libraryChanged();
    void saveErrorChanged();

private:
    // Runs one library operation, tells observers of the library whatever its outcome, and
    // writes the file when the library accepted it.
    template <typename Operation> auto change(Operation operation);
    void save();
    void setSaveError(std::optional<ProfileStoreError> error);

    ProfileStore m_store;
    UuidSource* m_uuids = nullptr;
    ProfileLibrary m_library;
    std::optional<ProfileStore::LoadOutcome> m_loadNotice;
    std::optional<ProfileStoreError> m_saveError;
    bool m_isReadOnly = false;
    bool m_isLoaded = false;
};

} // namespace nimbrel

#pragma once

#include "NimbrelCore/Profiles/Profile.h"
#include "NimbrelCore/Profiles/ProfileLibraryError.h"
#include "NimbrelCore/Profiles/ProfileValidation.h"
#include "NimbrelCore/Support/Clock.h"
#include "NimbrelCore/Support/Json.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QUuid>

#include <expected>
#include <optional>
#include <vector>

namespace nimbrel {

// The user's collection of profiles as one value: the custom profiles in the order the user
// sees them, and the ids of the profiles that are switched off (built-in or custom). The
// built-in profiles are not stored here; they always come first.
//
// The operations keep the editing rules of the whole system: built-in profiles are read-only,
// names are unique when compared without case, diacritics and width, at least one profile stays
// enabled, and every stored profile passes validation. A refused operation changes nothing.
// New ids come from the given UUID source.
class ProfileLibrary {
public:
    // Keeps the list as given; drops disabled ids of unknown profiles and, when every profile
    // would be disabled, enables the first built-in profile.
    explicit ProfileLibrary(std::vector<Profile> customProfiles = {},
                            QSet<QUuid> disabledProfileIDs = {});

    const std::vector<Profile>& customProfiles() const { return m_customProfiles; }
    const QSet<QUuid>& disabledProfileIDs() const { return m_disabledProfileIDs; }

    // The built-in profiles, then the custom ones.
    std::vector<Profile> profiles() const;
    std::vector<Profile> enabledProfiles() const;
    std::optional<Profile> profile(const QUuid& id) const;
    // True for any id that is not disabled, also an unknown one.
    bool isEnabled(const QUuid& id) const;
    // An existing, enabled profile, while a profile with another id is enabled too.
    bool canDisable(const QUuid& id) const;
    // Whether a profile other than `excluding` has a name that compares equal to `name`.
    bool isNameTaken(QStringView name, std::optional<QUuid> excluding = std::nullopt) const;
    // Validation, then (when the name itself is fine) a duplicate-name issue.
    std::vector<ValidationIssue> issues(const Profile& profile) const;
    // A new, unconditioned profile with a unique name ("New Profile", "New Profile 2", ...).
    Profile makeNewProfile(UuidSource& uuids = RandomUuidSource::shared()) const;

    // Stores a new custom profile at the end, with its name trimmed (and a new id when a custom
    // profile already has its id); returns it as stored.
    std::expected<Profile, ProfileLibraryError> add(Profile profile,
                                                    UuidSource& uuids = RandomUuidSource::shared());
    // Replaces the custom profile with the same id in place, its name trimmed.
    std::expected<void, ProfileLibraryError> update(Profile profile);
    std::expected<void, ProfileLibraryError> rename(const QUuid& id, const QString& name);
    // Copies a profile under a new id and the name "<name> Copy" made unique: right after a
    // custom source, at the end for a built-in one. Returns the copy as stored.
    std::expected<Profile, ProfileLibraryError>
    duplicate(const QUuid& id, UuidSource& uuids = RandomUuidSource::shared());
    // Deletes a custom profile.
    std::expected<void, ProfileLibraryError> remove(const QUuid& id);
    std::expected<void, ProfileLibraryError> setEnabled(bool enabled, const QUuid& id);
    // Adds each profile that passes validation under a new id and a unique name; skips the
    // others silently. Returns the added profiles as stored.
    std::vector<Profile> importProfiles(const std::vector<Profile>& profiles,
                                        UuidSource& uuids = RandomUuidSource::shared());

    // {"customProfiles": [...], "disabledProfileIDs": [...]}; the ids sorted by their text and
    // left out when there are none. Reading drops unknown disabled ids.
    static ProfileLibrary readJson(JsonReader& reader);
    void writeJson(JsonWriter& writer) const { writeJson(writer, nullptr); }

    // The custom profiles as last written: each one's bytes with the profile they were written
    // from, in list order. A change to one profile rewrites the whole file, and encoding the
    // others again would cost as much as all of them together.
    struct EncodedProfiles {
        struct Entry {
            Profile profile;
            QByteArray bytes;
        };
        std::vector<Entry> entries;
    };
    // Writes as writeJson(writer) does, reusing and then renewing `encoded`: valid only for
    // one writer's format and the same place in the document each time.
    void writeJson(JsonWriter& writer, EncodedProfiles* encoded) const;
    QJsonValue toJson() const { return jsonValue(*this); }

    friend bool operator==(const ProfileLibrary&, const ProfileLibrary&) = default;

private:
    // Comparison keys of every profile's name, built-in first.
    QSet<QString> nameKeys() const;
    std::optional<std::size_t> customIndex(const QUuid& id) const;
    // Rebuilds the positions of the custom profiles after the list changed shape, or adds the
    // position of the one just appended.
    void reindex();
    void indexLast();

    std::vector<Profile> m_customProfiles;
    QSet<QUuid> m_disabledProfileIDs;
    // Where each custom profile's id is first found in the list: the lists of the windows and
    // menus ask about every profile by id.
    QHash<QUuid, std::size_t> m_customIndexes;
};

} // namespace nimbrel

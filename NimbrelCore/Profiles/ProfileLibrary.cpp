#include "NimbrelCore/Profiles/ProfileLibrary.h"

#include "NimbrelCore/Profiles/BuiltInProfiles.h"
#include "NimbrelCore/Support/Localized.h"
#include "NimbrelCore/Support/Text.h"

#include <QHash>
#include <QStringList>

#include <algorithm>

namespace nimbrel {

namespace {

// Leaves room for a " 2" suffix within the name limit.
constexpr qsizetype uniqueNameBaseLength = 60;

bool isBuiltInId(const QUuid& id) {
    return BuiltInProfiles::ids().contains(id);
}

// `wanted`, trimmed and cut to 60 characters, followed by " 2", " 3", ... when another
// profile already has that name.
QString uniqueName(QStringView wanted, const QSet<QString>& takenKeys) {
    const QString base =
        text::graphemePrefix(text::trimmedWhitespaceAndNewlines(wanted), uniqueNameBaseLength);
    if (!takenKeys.contains(ProfileValidation::normalizedName(base)))
        return base;
    for (std::int64_t number = 2;; ++number) {
        const QString candidate = base + u' ' + QString::number(number);
        if (!takenKeys.contains(ProfileValidation::normalizedName(candidate)))
            return candidate;
    }
}

// Keeps the ids of existing profiles only and never disables all of them: when every profile
// would be, the first built-in profile is enabled again.
QSet<QUuid> normalizedDisabledIDs(const QSet<QUuid>& ids, const std::vector<Profile>& custom) {
    QSet<QUuid> existing = BuiltInProfiles::ids();
    for (const auto& profile : custom)
        existing.insert(profile.id);
    QSet<QUuid> kept;
    for (const auto& id : ids) {
        if (existing.contains(id))
            kept.insert(id);
    }
    // Counted as distinct ids, so that custom profiles sharing an id cannot hide that every
    // profile is disabled.
    if (kept.size() == existing.size())
        kept.remove(BuiltInProfiles::all().front().id);
    return kept;
}

// The comparison key of a stored profile's name. Every stored name is compared each time a name
// is checked, which the profiles window does while the user types one; names change rarely and
// folding one costs far more than finding its key again, so each thread keeps the keys of the
// names it has folded (dropping them all when there are very many).
QString storedNameKey(const QString& name) {
    constexpr qsizetype capacity = 4096;
    thread_local QHash<QString, QString> keys;
    if (const auto found = keys.constFind(name); found != keys.cend())
        return *found;
    if (keys.size() >= capacity)
        keys.clear();
    return *keys.insert(name, ProfileValidation::normalizedName(name));
}

} // namespace

ProfileLibrary::ProfileLibrary(std::vector<Profile> customProfiles, QSet<QUuid> disabledProfileIDs)
    : m_customProfiles(std::move(customProfiles)),
      m_disabledProfileIDs(normalizedDisabledIDs(disabledProfileIDs, m_customProfiles)) {
    reindex();
}

std::vector<Profile> ProfileLibrary::profiles() const {
    std::vector<Profile> result = BuiltInProfiles::all();
    result.insert(result.end(), m_customProfiles.begin(), m_customProfiles.end());
    return result;
}

std::vector<Profile> ProfileLibrary::enabledProfiles() const {
    std::vector<Profile> result;
    for (auto& profile : profiles()) {
        if (isEnabled(profile.id))
            result.push_back(std::move(profile));
    }
    return result;
}

std::optional<Profile> ProfileLibrary::profile(const QUuid& id) const {
    if (auto builtIn = BuiltInProfiles::profile(id))
        return builtIn;
    if (const auto index = customIndex(id))
        return m_customProfiles[*index];
    return std::nullopt;
}

bool ProfileLibrary::isEnabled(const QUuid& id) const {
    return !m_disabledProfileIDs.contains(id);
}

bool ProfileLibrary::canDisable(const QUuid& id) const {
    if (!isEnabled(id) || (!isBuiltInId(id) && !customIndex(id)))
        return false;
    // Counted by id: profiles that share this one (only a damaged file holds such) go off
    // together with it, so another id must stay enabled. Asked for every row of a list, so
    // nothing is copied.
    const auto otherEnabled = [&](const Profile& profile) {
        return profile.id != id && isEnabled(profile.id);
    };
    return std::ranges::any_of(BuiltInProfiles::all(), otherEnabled) ||
           std::ranges::any_of(m_customProfiles, otherEnabled);
}

bool ProfileLibrary::isNameTaken(QStringView name, std::optional<QUuid> excluding) const {
    const QString key = ProfileValidation::normalizedName(name);
    auto sameName = [&](const Profile& profile) {
        if (excluding && profile.id == *excluding)
            return false;
        return storedNameKey(profile.name) == key;
    };
    return std::ranges::any_of(BuiltInProfiles::all(), sameName) ||
           std::ranges::any_of(m_customProfiles, sameName);
}

std::vector<ValidationIssue> ProfileLibrary::issues(const Profile& profile) const {
    auto result = ProfileValidation::issues(profile);
    const bool hasNameIssue = std::ranges::any_of(
        result, [](const ValidationIssue& issue) { return issue.field.is<ProfileField::Name>(); });
    if (hasNameIssue)
        return result;
    if (isNameTaken(profile.name, profile.id)) {
        result.push_back(
            {ProfileField::name(), localized("A profile named \u201C%1\u201D already exists.")
                                       .arg(text::trimmedWhitespaceAndNewlines(profile.name))});
    }
    return result;
}

Profile ProfileLibrary::makeNewProfile(UuidSource& uuids) const {
    // Every other field keeps a fresh profile's default: no conditions, local traffic left
    // alone, both families, every destination.
    Profile profile;
    profile.id = uuids.makeUuid();
    profile.name = uniqueName(localized("New Profile"), nameKeys());
    return profile;
}

std::expected<Profile, ProfileLibraryError> ProfileLibrary::add(Profile profile,
                                                                UuidSource& uuids) {
    if (isBuiltInId(profile.id))
        return std::unexpected(ProfileLibraryError::builtInIsReadOnly());
    profile.name = text::trimmedWhitespaceAndNewlines(profile.name);
    if (customIndex(profile.id))
        profile.id = uuids.makeUuid();
    if (auto found = issues(profile); !found.empty())
        return std::unexpected(ProfileLibraryError::invalid(std::move(found)));
    m_customProfiles.push_back(profile);
    indexLast();
    return profile;
}

std::expected<void, ProfileLibraryError> ProfileLibrary::update(Profile profile) {
    if (isBuiltInId(profile.id))
        return std::unexpected(ProfileLibraryError::builtInIsReadOnly());
    const auto index = customIndex(profile.id);
    if (!index)
        return std::unexpected(ProfileLibraryError::notFound());
    profile.name = text::trimmedWhitespaceAndNewlines(profile.name);
    // The profile's own stored name is left out of the uniqueness test by its id.
    if (auto found = issues(profile); !found.empty())
        return std::unexpected(ProfileLibraryError::invalid(std::move(found)));
    m_customProfiles[*index] = std::move(profile);
    return {};
}

std::expected<void, ProfileLibraryError> ProfileLibrary::rename(const QUuid& id,
                                                                const QString& name) {
    if (const auto index = customIndex(id)) {
        Profile renamed = m_customProfiles[*index];
        renamed.name = name;
        return update(std::move(renamed));
    }
    if (isBuiltInId(id))
        return std::unexpected(ProfileLibraryError::builtInIsReadOnly());
    return std::unexpected(ProfileLibraryError::notFound());
}

std::expected<Profile, ProfileLibraryError> ProfileLibrary::duplicate(const QUuid& id,
                                                                      UuidSource& uuids) {
    const auto source = profile(id);
    if (!source)
        return std::unexpected(ProfileLibraryError::notFound());
    Profile copy = *source;
    copy.id = uuids.makeUuid();
    copy.name = uniqueName(localized("%1 Copy").arg(source->name), nameKeys());
    const auto index = isBuiltInId(id) ? std::nullopt : customIndex(id);
    if (index)
        m_customProfiles.insert(m_customProfiles.begin() + std::ptrdiff_t(*index) + 1, copy);
    else
        m_customProfiles.push_back(copy);
    reindex();
    return copy;
}

std::expected<void, ProfileLibraryError> ProfileLibrary::remove(const QUuid& id) {
    if (isBuiltInId(id))
        return std::unexpected(ProfileLibraryError::builtInIsReadOnly());
    const auto index = customIndex(id);
    if (!index)
        return std::unexpected(ProfileLibraryError::notFound());
    m_customProfiles.erase(m_customProfiles.begin() + std::ptrdiff_t(*index));
    reindex();
    m_disabledProfileIDs = normalizedDisabledIDs(m_disabledProfileIDs, m_customProfiles);
    return {};
}

std::expected<void, ProfileLibraryError> ProfileLibrary::setEnabled(bool enabled, const QUuid& id) {
    if (!profile(id))
        return std::unexpected(ProfileLibraryError::notFound());
    if (enabled) {
        m_disabledProfileIDs.remove(id);
        return {};
    }
    if (!isEnabled(id))
        return {};
    if (!canDisable(id))
        return std::unexpected(ProfileLibraryError::lastEnabledProfile());
    m_disabledProfileIDs.insert(id);
    return {};
}

std::vector<Profile> ProfileLibrary::importProfiles(const std::vector<Profile>& profiles,
                                                    UuidSource& uuids) {
    std::vector<Profile> added;
    QSet<QString> takenKeys = nameKeys();
    for (Profile profile : profiles) {
        profile.id = uuids.makeUuid();
        profile.name = uniqueName(profile.name, takenKeys);
        if (!ProfileValidation::issues(profile).empty())
            continue;
        takenKeys.insert(ProfileValidation::normalizedName(profile.name));
        m_customProfiles.push_back(profile);
        indexLast();
        added.push_back(std::move(profile));
    }
    return added;
}

ProfileLibrary ProfileLibrary::readJson(JsonReader& reader) {
    auto custom = reader.member(u"customProfiles").asArray([](JsonReader& element) {
        return Profile::readJson(element);
    });
    QSet<QUuid> disabled;
    if (auto ids = reader.optionalMember(u"disabledProfileIDs")) {
        for (const auto& id : ids->asArray([](JsonReader& element) { return element.asUuid(); }))
            disabled.insert(id);
    }
    if (!reader.ok())
        return ProfileLibrary();
    return ProfileLibrary(std::move(custom), std::move(disabled));
}

namespace {

// Writes the array of `profiles`, reusing the bytes of each one that `previous` holds unchanged,
// and returns what the next save can reuse.
std::vector<ProfileLibrary::EncodedProfiles::Entry>
writeRenewing(JsonWriter& writer, const std::vector<Profile>& profiles,
              std::vector<ProfileLibrary::EncodedProfiles::Entry> previous) {
    using Entry = ProfileLibrary::EncodedProfiles::Entry;
    // Most changes keep every profile in its place; the others are found by id.
    QHash<QUuid, std::size_t> positions;
    const auto previousEntry = [&](std::size_t index, const QUuid& id) -> Entry* {
        if (index < previous.size() && previous[index].profile.id == id)
            return &previous[index];
        if (positions.isEmpty()) {
            // Backwards, so that the first of two profiles with one id is the one found.
            for (std::size_t i = previous.size(); i-- > 0;)
                positions.insert(previous[i].profile.id, i);
        }
        const auto found = positions.constFind(id);
        return found == positions.cend() ? nullptr : &previous[*found];
    };
    std::vector<Entry> renewed;
    renewed.reserve(profiles.size());
    writer.beginArray();
    for (std::size_t index = 0; index < profiles.size(); ++index) {
        const Profile& profile = profiles[index];
        // Taken out, so that a second profile with the same id (a damaged file) is written
        // afresh.
        Entry entry;
        if (Entry* found = previousEntry(index, profile.id))
            entry = std::move(*found);
        const bool reuse = !entry.bytes.isEmpty() && entry.profile == profile;
        writer.memoized(entry.bytes, reuse, [&](JsonWriter& inner) { profile.writeJson(inner); });
        if (!reuse)
            entry.profile = profile;
        renewed.push_back(std::move(entry));
    }
    writer.endArray();
    return renewed;
}

} // namespace

void ProfileLibrary::writeJson(JsonWriter& writer, EncodedProfiles* encoded) const {
    writer.beginObject();
    writer.key(u"customProfiles");
    if (encoded) {
        // Equal profiles write equal bytes; only profiles still in the list stay remembered.
        encoded->entries = writeRenewing(writer, m_customProfiles, std::move(encoded->entries));
    } else {
        writer.array(m_customProfiles);
    }
    if (!m_disabledProfileIDs.isEmpty()) {
        QStringList ids;
        for (const auto& id : m_disabledProfileIDs)
            ids.append(text::uuidString(id));
        ids.sort();
        writer.key(u"disabledProfileIDs").beginArray();
        for (const QString& id : ids)
            writer.string(id);
        writer.endArray();
    }
    writer.endObject();
}

QSet<QString> ProfileLibrary::nameKeys() const {
    QSet<QString> keys;
    for (const auto& profile : BuiltInProfiles::all())
        keys.insert(storedNameKey(profile.name));
    for (const auto& profile : m_customProfiles)
        keys.insert(storedNameKey(profile.name));
    return keys;
}

std::optional<std::size_t> ProfileLibrary::customIndex(const QUuid& id) const {
    const auto found = m_customIndexes.constFind(id);
    if (found == m_customIndexes.cend())
        return std::nullopt;
    return *found;
}

void ProfileLibrary::indexLast() {
    const QUuid& id = m_customProfiles.back().id;
    if (!m_customIndexes.contains(id))
        m_customIndexes.insert(id, m_customProfiles.size() - 1);
}

void ProfileLibrary::reindex() {
    m_customIndexes.clear();
    m_customIndexes.reserve(qsizetype(m_customProfiles.size()));
    // The first of profiles that share an id (only a damaged file holds such) is the one found.
    for (std::size_t i = m_customProfiles.size(); i-- > 0;)
        m_customIndexes.insert(m_customProfiles[i].id, i);
}

} // namespace nimbrel

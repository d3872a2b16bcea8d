/*
 * Converts profiles to and from the JSON document in which they are exchanged. Export labels the
 * document with the lowest version that covers what its profiles use. Import runs in stages: size,
 * JSON shape, format identifier and version are checked before the profiles are decoded, and each
 * decoded profile must then pass validation. It is all or nothing: the caller gets every profile
 * or one error, which can be worded for the user.
 */
#include "NimbrelCore/Profiles/ProfileTransfer.h"

#include "NimbrelCore/Profiles/ProfileValidation.h"
#include "NimbrelCore/Support/Localized.h"
#include "NimbrelCore/Support/Text.h"

#include <algorithm>

namespace nimbrel::ProfileTransfer {

// ---- Document

Document Document::readJson(JsonReader& reader) {
    Document document;
    document.format = reader.string(u"format");
    document.version = reader.integer<std::int64_t>(u"version");
    document.profiles = reader.member(u"profiles").asArray([](JsonReader& element) {
        return Profile::readJson(element);
    });
    return document;
}

void Document::writeJson(JsonWriter& writer) const {
    writer.beginObject();
    writer.key(u"format").string(format);
    writer.key(u"profiles").array(profiles);
    writer.key(u"version").integer(version);
    writer.endObject();
}

// ---- ImportError

QString ImportError::localizedMessage() const {
    struct Visitor {
        QString operator()(const UnsupportedVersion&) const {
            return localized("The file was made by a newer version of Nimbrel.");
        }
        QString operator()(const InvalidProfile& error) const {
            // One call fills both values: a name that contains "%2" stays as it is.
            return localized("The profile \u201C%1\u201D has values Nimbrel can\u2019t use. %2")
                .arg(error.name, error.reason);
        }
        QString operator()(const Unreadable&) const {
            return localized("The file isn\u2019t a Nimbrel profile file or is damaged.");
        }
        QString operator()(const TooLarge&) const {
            return localized("The file is too large to be a Nimbrel profile file.");
        }
        QString operator()(const Empty&) const {
            return localized("The file doesn\u2019t contain any profiles.");
        }
    };
    return std::visit(Visitor{}, m_case);
}

// ---- export and import

std::int64_t version(const std::vector<Profile>& profiles) {
    // The highest requirement is tested first, because one profile decides for the whole list: a
    // profile with limited destinations beside one with a narrower traffic scope gives 3, not 2.
    // An empty list gives 1.
    if (std::ranges::any_of(profiles, [](const Profile& profile) {
            return !profile.destinations.matchesEverything();
        }))
        return 3;
    if (std::ranges::any_of(profiles, [](const Profile& profile) {
            return profile.trafficScope != TrafficScope::ipv4AndIPv6;
        }))
        return 2;
    return 1;
}

JsonResult<QByteArray> encode(const std::vector<Profile>& profiles) {
    // An empty list is not refused here, though decode rejects a document without profiles.
    return encodeJson(Document{formatIdentifier, version(profiles), profiles}, JsonFormat::pretty);
}

std::expected<std::vector<Profile>, ImportError> decode(const QByteArray& data) {
    // Checked before parsing, so an oversized file costs nothing to refuse.
    if (data.size() > maximumFileSize)
        return std::unexpected(ImportError::tooLarge());

    const auto parsed = JsonReader::parse(data);
    if (!parsed || !parsed->isObject() || parsed->toObject().isEmpty())
        return std::unexpected(ImportError::unreadable());
    const QJsonObject object = parsed->toObject();
    const QJsonValue format = object.value(u"format");
    if (!format.isString() || format.toString() != formatIdentifier)
        return std::unexpected(ImportError::unreadable());
    // The version is read on its own before the full decode, so a newer document whose profiles no
    // longer decode is still reported as newer, not as unreadable.
    JsonReader versionReader(object.value(u"version"));
    const std::int64_t documentVersion = versionReader.asInt64();
    if (!versionReader.ok())
        return std::unexpected(ImportError::unreadable());
    // No lower bound: documents of version 0 and below are read like version 1.
    if (documentVersion > currentVersion)
        return std::unexpected(ImportError::unsupportedVersion(documentVersion));

    auto document = decodeJson<Document>(*parsed);
    if (!document)
        return std::unexpected(ImportError::unreadable());
    if (document->profiles.empty())
        return std::unexpected(ImportError::empty());
    // Too many profiles give the same error as too many bytes, but the count is known only after
    // decoding.
    if (document->profiles.size() > maximumProfileCount)
        return std::unexpected(ImportError::tooLarge());

    for (const Profile& profile : document->profiles) {
        const auto issues = ProfileValidation::issues(profile);
        if (issues.empty())
            continue;
        // The name may itself be what failed validation, so it is trimmed and cut to the permitted
        // length before it goes into the message. Trimming first keeps leading blanks from using
        // up that length.
        QString name = text::graphemePrefix(text::trimmedWhitespaceAndNewlines(profile.name),
                                            ProfileValidation::maximumNameLength);
        if (name.isEmpty())
            name = localized("Untitled");
        // The first issue of the first invalid profile ends the import; later ones go unreported.
        return std::unexpected(ImportError::invalidProfile(name, issues.front().message));
    }
    // A member reached through the expected is not moved implicitly on return; without the move
    // the whole list would be copied.
    return std::move(document->profiles);
}

} // namespace nimbrel::ProfileTransfer

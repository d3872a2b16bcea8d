#pragma once

#include "NimbrelCore/Profiles/Profile.h"
#include "NimbrelCore/Support/Json.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <expected>
#include <variant>
#include <vector>

// The document in which profiles leave and enter the system (export and import):
// {"format": "com.ostrivane.nimbrel.profiles", "profiles": [...], "version": 1}.
// An import is checked whole before anything is added: one bad profile refuses all of it.
namespace nimbrel::ProfileTransfer {

inline const QString fileExtension = QStringLiteral("nimbrelprofile");
inline const QString typeIdentifier = QStringLiteral("com.ostrivane.nimbrel.profile");
inline const QString formatIdentifier = QStringLiteral("com.ostrivane.nimbrel.profiles");
// The highest document version this build reads and writes.
inline constexpr std::int64_t currentVersion = 3;
inline constexpr qsizetype maximumFileSize = 1'048'576;
inline constexpr std::size_t maximumProfileCount = 500;

// Version 1 carries profiles for both address families that condition every destination;
// version 2 adds profiles limited to IPv4 or IPv6; version 3 adds destination filters.
struct Document {
    QString format;
    std::int64_t version = 1;
    std::vector<Profile> profiles;

    static Document readJson(JsonReader& reader);
    void writeJson(JsonWriter& writer) const;
    QJsonValue toJson() const { return jsonValue(*this); }

    friend bool operator==(const Document&, const Document&) = default;
};

// Why an import was refused, with the message shown to the user.
class ImportError {
public:
    // A newer document version than this build reads.
    struct UnsupportedVersion {
        std::int64_t version = 0;
        friend bool operator==(const UnsupportedVersion&, const UnsupportedVersion&) = default;
    };
    // A profile of the document fails validation: its (shortened) name and its first issue.
    struct InvalidProfile {
        QString name;
        QString reason;
        friend bool operator==(const InvalidProfile&, const InvalidProfile&) = default;
    };
    // Not a document of this format, or it cannot be decoded.
    struct Unreadable {
        friend bool operator==(const Unreadable&, const Unreadable&) = default;
    };
    // Over the size limit, or carrying more profiles than allowed.
    struct TooLarge {
        friend bool operator==(const TooLarge&, const TooLarge&) = default;
    };
    // No profiles in the document.
    struct Empty {
        friend bool operator==(const Empty&, const Empty&) = default;
    };
    using Case = std::variant<UnsupportedVersion, InvalidProfile, Unreadable, TooLarge, Empty>;

    ImportError(Case value) : m_case(std::move(value)) {}

    static ImportError unsupportedVersion(std::int64_t version) {
        return ImportError(UnsupportedVersion{version});
    }
    static ImportError invalidProfile(QString name, QString reason) {
        return ImportError(InvalidProfile{std::move(name), std::move(reason)});
    }
    static ImportError unreadable() { return ImportError(Unreadable{}); }
    static ImportError tooLarge() { return ImportError(TooLarge{}); }
    static ImportError empty() { return ImportError(Empty{}); }

    const Case& value() const { return m_case; }
    template <typename T> bool is() const { return std::holds_alternative<T>(m_case); }

    // The message for the user, translated.
    QString localizedMessage() const;

    friend bool operator==(const ImportError&, const ImportError&) = default;

private:
    Case m_case;
};

// The lowest document version that can carry `profiles`.
std::int64_t version(const std::vector<Profile>& profiles);

// The export document of `profiles`, pretty-printed; fails only when a value cannot be written.
JsonResult<QByteArray> encode(const std::vector<Profile>& profiles);

// The profiles of a document, unchanged (ids and names as written), once every check passed.
std::expected<std::vector<Profile>, ImportError> decode(const QByteArray& data);

} // namespace nimbrel::ProfileTransfer

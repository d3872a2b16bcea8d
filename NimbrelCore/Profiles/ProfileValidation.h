#pragma once

#include "NimbrelCore/Profiles/Profile.h"

#include <QHashFunctions>
#include <QString>

#include <optional>
#include <variant>
#include <vector>

namespace nimbrel {

// The field of the profile form that an issue belongs to.
class ProfileField {
public:
    struct Name {
        friend bool operator==(const Name&, const Name&) = default;
    };
    struct Bandwidth {
        LinkDirection direction;
        friend bool operator==(const Bandwidth&, const Bandwidth&) = default;
    };
    struct Delay {
        LinkDirection direction;
        friend bool operator==(const Delay&, const Delay&) = default;
    };
    struct PacketLoss {
        LinkDirection direction;
        friend bool operator==(const PacketLoss&, const PacketLoss&) = default;
    };
    struct Destinations {
        friend bool operator==(const Destinations&, const Destinations&) = default;
    };
    struct Port {
        friend bool operator==(const Port&, const Port&) = default;
    };
    using Case = std::variant<Name, Bandwidth, Delay, PacketLoss, Destinations, Port>;

    ProfileField() = default; // the name field
    ProfileField(Case value) : m_case(value) {}

    static ProfileField name() { return ProfileField(Name{}); }
    static ProfileField bandwidth(LinkDirection direction) {
        return ProfileField(Bandwidth{direction});
    }
    static ProfileField delay(LinkDirection direction) { return ProfileField(Delay{direction}); }
    static ProfileField packetLoss(LinkDirection direction) {
        return ProfileField(PacketLoss{direction});
    }
    static ProfileField destinations() { return ProfileField(Destinations{}); }
    static ProfileField port() { return ProfileField(Port{}); }

    const Case& value() const { return m_case; }
    template <typename T> bool is() const { return std::holds_alternative<T>(m_case); }
    // The direction of a bandwidth, delay or loss field; none for the others.
    std::optional<LinkDirection> direction() const;

    friend bool operator==(const ProfileField&, const ProfileField&) = default;

private:
    Case m_case;
};

size_t qHash(const ProfileField& field, size_t seed = 0);

// One problem of a profile, with the message shown beside its field (already translated).
struct ValidationIssue {
    ProfileField field;
    QString message;

    friend bool operator==(const ValidationIssue&, const ValidationIssue&) = default;
};

size_t qHash(const ValidationIssue& issue, size_t seed = 0);

// Whether a profile can be applied and makes sense to a reader.
namespace ProfileValidation {

// In user-perceived characters, after trimming.
inline constexpr qsizetype maximumNameLength = 64;

// Every problem of `profile`, in a fixed order: name (at most one issue), downlink (bandwidth,
// delay, loss), uplink, destinations. Empty when the profile is valid.
std::vector<ValidationIssue> issues(const Profile& profile);

// The form in which two profile names compare equal: trimmed of white space and line breaks,
// then folded for case, diacritics and width. " Café " and "CAFE" give the same text.
QString normalizedName(QStringView name);

} // namespace ProfileValidation

} // namespace nimbrel

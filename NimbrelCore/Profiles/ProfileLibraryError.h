#pragma once

#include "NimbrelCore/Profiles/ProfileValidation.h"

#include <variant>
#include <vector>

namespace nimbrel {

// Why the profile library refused an operation. Carries no user text: callers word it.
class ProfileLibraryError {
public:
    // The profile has validation issues (as the library's `issues` gave them).
    struct Invalid {
        std::vector<ValidationIssue> issues;
        friend bool operator==(const Invalid&, const Invalid&) = default;
    };
    // No profile with that id among those the operation looks at.
    struct NotFound {
        friend bool operator==(const NotFound&, const NotFound&) = default;
    };
    // The operation would change or delete a built-in profile.
    struct BuiltInIsReadOnly {
        friend bool operator==(const BuiltInIsReadOnly&, const BuiltInIsReadOnly&) = default;
    };
    // Disabling the profile would leave no profile enabled.
    struct LastEnabledProfile {
        friend bool operator==(const LastEnabledProfile&, const LastEnabledProfile&) = default;
    };
    using Case = std::variant<Invalid, NotFound, BuiltInIsReadOnly, LastEnabledProfile>;

    ProfileLibraryError(Case value) : m_case(std::move(value)) {}

    static ProfileLibraryError invalid(std::vector<ValidationIssue> issues) {
        return ProfileLibraryError(Invalid{std::move(issues)});
    }
    static ProfileLibraryError notFound() { return ProfileLibraryError(NotFound{}); }
    static ProfileLibraryError builtInIsReadOnly() {
        return ProfileLibraryError(BuiltInIsReadOnly{});
    }
    static ProfileLibraryError lastEnabledProfile() {
        return ProfileLibraryError(LastEnabledProfile{});
    }

    const Case& value() const { return m_case; }
    template <typename T> bool is() const { return std::holds_alternative<T>(m_case); }

    friend bool operator==(const ProfileLibraryError&, const ProfileLibraryError&) = default;

private:
    Case m_case;
};

} // namespace nimbrel

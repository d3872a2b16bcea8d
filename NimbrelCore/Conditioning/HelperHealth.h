#pragma once

#include "NimbrelCore/Conditioning/HelperBuildIdentity.h"

#include <QString>

#include <optional>
#include <variant>

// Whether the running helper is the build that the application ships.
namespace nimbrel::HelperHealth {

class Verdict {
public:
    // A helper answers, but it is not the expected build.
    struct Outdated {
        HelperBuildIdentity running;
        friend bool operator==(const Outdated&, const Outdated&) = default;
    };
    // The answering helper runs from another file than the expected one.
    struct OtherInstallation {
        QString path;
        friend bool operator==(const OtherInstallation&, const OtherInstallation&) = default;
    };
    // The answering helper is the expected build.
    struct Healthy {
        friend bool operator==(const Healthy&, const Healthy&) = default;
    };
    // An expected identity is known, but the helper did not report one.
    struct Unresponsive {
        friend bool operator==(const Unresponsive&, const Unresponsive&) = default;
    };
    // No expected identity is known, so nothing can be judged.
    struct Unknown {
        friend bool operator==(const Unknown&, const Unknown&) = default;
    };
    using Case = std::variant<Outdated, OtherInstallation, Healthy, Unresponsive, Unknown>;

    static Verdict outdated(HelperBuildIdentity running) {
        return Verdict(Outdated{std::move(running)});
    }
    static Verdict otherInstallation(QString path) {
        return Verdict(OtherInstallation{std::move(path)});
    }
    static Verdict healthy() { return Verdict(Healthy{}); }
    static Verdict unresponsive() { return Verdict(Unresponsive{}); }
    static Verdict unknown() { return Verdict(Unknown{}); }

    const Case& value() const { return m_case; }
    template <typename T> bool is() const { return std::holds_alternative<T>(m_case); }
    template <typename T> const T* as() const { return std::get_if<T>(&m_case); }

    friend bool operator==(const Verdict&, const Verdict&) = default;

private:
    explicit Verdict(Case value) : m_case(std::move(value)) {}
    Case m_case;
};

// The first rule that applies decides:
// 1. no expected identity: unknown;
// 2. no reported identity: unresponsive;
// 3. both know their executable path and the paths differ: another installation, at the
//    reported path;
// 4. both know their code hash: healthy when the hashes are equal, otherwise outdated (version
//    and build are not looked at);
// 5. otherwise healthy when version and build are both equal, otherwise outdated.
Verdict evaluate(const std::optional<HelperBuildIdentity>& expected,
                 const std::optional<HelperBuildIdentity>& reported);

} // namespace nimbrel::HelperHealth

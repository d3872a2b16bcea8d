#pragma once

#include "NimbrelCore/Profiles/Profile.h"
#include "NimbrelCore/Profiles/ProfileValidation.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

namespace nimbrel {

// The editable text form of a profile: every number, destination and port is kept as typed,
// so a half-typed or wrong entry lives in the editor without being lost. Numbers are read and
// written in the draft's own locale, so a decimal comma typed in a German locale is understood.
class ProfileDraft {
public:
    // The texts of one direction.
    struct Direction {
        QString bandwidthText;                    // empty: unlimited
        BandwidthUnit unit = BandwidthUnit::mbps; // of the bandwidth
        QString delayText;                        // whole milliseconds; empty: 0
        QString packetLossText;                   // percent; empty: 0

        friend bool operator==(const Direction&, const Direction&) = default;
    };

    // What `makeProfile` gives: the profile exactly when every text could be read, with its
    // validation issues; otherwise no profile and the issues saying what could not be read.
    struct Result {
        std::optional<Profile> profile;
        std::vector<ValidationIssue> issues;

        friend bool operator==(const Result&, const Result&) = default;
    };

    static constexpr std::int64_t delayStep = 5;  // milliseconds per step
    static constexpr double packetLossStep = 0.5; // percent per step

    ProfileDraft(const Profile& profile, const QLocale& locale);

    // The profile the draft was made from; carried into the profile that `makeProfile` builds.
    const QUuid& id() const { return m_id; }
    // The locale in which the number texts are read and written.
    const QLocale& locale() const { return m_locale; }

    QString name;
    QString notes;
    Direction downlink;
    Direction uplink;
    bool shapesLocalTraffic = false;
    TrafficScope trafficScope = TrafficScope::ipv4AndIPv6;
    QStringList destinationTexts; // one text per row, empty rows allowed
    QString portText;             // empty: no port filter
    TransportProtocol transport = TransportProtocol::all;

    Direction& operator[](LinkDirection direction) {
        return direction == LinkDirection::downlink ? downlink : uplink;
    }
    const Direction& operator[](LinkDirection direction) const {
        return direction == LinkDirection::downlink ? downlink : uplink;
    }

    // Reads every text. Never fails: what cannot be read becomes an issue.
    Result makeProfile() const;

    // Moves the delay or loss text of one direction by whole steps, clamped to the valid
    // range; any other field leaves the draft as it is.
    void step(const ProfileField& field, std::int64_t steps);

    // Reads "443", "8000-8100", "8000 – 8100", "8000—8100" or "8000:8100".
    static std::optional<PortRange> parsePorts(QStringView text);

    friend bool operator==(const ProfileDraft&, const ProfileDraft&) = default;

private:
    QUuid m_id;
    QLocale m_locale;
};

} // namespace nimbrel

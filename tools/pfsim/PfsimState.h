#pragma once

// What the stand-in packet filter and traffic shaper hold between runs: the enable tokens that
// are outstanding, the anchors with their rules and tables, and the shaper's pipes. The state
// file holds this value in the system's JSON form.

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace nimbrel {
class JsonReader;
}

namespace nimbrel::pfsim {

// A port or port range on one side of a rule, as it was loaded: "port 443" or "port 8000:8100".
struct PortMatch {
    int lowerBound = 0;
    int upperBound = 0;
    bool isRange = false; // written with a colon, even when both bounds are equal

    QString ruleText() const; // "443", "8000:8100"
    QString listing() const;  // "= 443", "8000:8100": how the filter shows it

    friend bool operator==(const PortMatch&, const PortMatch&) = default;
};

// One side of "from ... to ...": any address, or the addresses of a table, possibly negated.
struct RuleAddress {
    QString table; // without the angle brackets; empty for any address
    bool negated = false;
    std::optional<PortMatch> port;

    bool isAny() const { return table.isEmpty(); }
    QString addressText() const; // "any", "<nb_dest>", "! <nb_local>"

    friend bool operator==(const RuleAddress&, const RuleAddress&) = default;
};

enum class RuleDirection { out, in };
enum class RuleFamily { any, inet, inet6 };
enum class RuleProtocol { any, tcp, udp };

// A "dummynet" rule that sends matching packets through a shaper pipe.
struct DummynetRule {
    RuleDirection direction = RuleDirection::out;
    QString interface;
    RuleFamily family = RuleFamily::any;
    RuleProtocol protocol = RuleProtocol::any;
    RuleAddress from;
    RuleAddress to;
    int pipe = 0;

    // The line as it is written in rule text; it parses back to the same rule.
    QString ruleText() const;
    // The line as the filter lists it: single ports as "port = N", and "all" for a rule from any
    // address to any address without ports.
    QString listing() const;

    friend bool operator==(const DummynetRule&, const DummynetRule&) = default;
};

// A constant table: its name and its entries, each an address or subnet in normal form.
struct TableDefinition {
    QString name;
    QStringList entries;

    friend bool operator==(const TableDefinition&, const TableDefinition&) = default;
};

struct AnchorState {
    QString name;
    std::vector<TableDefinition> tables;
    std::vector<DummynetRule> rules;

    const TableDefinition* table(QStringView tableName) const;

    QJsonValue toJson() const;
    static AnchorState readJson(JsonReader& reader);

    friend bool operator==(const AnchorState&, const AnchorState&) = default;
};

// A shaper pipe's settings, as configured.
struct PipeSettings {
    int number = 0;
    std::optional<std::uint64_t> bitsPerSecond; // none: unlimited
    std::uint32_t delayMilliseconds = 0;
    double packetLossRate = 0; // 0 to 1
    std::uint32_t queueKilobytes = 0;

    // The settings, one per line, as "dnctl pipe show" prints them.
    QString showText() const;

    QJsonValue toJson() const;
    static PipeSettings readJson(JsonReader& reader);

    friend bool operator==(const PipeSettings&, const PipeSettings&) = default;
};

struct PfsimState {
    std::uint64_t nextToken = 1;
    std::vector<std::uint64_t> tokens; // outstanding enable tokens, oldest first
    std::vector<AnchorState> anchors;  // only anchors that hold rules or tables
    std::vector<PipeSettings> pipes;   // by pipe number

    // The filter is enabled while anyone holds an enable token.
    bool enabled() const { return !tokens.empty(); }

    const AnchorState* anchor(QStringView name) const;
    // Replaces the anchor's rules and tables; an anchor left with nothing is dropped.
    void setAnchor(AnchorState anchor);
    void removeAnchor(QStringView name);
    // Stores the pipe, replacing one with the same number.
    void setPipe(const PipeSettings& pipe);
    // False when there is no such pipe.
    bool removePipe(int number);

    QJsonValue toJson() const;
    static PfsimState readJson(JsonReader& reader);

    friend bool operator==(const PfsimState&, const PfsimState&) = default;
};

} // namespace nimbrel::pfsim

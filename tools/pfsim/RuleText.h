#pragma once

// The rule text that the filter loads into an anchor, in exactly the shapes the engine writes:
//
//     table <name> const { entry, entry, ... }
//     dummynet out|in quick on IF [inet|inet6] [proto tcp|udp]
//         from ADDRESS [port P] to ADDRESS [port P] pipe N
//
// (each rule on one line), where ADDRESS is "any", "<table>" or "! <table>", P a port "443" or a
// range "8000:8100", and a table entry an IPv4 or IPv6 address or subnet. Blank lines are
// allowed; anything else is refused with the number of the offending line.

#include "tools/pfsim/PfsimState.h"

#include <QString>

#include <expected>
#include <optional>
#include <vector>

namespace nimbrel::pfsim {

struct RuleTextError {
    int line = 0; // from 1
    QString message;

    friend bool operator==(const RuleTextError&, const RuleTextError&) = default;
};

struct RuleText {
    std::vector<TableDefinition> tables;
    std::vector<DummynetRule> rules;

    static std::expected<RuleText, RuleTextError> parse(QStringView text);
    // One "dummynet" line; the error's line is 1.
    static std::expected<DummynetRule, RuleTextError> parseRule(QStringView line);

    friend bool operator==(const RuleText&, const RuleText&) = default;
};

// An address ("192.168.5.20", "::1") or subnet ("10.1.0.0/16") in its normal form: the address
// as inet_ntop writes it with its host bits cleared, and "/" and the prefix length unless the
// prefix covers the whole address. None for anything else.
std::optional<QString> normalizedNetworkEntry(QStringView text);

} // namespace nimbrel::pfsim

/*
 * Turns rule text into tables and rules and writes rules back as text. Each line is cut into
 * tokens, a TokenReader walks over them, and small functions for addresses, ports, rules and
 * tables each consume their part and report the first problem through an error string.
 * RuleText::parse drives this line by line and checks that the tables a rule names are known;
 * parseRule handles a single rule line. The address functions at the end bring table entries into
 * one normal form, which lets duplicates be found by comparing strings and lets networkContains
 * compare prefixes bit by bit.
 */
#include "tools/netshaper/RuleText.h"

#include "tools/netshaper/Text.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

namespace nimbrel::netshaper {

std::string PortMatch::ruleText() const {
    // A range keeps its colon even when both bounds are equal, so "443:443" is written back as it
    // was read and compares equal after parsing.
    if (!isRange)
        return std::to_string(lowerBound);
    return std::to_string(lowerBound) + ':' + std::to_string(upperBound);
}

std::string PortMatch::listing() const {
    return isRange ? ruleText() : "= " + ruleText();
}

std::string RuleAddress::addressText() const {
    if (isAny())
        return "any";
    return (negated ? "! <" : "<") + table + '>';
}

namespace {

std::string ruleHead(const DummynetRule& rule) {
    std::string head =
        rule.direction == RuleDirection::out ? "dummynet out quick on " : "dummynet in quick on ";
    head += rule.interface;
    if (rule.family == RuleFamily::inet)
        head += " inet";
    else if (rule.family == RuleFamily::inet6)
        head += " inet6";
    if (rule.protocol == RuleProtocol::tcp)
        head += " proto tcp";
    else if (rule.protocol == RuleProtocol::udp)
        head += " proto udp";
    return head;
}

std::string addressWords(const RuleAddress& address, bool listing) {
    std::string result = address.addressText();
    if (address.port)
        result += " port " + (listing ? address.port->listing() : address.port->ruleText());
    return result;
}

std::string ruleLine(const DummynetRule& rule, bool listing) {
    std::string line = ruleHead(rule);
    // Comparing with a default RuleAddress covers table, negation and port at once: a rule from
    // any to any with a port on one side is still listed in the long form.
    if (listing && rule.from == RuleAddress{} && rule.to == RuleAddress{})
        line += " all";
    else
        line +=
            " from " + addressWords(rule.from, listing) + " to " + addressWords(rule.to, listing);
    return line + " pipe " + std::to_string(rule.pipe);
}

std::string quoted(std::string_view text) {
    return '"' + std::string(text) + '"';
}

bool isPunctuation(char c) {
    return c == '{' || c == '}' || c == ',' || c == '!' || c == '<' || c == '>';
}

// Words, the single characters "{", "}", "," and "!", and table references "<name>" as one
// token each; blanks separate tokens and are dropped.
std::optional<std::vector<std::string>> tokenize(std::string_view line, std::string& error) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            ++i;
        } else if (c == '<') {
            // The reference runs to the next ">" whatever lies between, blanks included;
            // tableReference checks the name later.
            const std::size_t end = line.find('>', i);
            if (end == std::string_view::npos) {
                error = "missing \">\" after a table name";
                return std::nullopt;
            }
            tokens.emplace_back(line.substr(i, end - i + 1));
            i = end + 1;
        } else if (c == '>') {
            error = "unexpected \">\"";
            return std::nullopt;
        } else if (isPunctuation(c)) {
            tokens.emplace_back(1, c);
            ++i;
        } else {
            const std::size_t start = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && !isPunctuation(line[i]))
                ++i;
            tokens.emplace_back(line.substr(start, i - start));
        }
    }
    return tokens;
}

// A cursor over the tokens of one line. Reading past the end yields an empty string instead of
// failing, so callers can take a token first and let its own check refuse the empty one.
class TokenReader {
public:
    explicit TokenReader(std::vector<std::string> tokens) : m_tokens(std::move(tokens)) {}

    bool atEnd() const { return m_index >= m_tokens.size(); }
    std::string peek() const { return atEnd() ? std::string() : m_tokens[m_index]; }
    std::string take() { return atEnd() ? std::string() : m_tokens[m_index++]; }

    // Moves on only when the whole token equals the word, so a failed attempt leaves the token for
    // the next alternative; "inet" does not match "inet6".
    bool accept(std::string_view word) {
        if (atEnd() || m_tokens[m_index] != word)
            return false;
        ++m_index;
        return true;
    }

    bool expect(std::string_view word, std::string& error) {
        if (accept(word))
            return true;
        error = atEnd() ? "expected " + quoted(word) + " at the end of the line"
                        : "expected " + quoted(word) + " instead of " + quoted(peek());
        return false;
    }

    bool expectEnd(std::string& error) const {
        if (atEnd())
            return true;
        error = "unexpected " + quoted(peek());
        return false;
    }

private:
    std::vector<std::string> m_tokens;
    std::size_t m_index = 0;
};

std::optional<std::string> tableReference(std::string_view token, std::string& error) {
    // The length check comes first so that a lone "<" is not taken for both brackets, and so that
    // the subtraction below cannot wrap around.
    if (token.size() >= 2 && token.front() == '<' && token.back() == '>') {
        const std::string_view name = token.substr(1, token.size() - 2);
        if (isValidTableName(name))
            return std::string(name);
    }
    error = "invalid table name " + quoted(token);
    return std::nullopt;
}

std::optional<PortMatch> portMatch(std::string_view token, std::string& error) {
    const std::size_t colon = token.find(':');
    // Without a colon both bounds come from the same text: "443" gives 443 to 443 with isRange
    // false, while "8000:8100" gives two bounds and isRange true. "8100:8000" is refused because
    // the lower bound exceeds the upper one.
    const std::string_view lowerText =
        colon == std::string_view::npos ? token : token.substr(0, colon);
    const std::string_view upperText =
        colon == std::string_view::npos ? token : token.substr(colon + 1);
    const auto lower = decimal(lowerText, 1, 65535);
    const auto upper = decimal(upperText, 1, 65535);
    if (!lower || !upper || *lower > *upper) {
        error = "invalid port " + quoted(token);
        return std::nullopt;
    }
    return PortMatch{static_cast<int>(*lower), static_cast<int>(*upper),
                     colon != std::string_view::npos};
}

// "any" | "<table>" | "!" "<table>", then an optional "port" P.
std::optional<RuleAddress> ruleAddress(TokenReader& tokens, std::string& error) {
    RuleAddress address;
    if (!tokens.accept("any")) {
        // After "!" only a table reference is accepted: "! any" fails because "any" has no angle
        // brackets. A table that is itself named "any" causes no confusion, since its token is
        // "<any>".
        address.negated = tokens.accept("!");
        if (tokens.atEnd()) {
            error = "missing address at the end of the line";
            return std::nullopt;
        }
        auto table = tableReference(tokens.take(), error);
        if (!table)
            return std::nullopt;
        // isValidTableName refuses an empty name, so a parsed table address can never look like
        // "any", which is stored as an empty name.
        address.table = *table;
    }
    if (tokens.accept("port")) {
        auto port = portMatch(tokens.take(), error);
        if (!port)
            return std::nullopt;
        address.port = *port;
    }
    return address;
}

std::optional<DummynetRule> dummynetRule(TokenReader& tokens, std::string& error) {
    DummynetRule rule;
    if (!tokens.expect("dummynet", error))
        return std::nullopt;
    if (tokens.accept("out")) {
        rule.direction = RuleDirection::out;
    } else if (tokens.accept("in")) {
        rule.direction = RuleDirection::in;
    } else {
        error = "expected \"out\" or \"in\"";
        return std::nullopt;
    }
    if (!tokens.expect("quick", error) || !tokens.expect("on", error))
        return std::nullopt;
    // At the end of the line this is an empty string, which isValidInterfaceName refuses.
    rule.interface = tokens.take();
    if (!isValidInterfaceName(rule.interface)) {
        error = "invalid interface name " + quoted(rule.interface);
        return std::nullopt;
    }
    if (tokens.accept("inet"))
        rule.family = RuleFamily::inet;
    else if (tokens.accept("inet6"))
        rule.family = RuleFamily::inet6;
    if (tokens.accept("proto")) {
        if (tokens.accept("tcp")) {
            rule.protocol = RuleProtocol::tcp;
        } else if (tokens.accept("udp")) {
            rule.protocol = RuleProtocol::udp;
        } else {
            error = "expected \"tcp\" or \"udp\" after \"proto\"";
            return std::nullopt;
        }
    }
    if (!tokens.expect("from", error))
        return std::nullopt;
    auto from = ruleAddress(tokens, error);
    if (!from || !tokens.expect("to", error))
        return std::nullopt;
    auto to = ruleAddress(tokens, error);
    if (!to || !tokens.expect("pipe", error))
        return std::nullopt;
    rule.from = *from;
    rule.to = *to;
    const std::string pipeText = tokens.take();
    // The pipe number later becomes the minor part of a tc class id, which has 16 bits; 0 is
    // excluded because a minor of 0 denotes the qdisc itself.
    const auto pipe = decimal(pipeText, 1, 65535);
    if (!pipe) {
        error = "invalid pipe number " + quoted(pipeText);
        return std::nullopt;
    }
    rule.pipe = static_cast<int>(*pipe);
    if (!tokens.expectEnd(error))
        return std::nullopt;
    // Only checked once the whole line has been read, because the protocol comes before the
    // addresses and their ports. TCP and UDP are the protocols here whose headers carry the ports.
    if ((rule.from.port || rule.to.port) && rule.protocol == RuleProtocol::any) {
        error = "port only applies to tcp/udp";
        return std::nullopt;
    }
    return rule;
}

// "table" "<name>" "const" "{" entry ("," entry)* "}"
std::optional<TableDefinition> tableDefinition(TokenReader& tokens, std::string& error) {
    TableDefinition table;
    if (!tokens.expect("table", error))
        return std::nullopt;
    auto name = tableReference(tokens.take(), error);
    if (!name || !tokens.expect("const", error) || !tokens.expect("{", error))
        return std::nullopt;
    table.name = *name;
    // The loop body runs before any test, so a table needs at least one entry: for "{ }" the "}"
    // is taken as an entry and refused, and the same happens after a trailing comma.
    do {
        const std::string entryText = tokens.take();
        const auto entry = normalizedNetworkEntry(entryText);
        if (!entry) {
            error = "not an address or subnet: " + quoted(entryText);
            return std::nullopt;
        }
        if (std::ranges::find(table.entries, *entry) == table.entries.end())
            table.entries.push_back(*entry);
    } while (tokens.accept(","));
    if (!tokens.expect("}", error) || !tokens.expectEnd(error))
        return std::nullopt;
    return table;
}

} // namespace

std::string DummynetRule::ruleText() const {
    return ruleLine(*this, false);
}

std::string DummynetRule::listing() const {
    return ruleLine(*this, true);
}

// Stops at the first bad line and returns nothing of what was read before it; error is written
// only in that case.
std::optional<RuleText> RuleText::parse(std::string_view text, RuleTextError& error) {
    RuleText result;
    int lineNumber = 0;
    // Captures lineNumber by reference, so the error carries the number of the line being read
    // when it is called.
    const auto fail = [&](std::string message) {
        error = RuleTextError{lineNumber, std::move(message)};
        return std::nullopt;
    };
    for (const std::string_view line : split(text, '\n')) {
        ++lineNumber;
        std::string message;
        auto tokens = tokenize(line, message);
        if (!tokens)
            return fail(message);
        TokenReader reader(std::move(*tokens));
        // Blank lines have no tokens; they are skipped but still counted, which keeps the reported
        // line numbers in step with the text.
        if (reader.atEnd())
            continue;
        if (reader.peek() == "table") {
            auto table = tableDefinition(reader, message);
            if (!table)
                return fail(message);
            for (const TableDefinition& other : result.tables) {
                if (other.name == table->name)
                    return fail("table <" + table->name + "> is defined twice");
            }
            result.tables.push_back(std::move(*table));
        } else if (reader.peek() == "dummynet") {
            auto rule = dummynetRule(reader, message);
            if (!rule)
                return fail(message);
            // The search sees only the tables read so far, so a table has to be defined on an
            // earlier line than the rules that use it.
            for (const RuleAddress* address : {&rule->from, &rule->to}) {
                if (!address->isAny() &&
                    std::ranges::find(result.tables, address->table, &TableDefinition::name) ==
                        result.tables.end())
                    return fail("table <" + address->table + "> is not defined");
            }
            result.rules.push_back(std::move(*rule));
        } else {
            return fail("syntax error at " + quoted(reader.peek()));
        }
    }
    return result;
}

// Checks only the form of the line. There are no tables to look up here, so a rule may name any
// valid table.
std::optional<DummynetRule> RuleText::parseRule(std::string_view line, std::string& error) {
    auto tokens = tokenize(line, error);
    if (!tokens)
        return std::nullopt;
    TokenReader reader(std::move(*tokens));
    return dummynetRule(reader, error);
}

bool isValidInterfaceName(std::string_view name) {
    // 15 characters is the longest interface name Linux takes. Blanks are not in the permitted
    // set, so a name remains one word when it is put into a tc or ip command line.
    if (name.empty() || name.size() > 15 || name[0] < 'a' || name[0] > 'z')
        return false;
    return std::ranges::all_of(name.substr(1), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    });
}

bool isValidTableName(std::string_view name) {
    if (name.empty() || name.size() > 15)
        return false;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(name[0]))
        return false;
    return std::ranges::all_of(
        name, [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '_'; });
}

std::optional<std::string> normalizedNetworkEntry(std::string_view text) {
    const std::size_t slash = text.find('/');
    const std::string_view addressText =
        slash == std::string_view::npos ? text : text.substr(0, slash);
    // 45 characters is the longest text form of an IPv6 address, one with a dotted IPv4 tail.
    if (addressText.empty() || addressText.size() > 45)
        return std::nullopt;
    // Filters out characters that no numeric address has, such as the "%" of a scope. An embedded
    // zero byte is refused too; c_str() below would otherwise end the address there and ignore the
    // rest.
    for (const char c : addressText) {
        const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                             (c >= 'A' && c <= 'F') || c == '.' || c == ':';
        if (!allowed)
            return std::nullopt;
    }
    const bool ipv6 = isIPv6Entry(addressText);
    const int family = ipv6 ? AF_INET6 : AF_INET;
    const int fullLength = ipv6 ? 128 : 32;
    std::array<unsigned char, 16> bytes{};
    const std::string address(addressText);
    if (inet_pton(family, address.c_str(), bytes.data()) != 1)
        return std::nullopt;

    int prefixLength = fullLength;
    if (slash != std::string_view::npos) {
        // The family sets the limit, so "/64" is refused for an IPv4 address. More than three
        // characters are refused as well, which rules out long runs of leading zeros.
        const auto prefix = decimal(text.substr(slash + 1), 0, fullLength);
        if (!prefix || text.size() - slash - 1 > 3)
            return std::nullopt;
        prefixLength = static_cast<int>(*prefix);
    }
    for (int i = 0; i < fullLength / 8; ++i) {
        const int kept = prefixLength - 8 * i;
        if (kept <= 0)
            bytes[i] = 0;
        else if (kept < 8)
            bytes[i] &= static_cast<unsigned char>(0xFF << (8 - kept));
    }
    char buffer[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(family, bytes.data(), buffer, sizeof buffer))
        return std::nullopt;
    std::string result = buffer;
    if (prefixLength < fullLength)
        result += '/' + std::to_string(prefixLength);
    return result;
}

bool networkContains(std::string_view outer, std::string_view inner) {
    // Fills in the address bytes and returns the prefix length, or -1 when the address does not
    // parse. An entry without a slash is a single address and counts as 32 or 128 bits.
    const auto split = [](std::string_view entry, std::array<unsigned char, 16>& bytes) {
        const bool ipv6 = isIPv6Entry(entry);
        const std::size_t slash = entry.find('/');
        const std::string address(entry.substr(0, slash));
        if (inet_pton(ipv6 ? AF_INET6 : AF_INET, address.c_str(), bytes.data()) != 1)
            return -1;
        if (slash == std::string_view::npos)
            return ipv6 ? 128 : 32;
        return static_cast<int>(decimal(entry.substr(slash + 1), 0, 128).value_or(0));
    };
    if (isIPv6Entry(outer) != isIPv6Entry(inner))
        return false;
    std::array<unsigned char, 16> outerBytes{};
    std::array<unsigned char, 16> innerBytes{};
    const int outerPrefix = split(outer, outerBytes);
    const int innerPrefix = split(inner, innerBytes);
    if (outerPrefix < 0 || innerPrefix < 0 || outerPrefix > innerPrefix)
        return false;
    // Only the outer prefix has to agree. Bits are taken from the highest in each byte, as
    // addresses are in network order; with a prefix of 0 nothing is compared and every entry of
    // that family is contained.
    for (int bit = 0; bit < outerPrefix; ++bit) {
        const unsigned char mask = static_cast<unsigned char>(0x80 >> (bit % 8));
        if ((outerBytes[bit / 8] & mask) != (innerBytes[bit / 8] & mask))
            return false;
    }
    return true;
}

} // namespace nimbrel::netshaper

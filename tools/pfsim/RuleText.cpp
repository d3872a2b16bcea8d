/*
 * Parses rule text into tables and dummynet rules, and brings table entries into normal form.
 * RuleText::parse works line by line: it splits a line into tokens, picks the grammar from the
 * first token, and lets that grammar function consume the tokens through a TokenReader up to the
 * end of the line. The first failure ends the parse with its line number, so a caller gets the
 * whole text or nothing. RuleText::parseRule uses the same path for a single rule, which is how
 * rules in the state file are checked.
 */
#include "tools/pfsim/RuleText.h"

#include "NimbrelCore/Conditioning/DummynetPlan.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cstring>

namespace nimbrel::pfsim {

namespace {

using Failure = std::unexpected<QString>;

// Only space and tab separate words. A carriage return becomes part of a word, so a line that ends
// in one is refused.
bool isBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

// These characters also end a word, so tokens need no blanks between them: "any,<a>" gives "any",
// "," and "<a>".
bool isPunctuation(QChar c) {
    return c == u'{' || c == u'}' || c == u',' || c == u'!' || c == u'<' || c == u'>';
}

QString quoted(QStringView text) {
    return u'"' + text.toString() + u'"';
}

// Words, the single characters "{", "}", "," and "!", and table references "<name>" as one
// token each; blanks separate tokens and are dropped.
std::expected<QStringList, QString> tokenize(QStringView line) {
    QStringList tokens;
    qsizetype i = 0;
    while (i < line.size()) {
        const QChar c = line[i];
        if (isBlank(c)) {
            ++i;
        } else if (c == u'<') {
            // Everything up to the next ">" belongs to the reference, blanks included;
            // tableReference later refuses a name that contains them.
            const qsizetype end = line.indexOf(u'>', i);
            if (end < 0)
                return Failure(QStringLiteral("missing \">\" after a table name"));
            tokens.append(line.mid(i, end - i + 1).toString());
            i = end + 1;
        } else if (c == u'>') {
            // A ">" that closes a reference was consumed with its "<", so one met here has no
            // opening.
            return Failure(QStringLiteral("unexpected \">\""));
        } else if (isPunctuation(c)) {
            tokens.append(QString(c));
            ++i;
        } else {
            // The character at i is neither blank nor punctuation, so the loop takes at least one
            // character. That keeps the outer loop moving and means no token is empty.
            const qsizetype start = i;
            while (i < line.size() && !isBlank(line[i]) && !isPunctuation(line[i]))
                ++i;
            tokens.append(line.mid(start, i - start).toString());
        }
    }
    return tokens;
}

// A cursor over one line's tokens. Reading past the end gives an empty string, which no real token
// is, so callers can take a token and let its validation refuse the missing one.
class TokenReader {
public:
    explicit TokenReader(QStringList tokens) : m_tokens(std::move(tokens)) {}

    bool atEnd() const { return m_index >= m_tokens.size(); }
    QString peek() const { return atEnd() ? QString() : m_tokens.at(m_index); }
    QString take() { return atEnd() ? QString() : m_tokens.at(m_index++); }

    // Takes the next token when it is `word`.
    bool accept(QStringView word) {
        // A mismatch leaves the position alone, which lets callers try alternatives one after
        // another.
        if (atEnd() || m_tokens.at(m_index) != word)
            return false;
        ++m_index;
        return true;
    }

    std::expected<void, QString> expect(QStringView word) {
        if (accept(word))
            return {};
        // The failed accept consumed nothing, so peek still shows the offending token.
        return Failure(
            atEnd()
                ? QStringLiteral("expected %1 at the end of the line").arg(quoted(word))
                : QStringLiteral("expected %1 instead of %2").arg(quoted(word), quoted(peek())));
    }

    std::expected<void, QString> expectEnd() const {
        if (atEnd())
            return {};
        return Failure(QStringLiteral("unexpected %1").arg(quoted(peek())));
    }

private:
    QStringList m_tokens;
    qsizetype m_index = 0;
};

// Takes plain ASCII digits only, without sign or blanks. At most nine digits are read, so the
// value stays below 1000000000 and cannot overflow an int before the range is checked. Leading
// zeros are allowed: "0443" is 443.
std::optional<int> decimalInRange(QStringView text, int lowest, int highest) {
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value < lowest || value > highest)
        return std::nullopt;
    return value;
}

bool isValidTableName(QStringView name) {
    if (name.isEmpty() || name.size() > 31)
        return false;
    for (const QChar c : name) {
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                             (c >= u'0' && c <= u'9') || c == u'_' || c == u'-' || c == u'.';
        if (!allowed)
            return false;
    }
    return true;
}

// "<name>" to the name.
std::expected<QString, QString> tableReference(QStringView token) {
    // The size is tested first because the token is empty when the line has ended, and front()
    // needs at least one character.
    if (token.size() >= 2 && token.front() == u'<' && token.back() == u'>') {
        const QStringView name = token.mid(1, token.size() - 2);
        if (isValidTableName(name))
            return name.toString();
    }
    return Failure(QStringLiteral("invalid table name %1").arg(quoted(token)));
}

std::expected<PortMatch, QString> portMatch(QStringView token) {
    // Without a colon both bounds come from the whole token, so "443" gives 443 to 443 and no
    // range, while "443:443" has the same bounds but counts as a range. An empty side, as in
    // ":443", a second colon, or a lower bound above the upper one is refused.
    const qsizetype colon = token.indexOf(u':');
    const QStringView lowerText = colon < 0 ? token : token.first(colon);
    const QStringView upperText = colon < 0 ? token : token.sliced(colon + 1);
    const auto lower = decimalInRange(lowerText, 1, 65535);
    const auto upper = decimalInRange(upperText, 1, 65535);
    if (!lower || !upper || *lower > *upper)
        return Failure(QStringLiteral("invalid port %1").arg(quoted(token)));
    return PortMatch{*lower, *upper, colon >= 0};
}

// "any" | "<table>" | "!" "<table>", then an optional "port" P.
std::expected<RuleAddress, QString> ruleAddress(TokenReader& tokens) {
    RuleAddress address;
    if (!tokens.accept(u"any")) {
        // After "!" only a table reference will do, so "! any" is refused as an invalid table
        // name.
        address.negated = tokens.accept(u"!");
        if (tokens.atEnd())
            return Failure(QStringLiteral("missing address at the end of the line"));
        auto table = tableReference(tokens.take());
        if (!table)
            return Failure(table.error());
        address.table = *table;
    }
    if (tokens.accept(u"port")) {
        auto port = portMatch(tokens.take());
        if (!port)
            return Failure(port.error());
        address.port = *port;
    }
    return address;
}

// Reads the words in one fixed order; optional parts that are absent keep the defaults of
// DummynetRule. The order must match the one ruleLine writes, since stored rules are read back
// through here.
std::expected<DummynetRule, QString> dummynetRule(TokenReader& tokens) {
    DummynetRule rule;
    if (auto ok = tokens.expect(u"dummynet"); !ok)
        return Failure(ok.error());
    if (tokens.accept(u"out"))
        rule.direction = RuleDirection::out;
    else if (tokens.accept(u"in"))
        rule.direction = RuleDirection::in;
    else
        return Failure(QStringLiteral("expected \"out\" or \"in\""));
    for (const QStringView word : {u"quick", u"on"}) {
        if (auto ok = tokens.expect(word); !ok)
            return Failure(ok.error());
    }
    rule.interface = tokens.take();
    // Exactly the interface names the engine writes into rules.
    if (!DummynetPlan::isValidInterfaceName(rule.interface))
        return Failure(QStringLiteral("invalid interface name %1").arg(quoted(rule.interface)));
    // Whole tokens are compared, so "inet6" does not match "inet" and the order of these two tests
    // does not matter.
    if (tokens.accept(u"inet"))
        rule.family = RuleFamily::inet;
    else if (tokens.accept(u"inet6"))
        rule.family = RuleFamily::inet6;
    if (tokens.accept(u"proto")) {
        if (tokens.accept(u"tcp"))
            rule.protocol = RuleProtocol::tcp;
        else if (tokens.accept(u"udp"))
            rule.protocol = RuleProtocol::udp;
        else
            return Failure(QStringLiteral("expected \"tcp\" or \"udp\" after \"proto\""));
    }
    if (auto ok = tokens.expect(u"from"); !ok)
        return Failure(ok.error());
    auto from = ruleAddress(tokens);
    if (!from)
        return Failure(from.error());
    rule.from = *from;
    if (auto ok = tokens.expect(u"to"); !ok)
        return Failure(ok.error());
    auto to = ruleAddress(tokens);
    if (!to)
        return Failure(to.error());
    rule.to = *to;
    if (auto ok = tokens.expect(u"pipe"); !ok)
        return Failure(ok.error());
    const QString pipeText = tokens.take();
    const auto pipe = decimalInRange(pipeText, 1, 65535);
    if (!pipe)
        return Failure(QStringLiteral("invalid pipe number %1").arg(quoted(pipeText)));
    rule.pipe = *pipe;
    if (auto ok = tokens.expectEnd(); !ok)
        return Failure(ok.error());
    // A rule like "from any to any port 443" without "proto" parses up to here and is refused only
    // now, once both sides are known.
    if ((rule.from.port || rule.to.port) && rule.protocol == RuleProtocol::any)
        return Failure(QStringLiteral("port only applies to tcp/udp"));
    return rule;
}

// "table" "<name>" "const" "{" entry ("," entry)* "}"
std::expected<TableDefinition, QString> tableDefinition(TokenReader& tokens) {
    TableDefinition table;
    if (auto ok = tokens.expect(u"table"); !ok)
        return Failure(ok.error());
    auto name = tableReference(tokens.take());
    if (!name)
        return Failure(name.error());
    table.name = *name;
    for (const QStringView word : {u"const", u"{"}) {
        if (auto ok = tokens.expect(word); !ok)
            return Failure(ok.error());
    }
    // The body runs before the test, so a table needs at least one entry. In "{ }" the closing
    // brace is taken as an entry and refused, and a trailing comma fails the same way.
    do {
        const QString entryText = tokens.take();
        const auto entry = normalizedNetworkEntry(entryText);
        if (!entry)
            return Failure(QStringLiteral("not an address or subnet: %1").arg(quoted(entryText)));
        if (!table.entries.contains(*entry))
            table.entries.append(*entry);
    } while (tokens.accept(u","));
    if (auto ok = tokens.expect(u"}"); !ok)
        return Failure(ok.error());
    if (auto ok = tokens.expectEnd(); !ok)
        return Failure(ok.error());
    return table;
}

// The grammar functions know nothing of lines; the number is attached here for token errors and by
// the callers for the rest.
std::expected<TokenReader, RuleTextError> lineTokens(QStringView line, int lineNumber) {
    auto tokens = tokenize(line);
    if (!tokens)
        return std::unexpected(RuleTextError{lineNumber, tokens.error()});
    return TokenReader(*tokens);
}

} // namespace

std::expected<RuleText, RuleTextError> RuleText::parse(QStringView text) {
    RuleText result;
    int lineNumber = 0;
    for (const QStringView line : text.split(u'\n')) {
        ++lineNumber;
        auto tokens = lineTokens(line, lineNumber);
        if (!tokens)
            return std::unexpected(tokens.error());
        if (tokens->atEnd())
            continue;
        // The keyword is only peeked at, because tableDefinition and dummynetRule each expect to
        // consume it themselves.
        if (tokens->peek() == u"table") {
            auto table = tableDefinition(*tokens);
            if (!table)
                return std::unexpected(RuleTextError{lineNumber, table.error()});
            for (const TableDefinition& other : result.tables) {
                if (other.name == table->name)
                    return std::unexpected(RuleTextError{
                        lineNumber,
                        QStringLiteral("table <%1> is defined twice").arg(table->name)});
            }
            result.tables.push_back(*table);
        } else if (tokens->peek() == u"dummynet") {
            auto rule = dummynetRule(*tokens);
            if (!rule)
                return std::unexpected(RuleTextError{lineNumber, rule.error()});
            result.rules.push_back(*rule);
        } else {
            return std::unexpected(RuleTextError{
                lineNumber, QStringLiteral("syntax error at %1").arg(quoted(tokens->peek()))});
        }
    }
    return result;
}

// Unlike parse, this refuses a blank line, since "dummynet" is required at once.
std::expected<DummynetRule, RuleTextError> RuleText::parseRule(QStringView line) {
    auto tokens = lineTokens(line, 1);
    if (!tokens)
        return std::unexpected(tokens.error());
    auto rule = dummynetRule(*tokens);
    if (!rule)
        return std::unexpected(RuleTextError{1, rule.error()});
    return *rule;
}

std::optional<QString> normalizedNetworkEntry(QStringView text) {
    const qsizetype slash = text.indexOf(u'/');
    const QStringView addressText = slash < 0 ? text : text.first(slash);
    // 45 characters is the longest text form of an IPv6 address, the one with an embedded IPv4
    // part.
    if (addressText.isEmpty() || addressText.size() > 45)
        return std::nullopt;
    for (const QChar c : addressText) {
        // Limiting the characters first means the Latin-1 conversion below loses nothing and no
        // null character can cut the string short for inet_pton. It also refuses IPv6 zone
        // suffixes such as "%lo".
        const bool allowed = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') ||
                             (c >= u'A' && c <= u'F') || c == u'.' || c == u':';
        if (!allowed)
            return std::nullopt;
    }
    const bool isIPv6 = addressText.contains(u':');
    const int family = isIPv6 ? AF_INET6 : AF_INET;
    const int fullLength = isIPv6 ? 128 : 32;
    // Room for an IPv6 address; an IPv4 address uses the first four bytes.
    std::array<unsigned char, 16> bytes{};
    const QByteArray address = addressText.toLatin1();
    if (inet_pton(family, address.constData(), bytes.data()) != 1)
        return std::nullopt;

    int prefixLength = fullLength;
    if (slash >= 0) {
        const QStringView prefixText = text.sliced(slash + 1);
        if (prefixText.size() > 3)
            return std::nullopt;
        const auto prefix = decimalInRange(prefixText, 0, fullLength);
        if (!prefix)
            return std::nullopt;
        prefixLength = *prefix;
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
    QString result = QString::fromLatin1(buffer);
    if (prefixLength < fullLength)
        result += u'/' + QString::number(prefixLength);
    return result;
}

} // namespace nimbrel::pfsim

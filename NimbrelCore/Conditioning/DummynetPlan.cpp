/*
 * Turns a request into the text that configures dummynet and pf, and checks what pfctl lists
 * afterwards; it runs no tool itself. The pipe arguments set the rate, delay, loss and queue, and
 * the anchor's rules send each direction's packets into its pipe. anchorRules() and
 * verifyLoadedRules() both derive their rules from directions(), protocols() and target(), so what
 * is expected follows what was written. A change to the wording in anchorRules() must be matched
 * in matches(), which reads pfctl's own spelling of the same rules.
 */
#include "NimbrelCore/Conditioning/DummynetPlan.h"

#include "NimbrelCore/Conditioning/DummynetResources.h"
#include "NimbrelCore/Support/Text.h"

#include <QSet>

#include <charconv>
#include <cmath>

namespace nimbrel::DummynetPlan {

namespace {

// One protocol-list entry: "tcp", "udp", or none (every protocol, no "proto" word).
using Protocol = std::optional<QString>;

// Each entry becomes one rule per direction. All protocols with port 443 gives tcp and udp, so
// four rules; all protocols without ports gives one entry and two rules.
std::vector<Protocol> protocols(const DestinationFilter& destinations) {
    switch (destinations.transport) {
    case TransportProtocol::tcp:
        return {QStringLiteral("tcp")};
    case TransportProtocol::udp:
        return {QStringLiteral("udp")};
    case TransportProtocol::all:
        break;
    }
    // pf takes ports only together with a protocol.
    if (destinations.ports)
        return {QStringLiteral("tcp"), QStringLiteral("udp")};
    // A single rule without a "proto" word also covers traffic that is neither TCP nor UDP.
    return {std::nullopt};
}

QString tableReference(QStringView table) {
    return u'<' + table.toString() + u'>';
}

// The other side of the conditioned traffic.
QString target(bool shapesLocalTraffic, const DestinationFilter& destinations) {
    // Chosen networks win over shapesLocalTraffic: once there are any, the local table is neither
    // defined nor referred to.
    if (!destinations.networks.empty())
        return tableReference(DummynetResources::destinationTable);
    if (!shapesLocalTraffic)
        return QStringLiteral("! ") + tableReference(DummynetResources::localTable);
    return QStringLiteral("any");
}

QString portRangeText(const PortRange& ports) {
    return QString::number(ports.lowerBound()) + u':' + QString::number(ports.upperBound());
}

// As the rules are written: "port 443", "port 8000:8100".
QString portClause(const PortRange& ports) {
    return QStringLiteral("port ") +
           (ports.isSinglePort() ? QString::number(ports.lowerBound()) : portRangeText(ports));
}

// As pfctl lists them: "port = 443", "port 8000:8100".
QString loadedPortClause(const PortRange& ports) {
    return ports.isSinglePort() ? QStringLiteral("port = ") + QString::number(ports.lowerBound())
                                : QStringLiteral("port ") + portRangeText(ports);
}

bool isLineBreak(QChar c) {
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case u'\v':
    case u'\f':
    // The Unicode next line, line separator and paragraph separator.
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// The non-empty lines of a tool's output, trimmed of spaces and tabs. A CR LF pair leaves an
// empty piece between its two breaks, which is dropped like any other.
QStringList trimmedLines(QStringView output) {
    QStringList lines;
    qsizetype start = 0;
    // Runs one step past the last character, so that a final line without a line break is still
    // collected.
    for (qsizetype i = 0; i <= output.size(); ++i) {
        if (i < output.size() && !isLineBreak(output[i]))
            continue;
        if (i > start) {
            QString line = text::trimmedSpacesAndTabs(output.sliced(start, i - start));
            if (!line.isEmpty())
                lines.append(std::move(line));
        }
        start = i + 1;
    }
    return lines;
}

// The dummynet rule lines of pfctl's listing, in their order.
QStringList loadedRules(QStringView output) {
    QStringList rules;
    for (QString& line : trimmedLines(output)) {
        // Lines that start otherwise are passed over, so isAnchorEmpty() speaks only of dummynet
        // rules and can be true for output that holds other text.
        if (line.startsWith(QStringLiteral("dummynet ")))
            rules.append(std::move(line));
    }
    return rules;
}

// How one direction is listed and where its traffic goes. `out` decides on which side of a rule
// the other end stands: after "to" when sending, after "from" when receiving.
struct DirectionPlan {
    QString prefix;
    int pipe;
    bool out;
};

const std::array<DirectionPlan, 2>& directions() {
    static const std::array<DirectionPlan, 2> value{
        DirectionPlan{QStringLiteral("dummynet out "), DummynetResources::uplinkPipe, true},
        DirectionPlan{QStringLiteral("dummynet in "), DummynetResources::downlinkPipe, false},
    };
    return value;
}

// The text between a rule's direction words and its pipe that names the other side: for out
// what follows the first " to ", for in what lies between the first " from " and the " to "
// after it. None when the line has no such part (pfctl's "all" form).
std::optional<QStringView> targetPart(QStringView line, bool out) {
    static const QString to = QStringLiteral(" to ");
    static const QString from = QStringLiteral(" from ");
    if (out) {
        const qsizetype toIndex = line.indexOf(to);
        if (toIndex < 0)
            return std::nullopt;
        // Runs to the end of the line, pipe words included: "... from any to <nb_dest> port = 443
        // pipe 5" gives "<nb_dest> port = 443 pipe 5". The result is a view into `line` and must
        // not outlive it.
        return line.sliced(toIndex + to.size());
    }
    const qsizetype fromIndex = line.indexOf(from);
    if (fromIndex < 0)
        return std::nullopt;
    // The search for " to " starts after " from ", so "... from <nb_dest> port = 443 to any pipe
    // 5" gives "<nb_dest> port = 443".
    const qsizetype begin = fromIndex + from.size();
    const qsizetype toIndex = line.indexOf(to, begin);
    if (toIndex < 0)
        return std::nullopt;
    return line.sliced(begin, toIndex - begin);
}

// Mostly references to the locals of verifyLoadedRules(), so it is good only within one round of
// its loop and must not be stored.
struct ExpectedRule {
    const DirectionPlan& direction;
    const Protocol& protocol;
    QString interfaceWords;              // " on <interface> "
    const QSet<QString>& families;       // {}, {"inet"} or {"inet6"}
    const QString& target;               // "<nb_dest>", "! <nb_local>" or "any"
    const std::optional<QString>& ports; // pfctl's port clause, if any
};

bool matches(const QString& line, const ExpectedRule& rule) {
    // The spaces around the interface name keep "en1" from matching a rule on "en10", and the pipe
    // number has to end the line, so pipe 1 does not match pipe 11.
    if (!line.startsWith(rule.direction.prefix) || !line.contains(rule.interfaceWords) ||
        !line.endsWith(QStringLiteral(" pipe ") + QString::number(rule.direction.pipe)))
        return false;

    const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
    // The families must agree exactly. When both are wanted the expected set is empty, and a line
    // that says "inet" fails because it would leave IPv6 out.
    QSet<QString> families;
    for (const QString& word : words) {
        if (word == QStringLiteral("inet") || word == QStringLiteral("inet6"))
            families.insert(word);
    }
    if (families != rule.families)
        return false;

    // A mismatch counts both ways: a line with a protocol fails when every protocol is wanted, and
    // a line without one fails when tcp or udp is.
    const qsizetype proto = words.indexOf(QStringLiteral("proto"));
    if (proto >= 0 && proto + 1 < words.size()) {
        if (!rule.protocol || words.at(proto + 1) != *rule.protocol)
            return false;
    } else if (rule.protocol) {
        return false;
    }

    const auto part = targetPart(line, rule.direction.out);
    // Without from and to the line covers all traffic. That is right only when the rule was to
    // have no restriction on address or port.
    if (!part) {
        return rule.target == QStringLiteral("any") && !rule.ports &&
               words.contains(QStringLiteral("all"));
    }
    if (!part->startsWith(rule.target))
        return false;
    if (rule.ports)
        return part->contains(*rule.ports);
    // A port clause nobody asked for means that the loaded rule covers less traffic than it
    // should.
    return !part->contains(QStringLiteral("port"));
}

} // namespace

// Arguments for pfctl that list the table's entries; verifyDestinationTable() reads the output.
QStringList showDestinationTableArguments() {
    return {QStringLiteral("-a"), DummynetResources::anchor.toString(),
            QStringLiteral("-t"), DummynetResources::destinationTable.toString(),
            QStringLiteral("-T"), QStringLiteral("show")};
}

// A fifth of the bits sent in one second, in kilobytes rounded up and held between 64 and 1024.
// 10,000,000 bit/s is 250,000 bytes, or 244.1 KB, and gives 245; 1,000,000 bit/s would give 25 and
// gets 64; 100,000,000 bit/s would give 2442 and gets 1024. No limit takes the largest size.
std::int64_t queueKilobytes(std::optional<std::uint64_t> bitsPerSecond) {
    if (!bitsPerSecond)
        return 1024;
    const double kilobytes = std::ceil(static_cast<double>(*bitsPerSecond) * 0.2 * 0.125 / 1024);
    if (kilobytes <= 64)
        return 64;
    if (kilobytes >= 1024)
        return 1024;
    return static_cast<std::int64_t>(kilobytes);
}

// Expects numbers that passed validate(). 1,000,000 bit/s with 50 ms and 1 % loss becomes "bw
// 1000000bit/s delay 50 plr 0.010000 queue 64Kbytes" after the pipe's number and "config". Each
// word is an argument of its own, and a unit stays joined to its number.
QStringList pipeArguments(int pipe, const ConditioningConfiguration::Direction& direction) {
    QStringList arguments{QStringLiteral("pipe"), QString::number(pipe), QStringLiteral("config")};
    // An unlimited direction has no "bw" words at all; a 0 is never written to stand for it.
    if (direction.bitsPerSecond) {
        arguments << QStringLiteral("bw")
                  << QString::number(*direction.bitsPerSecond) + QStringLiteral("bit/s");
    }
    arguments << QStringLiteral("delay") << QString::number(direction.delayMilliseconds);

    // Six decimals, a point and no grouping in every locale: std::to_chars ignores the C
    // locale that the application sets from the environment. A loss of -0 %, which passes
    // validation as zero, is written as zero: the shaper takes no sign.
    double rate = direction.packetLossPercent / 100;
    if (rate == 0)
        rate = 0;
    // Room for any double in this form: the largest has 309 digits before the point, which with a
    // sign, the point and six decimals makes 317 characters.
    char buffer[400];
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, rate, std::chars_format::fixed, 6);
    const qsizetype length = written.ec == std::errc() ? written.ptr - buffer : 0;
    arguments << QStringLiteral("plr") << QString::fromLatin1(buffer, length);

    arguments << QStringLiteral("queue")
              << QString::number(queueKilobytes(direction.bitsPerSecond)) +
                     QStringLiteral("Kbytes");
    return arguments;
}

QStringList deletePipeArguments(int pipe) {
    return {QStringLiteral("pipe"), QStringLiteral("delete"), QString::number(pipe)};
}

// Finds the first "Token" or "token" followed by a colon and a number, with optional whitespace
// around the colon: "Token : 42" gives 42. None when there is no such text or the number does not
// fit 64 bits.
std::optional<std::uint64_t> parseEnableToken(QStringView text) {
    static const QString oken = QStringLiteral("oken");
    const auto isSpace = [](QChar c) { return text::isWhitespaceOrNewline(c.unicode()); };
    const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    const qsizetype size = text.size();
    // The bound keeps the five letters inside the text, so the slice below cannot run past the
    // end.
    for (qsizetype start = 0; start + 5 <= size; ++start) {
        if ((text[start] != u'T' && text[start] != u't') ||
            text.sliced(start + 1, 4) != QStringView(oken))
            continue;
        qsizetype i = start + 5;
        while (i < size && isSpace(text[i]))
            ++i;
        if (i >= size || text[i] != u':')
            continue;
        ++i;
        while (i < size && isSpace(text[i]))
            ++i;
        const qsizetype digitsStart = i;
        while (i < size && isDigit(text[i]))
            ++i;
        // A word without a number does not end the search: in "token: none, Token : 42" the first
        // is passed over and the result is 42.
        if (i == digitsStart)
            continue;

        // The first match decides, even when its number is too large.
        const QByteArray digits = text.sliced(digitsStart, i - digitsStart).toLatin1();
        std::uint64_t value = 0;
        const auto parsed =
            std::from_chars(digits.constData(), digits.constData() + digits.size(), value);
        if (parsed.ec != std::errc())
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

// The name goes into the rules unquoted, so it may hold nothing that would end a word or a line
// there. "en0" and "utun3" pass; "En0", "0en" and "en 0" do not.
bool isValidInterfaceName(QStringView name) {
    if (name.isEmpty() || name.size() > 15)
        return false;
    // Reads the first character, so the test for an empty name has to come before it.
    if (name[0] < u'a' || name[0] > u'z')
        return false;
    for (const QChar c : name.sliced(1)) {
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' ||
                             c == u'-' || c == u'.';
        if (!allowed)
            return false;
    }
    return true;
}

// Gives the table line, if one is needed, then the out rules, then the in rules. For "en0" with
// TCP port 443 and local traffic left alone, the out rule reads "dummynet out quick on en0 proto
// tcp from any to ! <nb_local> port 443" and then names its pipe. None when the interface name is
// not valid.
std::optional<QString> anchorRules(QStringView interface, bool shapesLocalTraffic,
                                   TrafficScope trafficScope,
                                   const DestinationFilter& destinations) {
    if (!isValidInterfaceName(interface))
        return std::nullopt;

    const QString other = target(shapesLocalTraffic, destinations);
    QStringList lines;
    // Here `other` is the bare table reference and can also name the table. In the local case it
    // begins with "! ", so that branch builds the reference itself.
    if (!destinations.networks.empty()) {
        QStringList networks;
        for (const IPNetwork& network : destinations.networks)
            networks << network.description();
        lines << QStringLiteral("table ") + other + QStringLiteral(" const { ") +
                     networks.join(QStringLiteral(", ")) + QStringLiteral(" }");
    } else if (!shapesLocalTraffic) {
        QStringList networks;
        for (const QStringView network : localNetworks)
            networks << network.toString();
        lines << QStringLiteral("table ") + tableReference(DummynetResources::localTable) +
                     QStringLiteral(" const { ") + networks.join(QStringLiteral(", ")) +
                     QStringLiteral(" }");
    }

    const QString ports = destinations.ports ? u' ' + portClause(*destinations.ports) : QString();
    for (const DirectionPlan& direction : directions()) {
        for (const Protocol& protocol : protocols(destinations)) {
            QStringList head{QStringLiteral("on"), interface.toString()};
            // With both families wanted no word is added, and the rule applies to IPv4 and IPv6
            // alike.
            if (trafficScope == TrafficScope::ipv4Only)
                head << QStringLiteral("inet");
            else if (trafficScope == TrafficScope::ipv6Only)
                head << QStringLiteral("inet6");
            if (protocol)
                head << QStringLiteral("proto ") + *protocol;
            const QString words = head.join(u' ');
            const QString pipe = QString::number(direction.pipe);
            // The ports belong to the other side: the destination port when sending, the source
            // port when receiving, since a server's answers come from the port the request went
            // to.
            if (direction.out) {
                lines << QStringLiteral("dummynet out quick ") + words +
                             QStringLiteral(" from any to ") + other + ports +
                             QStringLiteral(" pipe ") + pipe;
            } else {
                lines << QStringLiteral("dummynet in quick ") + words + QStringLiteral(" from ") +
                             other + ports + QStringLiteral(" to any pipe ") + pipe;
            }
        }
    }
    return lines.join(u'\n') + u'\n';
}

bool isAnchorEmpty(QStringView output) {
    return loadedRules(output).isEmpty();
}

// The number of rules is compared first, then each expected rule has to match exactly one line. As
// no line can match two expected rules, which differ in direction or protocol, this also rules out
// extra ones.
bool verifyLoadedRules(QStringView output, QStringView interface, bool shapesLocalTraffic,
                       TrafficScope trafficScope, const DestinationFilter& destinations) {
    const QStringList rules = loadedRules(output);
    const std::vector<Protocol> entries = protocols(destinations);
    // One rule per protocol entry and direction: tcp and udp need four.
    if (static_cast<std::size_t>(rules.size()) != 2 * entries.size())
        return false;

    QSet<QString> families;
    if (trafficScope == TrafficScope::ipv4Only)
        families.insert(QStringLiteral("inet"));
    else if (trafficScope == TrafficScope::ipv6Only)
        families.insert(QStringLiteral("inet6"));
    const QString other = target(shapesLocalTraffic, destinations);
    // pfctl writes a single port with an equals sign, so the clause used in anchorRules() would
    // not be found.
    const std::optional<QString> ports =
        destinations.ports ? std::optional(loadedPortClause(*destinations.ports)) : std::nullopt;
    const QString interfaceWords = QStringLiteral(" on ") + interface.toString() + u' ';

    for (const DirectionPlan& direction : directions()) {
        for (const Protocol& protocol : entries) {
            const ExpectedRule rule{direction, protocol, interfaceWords, families, other, ports};
            const auto count = std::count_if(rules.begin(), rules.end(), [&](const QString& line) {
                return matches(line, rule);
            });
            // None means that a rule is missing, two or more that it was loaded twice.
            if (count != 1)
                return false;
        }
    }
    return true;
}

// Compares parsed networks as sets, so neither their order, their spelling nor repeated entries
// matter. Empty output fits only an empty list.
bool verifyDestinationTable(QStringView output, const std::vector<IPNetwork>& networks) {
    QSet<IPNetwork> listed;
    for (const QString& line : trimmedLines(output)) {
        auto network = IPNetwork::parse(line);
        // A line that is no network fails the check instead of being skipped, since the output is
        // then not the plain listing expected.
        if (!network)
            return false;
        listed.insert(std::move(*network));
    }
    const QSet<IPNetwork> expected(networks.begin(), networks.end());
    return listed == expected;
}

} // namespace nimbrel::DummynetPlan

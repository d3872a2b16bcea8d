/*
 * Turns the simulated filter's rules, anchors and pipes into text and JSON, and keeps the
 * collections that hold them in order. Each rule has two spellings built by the same helpers: the
 * rule text, which the parser reads back, and the listing, which is for display. The JSON form
 * stores rules as rule text, so reading a state runs every rule through RuleText::parseRule again,
 * and the words written here must stay within what that parser accepts. The setters keep one
 * anchor per name, drop empty anchors and hold pipes sorted by number.
 */
#include "tools/pfsim/PfsimState.h"

#include "NimbrelCore/Support/Json.h"
#include "tools/pfsim/RuleText.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <charconv>

namespace nimbrel::pfsim {

// ---- rules

QString PortMatch::ruleText() const {
    // The flag decides, not the bounds: a range loaded as "80:80" must print with its colon, or it
    // would parse back as a single port and no longer compare equal.
    if (!isRange)
        return QString::number(lowerBound);
    return QString::number(lowerBound) + u':' + QString::number(upperBound);
}

QString PortMatch::listing() const {
    return isRange ? ruleText() : QStringLiteral("= ") + ruleText();
}

QString RuleAddress::addressText() const {
    if (isAny())
        return QStringLiteral("any");
    return (negated ? QStringLiteral("! <") : QStringLiteral("<")) + table + u'>';
}

namespace {

// The optional words must come in this order, family before protocol, because dummynetRule looks
// for them in that order. A family or protocol of "any" prints nothing, which is also how the
// parser reads its absence.
QString ruleHead(const DummynetRule& rule) {
    QString head = rule.direction == RuleDirection::out ? QStringLiteral("dummynet out quick on ")
                                                        : QStringLiteral("dummynet in quick on ");
    head += rule.interface;
    if (rule.family == RuleFamily::inet)
        head += QStringLiteral(" inet");
    else if (rule.family == RuleFamily::inet6)
        head += QStringLiteral(" inet6");
    if (rule.protocol == RuleProtocol::tcp)
        head += QStringLiteral(" proto tcp");
    else if (rule.protocol == RuleProtocol::udp)
        head += QStringLiteral(" proto udp");
    return head;
}

QString addressWords(const RuleAddress& address, bool listing) {
    QString words = address.addressText();
    if (address.port)
        words += QStringLiteral(" port ") +
                 (listing ? address.port->listing() : address.port->ruleText());
    return words;
}

QString ruleLine(const DummynetRule& rule, bool listing) {
    QString line = ruleHead(rule);
    // Whole addresses are compared, so a table, a negation or a port on either side keeps the
    // "from ... to ..." form. The short form is limited to listings because the parser requires
    // "from" and would refuse "all".
    const bool matchesAll =
        listing && rule.from == RuleAddress{} && rule.to == RuleAddress{}; // any, no ports
    if (matchesAll)
        line += QStringLiteral(" all");
    else
        line += QStringLiteral(" from ") + addressWords(rule.from, listing) +
                QStringLiteral(" to ") + addressWords(rule.to, listing);
    return line + QStringLiteral(" pipe ") + QString::number(rule.pipe);
}

} // namespace

QString DummynetRule::ruleText() const {
    return ruleLine(*this, false);
}

QString DummynetRule::listing() const {
    return ruleLine(*this, true);
}

// ---- anchors

const TableDefinition* AnchorState::table(QStringView tableName) const {
    // The pointer refers to an element of the vector and holds only until the tables change.
    const auto found = std::ranges::find(tables, tableName, &TableDefinition::name);
    return found == tables.end() ? nullptr : &*found;
}

QJsonValue AnchorState::toJson() const {
    QJsonArray tableArray;
    for (const TableDefinition& table : tables) {
        tableArray.append(
            QJsonObject{{QStringLiteral("name"), table.name},
                        {QStringLiteral("entries"), QJsonArray::fromStringList(table.entries)}});
    }
    QJsonArray ruleArray;
    // The listing would not do here: its "port = 443" and "all" do not parse back.
    for (const DummynetRule& rule : rules)
        ruleArray.append(rule.ruleText());
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("tables"), tableArray},
                       {QStringLiteral("rules"), ruleArray}};
}

AnchorState AnchorState::readJson(JsonReader& reader) {
    AnchorState anchor;
    if (!reader.expectObject())
        return anchor;
    anchor.name = reader.string(u"name");
    anchor.tables = reader.member(u"tables").asArray([](JsonReader& element) {
        TableDefinition table;
        if (!element.expectObject())
            return table;
        table.name = element.string(u"name");
        const auto entries = element.member(u"entries").asArray([](JsonReader& entry) {
            const QString text = entry.asString();
            if (entry.ok() && normalizedNetworkEntry(text) != text)
                entry.failCorrupted(QStringLiteral("Not an address or subnet in normal form"));
            return text;
        });
        table.entries = QStringList(entries.begin(), entries.end());
        return table;
    });
    anchor.rules = reader.member(u"rules").asArray([](JsonReader& element) {
        const QString text = element.asString();
        if (!element.ok())
            return DummynetRule{};
        auto rule = RuleText::parseRule(text);
        if (!rule) {
            // Only the message is passed on; the parser's line number is 1 for any single rule and
            // says nothing about the place in the state file.
            element.failCorrupted(rule.error().message);
            return DummynetRule{};
        }
        return *rule;
    });
    return anchor;
}

// ---- pipes

namespace {

// Formats without regard to the locale, so the decimal separator is a point: 0.05 becomes
// "0.050000". to_chars writes no terminator, so the length comes from the end pointer.
QString fixedSixDigits(double value) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

} // namespace

QString PipeSettings::showText() const {
    // Only a missing value means unlimited; a stored 0 prints as "0bit/s".
    const QString bandwidth = bitsPerSecond
                                  ? QString::number(*bitsPerSecond) + QStringLiteral("bit/s")
                                  : QStringLiteral("unlimited");
    return QString::number(number) + QStringLiteral(":\n   bw ") + bandwidth +
           QStringLiteral("\n   delay ") + QString::number(delayMilliseconds) +
           QStringLiteral("ms\n   plr ") + fixedSixDigits(packetLossRate) +
           QStringLiteral("\n   queue ") + QString::number(queueKilobytes) +
           QStringLiteral("Kbytes\n");
}

QJsonValue PipeSettings::toJson() const {
    QJsonObject object{{QStringLiteral("number"), number},
                       {QStringLiteral("delay"), static_cast<qint64>(delayMilliseconds)},
                       {QStringLiteral("plr"), packetLossRate},
                       {QStringLiteral("queue"), static_cast<qint64>(queueKilobytes)}};
    // The key is left out for an unlimited pipe, and readJson takes a missing "bw" back as no
    // limit.
    if (bitsPerSecond)
        object.insert(QStringLiteral("bw"), static_cast<qint64>(*bitsPerSecond));
    return object;
}

PipeSettings PipeSettings::readJson(JsonReader& reader) {
    PipeSettings pipe;
    if (!reader.expectObject())
        return pipe;
    pipe.number = reader.integer<int>(u"number");
    pipe.bitsPerSecond = reader.optionalInteger<std::uint64_t>(u"bw");
    pipe.delayMilliseconds = reader.integer<std::uint32_t>(u"delay");
    pipe.packetLossRate = reader.number(u"plr");
    pipe.queueKilobytes = reader.integer<std::uint32_t>(u"queue");
    return pipe;
}

// ---- the whole state

const AnchorState* PfsimState::anchor(QStringView name) const {
    const auto found = std::ranges::find(anchors, name, &AnchorState::name);
    return found == anchors.end() ? nullptr : &*found;
}

void PfsimState::setAnchor(AnchorState anchor) {
    // Removing first keeps names unique and makes loading an empty anchor the same as removing it.
    // A replaced anchor moves to the end of the list. The parameter is a copy of its own, so its
    // name stays valid while the old anchor is erased.
    removeAnchor(anchor.name);
    if (!anchor.tables.empty() || !anchor.rules.empty())
        anchors.push_back(std::move(anchor));
}

// The name must not be a view into an anchor held here, since erasing moves the elements it would
// point to. An unknown name changes nothing.
void PfsimState::removeAnchor(QStringView name) {
    std::erase_if(anchors, [name](const AnchorState& anchor) { return anchor.name == name; });
}

void PfsimState::setPipe(const PipeSettings& pipe) {
    // The binary search needs the pipes sorted by number, and inserting at the found position
    // keeps them so. With pipes 1 and 3, setting 2 finds the position of 3 and inserts before it;
    // setting 3 finds the same position and overwrites it.
    const auto position = std::ranges::lower_bound(pipes, pipe.number, {}, &PipeSettings::number);
    if (position != pipes.end() && position->number == pipe.number)
        *position = pipe;
    else
        pipes.insert(position, pipe);
}

bool PfsimState::removePipe(int number) {
    return std::erase_if(pipes,
                         [number](const PipeSettings& pipe) { return pipe.number == number; }) > 0;
}

QJsonValue PfsimState::toJson() const {
    QJsonArray tokenArray;
    for (const std::uint64_t token : tokens)
        tokenArray.append(static_cast<qint64>(token));
    // The next token is stored apart from the outstanding ones, so the numbering survives even
    // when no token is held.
    return QJsonObject{{QStringLiteral("nextToken"), static_cast<qint64>(nextToken)},
                       {QStringLiteral("tokens"), tokenArray},
                       {QStringLiteral("anchors"), json::array(anchors)},
                       {QStringLiteral("pipes"), json::array(pipes)}};
}

PfsimState PfsimState::readJson(JsonReader& reader) {
    PfsimState state;
    if (!reader.expectObject())
        return state;
    state.nextToken = reader.integer<std::uint64_t>(u"nextToken");
    state.tokens = reader.member(u"tokens").asArray(
        [](JsonReader& element) { return element.asInteger<std::uint64_t>(); });
    state.anchors = reader.member(u"anchors").asArray(&AnchorState::readJson);
    // Pipes are taken in the order of the file, so setPipe's search relies on the file listing
    // them by number, as toJson writes them.
    state.pipes = reader.member(u"pipes").asArray(&PipeSettings::readJson);
    return state;
}

} // namespace nimbrel::pfsim

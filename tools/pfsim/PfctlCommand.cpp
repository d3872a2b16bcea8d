/*
 * Parses the packet filter tool's arguments into a command value, then runs that value on the
 * shared state. Parsing needs neither the state nor the input; readsInput tells a caller whether
 * the command uses input, and runPfctl passes it to every run overload so that one visit serves
 * them all. Enabling and releasing work on a list of tokens, the other changes on named anchors
 * that hold tables and rules. On success the last field of the ToolRun tells whether the state was
 * changed.
 */
#include "tools/pfsim/PfctlCommand.h"

#include "tools/pfsim/RuleText.h"

#include <algorithm>
#include <charconv>

namespace nimbrel::pfsim {

namespace {

const QByteArray usage = QByteArrayLiteral("usage: pfctl -s info | -E | -X token\n"
                                           "       pfctl -a anchor -f -\n"
                                           "       pfctl -a anchor -s dummynet\n"
                                           "       pfctl -a anchor -t table -T show\n"
                                           "       pfctl -a anchor -F all\n");

bool isValidAnchorName(const QString& name) {
    if (name.isEmpty())
        return false;
    // Whitespace and control characters are refused anywhere in the name, not only at its ends.
    return std::ranges::none_of(
        name, [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; });
}

std::optional<std::uint64_t> decimalToken(const QString& text) {
    if (text.isEmpty() ||
        !std::ranges::all_of(text, [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    const QByteArray digits = text.toLatin1();
    std::uint64_t value = 0;
    const auto result =
        std::from_chars(digits.constData(), digits.constData() + digits.size(), value);
    // Text of digits alone can still exceed 64 bits, for example 18446744073709551616; from_chars
    // then sets ec and the token is refused.
    if (result.ec != std::errc() || result.ptr != digits.constData() + digits.size())
        return std::nullopt;
    return value;
}

std::expected<PfctlCommand, QByteArray> anchorCommand(const QStringList& arguments) {
    // The caller has made sure that a second argument exists. A bad name is reported before the
    // rest of the command is looked at.
    const QString& anchor = arguments.at(1);
    if (!isValidAnchorName(anchor))
        return std::unexpected(QByteArrayLiteral("pfctl: invalid anchor name\n"));
    // The rest must match one form exactly. With nothing after the anchor name it is empty and
    // falls through to the usage message.
    const QStringList rest = arguments.mid(2);
    if (rest == QStringList{QStringLiteral("-f"), QStringLiteral("-")})
        return pfctl::LoadRules{anchor};
    if (rest == QStringList{QStringLiteral("-s"), QStringLiteral("dummynet")})
        return pfctl::ShowDummynet{anchor};
    if (rest == QStringList{QStringLiteral("-F"), QStringLiteral("all")})
        return pfctl::FlushAll{anchor};
    if (rest.size() == 4 && rest.at(0) == u"-t" && !rest.at(1).isEmpty() && rest.at(2) == u"-T" &&
        rest.at(3) == u"show")
        return pfctl::ShowTable{anchor, rest.at(1)};
    return std::unexpected(QByteArrayLiteral("pfctl: unsupported command\n") + usage);
}

ToolRun output(const QString& text) {
    return {0, text.toUtf8(), {}, false};
}

ToolRun run(const pfctl::ShowInfo&, const QByteArray&, PfsimState& state) {
    return output(state.enabled() ? QStringLiteral("Status: Enabled\n")
                                  : QStringLiteral("Status: Disabled\n"));
}

ToolRun run(const pfctl::Enable&, const QByteArray&, PfsimState& state) {
    // The counter moves on with every enable, so two calls get different tokens: with nextToken at
    // 7 the first prints 7 and the second 8. Each caller can then release its own.
    const std::uint64_t token = state.nextToken++;
    state.tokens.push_back(token);
    return {0, QByteArrayLiteral("Token : ") + QByteArray::number(token) + '\n',
            QByteArrayLiteral("pf enabled\n"), true};
}

ToolRun run(const pfctl::Release& command, const QByteArray&, PfsimState& state) {
    // The erase count tells whether the token was held; releasing it a second time finds nothing
    // and fails.
    if (std::erase(state.tokens, command.token) == 0)
        return ToolRun::failure(QByteArrayLiteral("pfctl: unknown enable token ") +
                                QByteArray::number(command.token) + '\n');
    // The state is asked after the erase, so the message reflects the tokens that are left.
    return {0, {}, state.enabled() ? QByteArray() : QByteArrayLiteral("pf disabled\n"), true};
}

ToolRun run(const pfctl::LoadRules& command, const QByteArray& input, PfsimState& state) {
    // The whole input is parsed before the anchor is set, so a syntax error returns with the
    // anchor's earlier tables and rules still in place.
    const auto text = RuleText::parse(QString::fromUtf8(input));
    if (!text) {
        return ToolRun::failure(QByteArrayLiteral("stdin:") +
                                QByteArray::number(text.error().line) + ": " +
                                text.error().message.toUtf8() +
                                "\npfctl: Syntax error in config file: pf rules not loaded\n");
    }
    state.setAnchor(AnchorState{command.anchor, text->tables, text->rules});
    return {0, {}, {}, true};
}

ToolRun run(const pfctl::ShowDummynet& command, const QByteArray&, PfsimState& state) {
    QString listing;
    // An anchor that is not there gives an empty listing and success, unlike a missing table
    // below, which is an error.
    if (const AnchorState* anchor = state.anchor(command.anchor)) {
        for (const DummynetRule& rule : anchor->rules)
            listing += rule.listing() + u'\n';
    }
    return output(listing);
}

ToolRun run(const pfctl::ShowTable& command, const QByteArray&, PfsimState& state) {
    const AnchorState* anchor = state.anchor(command.anchor);
    // A missing anchor and a missing table both end as a null pointer and share one message.
    const TableDefinition* table = anchor ? anchor->table(command.table) : nullptr;
    if (!table)
        return ToolRun::failure(QByteArrayLiteral("pfctl: Table does not exist.\n"));
    QString listing;
    for (const QString& entry : table->entries)
        listing += QStringLiteral("   ") + entry + u'\n';
    return output(listing);
}

ToolRun run(const pfctl::FlushAll& command, const QByteArray&, PfsimState& state) {
    // This has to be asked before the removal, since afterwards the anchor can no longer be found.
    // Flushing an absent anchor succeeds and reports no change.
    const bool present = state.anchor(command.anchor) != nullptr;
    state.removeAnchor(command.anchor);
    return {0, {}, {}, present};
}

} // namespace

std::expected<PfctlCommand, QByteArray> parsePfctlCommand(const QStringList& arguments) {
    if (arguments == QStringList{QStringLiteral("-s"), QStringLiteral("info")})
        return pfctl::ShowInfo{};
    if (arguments == QStringList{QStringLiteral("-E")})
        return pfctl::Enable{};
    if (arguments.size() == 2 && arguments.at(0) == u"-X") {
        const auto token = decimalToken(arguments.at(1));
        if (!token)
            return std::unexpected(QByteArrayLiteral("pfctl: invalid enable token\n"));
        return pfctl::Release{*token};
    }
    // Two arguments are enough to enter here because anchorCommand itself judges what follows the
    // name.
    if (arguments.size() >= 2 && arguments.at(0) == u"-a")
        return anchorCommand(arguments);
    return std::unexpected(QByteArrayLiteral("pfctl: unsupported command\n") + usage);
}

bool readsInput(const PfctlCommand& command) {
    // Only loading rules uses the input; the other run overloads leave that parameter unnamed.
    return std::holds_alternative<pfctl::LoadRules>(command);
}

ToolRun runPfctl(const PfctlCommand& command, const QByteArray& input, PfsimState& state) {
    // The overload is chosen at compile time for each form, so a new form without a run overload
    // does not build.
    return std::visit([&](const auto& form) { return run(form, input, state); }, command);
}

} // namespace nimbrel::pfsim

// What pfctl and dnctl read back before they change anything, as root: the enable references
// in their state directory ("pf-tokens"), our nftables table as nft lists it, and the kernel's
// queueing disciplines as tc lists them. The input is read as each of them. References read are
// written to a file that reads back equal; from a table that reads, every rule and pipe reads
// back from what the kernel holds of it, and the transactions and traffic control commands
// built from it and from the queueing disciplines are made without fault.

#include "fuzz/FuzzSupport.h"
#include "tools/netshaper/NftTable.h"
#include "tools/netshaper/StateDirectory.h"
#include "tools/netshaper/TcPlan.h"

#include <map>
#include <string>
#include <string_view>

using namespace nimbrel;
using namespace nimbrel::netshaper;

namespace {

void checkTokens(std::string_view text) {
    const auto tokens = EnableTokens::parse(text);
    if (!tokens)
        return;
    const auto again = EnableTokens::parse(tokens->text());
    fuzz::check(again == tokens, "enable references written back read back equal");
}

void checkFilter(std::string_view text) {
    std::string error;
    const auto filter = FilterState::parse(text, error);
    if (!filter) {
        fuzz::check(!error.empty(), "an unreadable table gets a message");
        return;
    }
    int position = 0;
    for (const DummynetRule& rule : filter->rules) {
        std::string message;
        fuzz::check(RuleText::parseRule(rule.ruleText(), message) == rule,
                    "a rule of the table reads back from its text");
        static_cast<void>(nftRules(rule, ++position));
    }
    for (const auto& [number, pipe] : filter->pipes) {
        fuzz::check(pipe.number == number &&
                        PipeSettings::fromKernelComment(number, pipe.kernelComment()) == pipe,
                    "a pipe of the table reads back from its comment");
        static_cast<void>(configurePipeTransaction(*filter, pipe));
        static_cast<void>(deletePipeTransaction(*filter, number));
    }
    static_cast<void>(flushTransaction(*filter));
    static_cast<void>(loadTransaction(*filter, RuleText{filter->tables(), filter->rules}, error));

    // Traffic control for the table, over the queueing disciplines that the same text lists and
    // interfaces of the rules' names.
    std::map<std::string, unsigned> interfaces;
    for (const DummynetRule& rule : filter->rules)
        interfaces.emplace(rule.interface, static_cast<unsigned>(interfaces.size() + 1));
    const TcState tc = TcState::parse(text, interfaces);
    const Plumbing plumbing = Plumbing::of(*filter);
    if (!refusal(plumbing, tc))
        static_cast<void>(buildCommands(plumbing, *filter, tc));
    static_cast<void>(teardownCommands(tc));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkTokens(text);
    checkFilter(text);
    return 0;
}

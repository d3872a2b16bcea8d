// pfctl's rule text: any text it loads is written (tables, then rules) to a text that loads as
// the same tables and rules.

#include "fuzz/FuzzSupport.h"
#include "tools/netshaper/RuleText.h"

#include <string>
#include <string_view>

using namespace nimbrel;
using netshaper::RuleText;

namespace {

// Rebuilds the text from the parsed form alone, tables first and then one line for each rule, so
// that anything the parser failed to keep shows as a difference when the result is parsed again.
std::string written(const RuleText& text) {
    std::string lines;
    for (const auto& table : text.tables) {
        lines += "table <" + table.name + "> const { ";
        // The comma goes before each entry but the first: entries a and b give "{ a, b }".
        for (std::size_t i = 0; i < table.entries.size(); ++i)
            lines += (i ? ", " : "") + table.entries[i];
        lines += " }\n";
    }
    for (const auto& rule : text.rules)
        lines += rule.ruleText() + "\n";
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    netshaper::RuleTextError error;
    const auto parsed = RuleText::parse(text, error);
    if (!parsed)
        return 0;
    const auto reparsed = RuleText::parse(written(*parsed), error);
    fuzz::check(reparsed.has_value(), "written rule text loads");
    fuzz::check(*reparsed == *parsed, "written rule text loads as the same tables and rules");
    // A rule's line must also load through parseRule, which takes one rule without the tables
    // around it.
    for (const auto& rule : parsed->rules) {
        std::string message;
        const auto single = RuleText::parseRule(rule.ruleText(), message);
        fuzz::check(single && *single == rule, "a rule's line loads as the same rule");
    }
    return 0;
}

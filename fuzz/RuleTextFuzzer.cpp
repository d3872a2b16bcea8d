// The stand-in pfctl's rule text: any text it loads is written (tables, then rules) to a text
// that loads as the same tables and rules.

#include "fuzz/FuzzSupport.h"
#include "tools/pfsim/RuleText.h"

#include <QStringList>

using namespace nimbrel;
using pfsim::RuleText;

namespace {

QString written(const RuleText& text) {
    QStringList lines;
    for (const auto& table : text.tables) {
        lines.append(QStringLiteral("table <%1> const { %2 }")
                         .arg(table.name, table.entries.join(QStringLiteral(", "))));
    }
    for (const auto& rule : text.rules)
        lines.append(rule.ruleText());
    return lines.join(u'\n') + u'\n';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto parsed = RuleText::parse(text);
    if (!parsed)
        return 0;
    const auto reparsed = RuleText::parse(written(*parsed));
    fuzz::check(reparsed.has_value(), "written rule text loads");
    fuzz::check(*reparsed == *parsed, "written rule text loads as the same tables and rules");
    for (const auto& rule : parsed->rules) {
        const auto single = RuleText::parseRule(rule.ruleText());
        fuzz::check(single && *single == rule, "a rule's line loads as the same rule");
    }
    return 0;
}

// What crosses the helper's socket inside the envelopes: the configuration of an apply request,
// which the root helper decodes from any local user, and the status of every reply, which the
// application decodes. Any payload that decodes encodes to one that decodes equal (with an
// equal hash and the same verdict of the checks); a configuration that passes them is carried
// out by commands that our pfctl and dnctl accept as it, and whose listings the engine's own
// checks confirm.

#include "NimbrelCore/Conditioning/DummynetPlan.h"
#include "NimbrelCore/Conditioning/DummynetResources.h"
#include "NimbrelCore/Conditioning/EngineStatus.h"
#include "fuzz/FuzzSupport.h"
#include "tools/netshaper/Commands.h"
#include "tools/netshaper/RuleText.h"

#include <cmath>
#include <string>
#include <vector>

using namespace nimbrel;

namespace {

template <typename T> T readBack(const T& value) {
    const auto encoded = encodeJson(value);
    fuzz::check(encoded.has_value(), "a payload that was read can be written");
    auto decoded = decodeJson<T>(*encoded);
    fuzz::check(decoded.has_value(), "a written payload can be read");
    fuzz::check(*decoded == value, "a written payload reads back equal");
    fuzz::check(qHash(*decoded) == qHash(value), "equal payloads hash equal");
    fuzz::check(encodeJson(*decoded) == encoded, "writing again gives the same payload");
    return std::move(*decoded);
}

std::vector<std::string> standardArguments(const QStringList& arguments) {
    std::vector<std::string> result;
    for (const QString& argument : arguments)
        result.push_back(argument.toStdString());
    return result;
}

// dnctl takes the pipe the engine configures for `direction` with its bandwidth and delay.
void checkPipe(int number, const ConditioningConfiguration::Direction& direction) {
    std::string error;
    const auto command = netshaper::parseDnctl(
        standardArguments(DummynetPlan::pipeArguments(number, direction)), error);
    fuzz::check(command.has_value(), "dnctl takes the pipe of a valid configuration");
    const auto* configure = std::get_if<netshaper::dnctl::ConfigurePipe>(&*command);
    fuzz::check(configure != nullptr, "the pipe's arguments configure a pipe");
    const netshaper::PipeSettings& pipe = configure->settings;
    fuzz::check(pipe.number == number && pipe.bitsPerSecond == direction.bitsPerSecond &&
                    std::int64_t{pipe.delayMilliseconds} == direction.delayMilliseconds,
                "dnctl configures the pipe's number, bandwidth and delay as sent");
    // Six decimals of a fraction: parts per million, rounded.
    fuzz::check(std::abs(pipe.lossPartsPerMillion - direction.packetLossPercent * 10'000) <= 1,
                "dnctl configures the pipe's loss as sent");
}

// pfctl loads the anchor's rules for a valid configuration, and the engine's checks confirm what
// it then lists.
void checkRules(const ConditioningConfiguration& configuration) {
    const QString interface = QStringLiteral("eth0");
    const auto filter = configuration.destinations.filter();
    fuzz::check(filter.has_value(), "a valid configuration has a destination filter");
    const auto rules = DummynetPlan::anchorRules(interface, configuration.shapesLocalTraffic,
                                                 configuration.trafficScope, *filter);
    fuzz::check(rules.has_value(), "a valid configuration has rule text");
    netshaper::RuleTextError error;
    const auto loaded = netshaper::RuleText::parse(rules->toStdString(), error);
    fuzz::check(loaded.has_value(), "pfctl loads the rules of a valid configuration");
    std::string listing;
    for (const auto& rule : loaded->rules)
        listing += rule.listing() + '\n';
    fuzz::check(DummynetPlan::verifyLoadedRules(QString::fromStdString(listing), interface,
                                                configuration.shapesLocalTraffic,
                                                configuration.trafficScope, *filter),
                "the engine confirms the rules that pfctl lists");
    std::string entries;
    for (const auto& table : loaded->tables) {
        if (table.name == DummynetResources::destinationTable.toString().toStdString()) {
            for (const std::string& entry : table.entries)
                entries += "   " + entry + '\n';
        }
    }
    fuzz::check(
        DummynetPlan::verifyDestinationTable(QString::fromStdString(entries), filter->networks),
        "the engine confirms the destination table that pfctl lists");
}

void checkConfiguration(const ConditioningConfiguration& configuration) {
    const auto again = readBack(configuration);
    const auto verdict = configuration.validate();
    fuzz::check(again.validate() == verdict, "a configuration read back gets the same verdict");
    if (!verdict) {
        static_cast<void>(verdict.error().description());
        return;
    }
    checkPipe(DummynetResources::uplinkPipe, configuration.uplink);
    checkPipe(DummynetResources::downlinkPipe, configuration.downlink);
    checkRules(configuration);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLog();
    const fuzz::LogForgetter forget;
    const QByteArray payload = fuzz::bytesOf(data, size);
    if (const auto configuration = decodeJson<ConditioningConfiguration>(payload))
        checkConfiguration(*configuration);
    if (const auto status = decodeJson<EngineStatus>(payload)) {
        readBack(*status);
        if (const auto configuration = status->state.configuration())
            checkConfiguration(*configuration);
        if (status->error)
            static_cast<void>(status->error->description());
        if (const auto* indeterminate = status->state.as<EngineState::Indeterminate>())
            static_cast<void>(indeterminate->error.description());
    }
    return 0;
}

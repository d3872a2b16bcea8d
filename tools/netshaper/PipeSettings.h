#pragma once

// A shaper pipe: what "dnctl pipe N config" sets, how the kernel holds it, and the queueing
// disciplines that carry it out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::netshaper {

struct PipeSettings {
    int number = 0;
    std::optional<std::uint64_t> bitsPerSecond; // none: unlimited
    std::uint32_t delayMilliseconds = 0;
    std::uint32_t lossPartsPerMillion = 0; // 0 to 1,000,000
    std::uint32_t queueKilobytes = 0;

    // Delay and loss need the kernel's netem queueing discipline.
    bool needsNetem() const { return delayMilliseconds > 0 || lossPartsPerMillion > 0; }

    // The settings, one per line, as "dnctl pipe show" prints them.
    std::string showText() const;

    // The comment of the pipe's chain in our nftables table, and back.
    std::string kernelComment() const;
    static std::optional<PipeSettings> fromKernelComment(int number, std::string_view comment);

    // The arguments of tc for the pipe's HTB class (after "classid") and for its leaf queueing
    // discipline (after "parent ..."): netem for delay and loss, a plain packet FIFO otherwise.
    std::vector<std::string> classArguments() const;
    std::vector<std::string> leafArguments() const;
    // How many packets the leaf holds: the queue's bytes in full-size packets, plus what the
    // delay keeps in flight at the pipe's bandwidth.
    std::uint32_t queuePackets() const;

    friend bool operator==(const PipeSettings&, const PipeSettings&) = default;
};

// "plr" as dnctl takes it: a fraction from 0 to 1 written with digits and an optional decimal
// point, in parts per million (digits beyond the sixth decimal are cut off).
std::optional<std::uint32_t> parseLossRate(std::string_view text);
std::string lossRateText(std::uint32_t partsPerMillion); // "0.010000"

} // namespace nimbrel::netshaper

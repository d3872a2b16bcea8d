/*
 * Converts a pipe's settings between the forms they take: text for display, the comment kept in
 * the kernel, and arguments for tc. kernelComment() and fromKernelComment() are inverses and share
 * the loss format of lossRateText() and parseLossRate(). The tc side derives the HTB class from
 * the bandwidth, and the leaf from delay, loss and the packet limit that queuePackets() works out.
 */
#include "tools/netshaper/PipeSettings.h"

#include "tools/netshaper/Text.h"

#include <algorithm>
#include <limits>

namespace nimbrel::netshaper {

namespace {

constexpr std::uint64_t unlimitedRate = 100'000'000'000; // an HTB class needs a rate: 100 Gbit/s
constexpr std::uint32_t fullPacketBytes = 1500;
constexpr std::uint32_t mostPackets = 1'000'000; // that a leaf holds

} // namespace

std::optional<std::uint32_t> parseLossRate(std::string_view text) {
    const std::size_t point = text.find('.');
    const std::string_view whole = point == std::string_view::npos ? text : text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const auto wholeValue = decimal(whole, 0, 1);
    if (!wholeValue)
        return std::nullopt;
    if (point != std::string_view::npos && fraction.empty())
        return std::nullopt;
    // Every digit is checked, even those past the sixth that are cut off, so "0.1234567x" is
    // refused.
    for (const char c : fraction) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    std::uint32_t millionths = 0;
    // Reads exactly six places and fills missing ones with zeros: "0.01" becomes 010000, which is
    // 10,000 parts per million.
    for (std::size_t i = 0; i < 6; ++i)
        millionths = millionths * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    const std::uint64_t value = *wholeValue * 1'000'000 + millionths;
    // The second test catches what the cut-off digits would hide: 1.0000001 gives exactly
    // 1,000,000 here but is above 1.
    if (value > 1'000'000 ||
        (*wholeValue == 1 && fraction.find_first_not_of('0') != std::string_view::npos))
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::string lossRateText(std::uint32_t partsPerMillion) {
    std::string digits = std::to_string(partsPerMillion % 1'000'000);
    // Leading zeros keep the place value: 10,000 has five digits and becomes "010000", so the text
    // reads 0.010000.
    digits.insert(0, 6 - digits.size(), '0');
    return std::to_string(partsPerMillion / 1'000'000) + '.' + digits;
}

std::string PipeSettings::showText() const {
    const std::string bandwidth =
        bitsPerSecond ? std::to_string(*bitsPerSecond) + "bit/s" : std::string("unlimited");
    return std::to_string(number) + ":\n   bw " + bandwidth + "\n   delay " +
           std::to_string(delayMilliseconds) + "ms\n   plr " + lossRateText(lossPartsPerMillion) +
           "\n   queue " + std::to_string(queueKilobytes) + "Kbytes\n";
}

std::string PipeSettings::kernelComment() const {
    return "bw=" + (bitsPerSecond ? std::to_string(*bitsPerSecond) : std::string("unlimited")) +
           " delay=" + std::to_string(delayMilliseconds) +
           " plr=" + lossRateText(lossPartsPerMillion) + " queue=" + std::to_string(queueKilobytes);
}

// Accepts just the four fields of kernelComment(), in that order, and gives none for anything
// else. A queue of 0 is refused, so a pipe needs at least 1 before it is stored.
std::optional<PipeSettings> PipeSettings::fromKernelComment(int number, std::string_view comment) {
    PipeSettings pipe;
    pipe.number = number;
    const auto fields = words(comment);
    if (fields.size() != 4)
        return std::nullopt;
    const auto value = [&](std::size_t index,
                           std::string_view key) -> std::optional<std::string_view> {
        const std::string_view field = fields[index];
        if (field.size() <= key.size() || field.substr(0, key.size()) != key ||
            field[key.size()] != '=')
            return std::nullopt;
        return field.substr(key.size() + 1);
    };
    const auto bandwidth = value(0, "bw");
    const auto delay = value(1, "delay");
    const auto loss = value(2, "plr");
    const auto queue = value(3, "queue");
    if (!bandwidth || !delay || !loss || !queue)
        return std::nullopt;
    if (*bandwidth != "unlimited") {
        pipe.bitsPerSecond = decimal(*bandwidth, 1, std::numeric_limits<std::int64_t>::max());
        if (!pipe.bitsPerSecond)
            return std::nullopt;
    }
    // The upper bounds keep the casts to 32 bits below from cutting anything off.
    const auto milliseconds = decimal(*delay, 0, std::numeric_limits<std::uint32_t>::max());
    const auto rate = parseLossRate(*loss);
    const auto kilobytes = decimal(*queue, 1, std::numeric_limits<std::uint32_t>::max());
    if (!milliseconds || !rate || !kilobytes)
        return std::nullopt;
    pipe.delayMilliseconds = static_cast<std::uint32_t>(*milliseconds);
    pipe.lossPartsPerMillion = *rate;
    pipe.queueKilobytes = static_cast<std::uint32_t>(*kilobytes);
    return pipe;
}

std::vector<std::string> PipeSettings::classArguments() const {
    const std::uint64_t rate = bitsPerSecond.value_or(unlimitedRate);
    // The bytes a class may send per round: a tenth of a second's worth, at least one full
    // packet, so that neither slow nor fast pipes make the kernel warn about the quantum.
    const std::uint64_t quantum = std::clamp<std::uint64_t>(rate / 80, 1514, 200'000);
    // With the ceiling equal to the rate, the class cannot borrow bandwidth beyond its own.
    const std::string rateText = std::to_string(rate) + "bit";
    return {"htb", "rate", rateText, "ceil", rateText, "quantum", std::to_string(quantum)};
}

// netem keeps delayed packets in the same queue that its limit counts, so the limit must cover
// them or the delay alone would cause drops. A 50 KB queue rounds up to 35 packets; 1 Mbit/s with
// 100 ms has 12,500 bytes in flight, 9 packets, for a limit of 44.
std::uint32_t PipeSettings::queuePackets() const {
    const std::uint64_t queued = std::max<std::uint64_t>(
        (std::uint64_t{queueKilobytes} * 1024 + fullPacketBytes - 1) / fullPacketBytes, 2);
    std::uint64_t inFlight = 0;
    if (delayMilliseconds > 0) {
        // An unlimited pipe is counted at 10 Gbit/s here, not at unlimitedRate; with 100 ms that
        // makes 83,334 packets in flight.
        const std::uint64_t bytesPerSecond = bitsPerSecond.value_or(10'000'000'000) / 8;
        // Past the bytes of the most packets a leaf holds, the product of a fast pipe and a long
        // delay would no longer fit 64 bits; the leaf is full either way.
        constexpr std::uint64_t mostBytesTimesMilliseconds =
            std::uint64_t{mostPackets} * fullPacketBytes * 1000;
        inFlight = bytesPerSecond > mostBytesTimesMilliseconds / delayMilliseconds
                       ? mostPackets
                       : (bytesPerSecond * delayMilliseconds / 1000 + fullPacketBytes - 1) /
                             fullPacketBytes;
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(queued + inFlight, mostPackets));
}

std::vector<std::string> PipeSettings::leafArguments() const {
    const std::string limit = std::to_string(queuePackets());
    // A pipe that only limits bandwidth thus works on a kernel without netem.
    if (!needsNetem())
        return {"pfifo", "limit", limit};
    std::vector<std::string> arguments{"netem", "limit", limit};
    if (delayMilliseconds > 0) {
        arguments.push_back("delay");
        arguments.push_back(std::to_string(delayMilliseconds) + "ms");
    }
    if (lossPartsPerMillion > 0) {
        // Percent with four decimals: parts per million exactly.
        std::string fraction = std::to_string(lossPartsPerMillion % 10'000);
        fraction.insert(0, 4 - fraction.size(), '0');
        arguments.push_back("loss");
        arguments.push_back(std::to_string(lossPartsPerMillion / 10'000) + '.' + fraction + '%');
    }
    return arguments;
}

} // namespace nimbrel::netshaper

/*
 * Turns an argument list into one of three command values and carries it out on the pipe state.
 * Parsing touches no state: it returns either a command whose values have been checked or the
 * message to print, so the run overloads need no range checks of their own. runDnctl picks the
 * overload by the command's type. On success the last field of the ToolRun is true for the
 * commands that change pipes and false for the listing.
 */
#include "tools/pfsim/DnctlCommand.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace nimbrel::pfsim {

namespace {

const QByteArray usage =
    QByteArrayLiteral("usage: dnctl pipe N config [bw Nbit/s] delay MS plr RATE queue NKbytes\n"
                      "       dnctl pipe delete N\n"
                      "       dnctl pipe show\n");

using Failure = std::unexpected<QByteArray>;

Failure invalid(const char* what, const QString& text) {
    return Failure(QByteArrayLiteral("dnctl: invalid ") + what + " \"" + text.toUtf8() + "\"\n");
}

bool isDigits(QStringView text) {
    // The test for empty text is needed because all_of holds for an empty range.
    return !text.isEmpty() &&
           std::ranges::all_of(text, [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Decimal digits only, from `lowest` to `highest`.
std::optional<std::uint64_t> decimal(QStringView text, std::uint64_t lowest,
                                     std::uint64_t highest) {
    if (!isDigits(text))
        return std::nullopt;
    const QByteArray digits = text.toLatin1();
    std::uint64_t value = 0;
    const auto result =
        std::from_chars(digits.constData(), digits.constData() + digits.size(), value);
    // The text is digits alone, so from_chars cannot stop early at another character; ec catches a
    // value beyond 64 bits.
    if (result.ec != std::errc() || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

std::optional<int> pipeNumber(QStringView text) {
    const auto number = decimal(text, 1, 65535);
    return number ? std::optional<int>(static_cast<int>(*number)) : std::nullopt;
}

// A fraction from 0 to 1 written as digits with an optional decimal point and more digits.
std::optional<double> lossRate(QStringView text) {
    const qsizetype point = text.indexOf(u'.');
    // Digits are required on both sides of the point, so "0.25" passes while ".5", "1." and
    // "1.2.3" do not. This also keeps out signs and words such as "inf" and "nan", which
    // from_chars would accept.
    if (!isDigits(point < 0 ? text : text.first(point)) ||
        (point >= 0 && !isDigits(text.sliced(point + 1))))
        return std::nullopt;
    const QByteArray digits = text.toLatin1();
    double value = 0;
    const auto result = std::from_chars(digits.constData(), digits.constData() + digits.size(),
                                        value, std::chars_format::fixed);
    if (result.ec != std::errc() || result.ptr != digits.constData() + digits.size() || value > 1.0)
        return std::nullopt;
    return value;
}

// "pipe" N "config" ["bw" Nbit/s] "delay" MS "plr" RATE "queue" NKbytes
std::expected<DnctlCommand, QByteArray> configureCommand(const QStringList& arguments) {
    // Problems are reported in a fixed order: pipe number, bandwidth, the form as a whole, then
    // delay, loss rate and queue size. The caller has checked that there are at least three
    // arguments, so at(1) exists.
    PipeSettings settings;
    const auto number = pipeNumber(arguments.at(1));
    if (!number)
        return invalid("pipe number", arguments.at(1));
    settings.number = *number;

    qsizetype index = 3;
    // Takes a keyword and its value at index and steps past both. When the keyword is another one
    // or has no value after it, index stays put, which is what lets "bw" be left out.
    const auto valueAfter = [&](QStringView keyword) -> std::optional<QString> {
        if (index + 1 >= arguments.size() || arguments.at(index) != keyword)
            return std::nullopt;
        index += 2;
        return arguments.at(index - 1);
    };
    if (const auto bandwidth = valueAfter(u"bw")) {
        // The suffix has five characters. "8000bit/s" leaves "8000", while "8Kbit/s" leaves "8K"
        // and "bit/s" leaves nothing, and both are refused.
        const auto bits = bandwidth->endsWith(u"bit/s")
                              ? decimal(QStringView(*bandwidth).chopped(5), 1,
                                        std::numeric_limits<std::int64_t>::max())
                              : std::nullopt;
        if (!bits)
            return invalid("bandwidth", *bandwidth);
        settings.bitsPerSecond = *bits;
    }
    const auto delay = valueAfter(u"delay");
    // Each keyword is looked for only when the one before it was found, so the order is fixed and
    // testing queue alone covers all three.
    const auto plr = delay ? valueAfter(u"plr") : std::nullopt;
    const auto queue = plr ? valueAfter(u"queue") : std::nullopt;
    // Index must end exactly at the list's size, or words would be left over. For "pipe 1 config
    // delay 50 plr 0.1 queue 100Kbytes" it goes 3, 5, 7, 9, and there are nine arguments.
    if (!queue || index != arguments.size())
        return Failure(QByteArrayLiteral("dnctl: unsupported pipe configuration\n") + usage);

    const auto milliseconds = decimal(*delay, 0, std::numeric_limits<std::uint32_t>::max());
    if (!milliseconds)
        return invalid("delay", *delay);
    // The upper bound given to decimal makes this narrowing lossless, as it does for the queue
    // size below.
    settings.delayMilliseconds = static_cast<std::uint32_t>(*milliseconds);
    const auto rate = lossRate(*plr);
    if (!rate)
        return invalid("packet loss rate", *plr);
    settings.packetLossRate = *rate;
    const auto kilobytes =
        queue->endsWith(u"Kbytes")
            ? decimal(QStringView(*queue).chopped(6), 1, std::numeric_limits<std::uint32_t>::max())
            : std::nullopt;
    if (!kilobytes)
        return invalid("queue size", *queue);
    settings.queueKilobytes = static_cast<std::uint32_t>(*kilobytes);
    return dnctl::ConfigurePipe{settings};
}

ToolRun run(const dnctl::ConfigurePipe& command, PfsimState& state) {
    state.setPipe(command.settings);
    return {0, {}, {}, true};
}

ToolRun run(const dnctl::DeletePipe& command, PfsimState& state) {
    // A pipe that is not there is an error, so deleting the same number twice fails the second
    // time.
    if (!state.removePipe(command.number))
        return ToolRun::failure(QByteArrayLiteral("dnctl: pipe ") +
                                QByteArray::number(command.number) + " does not exist\n");
    return {0, {}, {}, true};
}

ToolRun run(const dnctl::ShowPipes&, PfsimState& state) {
    QString text;
    for (const PipeSettings& pipe : state.pipes)
        text += pipe.showText();
    return {0, text.toUtf8(), {}, false};
}

} // namespace

std::expected<DnctlCommand, QByteArray> parseDnctlCommand(const QStringList& arguments) {
    if (arguments == QStringList{QStringLiteral("pipe"), QStringLiteral("show")})
        return dnctl::ShowPipes{};
    if (arguments.size() == 3 && arguments.at(0) == u"pipe" && arguments.at(1) == u"delete") {
        const auto number = pipeNumber(arguments.at(2));
        if (!number)
            return invalid("pipe number", arguments.at(2));
        return dnctl::DeletePipe{*number};
    }
    // Extra or missing words after "config" are left for configureCommand to refuse; here only the
    // three arguments it indexes are ensured.
    if (arguments.size() >= 3 && arguments.at(0) == u"pipe" && arguments.at(2) == u"config")
        return configureCommand(arguments);
    return Failure(QByteArrayLiteral("dnctl: unsupported command\n") + usage);
}

ToolRun runDnctl(const DnctlCommand& command, PfsimState& state) {
    // A new command form needs its own run overload, or this does not compile.
    return std::visit([&](const auto& form) { return run(form, state); }, command);
}

} // namespace nimbrel::pfsim

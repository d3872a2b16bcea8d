/*
 * Cuts text into pieces and converts numbers from and to text. The pieces are views into the
 * caller's characters, not copies, so they must not outlive them.
 */
#include "tools/netshaper/Text.h"

#include <charconv>

namespace nimbrel::netshaper {

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        // The piece after the last separator ends the loop: "a::b" gives "a", "" and "b", and an
        // empty text gives one empty piece.
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            ++i;
        // Trailing blanks bring start to the end of the text; without this test "a " would add an
        // empty word.
        if (i > start)
            result.push_back(text.substr(start, i - start));
    }
    return result;
}

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<std::uint64_t> decimal(std::string_view text, std::uint64_t lowest,
                                     std::uint64_t highest) {
    // Twenty digits hold the largest 64-bit value; longer text is refused even when the excess is
    // leading zeros.
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Twenty digits can still overflow, which from_chars reports in ec.
    if (result.ec != std::errc() || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

std::string hex(std::uint64_t value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    return std::string(buffer, result.ptr);
}

} // namespace nimbrel::netshaper

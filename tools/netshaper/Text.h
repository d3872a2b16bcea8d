#pragma once

// Small text helpers for the two programs, which use the standard library only (no Qt: a run
// must cost little more than the kernel work it does).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::netshaper {

// Pieces of `text` between `separator`s; empty pieces are kept.
std::vector<std::string_view> split(std::string_view text, char separator);
// Words separated by runs of spaces and tabs.
std::vector<std::string_view> words(std::string_view text);
std::string_view trimmed(std::string_view text);

// Decimal digits only, from `lowest` to `highest`.
std::optional<std::uint64_t> decimal(std::string_view text, std::uint64_t lowest,
                                     std::uint64_t highest);

std::string hex(std::uint64_t value);

} // namespace nimbrel::netshaper

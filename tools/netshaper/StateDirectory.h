#pragma once

// The one thing the two programs keep outside the kernel: pf's enable references, which are
// not kernel state on Linux. They live in a directory found from the executable's own location,
// never from the environment or the command line: "netshaper-state" beside the executable when
// that directory exists (tests run copies of the programs with their own), otherwise
// "/run/nimbrel-netshaper" (created with mode 0700), which is empty after every boot.
//
// Every run holds an exclusive flock on "lock" there for its whole length, so runs of pfctl and
// dnctl take turns on the kernel state as well. "pf-tokens" holds the next reference and the
// outstanding ones ("next N", then one "token N" a line) and is replaced atomically.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::netshaper {

struct EnableTokens {
    std::uint64_t next = 1;
    std::vector<std::uint64_t> outstanding; // oldest first

    bool enabled() const { return !outstanding.empty(); }

    // The text of "pf-tokens", and back: none for text that is not lines of that form (blank
    // lines are allowed; of several "next" lines the last counts).
    std::string text() const;
    static std::optional<EnableTokens> parse(std::string_view text);

    friend bool operator==(const EnableTokens&, const EnableTokens&) = default;
};

class StateDirectory {
public:
    static constexpr const char* markerName = "netshaper-state";
    static constexpr const char* installedPath = "/run/nimbrel-netshaper";

    StateDirectory() = default;
    ~StateDirectory();
    StateDirectory(const StateDirectory&) = delete;
    StateDirectory& operator=(const StateDirectory&) = delete;

    // Finds the directory, creates it when missing and waits for the lock.
    bool open(std::string& error);

    std::optional<EnableTokens> loadTokens(std::string& error) const;
    bool saveTokens(const EnableTokens& tokens, std::string& error) const;

    // The directory for an executable in `executableDirectory`.
    static std::string directoryBeside(const std::string& executableDirectory);

private:
    std::string m_path;
    int m_lock = -1;
};

} // namespace nimbrel::netshaper

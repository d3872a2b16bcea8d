#pragma once

// Runs one of the system's network tools (nft, tc, ip) by its absolute path with an empty
// environment, feeds it a text on standard input and collects what it prints.

#include <string>
#include <vector>

namespace nimbrel::netshaper {

struct ProcessResult {
    int status = -1; // the exit status; -1 when the program could not run or did not exit
    std::string output;
    std::string errorOutput;

    bool succeeded() const { return status == 0; }
};

ProcessResult runProcess(const std::string& path, const std::vector<std::string>& arguments,
                         const std::string& input = {});

} // namespace nimbrel::netshaper

#pragma once

#include "NimbrelCore/Engine/TokenStoring.h"

#include <vector>

namespace nimbrel::test {

// A token store without a file, for engine tests: it keeps the value and every save in order.
class InMemoryTokenStore final : public TokenStoring {
public:
    explicit InMemoryTokenStore(std::optional<std::uint64_t> token = std::nullopt)
        : m_token(token) {}

    std::optional<std::uint64_t> load() override { return m_token; }
    void save(std::optional<std::uint64_t> token) override {
        m_token = token;
        m_saves.push_back(token);
    }

    std::optional<std::uint64_t> token() const { return m_token; }
    const std::vector<std::optional<std::uint64_t>>& saves() const { return m_saves; }

private:
    std::optional<std::uint64_t> m_token;
    std::vector<std::optional<std::uint64_t>> m_saves;
};

} // namespace nimbrel::test

// SSH keys of the environment: declared for callers of the library, with no implementation; the
// registry leaves its slot empty.
#pragma once

#include <string>
#include <tuple>

#include "client/services/vantro/resource.hpp"
#include "json/fields.hpp"

namespace vantro::client {

struct SSHKey {
    std::string Name{};
    std::string Fingerprint{};
    friend bool operator==(const SSHKey&, const SSHKey&) = default;
};

}  // namespace vantro::client

template <>
inline constexpr auto vantro::json::json_fields<vantro::client::SSHKey> = std::tuple{
    field("name", &client::SSHKey::Name),
    field("fingerprint", &client::SSHKey::Fingerprint),
};

namespace vantro::client {

class SSHKeyService : public ReadService<SSHKey> {};

}  // namespace vantro::client

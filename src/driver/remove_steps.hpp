// The steps of Remove that speak to the cloud's services: the destroy request and the release
// of the public address.
#pragma once

#include <string_view>

#include "client/services/entity.hpp"
#include "client/services/vantro/instance.hpp"
#include "client/services/vantro/resources.hpp"
#include "common/error.hpp"
#include "common/log.hpp"
#include "driver/driver.hpp"

namespace vantro::driver {

inline constexpr std::string_view kPublicIpGone =
    "Public IP was not found, assuming it was already deleted...";
inline constexpr std::string_view kInstanceGone =
    "Instance was not found, assuming it was already deleted...";

// For orElse: what is already gone counts as done, with `line` said about it; any other error
// stands.
inline auto unlessAlreadyGone(std::string_view line) {
    return [line](Error&& error) -> Status {
        if (!client::isNotFound(error)) {
            return fail(std::move(error));
        }
        log::Info(line);
        return {};
    };
}

client::DestroyOptions destroyRequest(const Driver& d);

Status releasePublicIP(Driver& d, const client::Resources& resources);

}  // namespace vantro::driver

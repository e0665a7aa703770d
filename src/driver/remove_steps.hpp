// The steps of Remove that speak to the cloud's services: the destroy request and the release
// of the public address.
#pragma once

#include "client/services/vantro/instance.hpp"
#include "client/services/vantro/resources.hpp"
#include "common/error.hpp"
#include "driver/driver.hpp"

namespace vantro::driver {

client::DestroyOptions destroyRequest(const Driver& d);

Status releasePublicIP(Driver& d, const client::Resources& resources);

}  // namespace vantro::driver

// Taking a machine away: its public address released, then the instance destroyed at once with
// its data volume. What is already gone counts as done.
#pragma once

#include "client/services/vantro/instance.hpp"
#include "common/error.hpp"
#include "driver/driver.hpp"

namespace vantro::driver {

// Only the API's answer 404 to the delete request itself means gone: decided by the error's kind
// and status code, never by its text, so a failed task, a refused fetch of the request's task or
// a wrapped message never passes.
bool isAlreadyGone(const Error& error);

client::DestroyOptions destroyRequest(const Driver& d);

Status releasePublicIP(Driver& d);

}  // namespace vantro::driver

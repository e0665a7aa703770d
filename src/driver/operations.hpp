// The host's operations, one header each, for the server that offers them all. Each operation that
// needs the cloud builds one registry from the record and the cloud it is handed, and all its
// steps use that one. Each may write what it learns into the record before it fails; the host
// decides whether to keep it.
#pragma once

#include "driver/config_raw.hpp"
#include "driver/create.hpp"
#include "driver/flags.hpp"
#include "driver/identity.hpp"
#include "driver/power.hpp"
#include "driver/pre_create_check.hpp"
#include "driver/remove.hpp"
#include "driver/set_config_from_flags.hpp"

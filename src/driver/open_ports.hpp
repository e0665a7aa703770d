// The ports that the user asks to have forwarded on the public address besides the driver's own
// (SSH, Docker and, for a swarm master, swarm), each with the same public and private port.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "client/services/vantro/resources.hpp"
#include "common/error.hpp"
#include "driver/create_journal.hpp"
#include "driver/create_options.hpp"
#include "driver/driver.hpp"

namespace vantro::driver {

struct OpenPort {
    std::int64_t port = 0;
    std::string protocol;  // "tcp" or "udp"

    std::string text() const { return std::to_string(port) + "/" + protocol; }
};

// "PORT", "PORT/tcp" or "PORT/udp" (the protocol in any case), PORT from 1 to 65535.
Expected<OpenPort> parseOpenPort(std::string_view text);

// Reads the option's values into the record as "PORT/protocol", refusing a value that does not
// read, a port that the driver forwards itself or that is given twice, and any port at all for a
// machine without a public address.
Status loadOpenPorts(Driver& d, const CreateOptions& flags, const std::string& key);

// One rule per recorded port, in order, after the driver's own; the first failure stops the
// rest. Each is journaled like the driver's own rules, and goes with the public address when it
// is released.
Status configureOpenPorts(Driver& d, const client::Resources& resources, JournalWriter& journal);

}  // namespace vantro::driver

// What the driver answers about a machine without asking the cloud: its name, addresses and SSH
// details (filling the stored defaults). The Docker URL depends on the machine's state and lives
// with the power operations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "driver/driver.hpp"

namespace vantro::driver {

inline constexpr std::string_view kDriverName = "vantro";
inline constexpr std::string_view kDefaultSshUser = "vtr-user";
inline constexpr std::int64_t kDefaultSshPort = 22;
inline constexpr std::int64_t kDockerPort = 2376;

std::string DriverName(const Driver& d);

// The private address when the machine is reached over it, else the public one; never fails,
// also when that address is still empty.
Expected<std::string> GetSSHHostname(const Driver& d);
Expected<std::string> GetIP(const Driver& d);
// Newer hosts ask for it when GetIP fails; the cloud gives machines none, so it always fails,
// and says so.
Expected<std::string> GetIPv6(const Driver& d);

// These fill their default into the record the first time, so it reaches the stored form.
std::string GetSSHUsername(Driver& d);
Expected<std::int64_t> GetSSHPort(Driver& d);
std::string GetSSHKeyPath(Driver& d);

std::string GetMachineName(const Driver& d);

// StorePath/machines/MachineName/file, joined and cleaned as a file-system path.
std::string ResolveStorePath(const Driver& d, std::string_view file);

// Joins the non-empty elements with '/' and cleans the result lexically ("." and ".."
// resolved, repeated separators collapsed); all elements empty gives "".
std::string joinPath(std::initializer_list<std::string_view> elements);

}  // namespace vantro::driver

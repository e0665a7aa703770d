// The driver's one way to the cloud, as the layers above it hold it: a handle on the HTTP
// client and poll policy that host calls use, which shows nothing of the client library.
#pragma once

#include <memory>

namespace vantro::driver {

struct CloudParts;  // driver/cloud_client.hpp

// What a host call reaches the cloud with besides the record. The plugin server holds one for
// the process; tests hand in their own (makeCloud).
class Cloud {
  public:
    // The process's default HTTP client and poll policy.
    Cloud();
    explicit Cloud(std::shared_ptr<const CloudParts> parts) : held(std::move(parts)) {}

    const CloudParts& parts() const { return *held; }

  private:
    std::shared_ptr<const CloudParts> held;
};

}  // namespace vantro::driver

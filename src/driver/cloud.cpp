// A host call builds its registry once, from the record as it is when the call first needs the
// cloud, so a change of URL, key, service code or environment takes effect at the next call.
// What outlives a call is the process's one kept-alive connection: a later call goes on using it
// only when it goes to the same origin (scheme, host and port) the same way, and the key travels
// in each request, never with the connection.
#include "driver/cloud_client.hpp"

namespace vantro::driver {

Cloud::Cloud() : held(std::make_shared<const CloudParts>()) {}

Cloud makeCloud(CloudParts parts) {
    return Cloud(std::make_shared<const CloudParts>(std::move(parts)));
}

client::Resources getClient(const Driver& d, const Cloud& cloud) {
    const CloudParts& parts = cloud.parts();
    return client::NewResources(client::ClientOptions{.apiURL = d.ApiUrl,
                                                      .apiKey = d.ApiKey,
                                                      .poll = parts.poll,
                                                      .http = parts.http,
                                                      .transport = parts.transport},
                                d.ServiceCode, d.EnvironmentName);
}

}  // namespace vantro::driver

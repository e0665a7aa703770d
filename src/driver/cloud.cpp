// A host call builds its registry once, from the record as it is when the call first needs the
// cloud, so a change of URL, key, service code or environment takes effect at the next call.
// What outlives a call is the process's one kept-alive connection: a later call goes on using it
// only when it goes to the same origin (scheme, host and port) the same way, and the key travels
// in each request, never with the connection.
#include "driver/cloud.hpp"

namespace vantro::driver {

client::Resources getClient(const Driver& d, const Cloud& cloud) {
    return client::NewResources(client::ClientOptions{.apiURL = d.ApiUrl,
                                                      .apiKey = d.ApiKey,
                                                      .poll = cloud.poll,
                                                      .http = cloud.http,
                                                      .transport = cloud.transport},
                                d.ServiceCode, d.EnvironmentName);
}

}  // namespace vantro::driver

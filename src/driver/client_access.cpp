// Every step builds its client afresh from the record, so a change of URL, key, service code or
// environment takes effect at the next step. What outlives a step is the process's one kept-alive
// connection: a later step goes on using it only when it goes to the same origin (scheme, host
// and port) the same way, and the key travels in each request, never with the connection.
#include "driver/client_access.hpp"

#include "client/client.hpp"

namespace vantro::driver {
namespace {

TransportFactory& transportFactory() {
    static TransportFactory factory;
    return factory;
}

}  // namespace

void setTransportFactory(TransportFactory factory) {
    transportFactory() = std::move(factory);
}

client::Resources getClient(const Driver& d) {
    if (const auto& factory = transportFactory()) {
        return client::NewResources(factory(d.ApiUrl, d.ApiKey), d.ServiceCode, d.EnvironmentName);
    }
    const client::VtrClient vtrClient(d.ApiUrl, d.ApiKey);
    if (auto resources = vtrClient.GetResources(d.ServiceCode, d.EnvironmentName); resources) {
        if (const auto* vantro = dynamic_cast<const client::Resources*>(resources->get())) {
            return *vantro;
        }
    }
    // GetResources always gives the vantro set; this is the same registry made directly.
    return client::NewResources(vtrClient.GetApiClient(), d.ServiceCode, d.EnvironmentName);
}

}  // namespace vantro::driver

/*
 * Sends each VPC write through a shared step over entityService, and decodes VPC JSON with the
 * field table from the header. Failures come back in the Expected; the two bool calls pass only a
 * success on to steps::worked.
 */
#include "client/services/vantro/vpc.hpp"

#include "common/flow.hpp"
#include "json/codec.hpp"

namespace vantro::client {

Expected<Vpc> VpcApi::Create(const Vpc& vpc) const {
    return steps::create(*entityService, vpc);
}

Expected<bool> VpcApi::Destroy(const std::string& id) const {
    return steps::remove(*entityService, id) | transform(steps::worked);
}

Expected<bool> VpcApi::RestartRouter(const std::string& id) const {
    return steps::perform(*entityService, id, "restart") | transform(steps::worked);
}

Expected<Vpc> VpcApi::Update(const Vpc& vpc) const {
    return steps::update(*entityService, vpc.Id, vpc);
}

Vpc parseVpc(std::string_view data) {
    return json::decode<Vpc>(data);
}

std::vector<Vpc> parseVpcList(std::string_view data) {
    return json::decodeList<Vpc>(data);
}

}  // namespace vantro::client

/*
 * Volume operations over the entity client that ResourceApi holds, plus decoding of volume JSON.
 * Attaching and detaching are named actions on an existing volume, and like deleting they report a
 * bare Status.
 */
#include "client/services/vantro/volume.hpp"

#include "common/flow.hpp"
#include "json/codec.hpp"

namespace vantro::client {

Status VolumeApi::AttachToInstance(const Volume& volume, const std::string& instanceId) const {
    // The body is a fresh Volume with only InstanceId set, so none of the caller's other volume
    // fields are sent along.
    return steps::perform(*entityService, volume.Id, "attachToInstance",
                          json::encode(Volume{.InstanceId = instanceId})) |
           transform(discard);
}

Expected<Volume> VolumeApi::Create(const Volume& volume) const {
    return steps::create(*entityService, volume);
}

Status VolumeApi::Delete(const std::string& volumeId) const {
    return steps::remove(*entityService, volumeId) | transform(discard);
}

Status VolumeApi::DetachFromInstance(const Volume& volume) const {
    // The action gets no body, so no instance is named.
    return steps::perform(*entityService, volume.Id, "detachFromInstance") | transform(discard);
}

Expected<std::vector<Volume>> VolumeApi::ListOfType(const std::string& volumeType) const {
    // Filters through the base class's listing; "DATA" gives the single option type=DATA.
    return ListWithOptions(Options{{"type", volumeType}});
}

Volume parseVolume(std::string_view data) {
    return json::decode<Volume>(data);
}

std::vector<Volume> parseVolumeList(std::string_view data) {
    return json::decodeList<Volume>(data);
}

}  // namespace vantro::client

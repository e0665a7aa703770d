// Placeholders for the cloud-backed operations until they are built: each answers an error
// that names it, so the host sees which operation is not available yet.
#include "driver/operations.hpp"

namespace vantro::driver {
namespace {

std::unexpected<vantro::Error> pending(const char* operation) {
    return fail(std::string(operation) + " is not implemented yet in the vantro driver");
}

}  // namespace

Status SetConfigFromFlags(Driver&, const CreateOptions&) {
    return pending("SetConfigFromFlags");
}
Status PreCreateCheck(Driver&) {
    return pending("PreCreateCheck");
}
Status Create(Driver&) {
    return pending("Create");
}
Expected<MachineState> GetState(Driver&) {
    return pending("GetState");
}
Status Start(Driver&) {
    return pending("Start");
}
Status Stop(Driver&) {
    return pending("Stop");
}
Status Restart(Driver&) {
    return pending("Restart");
}
Status Kill(Driver&) {
    return pending("Kill");
}
Status Remove(Driver&) {
    return pending("Remove");
}

}  // namespace vantro::driver

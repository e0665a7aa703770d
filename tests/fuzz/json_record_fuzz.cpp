// The stored record as the host hands it back: text that is not JSON leaves the record as it
// was, and whatever the record then holds is written in a form that reads back byte for byte.
// An error text never shows the API key.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "driver/config_raw.hpp"
#include "driver/driver.hpp"
#include "json/document.hpp"

namespace {

constexpr std::string_view kKey = "k-3a9f27c1-secret";

vantro::driver::Driver stored() {
    vantro::driver::Driver d;
    d.MachineName = "m1";
    d.StorePath = "/store";
    d.SSHPort = 2222;
    d.UsePrivateIp = true;
    d.ApiKey = kKey;
    d.Id = "9f1c2d3e-0000-4000-8000-000000000001";
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantro::driver;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    Driver d = stored();
    const std::string before = GetConfigRaw(d);
    const vantro::Status st = SetConfigRaw(d, input);
    const std::string after = GetConfigRaw(d);
    if (!vantro::json::parseValue(input).has_value() && (st || after != before)) {
        std::abort();
    }
    if (!st && st.error().text().find(kKey) != std::string::npos &&
        input.find(kKey) == std::string_view::npos) {
        std::abort();
    }
    Driver back;
    const vantro::Status again = SetConfigRaw(back, after);
    if (!again || GetConfigRaw(back) != after) {
        std::abort();
    }
    return 0;
}

// The host's types as they travel in gob: the rpc header structs, the empty struct, the four
// flag structs under their registered names, and the option bag that SetConfigFromFlags gets.
#pragma once

#include <string>
#include <vector>

#include "common/error.hpp"
#include "driver/create_options.hpp"
#include "driver/flags.hpp"
#include "plugin/gob.hpp"

namespace vantro::plugin {

namespace types {
const gob::Type& Response();
const gob::Type& Empty();     // struct{}
const gob::Type& FlagList();  // []mcnflag.Flag
}  // namespace types

// The names under which the host registers its option bag (the second one by hosts from
// before late 2015).
inline constexpr std::string_view kOptionBagName = "*rpcdriver.RPCFlags";
inline constexpr std::string_view kOldOptionBagName = "*rpcdriver.RpcFlags";

// A request header: the fields the host sends (zero ones are absent on the wire).
struct RequestHeader {
    std::string ServiceMethod;
    std::uint64_t Seq = 0;
};
// Fails when the header is not a struct with the expected field kinds.
Expected<RequestHeader> readRequestHeader(const gob::Value& v, const gob::Decoder& dec);

gob::Value responseValue(const std::string& serviceMethod, std::uint64_t seq,
                         const std::string& error);

// The create flags as a []mcnflag.Flag of interface values.
gob::Value flagListValue(const std::vector<driver::FlagSpec>& flags);

// The option bag from the interface-wrapped *rpcdriver.RPCFlags. Values of kinds other than
// string, bool, int and []string are kept as present-but-other, so that a read of them warns
// as a mistyped option.
Expected<driver::CreateOptions> readOptionBag(const gob::Value& v, const gob::Decoder& dec);

}  // namespace vantro::plugin

// The client's side of the endpoint's wire, for tests and benchmarks that play the host: its
// request header type, one request as its bytes, and a blocking socket to decode replies from.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "plugin/gob.hpp"
#include "plugin/host_types.hpp"

namespace vantro::plugin::testing {

inline const gob::Type& requestType() {
    static const gob::Type t{gob::Type::Kind::Struct,
                             0,
                             "Request",
                             {{"ServiceMethod", &gob::Type::Of(gob::ids::String)},
                              {"Seq", &gob::Type::Of(gob::ids::Uint)}},
                             nullptr};
    return t;
}

// One request, header and struct{}{} argument, on the stream of enc.
inline std::string request(gob::Encoder& enc, const std::string& method, std::uint64_t seq) {
    std::string out;
    enc.encode(out, requestType(),
               gob::Value::Struct({{"ServiceMethod", gob::Value::String(method)},
                                   {"Seq", gob::Value::Uint(seq)}}));
    enc.encode(out, types::Empty(), gob::Value::Struct({}));
    return out;
}

class SocketReader final : public gob::ByteReader {
  public:
    explicit SocketReader(int fd) : fd(fd) {}
    std::size_t read(char* dst, std::size_t n) override {
        ssize_t k = ::recv(fd, dst, n, 0);
        return k > 0 ? static_cast<std::size_t>(k) : 0;
    }

  private:
    int fd;
};

}  // namespace vantro::plugin::testing

// The HTTP side of the RPC endpoint: finding the end of a request head as its bytes arrive, and
// the answer to every request that is not the RPC handshake. No sockets here, so the parsing
// can be driven byte by byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantro::plugin::http {

inline constexpr std::string_view kRpcPath = "/_goRPC_";
inline constexpr std::string_view kDebugPath = "/debug/rpc";
inline constexpr std::string_view kConnected = "HTTP/1.0 200 Connected to Go RPC\n\n";

// Collects a request head up to its empty line ("\n\n" or "\n\r\n"). Each byte is looked at
// once, however the head is cut into pieces.
class HeadReader {
  public:
    explicit HeadReader(std::size_t maxBytes) : maxBytes(maxBytes) {}

    // Appends what arrived. True once the head is complete; then head() is the head and rest()
    // the bytes after it. No end is looked for beyond the bound (see full()).
    bool feed(std::string_view chunk);
    bool complete() const { return end != std::string::npos; }
    // The bound was reached without an end: the head is answered as a bad request.
    bool full() const { return !complete() && next >= maxBytes; }

    std::string_view head() const;
    std::string_view rest() const;
    // Bytes examined for the end so far (each byte of the head at most once).
    std::size_t scanned() const { return scannedBytes; }

  private:
    std::size_t maxBytes;
    std::string buf;
    std::size_t next = 0;  // first byte not yet examined
    std::size_t end = std::string::npos;
    std::size_t scannedBytes = 0;
};

// The request line of a head, split; empty parts when it has fewer than three.
struct RequestLine {
    std::string_view method, target, proto;
};
RequestLine parseRequestLine(std::string_view head);

// True for the CONNECT to the RPC path that opens the gob streams.
bool isRpcConnect(const RequestLine& r);

// The whole answer to any other request: 405 on the RPC path, the status page (built on
// demand), 404, or 400 for a head that cannot be read; the connection closes after it.
template <class Page>
std::string answer(const RequestLine& r, std::string_view date, Page&& page);

// The non-template core of answer(); page is used only for the status page.
std::string answerWith(const RequestLine& r, std::string_view date, std::string_view page);
bool wantsStatusPage(const RequestLine& r);

template <class Page>
std::string answer(const RequestLine& r, std::string_view date, Page&& page) {
    if (wantsStatusPage(r)) {
        return answerWith(r, date, page());
    }
    return answerWith(r, date, {});
}

// Go's Date header format, for now.
std::string date();

}  // namespace vantro::plugin::http

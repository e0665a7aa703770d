// Request heads and the plain HTTP answers of the RPC endpoint, as Go's server gives them.
#include "plugin/rpc_http.hpp"

#include <algorithm>
#include <ctime>

namespace vantro::plugin::http {

bool HeadReader::feed(std::string_view chunk) {
    if (complete()) {
        buf.append(chunk);  // more of what follows the head
        return true;
    }
    if (full()) {
        return false;
    }
    // The whole piece is kept: what follows the head belongs to the stream after it.
    buf.append(chunk);
    // An end "\n\n" or "\n\r\n" is recognised at its last byte, so each byte is examined once;
    // the two bytes before it were already in the buffer or arrive with it.
    const std::size_t limit = std::min(buf.size(), maxBytes);
    for (; next < limit; ++next) {
        ++scannedBytes;
        if (buf[next] != '\n' || next == 0) {
            continue;
        }
        if (buf[next - 1] == '\n' ||
            (next >= 2 && buf[next - 1] == '\r' && buf[next - 2] == '\n')) {
            end = next + 1;
            return true;
        }
    }
    return false;
}

std::string_view HeadReader::head() const {
    return complete() ? std::string_view(buf).substr(0, end) : std::string_view(buf);
}

std::string_view HeadReader::rest() const {
    return complete() ? std::string_view(buf).substr(end) : std::string_view();
}

RequestLine parseRequestLine(std::string_view head) {
    std::string_view line = head.substr(0, head.find('\n'));
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    std::size_t sp1 = line.find(' ');
    std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) {
        return {};
    }
    return {line.substr(0, sp1), line.substr(sp1 + 1, sp2 - sp1 - 1), line.substr(sp2 + 1)};
}

bool isRpcConnect(const RequestLine& r) {
    return r.method == "CONNECT" && r.target == kRpcPath && r.proto.starts_with("HTTP/");
}

namespace {

bool valid(const RequestLine& r) {
    return !r.method.empty() && !r.target.empty() && r.proto.starts_with("HTTP/1.");
}

std::string_view pathOf(const RequestLine& r) {
    return r.target.substr(0, r.target.find('?'));
}

}  // namespace

bool wantsStatusPage(const RequestLine& r) {
    return valid(r) && pathOf(r) == kDebugPath && r.method != "CONNECT";
}

std::string answerWith(const RequestLine& r, std::string_view date, std::string_view page) {
    const bool ok = valid(r);
    std::string_view status, body, extra;
    std::string_view contentType = "text/plain; charset=utf-8";
    if (!ok) {
        status = "400 Bad Request";
        body = "400 Bad Request";
    } else if (pathOf(r) == kRpcPath) {
        status = "405 Method Not Allowed";
        body = "405 must CONNECT\n";
    } else if (wantsStatusPage(r)) {
        status = "200 OK";
        contentType = "text/html; charset=utf-8";
        body = page;
    } else {
        status = "404 Not Found";
        extra = "X-Content-Type-Options: nosniff\r\n";
        body = "404 page not found\n";
    }
    std::string out = ok && r.proto != "HTTP/1.0" ? "HTTP/1.1 " : "HTTP/1.0 ";
    out.append(status).append("\r\nContent-Type: ").append(contentType).append("\r\n");
    out.append(extra).append("Date: ").append(date).append("\r\nContent-Length: ");
    out.append(std::to_string(body.size())).append("\r\nConnection: close\r\n\r\n");
    if (r.method != "HEAD") {
        out.append(body);
    }
    return out;
}

std::string date() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

}  // namespace vantro::plugin::http

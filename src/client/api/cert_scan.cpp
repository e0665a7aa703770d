// PEM blocks and the outline of a DER certificate, read by hand: only lengths and a few tags
// are looked at, so a malformed file costs a skipped block, never a full parse.
#include "client/api/cert_scan.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vantro::client {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kDashes = "-----";

constexpr std::array<signed char, 256> kBase64 = [] {
    std::array<signed char, 256> t{};
    t.fill(-1);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    }
    return t;
}();

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The bytes of a PEM body: base64 with line breaks, "=" padding only at the end.
std::optional<std::string> base64Decode(std::string_view body) {
    std::string out;
    out.reserve(body.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t padding = 0;
    for (const char c : body) {
        if (isSpace(c)) {
            continue;
        }
        if (c == '=') {
            ++padding;
            continue;
        }
        const signed char v = kBase64[static_cast<unsigned char>(c)];
        if (v < 0 || padding != 0) {
            return std::nullopt;
        }
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    // What is left must be the zero bits of a final group that padding completes.
    if (padding > 2 || bits >= 6 || (acc & ((1u << bits) - 1)) != 0) {
        return std::nullopt;
    }
    return out;
}

// One DER element: where its contents lie, or nothing when the length runs past the end.
struct Element {
    unsigned char tag = 0;
    std::string_view whole;     // tag, length and contents
    std::string_view contents;  // the contents alone
};

std::optional<Element> element(std::string_view in) {
    if (in.size() < 2) {
        return std::nullopt;
    }
    const auto tag = static_cast<unsigned char>(in[0]);
    std::size_t length = static_cast<unsigned char>(in[1]);
    std::size_t header = 2;
    if ((tag & 0x1f) == 0x1f) {
        return std::nullopt;  // a certificate's outline uses no high tag numbers
    }
    if (length & 0x80) {
        const std::size_t count = length & 0x7f;
        if (count == 0 || count > 4 || in.size() < 2 + count) {
            return std::nullopt;
        }
        length = 0;
        for (std::size_t k = 0; k < count; ++k) {
            length = (length << 8) | static_cast<unsigned char>(in[2 + k]);
        }
        header += count;
    }
    if (length > in.size() - header) {
        return std::nullopt;
    }
    return Element{tag, in.substr(0, header + length), in.substr(header, length)};
}

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kVersion = 0xa0;  // [0] EXPLICIT, constructed

// Takes the next element of `rest` when it has the tag.
std::optional<Element> take(std::string_view& rest, unsigned char tag) {
    auto e = element(rest);
    if (!e || e->tag != tag) {
        return std::nullopt;
    }
    rest.remove_prefix(e->whole.size());
    return e;
}

}  // namespace

std::vector<PemCertificate> pemCertificates(std::string_view text) {
    std::vector<PemCertificate> out;
    std::size_t at = 0;
    while ((at = text.find(kBegin, at)) != std::string_view::npos) {
        const std::size_t labelAt = at + kBegin.size();
        const std::size_t labelEnd = text.find(kDashes, labelAt);
        if (labelEnd == std::string_view::npos) {
            break;
        }
        const std::string_view label = text.substr(labelAt, labelEnd - labelAt);
        const std::size_t bodyAt = labelEnd + kDashes.size();
        const std::string end = "-----END " + std::string(label) + "-----";
        const std::size_t endAt = text.find(end, bodyAt);
        if (endAt == std::string_view::npos) {
            break;
        }
        at = endAt + end.size();
        const bool trusted = label == "TRUSTED CERTIFICATE";
        if (label != "CERTIFICATE" && label != "X509 CERTIFICATE" && !trusted) {
            continue;
        }
        const std::string_view body = text.substr(bodyAt, endAt - bodyAt);
        if (body.find(':') != std::string_view::npos) {
            continue;  // headers: not a plain certificate
        }
        if (auto der = base64Decode(body); der && !der->empty()) {
            out.push_back(PemCertificate{std::move(*der), trusted});
        }
    }
    return out;
}

std::optional<std::string_view> derSubject(std::string_view der) {
    std::string_view rest = der;
    const auto certificate = take(rest, kSequence);
    if (!certificate) {
        return std::nullopt;
    }
    std::string_view tbs = certificate->contents;
    const auto toBeSigned = take(tbs, kSequence);
    if (!toBeSigned) {
        return std::nullopt;
    }
    std::string_view fields = toBeSigned->contents;
    if (!fields.empty() && static_cast<unsigned char>(fields[0]) == kVersion) {
        take(fields, kVersion);
    }
    // serialNumber, signature, issuer and validity come before the subject.
    if (!take(fields, kInteger) || !take(fields, kSequence) || !take(fields, kSequence) ||
        !take(fields, kSequence)) {
        return std::nullopt;
    }
    const auto subject = take(fields, kSequence);
    if (!subject) {
        return std::nullopt;
    }
    return subject->whole;
}

}  // namespace vantro::client

// The multi-part form is the one cloud-init's own make-mime tool writes, so that every guest that
// reads either part alone also reads the pair: the part that formats the data disk first, then the
// user's file.
#include "driver/user_data.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <vector>

#include "common/utf8.hpp"
#include "driver/local_file.hpp"

namespace vantro::driver {
namespace {

constexpr std::string_view kReadError = "Error reading the user data file: ";
// Base64 lines of 76 characters, as MIME wants them.
constexpr std::size_t kBase64LineBytes = 57;

bool isAscii(std::string_view s) {
    return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string base64Lines(std::string_view data) {
    std::string out;
    std::vector<unsigned char> line(4 * ((kBase64LineBytes + 2) / 3) + 1);
    for (std::size_t at = 0; at < data.size(); at += kBase64LineBytes) {
        const auto chunk = data.substr(at, kBase64LineBytes);
        const int n =
            EVP_EncodeBlock(line.data(), reinterpret_cast<const unsigned char*>(chunk.data()),
                            static_cast<int>(chunk.size()));
        out.append(reinterpret_cast<const char*>(line.data()), static_cast<std::size_t>(n));
        out += '\n';
    }
    return out;
}

struct Part {
    std::string_view filename;
    std::string_view content;
};

// One part with its headers. The line feed before the next boundary belongs to that boundary,
// so an ASCII part ends exactly where its document does.
std::string partText(const Part& part) {
    const bool ascii = isAscii(part.content);
    std::string out = "Content-Type: " + std::string(userDataContentType(part.content)) +
                      (ascii ? "; charset=\"us-ascii\"\n" : "; charset=\"utf-8\"\n");
    out += "MIME-Version: 1.0\n";
    out += ascii ? "Content-Transfer-Encoding: 7bit\n" : "Content-Transfer-Encoding: base64\n";
    out += "Content-Disposition: attachment; filename=\"" + std::string(part.filename) + "\"\n\n";
    if (ascii) {
        out += part.content;
        out += '\n';
    } else {
        out += base64Lines(part.content);
    }
    return out;
}

}  // namespace

Expected<std::string> readUserDataFile(const std::string& path) {
    auto data = readLocalFile(path, kMaxUserDataBytes);
    if (!data) {
        return fail(std::move(data).error().withContext(kReadError));
    }
    if (!validUtf8(*data)) {
        return fail(std::string(kReadError) + path + " is not UTF-8 text");
    }
    return data;
}

Status loadUserDataFile(Driver& d, const CreateOptions& flags, const std::string& key) {
    const std::string path = flags.contains(key) ? flags.String(key) : std::string();
    if (!path.empty()) {
        if (auto data = readUserDataFile(path); !data) {
            return fail(std::move(data).error());
        }
    }
    d.UserDataFile = path;
    return {};
}

std::string_view userDataContentType(std::string_view document) {
    if (document.starts_with("#!")) {
        return "text/x-shellscript";
    }
    if (document.starts_with("#cloud-config")) {
        return "text/cloud-config";
    }
    return "text/plain";
}

std::string multipartUserData(std::string_view first, std::string_view second) {
    const std::string parts[] = {partText({"data-disk", first}), partText({"user-data", second})};
    std::string boundary;
    for (int n = 0;; ++n) {
        boundary = "==vantro-boundary-" + std::to_string(n) + "==";
        if (std::ranges::none_of(parts, [&](const std::string& p) {
                return p.find(boundary) != std::string::npos;
            })) {
            break;
        }
    }
    std::string out = "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\n";
    out += "MIME-Version: 1.0\n\n";
    for (const std::string& part : parts) {
        out += "--" + boundary + "\n" + part;
    }
    out += "--" + boundary + "--\n";
    return out;
}

std::string instanceUserData(bool dataDisk, std::string_view userFile) {
    if (!dataDisk) {
        return std::string(userFile);
    }
    if (userFile.empty()) {
        return std::string(kDataDiskUserData);
    }
    return multipartUserData(kDataDiskUserData, userFile);
}

}  // namespace vantro::driver

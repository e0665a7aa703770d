// Loading the byte vectors that Go's encoder wrote (tests/go/cmd/gobfixtures).
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vantro::plugin::testing {

// The bytes of a fixture: hex digits, '#' comment lines and white space ignored.
inline std::string fixture(const std::string& name) {
    std::ifstream in(std::string(VANTRO_SOURCE_DIR) + "/tests/unit/plugin/fixtures/" + name +
                     ".hex");
    if (!in) {
        throw std::runtime_error("missing fixture " + name);
    }
    std::string line, hex;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '#') {
            continue;
        }
        for (char c : line) {
            if (std::isxdigit(static_cast<unsigned char>(c))) {
                hex.push_back(c);
            }
        }
    }
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Bytes written as hex, for readable failure messages and short vectors.
inline std::string unhex(std::string_view hex) {
    std::string out;
    std::string digits;
    for (char c : hex) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits.push_back(c);
        }
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline std::string tohex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

}  // namespace vantro::plugin::testing

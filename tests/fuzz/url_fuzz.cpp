// URLs as the transport shows them in error texts. The input is a user, a password and the
// rest of a URL, one per line (or, without two line breaks, a whole URL): a password written
// into the URL never appears in what withoutPassword gives, nor in canonicalUrl's error text.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "client/api/url.hpp"
#include "common/quote.hpp"

namespace {

std::string errorText(const vantro::Expected<std::string>& e) {
    return e ? std::string() : e.error().text();
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

void withPassword(std::string_view user, std::string_view password, std::string_view rest) {
    // Only a password that the URL's own syntax does not cut short is one.
    if (password.empty() || password.find_first_of("/?#@") != std::string_view::npos ||
        user.find_first_of(":/?#@") != std::string_view::npos) {
        return;
    }
    const std::string prefix = "https://" + std::string(user) + ":";
    const std::string url = prefix + std::string(password) + "@" + std::string(rest);
    // The same URL with "***" for the password: what may be shown of it.
    const std::string masked = prefix + "***@" + std::string(rest);
    const std::string_view restAuthority = rest.substr(0, rest.find_first_of("/?#"));
    if (!contains(restAuthority, "@") && vantro::client::withoutPassword(url) != masked) {
        std::abort();
    }
    const std::string shown = errorText(vantro::client::canonicalUrl(url));
    // The error text shows the masked URL quoted, and may say what is wrong with the rest.
    if (contains(shown, password) && !contains(vantro::quote(masked), password) &&
        !contains(errorText(vantro::client::canonicalUrl(masked)), password)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)vantro::quote(input);
    (void)vantro::client::withoutPassword(input);
    (void)vantro::client::canonicalUrl(input);
    (void)vantro::client::encodeQuery({{std::string(input), std::string(input)}});
    (void)vantro::client::withId("tasks", input);
    const std::size_t a = input.find('\n');
    const std::size_t b = a == std::string_view::npos ? a : input.find('\n', a + 1);
    if (b != std::string_view::npos) {
        withPassword(input.substr(0, a), input.substr(a + 1, b - a - 1), input.substr(b + 1));
    }
    return 0;
}

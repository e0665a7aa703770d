// The checks run when the options are read, before any request: a port that the API would
// refuse only after the instance exists would leave a paid machine behind a failed create.
#include "driver/open_ports.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "common/log.hpp"
#include "common/quote.hpp"
#include "driver/create.hpp"
#include "driver/create_steps.hpp"
#include "driver/identity.hpp"

namespace vantro::driver {
namespace {

constexpr std::string_view kOption = "--vantro-open-port";
constexpr std::int64_t kMaxPort = 65535;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char may hold for bytes above 127.
std::string lower(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

Error invalid(std::string_view text, std::string_view why) {
    return Error("Invalid " + std::string(kOption) + " value " + quote(text) + ": " +
                 std::string(why));
}

// The rules that the driver makes itself, which a user's port must not repeat.
struct OwnRule {
    std::int64_t port;
    std::string_view use;
};

// The swarm port is reserved for a swarm master only; on another machine the user may open it like
// any other port.
std::vector<OwnRule> ownRules(bool swarmMaster) {
    std::vector<OwnRule> rules = {{kDefaultSshPort, "SSH"}, {kDockerPort, "Docker"}};
    if (swarmMaster) {
        rules.push_back({kSwarmPort, "swarm"});
    }
    return rules;
}

// The driver's own rules clash on TCP alone, so 22/tcp is refused while 22/udp passes. Duplicates
// are found by the normalised text: "80" and "80/TCP" both become "80/tcp", so the second one is
// refused. The messages quote the value as the user typed it.
Status checkNotTaken(const OpenPort& p, std::string_view text, const std::vector<OwnRule>& own,
                     const std::vector<std::string>& earlier) {
    for (const OwnRule& rule : own) {
        if (p.protocol == "tcp" && p.port == rule.port) {
            return fail(invalid(text, "the driver forwards " + p.text() + " for " +
                                          std::string(rule.use) + " already"));
        }
    }
    if (std::ranges::find(earlier, p.text()) != earlier.end()) {
        return fail(invalid(text, p.text() + " is given twice"));
    }
    return {};
}

}  // namespace

Expected<OpenPort> parseOpenPort(std::string_view text) {
    constexpr std::string_view kForms = "want PORT, PORT/tcp or PORT/udp";
    const auto slash = text.find('/');
    // Without a slash, find gives npos and substr takes the whole text. "/tcp" leaves no digits
    // and "80/" an empty protocol; both are refused with the list of accepted forms.
    const std::string_view digits = text.substr(0, slash);
    OpenPort p{.port = 0, .protocol = "tcp"};
    if (slash != std::string_view::npos) {
        p.protocol = lower(text.substr(slash + 1));
        if (p.protocol != "tcp" && p.protocol != "udp") {
            return fail(invalid(text, kForms));
        }
    }
    if (digits.empty() ||
        !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
        return fail(invalid(text, kForms));
    }
    for (char c : digits) {
        // Capped at 65536 on each step, so a long run of digits cannot overflow and still fails
        // the range check below. "99999" goes 9, 99, 999, 9999, then 65536, and further digits
        // keep it there. Leading zeros vanish: "0080" gives 80.
        p.port = std::min(p.port * 10 + (c - '0'), kMaxPort + 1);
    }
    if (p.port < 1 || p.port > kMaxPort) {
        return fail(invalid(text, "the port must be from 1 to 65535"));
    }
    return p;
}

// UsePrivateIp must already be set in the record when this runs. The record's ports are replaced
// only after every value has passed, so a refused value leaves the earlier list as it was, and an
// absent option empties it.
Status loadOpenPorts(Driver& d, const CreateOptions& flags, const std::string& key) {
    const auto values = flags.contains(key) ? flags.StringSlice(key) : std::vector<std::string>();
    if (!values.empty() && d.UsePrivateIp) {
        return fail(std::string(kOption) +
                    " cannot be used with --vantro-use-private-ip: a machine reached on its "
                    "private address has no public address to forward ports on");
    }
    // The host hands its own swarm option to every driver; it is read into the record later.
    const bool swarmMaster = flags.contains("swarm-master") && flags.Bool("swarm-master");
    const auto own = ownRules(swarmMaster);
    std::vector<std::string> ports;
    for (const std::string& text : values) {
        auto p = parseOpenPort(text);
        if (!p) {
            return fail(std::move(p).error());
        }
        if (auto s = checkNotTaken(*p, text, own, ports); !s) {
            return s;
        }
        // Stored in normalised form, which both the duplicate check and configureOpenPorts rely
        // on.
        ports.push_back(p->text());
    }
    d.OpenPorts = std::move(ports);
    return {};
}

// The record holds the ports as text, so each is parsed again here; a text that no longer reads
// stops the loop before its rule is requested. Rules made earlier in the loop are not undone here.
Status configureOpenPorts(Driver& d, const client::Resources& resources, JournalWriter& journal) {
    for (const std::string& text : d.OpenPorts) {
        auto p = parseOpenPort(text);
        if (!p) {
            return fail(std::move(p).error());
        }
        log::Info("Creating port forwarding rule for port " + p->text() + " ...");
        // parseOpenPort yields lower case and nothing but "tcp" or "udp", so whatever is not "udp"
        // is TCP.
        const std::string protocol = p->protocol == "udp" ? "UDP" : "TCP";
        if (auto s = configurePortForwardingRule(d, resources, journal, p->port, p->port, protocol);
            !s) {
            return s;
        }
    }
    return {};
}

}  // namespace vantro::driver

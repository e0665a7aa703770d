// The method table: argument and reply shapes as the host calls them, the record lock, and the
// fault trap around Create.
#include "plugin/plugin_server.hpp"

#include <string_view>
#include <type_traits>
#include <utility>

#include "common/flow.hpp"
#include "driver/flags.hpp"
#include "driver/identity.hpp"
#include "driver/operations.hpp"
#include "plugin/fault_trap.hpp"
#include "plugin/host_types.hpp"

namespace vantro::plugin {
namespace {

using driver::Driver;

// An operation's result as one kind: a plain value or nothing becomes a success.
template <class Op, class... Args>
auto outcome(const Op& op, Args&... args) {
    using R = std::invoke_result_t<const Op&, Args&...>;
    if constexpr (std::is_void_v<R>) {
        op(args...);
        return Status();
    } else if constexpr (flow::IsExpected<R>::value) {
        return op(args...);
    } else {
        return Expected<R>(op(args...));
    }
}

constexpr std::string_view kEmptyGoName = "*struct {}";

// The argument shapes the host sends (None, struct{}{}, where a method's Arg is void): what the
// server checks, Go's name for the status page, and how the value is taken apart on the
// reading thread, before any call.
namespace argument {
struct None {
    static constexpr ArgKind kKind = ArgKind::Empty;
    static constexpr std::string_view kGoName = kEmptyGoName;
};
struct Bytes {
    static constexpr ArgKind kKind = ArgKind::Bytes;
    static constexpr std::string_view kGoName = "[]uint8";
    static Expected<std::string> take(gob::Value&& v, const gob::Decoder&) {
        return std::move(v.text);
    }
};
struct OptionBag {
    static constexpr ArgKind kKind = ArgKind::Interface;
    static constexpr std::string_view kGoName = "*drivers.DriverOptions";
    // A bag that does not decode never reaches the record.
    static Expected<driver::CreateOptions> take(gob::Value&& v, const gob::Decoder& dec) {
        return readOptionBag(v, dec);
    }
};
}  // namespace argument

// The reply shapes the host expects: Go's name for the status page and the reply of a result.
namespace reply {
struct Empty {
    static constexpr std::string_view kGoName = kEmptyGoName;
    static Reply of() { return Reply::Empty(); }
};
struct Int {
    static constexpr std::string_view kGoName = "*int";
    static Reply of(std::int64_t n) { return Reply::Int(n); }
};
struct State {
    static constexpr std::string_view kGoName = "*state.State";
    static Reply of(driver::MachineState s) { return Reply::Int(static_cast<int>(s)); }
};
struct Text {
    static constexpr std::string_view kGoName = "*string";
    static Reply of(std::string s) { return Reply::String(std::move(s)); }
};
struct Bytes {
    static constexpr std::string_view kGoName = "*[]uint8";
    static Reply of(std::string s) { return Reply::Bytes(std::move(s)); }
};
struct Flags {
    static constexpr std::string_view kGoName = "*[]mcnflag.Flag";
    static Reply of(const std::vector<driver::FlagSpec>& flags) {
        return Reply{&types::FlagList(), flagListValue(flags)};
    }
};
}  // namespace reply

template <class Result, class Arg>
Method shaped(std::string name) {
    using Shape = std::conditional_t<std::is_void_v<Arg>, argument::None, Arg>;
    return Method{std::move(name),
                  Shape::kKind,
                  std::string(Shape::kGoName),
                  std::string(Result::kGoName),
                  {}};
}

// A method that neither blocks nor touches the record: it is answered on the reading thread,
// also while a long call holds the record.
template <class Result, class Op>
Method quick(std::string name, Op op) {
    Method m = shaped<Result, void>(std::move(name));
    m.bind = [op](gob::Value&&, const gob::Decoder&) -> Expected<Method::Call> {
        return Method::Call([op] { return outcome(op) | transform(Result::of); });
    };
    m.quick = true;
    return m;
}

Method thenAfterReply(Method m, std::function<void()> after) {
    m.afterReply = std::move(after);
    return m;
}

}  // namespace

template <class Result, class Arg, class Op>
Method PluginServer::onRecord(std::string name, Op op) {
    Method m = shaped<Result, Arg>(std::move(name));
    auto onLockedRecord = [this, op](auto&... arg) {
        std::lock_guard lock(recordMu);
        return outcome(op, record, arg...) | transform(Result::of);
    };
    if constexpr (std::is_void_v<Arg>) {
        m.bind = [onLockedRecord](gob::Value&&, const gob::Decoder&) -> Expected<Method::Call> {
            return Method::Call(onLockedRecord);
        };
    } else {
        m.bind = [onLockedRecord](gob::Value&& v, const gob::Decoder& dec) {
            return Arg::take(std::move(v), dec) | transform([&](auto&& arg) {
                       return Method::Call([onLockedRecord, arg = std::move(arg)]() mutable {
                           return onLockedRecord(arg);
                       });
                   });
        };
    }
    return m;
}

std::vector<Method> PluginServer::methods() {
    using Options = driver::CreateOptions;
    return {
        quick<reply::Int>("GetVersion", [] { return kApiVersion; }),
        onRecord<reply::Bytes>("GetConfigRaw", [](Driver& d) { return driver::GetConfigRaw(d); }),
        onRecord<reply::Empty, argument::Bytes>(
            "SetConfigRaw",
            [](Driver& d, std::string& raw) { return driver::SetConfigRaw(d, raw); }),
        quick<reply::Flags>("GetCreateFlags", [] { return driver::GetCreateFlags(); }),
        onRecord<reply::Empty, argument::OptionBag>(
            "SetConfigFromFlags",
            [this](Driver& d, Options& o) { return driver::SetConfigFromFlags(d, o, cloud); }),
        onRecord<reply::Empty>("PreCreateCheck",
                               [this](Driver& d) { return driver::PreCreateCheck(d, cloud); }),
        onRecord<reply::Empty>(
            "Create",
            [this](Driver& d) { return underFaultTrap([&] { return driver::Create(d, cloud); }); }),
        onRecord<reply::Empty>("Remove", [this](Driver& d) { return driver::Remove(d, cloud); }),
        onRecord<reply::Empty>("Start", [this](Driver& d) { return driver::Start(d, cloud); }),
        onRecord<reply::Empty>("Stop", [this](Driver& d) { return driver::Stop(d, cloud); }),
        onRecord<reply::Empty>("Restart", [this](Driver& d) { return driver::Restart(d, cloud); }),
        onRecord<reply::Empty>("Kill", [this](Driver& d) { return driver::Kill(d, cloud); }),
        onRecord<reply::State>("GetState",
                               [this](Driver& d) { return driver::GetState(d, cloud); }),
        onRecord<reply::Text>("GetURL", [this](Driver& d) { return driver::GetURL(d, cloud); }),
        onRecord<reply::Text>("GetIP", [](Driver& d) { return driver::GetIP(d); }),
        onRecord<reply::Text>("GetIPv6", [](Driver& d) { return driver::GetIPv6(d); }),
        onRecord<reply::Text>("GetSSHHostname",
                              [](Driver& d) { return driver::GetSSHHostname(d); }),
        onRecord<reply::Int>("GetSSHPort", [](Driver& d) { return driver::GetSSHPort(d); }),
        onRecord<reply::Text>("GetSSHUsername",
                              [](Driver& d) { return driver::GetSSHUsername(d); }),
        onRecord<reply::Text>("GetSSHKeyPath", [](Driver& d) { return driver::GetSSHKeyPath(d); }),
        onRecord<reply::Text>("GetMachineName",
                              [](Driver& d) { return driver::GetMachineName(d); }),
        onRecord<reply::Text>("DriverName", [](Driver& d) { return driver::DriverName(d); }),
        // The serving loop always waits for the signals, so handing one over does not block.
        quick<reply::Empty>("Heartbeat", [this] { signals.heartbeat(); }),
        // The host logs a Close left unanswered as a failed call, so the reply goes out first
        // and only then does the serving loop end the process.
        thenAfterReply(quick<reply::Empty>("Close", [] {}), [this] { signals.close(); }),
    };
}

}  // namespace vantro::plugin

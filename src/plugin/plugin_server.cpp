// The method table: argument and reply shapes as the host calls them, the record lock, and the
// fault trap around Create.
#include "plugin/plugin_server.hpp"

#include "driver/flags.hpp"
#include "driver/identity.hpp"
#include "driver/operations.hpp"
#include "plugin/fault_trap.hpp"
#include "plugin/host_types.hpp"

namespace vantro::plugin {
namespace {

constexpr const char* kEmpty = "*struct {}";

Expected<Reply> done(const Status& st) {
    if (!st) {
        return std::unexpected(st.error());
    }
    return Reply::Empty();
}

template <class T, class F>
Expected<Reply> wrap(const Expected<T>& r, F toReply) {
    if (!r) {
        return std::unexpected(r.error());
    }
    return toReply(*r);
}

// A method whose argument is struct{}{}.
Method noArg(std::string name, std::string replyType, Method::Call call) {
    return Method{
        std::move(name), ArgKind::Empty, kEmpty, std::move(replyType),
        [call = std::move(call)](gob::Value&&, const gob::Decoder&) -> Expected<Method::Call> {
            return call;
        }};
}

// One that neither blocks nor touches the record, so it is answered even while a long call
// holds the record.
Method quick(Method m) {
    m.quick = true;
    return m;
}

}  // namespace

std::vector<Method> PluginServer::methods() {
    // Runs f on the record under its lock.
    auto locked = [this](auto f) {
        return [this, f]() -> Expected<Reply> {
            std::lock_guard lock(recordMu_);
            return f(d_);
        };
    };
    auto text = [](const std::string& s) { return Reply::String(s); };
    auto number = [](std::int64_t n) { return Reply::Int(n); };

    std::vector<Method> m;
    m.push_back(quick(
        noArg("GetVersion", "*int", [] { return Expected<Reply>(Reply::Int(kApiVersion)); })));
    m.push_back(noArg("GetConfigRaw", "*[]uint8", locked([](driver::Driver& d) -> Expected<Reply> {
                          return Reply::Bytes(driver::GetConfigRaw(d));
                      })));
    m.push_back(Method{"SetConfigRaw", ArgKind::Bytes, "[]uint8", kEmpty,
                       [this](gob::Value&& arg, const gob::Decoder&) -> Expected<Method::Call> {
                           return Method::Call([this, data = std::move(arg.text)] {
                               std::lock_guard lock(recordMu_);
                               return done(driver::SetConfigRaw(d_, data));
                           });
                       }});
    m.push_back(quick(noArg("GetCreateFlags", "*[]mcnflag.Flag", [] {
        return Expected<Reply>(Reply{&types::FlagList(), flagListValue(driver::GetCreateFlags())});
    })));
    m.push_back(Method{"SetConfigFromFlags", ArgKind::Interface, "*drivers.DriverOptions", kEmpty,
                       [this](gob::Value&& arg, const gob::Decoder& dec) -> Expected<Method::Call> {
                           // The bag is taken apart before the call: one that does not decode never
                           // reaches the record.
                           auto opts = readOptionBag(arg, dec);
                           if (!opts) {
                               return std::unexpected(opts.error());
                           }
                           return Method::Call([this, o = std::move(*opts)] {
                               std::lock_guard lock(recordMu_);
                               return done(driver::SetConfigFromFlags(d_, o, cloud));
                           });
                       }});
    m.push_back(noArg("PreCreateCheck", kEmpty, locked([this](driver::Driver& d) {
                          return done(driver::PreCreateCheck(d, cloud));
                      })));
    m.push_back(noArg("Create", kEmpty, [this]() -> Expected<Reply> {
        std::lock_guard lock(recordMu_);
        return underFaultTrap([this] { return done(driver::Create(d_, cloud)); });
    }));
    m.push_back(noArg("Remove", kEmpty, locked([this](driver::Driver& d) {
                          return done(driver::Remove(d, cloud));
                      })));
    m.push_back(noArg("Start", kEmpty,
                      locked([this](driver::Driver& d) { return done(driver::Start(d, cloud)); })));
    m.push_back(noArg("Stop", kEmpty,
                      locked([this](driver::Driver& d) { return done(driver::Stop(d, cloud)); })));
    m.push_back(noArg("Restart", kEmpty, locked([this](driver::Driver& d) {
                          return done(driver::Restart(d, cloud));
                      })));
    m.push_back(noArg("Kill", kEmpty,
                      locked([this](driver::Driver& d) { return done(driver::Kill(d, cloud)); })));
    m.push_back(noArg("GetState", "*state.State", locked([this, number](driver::Driver& d) {
                          return wrap(driver::GetState(d, cloud), [&](driver::MachineState s) {
                              return number(static_cast<int>(s));
                          });
                      })));
    m.push_back(noArg("GetURL", "*string", locked([this, text](driver::Driver& d) {
                          return wrap(driver::GetURL(d, cloud), text);
                      })));
    m.push_back(noArg("GetIP", "*string",
                      locked([text](driver::Driver& d) { return wrap(driver::GetIP(d), text); })));
    m.push_back(noArg("GetSSHHostname", "*string", locked([text](driver::Driver& d) {
                          return wrap(driver::GetSSHHostname(d), text);
                      })));
    m.push_back(noArg("GetSSHPort", "*int", locked([number](driver::Driver& d) {
                          return wrap(driver::GetSSHPort(d), number);
                      })));
    m.push_back(noArg("GetSSHUsername", "*string", locked([](driver::Driver& d) -> Expected<Reply> {
                          return Reply::String(driver::GetSSHUsername(d));
                      })));
    m.push_back(noArg("GetSSHKeyPath", "*string", locked([](driver::Driver& d) -> Expected<Reply> {
                          return Reply::String(driver::GetSSHKeyPath(d));
                      })));
    m.push_back(noArg("GetMachineName", "*string", locked([](driver::Driver& d) -> Expected<Reply> {
                          return Reply::String(driver::GetMachineName(d));
                      })));
    m.push_back(noArg("DriverName", "*string", locked([](driver::Driver& d) -> Expected<Reply> {
                          return Reply::String(driver::DriverName(d));
                      })));
    // The serving loop always waits for the signals, so handing one over does not block.
    m.push_back(quick(noArg("Heartbeat", kEmpty, [this]() -> Expected<Reply> {
        signals_.heartbeat();
        return Reply::Empty();
    })));
    // The host logs a Close left unanswered as a failed call, so the reply goes out first and
    // only then does the serving loop end the process.
    Method close = quick(noArg("Close", kEmpty, [] { return Expected<Reply>(Reply::Empty()); }));
    close.afterReply = [this] { signals_.close(); };
    m.push_back(std::move(close));
    return m;
}

}  // namespace vantro::plugin

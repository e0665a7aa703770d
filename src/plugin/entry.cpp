// Start-up: the token check, debug output, the RPC endpoint on loopback, the address line, and
// the serving loop on the main thread.
#include "plugin/entry.hpp"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "common/log.hpp"
#include "driver/driver.hpp"
#include "plugin/plugin_server.hpp"
#include "plugin/rpc_server.hpp"
#include "plugin/signals.hpp"

namespace vantro::plugin {
namespace {

constexpr std::chrono::nanoseconds kHeartbeatWindow{10'000'000'000};

void writeAll(int fd, std::string_view s) {
    while (!s.empty()) {
        ssize_t n = ::write(fd, s.data(), s.size());
        if (n <= 0) {
            return;
        }
        s.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool startedByHost() {
    const char* token = std::getenv("MACHINE_PLUGIN_TOKEN");
    return token != nullptr && std::string_view(token) == "42";
}

void refuseToRun() {
    writeAll(STDERR_FILENO,
             "This is a Docker Machine plugin binary.\n"
             "Plugin binaries are not intended to be invoked directly.\n"
             "Please use this plugin through the main 'docker-machine' binary.\n"
             "(API version: " +
                 std::to_string(kApiVersion) + ")\n");
}

// The serving loop: each heartbeat starts a fresh wait; Close ends the process with 0. A wait
// that passes without a signal ends it with 1, SIGINT or SIGTERM with 128 and the signal, as
// if it had killed the process, each once a Create under way has undone what it made.
[[noreturn]] void serveSignals(Signals& signals, PluginServer& server) {
    for (;;) {
        switch (signals.next(kHeartbeatWindow)) {
            case Signals::Event::Close:
                log::Debug("Closing plugin on server side");
                std::_Exit(0);
            case Signals::Event::Heartbeat:
                continue;
            case Signals::Event::Timeout:
                server.hostGone();
                std::_Exit(1);
            case Signals::Event::Interrupt:
                server.hostGone();
                std::_Exit(128 + signals.interruptSignal());
        }
    }
}

// SIGINT reaches the whole process group, the driver with the host; SIGTERM is how a runner
// stops it. Both are taken by a thread of their own instead of killing the process, so that a
// create under way can undo what it made. Called after the address line, which the host
// waits for, and before any other thread starts, so that every thread inherits the mask.
void takeStopSignals(Signals& signals) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, &signals] {
        int signal = 0;
        while (sigwait(&set, &signal) != 0) {
        }
        signals.interrupt(signal);
    }).detach();
}

}  // namespace

int runPlugin() {
    // Everything the serving threads use lives for the whole process: it ends by _Exit, with
    // calls possibly still running.
    static driver::Driver record;
    if (!startedByHost()) {
        refuseToRun();
        return 1;
    }
    log::setDebug(true);
    ::setenv("MACHINE_DEBUG", "1", 1);
    // A peer that goes away mid-reply must cost that reply only.
    std::signal(SIGPIPE, SIG_IGN);

    static Signals signals;
    static PluginServer server(record, signals);
    static RpcServer rpc;

    // The host waits for the address line; nothing that can wait comes before it. Connections
    // made meanwhile queue until the accepting thread starts.
    auto listener = listenLoopback();
    if (!listener) {
        writeAll(STDERR_FILENO, "Error loading RPC server: " + listener.error().text() + "\n");
        return 1;
    }
    // One write, unbuffered.
    writeAll(STDOUT_FILENO, "127.0.0.1:" + std::to_string(listener->second) + "\n");
    takeStopSignals(signals);
    rpc.registerService("RpcServerDriver", server.methods());
    rpc.registerService("RPCServerDriver", server.methods());
    std::thread([fd = listener->first] { rpc.serveListener(fd); }).detach();
    serveSignals(signals, server);
}

}  // namespace vantro::plugin

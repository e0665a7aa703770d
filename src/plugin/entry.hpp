// The plugin's start-up and serving loop, as the host expects them.
#pragma once

namespace vantro::plugin {

// Runs the plugin; gives the exit status when start-up fails. Once serving, the process ends
// from the serving loop (status 0 on Close, 1 when a heartbeat is missed).
int runPlugin();

}  // namespace vantro::plugin

// The host's machine states; they travel to the host as their integer values.
#pragma once

#include <string>

namespace vantro::driver {

enum class MachineState : int {
    None = 0,
    Running,
    Paused,
    Saved,
    Stopped,
    Stopping,
    Starting,
    Error,
    Timeout,
};

// The host's text form; None and values outside the enumeration have the empty text.
inline std::string text(MachineState s) {
    switch (s) {
        case MachineState::Running:
            return "Running";
        case MachineState::Paused:
            return "Paused";
        case MachineState::Saved:
            return "Saved";
        case MachineState::Stopped:
            return "Stopped";
        case MachineState::Stopping:
            return "Stopping";
        case MachineState::Starting:
            return "Starting";
        case MachineState::Error:
            return "Error";
        case MachineState::Timeout:
            return "Timeout";
        case MachineState::None:
            break;
    }
    return "";
}

}  // namespace vantro::driver

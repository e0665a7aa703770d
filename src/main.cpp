// Start-up only: the plugin entry point.
#include "plugin/entry.hpp"

int main() {
    return vantro::plugin::runPlugin();
}

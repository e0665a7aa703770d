// Start-up only: the plugin entry point.
#include <malloc.h>

#include "plugin/entry.hpp"

int main() {
    // The endpoint's threads use the heap little and briefly. With one arena none of them gets
    // a heap of its own, which glibc would grow a page, and a system call, at a time.
    mallopt(M_ARENA_MAX, 1);
    return vantro::plugin::runPlugin();
}

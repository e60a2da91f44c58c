#include "base/thread_name.hpp"

#include <pthread.h>

#include "base/text.hpp"

namespace velmora {

std::string thread_name_for(std::string_view name) {
    std::string out(text::cut_utf8(name, k_thread_name_max_bytes));
    // A NUL would end the name early in the C interface: cut there as well.
    if (auto nul = out.find('\0'); nul != std::string::npos) out.resize(nul);
    return out;
}

bool set_current_thread_name(std::string_view name) {
    const std::string cut = thread_name_for(name);
    return pthread_setname_np(pthread_self(), cut.c_str()) == 0;
}

std::string current_thread_name() {
    char buf[64] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
    return buf;
}

}  // namespace velmora

// The server stand-in's log of the requests and their replies.

#include "kelm_server_state.h"
#include "stub/stub_api.h"

using namespace kelm_stub;

// ---- The log -------------------------------------------------------------------------

STUB_API size_t kelm_stub_server_log_count(kelm_stub_server *s) {
    std::lock_guard<std::mutex> g(s->lock);
    return s->log.size();
}

STUB_API const kelm_stub_log_entry *kelm_stub_server_log_get(kelm_stub_server *s, size_t i) {
    std::lock_guard<std::mutex> g(s->lock);
    // The pointer leads into the log itself, not to a copy, and the lock is released on return, so
    // it must not be used once the entry is cleared or trimmed.
    return i < s->log.size() ? &s->log[i].pub : nullptr;
}

STUB_API void kelm_stub_server_log_clear(kelm_stub_server *s) {
    std::lock_guard<std::mutex> g(s->lock);
    s->log.clear();
    // The dropped count restarts together with the log.
    s->log_dropped = 0;
}

STUB_API void kelm_stub_server_set_log_limit(kelm_stub_server *s, size_t limit) {
    std::lock_guard<std::mutex> g(s->lock);
    s->log_limit = limit;
    // Trims under the same lock, so a lower limit applies to entries already kept.
    trim_log(*s, limit);
}

STUB_API size_t kelm_stub_server_log_dropped(kelm_stub_server *s) {
    std::lock_guard<std::mutex> g(s->lock);
    return s->log_dropped;
}

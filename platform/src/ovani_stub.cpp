// Stand-in for the platform multi-chassis manager.
#include "stub/ovani_stub.h"

#include <mutex>

#include "stub/stub_api.h"

namespace {
// Canned answers behind one lock: ovani_stub_set replaces them together, and
// ovani_api_get_local_perm_role counts the call and hands them out.
struct config {
    std::mutex lock;
    int result = 0;
    int32_t role = 0;
    bool write_role = true;
    unsigned long calls = 0;
};

config &cfg() {
    static config c;
    return c;
}
}  // namespace

STUB_API int ovani_api_get_local_perm_role(int32_t *role) {
    config &c = cfg();
    std::lock_guard<std::mutex> g(c.lock);
    ++c.calls;
    // Independent of result: a nonzero result still writes the role, and with write_role off the
    // caller's variable keeps its old value.
    if (c.write_role) *role = c.role;
    return c.result;
}

STUB_API void ovani_stub_set(int result, int32_t role, int write_role) {
    config &c = cfg();
    std::lock_guard<std::mutex> g(c.lock);
    c.result = result;
    c.role = role;
    c.write_role = write_role != 0;
}

STUB_API unsigned long ovani_stub_calls(void) {
    config &c = cfg();
    std::lock_guard<std::mutex> g(c.lock);
    // ovani_stub_set does not restart this count, so it runs on across reconfigurations.
    return c.calls;
}

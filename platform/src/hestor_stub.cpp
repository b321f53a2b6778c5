// Stand-in for the platform system manager.
#include "stub/hestor_stub.h"

#include <atomic>

#include "stub/stub_api.h"

namespace {
// Atomic, so a test may change the context while other threads query it; 1 until set.
std::atomic<int> g_context{1};
// Counts hestor_pik_get calls over the whole process; nothing here resets it.
std::atomic<unsigned long> g_calls{0};
}  // namespace

STUB_API int hestor_pik_get(void) {
    g_calls.fetch_add(1);
    return g_context.load();
}

STUB_API void hestor_stub_set_context(int context) { g_context.store(context); }

STUB_API unsigned long hestor_stub_calls(void) { return g_calls.load(); }

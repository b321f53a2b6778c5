// In-process stand-in for the platform messaging service.
#include "stub/ulk_stub.h"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "stub/stub_api.h"
#include "ulk_stub_capture.h"

struct ulk_msg {
    uint32_t opcode;
    uint8_t *payload;
    uint32_t len;
    void *map;  // guarded messages: the mapping that holds the payload
    size_t map_len;
};

struct ulk_endpoint {
    std::deque<ulk_msg *> inbox;
    std::condition_variable arrived;  // waited on under the stand-in's lock
    bool closing = false;             // set by ulk_stub_endpoint_close
    unsigned waiters = 0;             // threads inside ulk_stub_receive_wait
    std::condition_variable left;     // a waiter has left a closing endpoint
    uint32_t number = 0;              // its name's second word (ulk_stub_endpoint_name)
};

namespace {

struct destination {
    uint8_t addr[ULK_ADDR_LEN];
    ulk_stub_handler handler;
    void *ctx;
};

// A kept record and its copy of the payload, which the send's handler holds
// too while it runs: other threads' sends may drop the record meanwhile.
struct stored_send {
    ulk_stub_send_record rec;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
};

struct close_hook {
    ulk_stub_close_hook hook;
    void *ctx;
};

struct state {
    std::mutex lock;
    std::vector<ulk_endpoint *> endpoints;  // open ones, for their names in a capture
    uint32_t endpoints_opened = 0;
    std::vector<destination> destinations;
    std::vector<close_hook> close_hooks;
    std::deque<stored_send> sends;  // deque: records stay put as it grows and drops
    size_t send_limit = ULK_STUB_SEND_DEFAULT_LIMIT;
    size_t sends_dropped = 0;
    bool recording = true;
    bool armed = false;
    int armed_result = 0;
};

state &st() {
    static state s;
    return s;
}

// Drops the oldest send records until at most keep are left.
void trim_sends(state &s, size_t keep) {
    while (s.sends.size() > keep) {
        s.sends.pop_front();
        ++s.sends_dropped;
    }
}

// ULK\0 and the endpoint's number, big-endian.
void endpoint_name(uint32_t number, uint8_t out[ULK_ADDR_LEN]) {
    out[0] = 'U';
    out[1] = 'L';
    out[2] = 'K';
    out[3] = 0;
    out[4] = static_cast<uint8_t>(number >> 24);
    out[5] = static_cast<uint8_t>(number >> 16);
    out[6] = static_cast<uint8_t>(number >> 8);
    out[7] = static_cast<uint8_t>(number);
}

// The send itself: recorded, then handed to the destination's handler.
int carry_send(ulk_endpoint *ep, const uint8_t *dst, uint32_t opcode, const void *payload,
               uint32_t len, uint32_t send_opt, uint32_t word1, uint32_t word2) {
    ulk_stub_send_record rec{};
    rec.endpoint = ep;
    std::memcpy(rec.dst, dst, ULK_ADDR_LEN);
    rec.opcode = opcode;
    rec.len = len;
    rec.payload_ptr = payload;
    rec.send_opt = send_opt;
    rec.word1 = word1;
    rec.word2 = word2;

    state &s = st();
    ulk_stub_handler handler = nullptr;
    void *ctx = nullptr;
    rec.payload = static_cast<const uint8_t *>(payload);
    std::shared_ptr<const std::vector<uint8_t>> copy;  // the record's, while the handler runs
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (s.recording && s.send_limit == 0) {
            ++s.sends_dropped;  // made and dropped at once
        } else if (s.recording) {
            trim_sends(s, s.send_limit - 1);
            // The stand-in keeps its own copy, as the real service takes what it needs.
            const auto *p = static_cast<const uint8_t *>(payload);
            copy = std::make_shared<const std::vector<uint8_t>>(p, p + len);
            rec.payload = copy->data();
            s.sends.push_back(stored_send{rec, copy});
        }
        if (s.armed) {
            s.armed = false;
            return s.armed_result;
        }
        for (const destination &d : s.destinations) {
            if (std::memcmp(d.addr, dst, ULK_ADDR_LEN) == 0) {
                handler = d.handler;
                ctx = d.ctx;
            }
        }
    }
    // The handler runs unlocked so that it may deliver or send itself.
    return handler == nullptr ? 0 : handler(ctx, &rec);
}

}  // namespace

void ulk_stub_capture::name_if_open(const ulk_endpoint *ep, uint8_t out[ULK_ADDR_LEN]) {
    state &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    std::memset(out, 0, ULK_ADDR_LEN);
    for (const ulk_endpoint *open : s.endpoints) {
        if (open == ep) endpoint_name(ep->number, out);
    }
}

STUB_API int ulk_send(ulk_endpoint *ep, const uint8_t *dst, uint32_t opcode, const void *payload,
                      uint32_t len, uint32_t send_opt, uint32_t word1, uint32_t word2) {
    ulk_stub_capture::send_capture recorded(ep, dst, opcode, payload, len);
    return recorded.done(carry_send(ep, dst, opcode, payload, len, send_opt, word1, word2));
}

STUB_API uint32_t ulk_opc_get(const ulk_msg *msg) { return msg->opcode; }
STUB_API const uint8_t *ulk_payload_get(const ulk_msg *msg) { return msg->payload; }
#ifndef ULK_STUB_THREE_OPS
STUB_API uint32_t ulk_payload_len_get(const ulk_msg *msg) { return msg->len; }
#endif

STUB_API ulk_endpoint *ulk_stub_endpoint_open(void) {
    auto *ep = new ulk_endpoint();
    state &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    ep->number = ++s.endpoints_opened;
    s.endpoints.push_back(ep);
    return ep;
}

STUB_API void ulk_stub_endpoint_name(const ulk_endpoint *ep, uint8_t name[ULK_ADDR_LEN]) {
    ulk_stub_capture::name_if_open(ep, name);
}

STUB_API void ulk_stub_add_close_hook(ulk_stub_close_hook hook, void *ctx) {
    state &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    s.close_hooks.push_back(close_hook{hook, ctx});
}

STUB_API void ulk_stub_remove_close_hook(ulk_stub_close_hook hook, void *ctx) {
    state &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    std::erase_if(s.close_hooks,
                  [&](const close_hook &h) { return h.hook == hook && h.ctx == ctx; });
}

STUB_API void ulk_stub_endpoint_close(ulk_endpoint *ep) {
    if (ep == nullptr) return;
    state &s = st();
    // The hooks run unlocked, before anything of the endpoint goes: a hook
    // (the server's) drops what it holds for the endpoint under its own
    // lock, which it holds while it delivers.
    std::vector<close_hook> hooks;
    {
        std::lock_guard<std::mutex> g(s.lock);
        hooks = s.close_hooks;
    }
    for (const close_hook &h : hooks) h.hook(h.ctx, ep);
    std::unique_lock<std::mutex> g(s.lock);
    ep->closing = true;
    ep->arrived.notify_all();
    ep->left.wait(g, [ep] { return ep->waiters == 0; });
    for (ulk_msg *m : ep->inbox) ulk_stub_msg_free(m);
    ep->inbox.clear();
    std::erase(s.endpoints, ep);
    g.unlock();
    delete ep;
}

STUB_API void ulk_stub_deliver(ulk_endpoint *ep, ulk_msg *msg) {
    ulk_stub_capture::delivery(ep, msg->opcode, msg->payload, msg->len);
    // Notified under the lock: a receiver woken by it may close the endpoint.
    std::lock_guard<std::mutex> g(st().lock);
    ep->inbox.push_back(msg);
    ep->arrived.notify_all();
}

namespace {

ulk_msg *pop_front(ulk_endpoint *ep) {
    if (ep->inbox.empty()) return nullptr;
    ulk_msg *m = ep->inbox.front();
    ep->inbox.pop_front();
    return m;
}

}  // namespace

STUB_API ulk_msg *ulk_stub_receive(ulk_endpoint *ep) {
    std::lock_guard<std::mutex> g(st().lock);
    return pop_front(ep);
}

STUB_API ulk_msg *ulk_stub_receive_wait(ulk_endpoint *ep, int32_t timeout_ms) {
    std::unique_lock<std::mutex> g(st().lock);
    const auto woken = [ep] { return ep->closing || !ep->inbox.empty(); };
    ++ep->waiters;
    if (timeout_ms < 0) {
        ep->arrived.wait(g, woken);
    } else {
        ep->arrived.wait_for(g, std::chrono::milliseconds(timeout_ms), woken);
    }
    --ep->waiters;
    if (ep->closing) {
        // The closing thread frees the endpoint once the last waiter is out.
        if (ep->waiters == 0) ep->left.notify_all();
        return nullptr;
    }
    return pop_front(ep);
}

STUB_API size_t ulk_stub_waiting(ulk_endpoint *ep) {
    std::lock_guard<std::mutex> g(st().lock);
    return ep->waiters;
}

STUB_API ulk_msg *ulk_stub_msg_new(uint32_t opcode, const void *payload, uint32_t len) {
    auto *m = static_cast<ulk_msg *>(std::malloc(sizeof(ulk_msg)));
    if (m == nullptr) return nullptr;
    // malloc(0) may return null; one byte keeps the pointer valid, the length stays 0.
    m->payload = static_cast<uint8_t *>(std::malloc(len == 0 ? 1 : len));
    if (m->payload == nullptr) {
        std::free(m);
        return nullptr;
    }
    if (len != 0) std::memcpy(m->payload, payload, len);
    m->opcode = opcode;
    m->len = len;
    m->map = nullptr;
    m->map_len = 0;
    return m;
}

STUB_API ulk_msg *ulk_stub_msg_new_guarded(uint32_t opcode, const void *payload, uint32_t len) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t data_pages = (static_cast<size_t>(len) + page - 1) / page;
    const size_t map_len = (data_pages + 1) * page;
    void *map = mmap(nullptr, map_len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    uint8_t *guard = static_cast<uint8_t *>(map) + data_pages * page;
    if (mprotect(guard, page, PROT_NONE) != 0) {
        munmap(map, map_len);
        return nullptr;
    }
    auto *m = static_cast<ulk_msg *>(std::malloc(sizeof(ulk_msg)));
    if (m == nullptr) {
        munmap(map, map_len);
        return nullptr;
    }
    m->payload = guard - len;
    if (len != 0) std::memcpy(m->payload, payload, len);
    m->opcode = opcode;
    m->len = len;
    m->map = map;
    m->map_len = map_len;
    return m;
}

STUB_API void ulk_stub_msg_free(ulk_msg *msg) {
    if (msg == nullptr) return;
    if (msg->map != nullptr) {
        munmap(msg->map, msg->map_len);
    } else {
        std::free(msg->payload);
    }
    std::free(msg);
}

STUB_API void ulk_stub_register(const uint8_t *addr, ulk_stub_handler handler, void *ctx) {
    state &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    for (auto it = s.destinations.begin(); it != s.destinations.end(); ++it) {
        if (std::memcmp(it->addr, addr, ULK_ADDR_LEN) == 0) {
            s.destinations.erase(it);
            break;
        }
    }
    if (handler == nullptr) return;
    destination d{};
    std::memcpy(d.addr, addr, ULK_ADDR_LEN);
    d.handler = handler;
    d.ctx = ctx;
    s.destinations.push_back(d);
}

STUB_API void ulk_stub_set_next_send_result(int result) {
    state &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    s.armed = true;
    s.armed_result = result;
}

STUB_API void ulk_stub_set_recording(int on) {
    state &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    s.recording = on != 0;
}

STUB_API size_t ulk_stub_send_count(void) {
    state &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    return s.sends.size();
}

STUB_API const ulk_stub_send_record *ulk_stub_send_get(size_t i) {
    state &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    if (i >= s.sends.size()) return nullptr;
    return &s.sends[i].rec;
}

STUB_API void ulk_stub_set_send_limit(size_t limit) {
    state &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    s.send_limit = limit;
    trim_sends(s, limit);
}

STUB_API size_t ulk_stub_sends_dropped(void) {
    state &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    return s.sends_dropped;
}

STUB_API void ulk_stub_reset(void) {
    state &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    s.sends.clear();
    s.send_limit = ULK_STUB_SEND_DEFAULT_LIMIT;
    s.sends_dropped = 0;
    s.destinations.clear();
    s.armed = false;
    s.armed_result = 0;
    s.recording = true;
}

STUB_API int ulk_stub_capture_open(const char *path) { return ulk_stub_capture::open_file(path); }

STUB_API void ulk_stub_capture_close(void) { ulk_stub_capture::close_file(); }

// Caller buffers that end where a page the process may not touch begins.
//
// A call that reads or writes one byte past such a buffer faults at once, in
// every build and under qemu, not only under AddressSanitizer: the received
// payloads of the tests already end at a guard page (ulk_stub_msg_new_guarded),
// and these do the same for what the caller hands in or lends out.
#ifndef KELM_TEST_GUARDED_H
#define KELM_TEST_GUARDED_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace kelm_test {

// n writable bytes followed by an inaccessible page; *map and *map_len say
// what to unmap.  Aborts when the mapping cannot be made: the tests cannot
// run without it.
inline uint8_t *map_before_guard(size_t n, void **map, size_t *map_len) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t data_pages = (n + page - 1) / page;
    *map_len = (data_pages + 1) * page;
    *map = mmap(nullptr, *map_len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (*map == MAP_FAILED) std::abort();
    uint8_t *guard = static_cast<uint8_t *>(*map) + data_pages * page;
    if (mprotect(guard, page, PROT_NONE) != 0) std::abort();
    return guard - n;
}

// A T whose last byte is the last byte before a guard page; the mapping goes
// with the object.  T is a plain byte layout (kelm_system_id, a block).
template <typename T>
class guarded {
    static_assert(std::is_trivially_copyable<T>::value && alignof(T) == 1, "a byte layout");

public:
    explicit guarded(const T &value = T{}) {
        p_ = map_before_guard(sizeof(T), &map_, &map_len_);
        std::memcpy(p_, &value, sizeof(T));
    }
    ~guarded() { munmap(map_, map_len_); }
    guarded(const guarded &) = delete;
    guarded &operator=(const guarded &) = delete;

    T *get() const { return reinterpret_cast<T *>(p_); }
    T &operator*() const { return *get(); }
    T *operator->() const { return get(); }

private:
    void *map_;
    size_t map_len_;
    uint8_t *p_;
};

// A constant of the test program's whole life at a page end, for a table's
// fixtures: `const kelm_system_id &sid = at_page_end(kelm_system_id{...});`.
template <typename T>
const T &at_page_end(const T &value) {
    static_assert(std::is_trivially_copyable<T>::value && alignof(T) == 1, "a byte layout");
    void *map;
    size_t map_len;
    uint8_t *p = map_before_guard(sizeof(T), &map, &map_len);
    std::memcpy(p, &value, sizeof(T));
    return *reinterpret_cast<const T *>(p);
}

}  // namespace kelm_test

#endif  // KELM_TEST_GUARDED_H

// kelm::category() is one object in a process whose modules are built with
// hidden visibility, as our own build is: this file as two shared objects
// (-DKELM_MODULE=a, -DKELM_MODULE=b, each -fvisibility=hidden
// -fvisibility-inlines-hidden) and as the program that links both.  Each
// module makes kelm::errc::invalid as a std::error_code and compares one
// with it; std::error_code compares categories by address, so with a
// category per module a code from one module is not errc::invalid in the
// other.  hpp_category.cmake builds and runs it.
#include "kelmapi.hpp"

#include <cstdio>

#define KELM_EXPORT         __attribute__((visibility("default")))
#define KELM_JOIN2(m, name) m##_##name
#define KELM_JOIN(m, name)  KELM_JOIN2(m, name)

#ifdef KELM_MODULE

KELM_EXPORT std::error_code KELM_JOIN(KELM_MODULE, made)();
KELM_EXPORT bool KELM_JOIN(KELM_MODULE, is_invalid)(const std::error_code &ec);

std::error_code KELM_JOIN(KELM_MODULE, made)() { return kelm::errc::invalid; }
bool KELM_JOIN(KELM_MODULE, is_invalid)(const std::error_code &ec) {
    return ec == kelm::errc::invalid;
}

#else

std::error_code a_made();
bool a_is_invalid(const std::error_code &ec);
std::error_code b_made();
bool b_is_invalid(const std::error_code &ec);

int main() {
    const std::error_code a = a_made();
    const std::error_code b = b_made();
    int wrong = 0;
    const auto expect = [&](bool holds, const char *what) {
        if (holds) return;
        std::printf("hpp_category: %s\n", what);
        ++wrong;
    };
    expect(&a.category() == &b.category(), "the two modules' categories are two objects");
    expect(&a.category() == &kelm::category(), "the program's category is another object");
    expect(b_is_invalid(a), "module b: module a's code is not errc::invalid");
    expect(a_is_invalid(b), "module a: module b's code is not errc::invalid");
    expect(a == kelm::errc::invalid && b == kelm::errc::invalid,
           "the program: a module's code is not errc::invalid");
    expect(a == b, "the two modules' codes differ");
    if (wrong == 0) std::printf("hpp_category: one category in the program and both modules\n");
    return wrong == 0 ? 0 : 1;
}

#endif

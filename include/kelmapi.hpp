// kelmapi.hpp - the C++ interface of libkelmapi, over the C functions of
// kelmapi.h.
//
// Header-only: everything here is inline and compiled into the caller; the
// library gains no symbol and needs no C++ runtime.  C++17 and C++20, with or
// without exceptions and RTTI.  Nothing here throws or aborts, and nothing
// allocates but the C call it wraps; the one allocation of its own is the
// std::string that std::error_category::message returns by its interface.
//
//   kelm::result<T>  a value and the C call's result code (kelm::errc), which
//                    converts to std::error_code.
//   kelm::request_result  what a request returns: sent() by the rule of its
//                    C function (ok() and bool mean the same), the C result
//                    as it came, and why it was not sent as an error code.
//   words            kelm::send_opt, context, ftag, ftag_status, request_id,
//                    param1, param2, swid, client_type, key, rank and
//                    anycast_flags: the request words that callers mix up,
//                    each a type of its own, made explicitly, so that a
//                    swap does not compile.
//   owning blocks    kelm::swid_list, get_swid_list, swid_db, client_remote,
//                    es_remote_swid, rsvd_ftag_status: move-only, freed with
//                    free(), handed back to C code with release().  Each has
//                    count(), bytes() (exactly the block's size), range-for
//                    over host-order entry values, and at(i), which refuses
//                    an index past the count with errc::invalid.
//   kelm::system_id  6 bytes with ==, <, std::hash, parse() of
//                    "001b.54c2.0102" or "001b54c20102", either case, and
//                    to_string() without the C text's trailing blank.
//   kelm::span       a pointer and a count, the same class in C++17 and
//                    C++20; std::span takes it in C++20.
//   requests, parsers  one function per C function of kelmapi.h, which
//                    documents it: the words the C function does not read
//                    are left out, a parser takes the received message
//                    first, and each makes exactly its one C call.
#ifndef KELMAPI_HPP
#define KELMAPI_HPP

#if !defined(__cplusplus) || __cplusplus < 201703L
#error "kelmapi.hpp needs C++17 or later (-std=c++17 or -std=c++20); C callers include kelmapi.h"
#else

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#if __cplusplus >= 202002L && __has_include(<ranges>)
#include <ranges>
#endif

#include "kelmapi.h"

namespace kelm {

// ---- Views -------------------------------------------------------------

// A pointer and a count: the part of std::span that this interface uses.
// The same class under every standard, so that a program built from C++17
// and C++20 sources has one definition of it and of every inline function
// that takes or gives one.  Under C++20 it is a contiguous, sized, borrowed
// view: std::span takes it as it takes a container, and it takes a
// std::span.
template <class T>
class span {
public:
    using element_type = T;
    using value_type = std::remove_cv_t<T>;
    using size_type = std::size_t;
    using pointer = T *;
    using reference = T &;
    using iterator = T *;

    constexpr span() noexcept = default;
    constexpr span(T *data, std::size_t size) noexcept : data_(data), size_(size) {}
    template <std::size_t N>
    constexpr span(T (&array)[N]) noexcept : data_(array), size_(N) {}
    // Any contiguous container with data() and size() (std::vector,
    // std::array, another span).
    template <
        class C,
        class = std::enable_if_t<std::is_convertible_v<decltype(std::declval<C &>().data()), T *>>,
        class = decltype(std::declval<C &>().size())>
    constexpr span(C &container) noexcept : data_(container.data()), size_(container.size()) {}
    template <class C,
              class = std::enable_if_t<
                  std::is_const_v<T> &&
                  std::is_convertible_v<decltype(std::declval<const C &>().data()), T *>>,
              class = decltype(std::declval<const C &>().size())>
    constexpr span(const C &container) noexcept
        : data_(container.data()), size_(container.size()) {}

    constexpr T *data() const noexcept { return data_; }
    constexpr std::size_t size() const noexcept { return size_; }
    constexpr std::size_t size_bytes() const noexcept { return size_ * sizeof(T); }
    constexpr bool empty() const noexcept { return size_ == 0; }
    constexpr T *begin() const noexcept { return data_; }
    constexpr T *end() const noexcept { return data_ + size_; }
    constexpr T &operator[](std::size_t i) const noexcept { return data_[i]; }

private:
    T *data_ = nullptr;
    std::size_t size_ = 0;
};

using bytes_view = span<const std::uint8_t>;

}  // namespace kelm

#if defined(__cpp_lib_ranges)
namespace std::ranges {
template <class T>
inline constexpr bool enable_borrowed_range<kelm::span<T>> = true;
template <class T>
inline constexpr bool enable_view<kelm::span<T>> = true;
}  // namespace std::ranges
#endif

namespace kelm {

// ---- Result codes --------------------------------------------------------

// The results of the C functions.  Any other value is ulk_send's own result,
// handed on by the requests that do not reduce it; it converts to errc as it
// is.
enum class errc : std::int32_t {
    ok = 0,
    no_memory = 1,  // malloc failed: nothing sent, nothing handed over
    failed = -1,  // a request that returns 0 or -1 was not sent, or the reply reports a failure or
                  // was refused
    invalid = KELM_ERR_INVALID,
    no_entries = KELM_ERR_NO_ENTRIES,
    entry_state = KELM_ERR_ENTRY_STATE,
};

// The C result's name (kelm_result_name): "KELM_ERR_INVALID" and the other
// two codes, "success", "malloc failed", "failed", or "send result".
inline const char *name(errc code) noexcept {
    return kelm_result_name(static_cast<std::int32_t>(code));
}

// What the code means ("" for success), or null for a send result of
// another value.
inline const char *meaning(errc code) noexcept {
    switch (code) {
    case errc::ok: return "";
    case errc::no_memory:
        return "nothing was sent or handed over (from a request that calls malloc, also a send result of 1)";
    case errc::failed: return "nothing was sent, or the reply reports a failure or was refused";
    case errc::invalid:
        return "an argument is out of range, or the reply is short or not the one expected";
    case errc::no_entries: return "the switch-ID reply holds no entries";
    case errc::entry_state: return "the switch-ID reply's only entry is in state 2";
    }
    return nullptr;
}

namespace detail {
class category final : public std::error_category {
public:
    const char *name() const noexcept override { return "kelmapi"; }
    std::string message(int value) const override {
        const errc code = static_cast<errc>(value);
        const char *what = meaning(code);
        if (what == nullptr) return std::string(kelm::name(code)) + " " + std::to_string(value);
        if (*what == '\0') return kelm::name(code);
        return std::string(kelm::name(code)) + ": " + what;
    }
};
}  // namespace detail

// The category of errc values in a std::error_code: one object in the
// whole process, since std::error_code compares categories by address.
// Default visibility, whatever the module's own (-fvisibility=hidden), so
// that the dynamic linker binds every module's copy of the function and
// of its object to one; a module that hides it with a version script of
// its own has a category of its own.
#if defined(__GNUC__)
__attribute__((visibility("default")))
#endif
inline const std::error_category &
category() noexcept {
    static const detail::category instance;
    return instance;
}

inline std::error_code make_error_code(errc code) noexcept {
    return {static_cast<int>(code), category()};
}

}  // namespace kelm

namespace std {
template <>
struct is_error_code_enum<kelm::errc> : true_type {};
}  // namespace std

namespace kelm {

// A C call's result code and the value it decoded.  The value is meaningful
// with ok(); where a C function stores values on a failure too, its wrapper
// says so, and value() holds them.  Otherwise, after a failure, the value is
// its type's empty state (zeros, no block).
template <class T>
class result {
public:
    result(T value, std::int32_t code) noexcept
        : value_(std::move(value)), code_(static_cast<errc>(code)) {}
    result(T value, errc code) noexcept : value_(std::move(value)), code_(code) {}

    bool ok() const noexcept { return code_ == errc::ok; }
    explicit operator bool() const noexcept { return ok(); }
    errc code() const noexcept { return code_; }
    // The C function's result as it returned it.
    std::int32_t c_result() const noexcept { return static_cast<std::int32_t>(code_); }
    std::error_code error() const noexcept { return make_error_code(code_); }

    // Laid out by hand: clang-format 14 joins a reference qualifier to
    // noexcept.
    // clang-format off
    T &value() & noexcept { return value_; }
    const T &value() const & noexcept { return value_; }
    T &&value() && noexcept { return std::move(value_); }
    T *operator->() noexcept { return &value_; }
    const T *operator->() const noexcept { return &value_; }
    T &operator*() & noexcept { return value_; }
    const T &operator*() const & noexcept { return value_; }
    // clang-format on

private:
    T value_;
    errc code_;
};

// A result with a code alone: the requests.
template <>
class result<void> {
public:
    explicit result(std::int32_t code) noexcept : code_(static_cast<errc>(code)) {}
    explicit result(errc code) noexcept : code_(code) {}

    bool ok() const noexcept { return code_ == errc::ok; }
    explicit operator bool() const noexcept { return ok(); }
    errc code() const noexcept { return code_; }
    std::int32_t c_result() const noexcept { return static_cast<std::int32_t>(code_); }
    std::error_code error() const noexcept { return make_error_code(code_); }

private:
    errc code_;
};

// What a request returns: whether it was sent, by its C function's rule
// (kelmapi.h, "Results": detail::X_sent below, written from the registry's
// results of each request), and that function's result as it came.
// ok() and the conversion to bool mean sent().  A messaging service whose
// successful send returns 0, as the host stand-in's does, gives 0 for every
// request that was sent.
class request_result {
public:
    request_result(std::int32_t c_result, bool sent) noexcept
        : code_(static_cast<errc>(c_result)), sent_(sent) {}

    bool sent() const noexcept { return sent_; }
    bool ok() const noexcept { return sent_; }
    explicit operator bool() const noexcept { return sent_; }
    // The C function's result as it returned it: where the function hands
    // ulk_send's result on, that result, also when it was sent (5 is sent).
    std::int32_t c_result() const noexcept { return static_cast<std::int32_t>(code_); }
    errc code() const noexcept { return code_; }
    // Empty when sent; otherwise why not ("send result -3", "failed: ...",
    // "malloc failed: ...", "KELM_ERR_INVALID: ...").
    std::error_code error() const noexcept {
        return sent_ ? std::error_code() : make_error_code(code_);
    }

private:
    errc code_;
    bool sent_;
};

namespace detail {
// Each request's rule: sent when the result is 0 (a request that turns a
// negative send result into -1), or when it is 0 or more and none of the
// request's own results (1: malloc failed, which a send result of 1 cannot
// be told from; a KELM_ERR_* code), 1 not among them up to
// KELM_SWID_LIST_NO_MALLOC_ENTRIES entries, which call no malloc.
// @generated sent: messages/gen.py writes this from messages/kelm.toml
inline request_result allocate_ftag_sent(std::int32_t r) noexcept { return {r, r == 0}; }
inline request_result delete_ftag_sent(std::int32_t r) noexcept { return {r, r == 0}; }
inline request_result allocate_swid_sent(std::int32_t r, std::size_t num_entries) noexcept {
    return {r, r >= 0 && (r != 1 || num_entries <= KELM_SWID_LIST_NO_MALLOC_ENTRIES)};
}
inline request_result delete_swid_sent(std::int32_t r, std::size_t num_entries) noexcept {
    return {r, r >= 0 && (r != 1 || num_entries <= KELM_SWID_LIST_NO_MALLOC_ENTRIES)};
}
inline request_result get_my_local_swid_msg_sent(std::int32_t r) noexcept { return {r, r == 0}; }
inline request_result isis_get_my_local_swid_msg_sent(std::int32_t r) noexcept {
    return {r, r == 0};
}
inline request_result get_my_local_swid_only_msg_sent(std::int32_t r) noexcept {
    return {r, r == 0};
}
inline request_result get_swid_sent(std::int32_t r) noexcept { return {r, r >= 0}; }
inline request_result get_swid_database_sent(std::int32_t r) noexcept { return {r, r >= 0}; }
inline request_result query_client_remote_peers_sent(std::int32_t r) noexcept {
    return {r, r >= 0 && r != 1};
}
inline request_result query_client_remote_nodes_sent(std::int32_t r) noexcept {
    return {r, r >= 0 && r != 1};
}
inline request_result query_info_for_swid_sent(std::int32_t r) noexcept {
    return {r, r >= 0 && r != 1};
}
inline request_result allocate_anycast_swid_sent(std::int32_t r) noexcept {
    return {r, r >= 0 && r != 1 && r != KELM_ERR_INVALID};
}
inline request_result delete_anycast_swid_sent(std::int32_t r) noexcept {
    return {r, r >= 0 && r != 1};
}
// @end sent
}  // namespace detail

// ---- Words that must not be swapped ---------------------------------------

// The words of a request that callers mix up each have a type of their own,
// made from its number explicitly (kelm::send_opt{0}) and giving it back
// with value(), so that two of them swapped, or one swapped with a plain
// number, does not compile:
//   send_opt     every request's option word, handed to ulk_send unchanged
//   context      a forwarding-tag request's context
//   ftag         a forwarding-tag request's tag
//   ftag_status  the release request's status
//   request_id   a switch-ID list request's number, and the one its reply
//                must name
//   param1, param2  the switch-ID allocation's two words
//   swid         a switch ID: of an anycast request, a client-remote
//                query, and the one an information reply must carry
//   client_type  a client-remote query's client type, and the one its
//                reply must carry
//   key          the peers query's key
//   rank         the anycast allocation's rank
//   anycast_flags  the anycast allocation's flags
namespace detail {
template <class Tag, class T>
class word {
public:
    constexpr explicit word(T v) noexcept : v_(v) {}
    constexpr T value() const noexcept { return v_; }
    friend constexpr bool operator==(word a, word b) noexcept { return a.v_ == b.v_; }
    friend constexpr bool operator!=(word a, word b) noexcept { return a.v_ != b.v_; }

private:
    T v_;
};
struct send_opt_tag;
struct context_tag;
struct ftag_tag;
struct ftag_status_tag;
struct request_id_tag;
struct param1_tag;
struct param2_tag;
struct swid_tag;
struct client_type_tag;
struct key_tag;
struct rank_tag;
struct anycast_flags_tag;
}  // namespace detail

using send_opt = detail::word<detail::send_opt_tag, std::uint32_t>;
using context = detail::word<detail::context_tag, std::uint32_t>;
using ftag = detail::word<detail::ftag_tag, std::uint32_t>;
using ftag_status = detail::word<detail::ftag_status_tag, std::uint16_t>;
using request_id = detail::word<detail::request_id_tag, std::uint32_t>;
using param1 = detail::word<detail::param1_tag, std::uint16_t>;
using param2 = detail::word<detail::param2_tag, std::uint16_t>;
using swid = detail::word<detail::swid_tag, std::uint16_t>;
using client_type = detail::word<detail::client_type_tag, std::uint32_t>;
using key = detail::word<detail::key_tag, std::uint32_t>;
using rank = detail::word<detail::rank_tag, std::uint16_t>;
using anycast_flags = detail::word<detail::anycast_flags_tag, std::uint8_t>;

// ---- System IDs ----------------------------------------------------------

class system_id;

// The text of a system ID, "001b.54c2.0102": 14 characters and a zero byte.
class system_id_text {
public:
    const char *c_str() const noexcept { return chars_; }
    // The C text's length less its blank.
    static constexpr std::size_t size() noexcept { return KELM_SYSTEM_ID_TEXT_LEN - 2; }
    std::string_view view() const noexcept { return {chars_, size()}; }
    operator std::string_view() const noexcept { return view(); }
    friend bool operator==(const system_id_text &a, std::string_view b) noexcept {
        return a.view() == b;
    }
    friend bool operator!=(const system_id_text &a, std::string_view b) noexcept {
        return a.view() != b;
    }

private:
    friend system_id_text to_string(const system_id &id) noexcept;
    char chars_[KELM_SYSTEM_ID_TEXT_LEN] = {};  // the C text, its blank replaced by the end
};

class system_id {
public:
    constexpr system_id() noexcept : raw_{} {}
    constexpr system_id(const kelm_system_id &raw) noexcept : raw_(raw) {}
    constexpr system_id(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                        std::uint8_t b4, std::uint8_t b5) noexcept
        : raw_{{b0, b1, b2, b3, b4, b5}} {}

    // The system ID that text names: twelve hexadecimal digits of either
    // case, in three groups of four separated by dots ("001b.54c2.0102",
    // the form to_string() gives, or "001B.54C2.0102") or without separators
    // ("001b54c20102"), the first digit the high half of byte 0.  Nothing
    // else: no blank (not even the one that ends kelm_system_id_to_string's
    // text), sign, "0x", other separator or length; that is errc::invalid.
    // kelmctl reads its system_id fields through it.
    static result<system_id> parse(std::string_view text) noexcept {
        const bool dotted = text.size() == system_id_text::size();
        if (!dotted && text.size() != 2 * size()) return {system_id(), errc::invalid};
        system_id id;
        std::size_t k = 0;
        for (std::size_t at = 0; at < text.size(); ++at) {
            const char c = text[at];
            if (dotted && (at == 4 || at == 9)) {
                if (c != '.') return {system_id(), errc::invalid};
                continue;
            }
            int digit;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            } else {
                return {system_id(), errc::invalid};
            }
            std::uint8_t &byte = id.raw_.id[k / 2];
            byte = static_cast<std::uint8_t>(byte << 4 | digit);
            ++k;
        }
        return {id, errc::ok};
    }

    const kelm_system_id &c() const noexcept { return raw_; }
    const kelm_system_id *c_ptr() const noexcept { return &raw_; }
    const std::uint8_t *data() const noexcept { return raw_.id; }
    static constexpr std::size_t size() noexcept { return KELM_SYSTEM_ID_LEN; }
    std::uint8_t operator[](std::size_t i) const noexcept { return raw_.id[i]; }

    friend bool operator==(const system_id &a, const system_id &b) noexcept {
        return kelm_system_id_equal(&a.raw_, &b.raw_) != 0;
    }
    friend bool operator!=(const system_id &a, const system_id &b) noexcept { return !(a == b); }
    // In the order of the bytes, the first the most significant.
    friend bool operator<(const system_id &a, const system_id &b) noexcept {
        return compare(a, b) < 0;
    }
    friend bool operator>(const system_id &a, const system_id &b) noexcept { return b < a; }
    friend bool operator<=(const system_id &a, const system_id &b) noexcept { return !(b < a); }
    friend bool operator>=(const system_id &a, const system_id &b) noexcept { return !(a < b); }

    // The 6 bytes as a number, the first the most significant.
    std::uint64_t value() const noexcept {
        std::uint64_t v = 0;
        for (std::uint8_t b : raw_.id) v = v << 8 | b;
        return v;
    }

private:
    static int compare(const system_id &a, const system_id &b) noexcept {
        for (std::size_t i = 0; i < size(); ++i) {
            if (a.raw_.id[i] != b.raw_.id[i]) return a.raw_.id[i] < b.raw_.id[i] ? -1 : 1;
        }
        return 0;
    }

    kelm_system_id raw_;
};

// kelm_system_id_to_string's text without its blank.
inline system_id_text to_string(const system_id &id) noexcept {
    system_id_text text;
    kelm_system_id_to_string(text.chars_, id.c_ptr());
    text.chars_[system_id_text::size()] = '\0';
    return text;
}

}  // namespace kelm

namespace std {
template <>
struct hash<kelm::system_id> {
    // The 6 bytes as a number.  Where size_t has 32 bits, the first two
    // bytes are multiplied into the other four, so that IDs that differ
    // only there still hash apart.
    size_t operator()(const kelm::system_id &id) const noexcept {
        const uint64_t v = id.value();
        if constexpr (sizeof(size_t) < sizeof(uint64_t)) {
            return hash<uint64_t>{}(v ^ ((v >> 32) * 0x9e3779b1u));
        } else {
            return hash<uint64_t>{}(v);
        }
    }
};
}  // namespace std

namespace kelm {

// ---- Owning blocks and their entries -------------------------------------

namespace detail {

struct free_block {
    void operator()(void *p) const noexcept { std::free(p); }
};
template <class T>
using owned = std::unique_ptr<T, free_block>;

// Entries 0 to count - 1 of a block, read by Block::read(i).
template <class Block, class Entry>
class entry_iterator {
public:
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    using pointer = void;
    using iterator_category = std::input_iterator_tag;

    entry_iterator() noexcept = default;
    entry_iterator(const Block *block, std::uint32_t i) noexcept : block_(block), i_(i) {}
    value_type operator*() const noexcept { return block_->read(i_); }
    entry_iterator &operator++() noexcept {
        ++i_;
        return *this;
    }
    entry_iterator operator++(int) noexcept {
        entry_iterator was = *this;
        ++i_;
        return was;
    }
    friend bool operator==(const entry_iterator &a, const entry_iterator &b) noexcept {
        return a.i_ == b.i_;
    }
    friend bool operator!=(const entry_iterator &a, const entry_iterator &b) noexcept {
        return a.i_ != b.i_;
    }

private:
    const Block *block_ = nullptr;
    std::uint32_t i_ = 0;
};

// What every owning block offers on top of its pointer, its count and its
// reader: the range, checked access, the bytes and the release to C.
template <class Block, class Raw, class Entry>
class block_base {
public:
    using entry = Entry;
    using iterator = entry_iterator<Block, Entry>;

    block_base() noexcept = default;
    explicit block_base(Raw *raw) noexcept : raw_(raw) {}

    // The block's pointer (null: no block was handed over) for C code; this
    // object keeps it.
    const Raw *get() const noexcept { return raw_.get(); }
    // Hands the block to the caller, who frees it with free(); this object
    // is empty from then on.
    Raw *release() noexcept { return raw_.release(); }
    explicit operator bool() const noexcept { return raw_ != nullptr; }

    bool empty() const noexcept { return self().count() == 0; }
    iterator begin() const noexcept { return iterator(&self(), 0); }
    iterator end() const noexcept { return iterator(&self(), self().count()); }
    // Entry i, or errc::invalid when i is not below the count.
    result<Entry> at(std::uint32_t i) const noexcept {
        if (i >= self().count()) return {Entry{}, errc::invalid};
        return {self().read(i), errc::ok};
    }
    // The block's bytes, exactly its size (none without a block).
    bytes_view bytes() const noexcept {
        if (!raw_) return {};
        return {static_cast<const std::uint8_t *>(static_cast<const void *>(raw_.get())),
                self().size_bytes()};
    }

protected:
    const std::uint8_t *first_byte() const noexcept {
        return static_cast<const std::uint8_t *>(static_cast<const void *>(raw_.get()));
    }

private:
    const Block &self() const noexcept { return static_cast<const Block &>(*this); }
    owned<Raw> raw_;
};

}  // namespace detail

// 6 bytes carried as they are: a switch-ID list entry, an emulated-switch
// notification entry.
struct entry6 {
    std::array<std::uint8_t, KELM_SWID_LIST_ENTRY_LEN> bytes;
    friend bool operator==(const entry6 &a, const entry6 &b) noexcept { return a.bytes == b.bytes; }
    friend bool operator!=(const entry6 &a, const entry6 &b) noexcept { return a.bytes != b.bytes; }
};
static_assert(sizeof(entry6) == KELM_SWID_LIST_ENTRY_LEN, "entries lie back to back");
static_assert(KELM_ES_REMOTE_ENTRY_LEN == KELM_SWID_LIST_ENTRY_LEN, "one type for both");

namespace detail {
inline entry6 read_entry6(const std::uint8_t *p) noexcept {
    entry6 e;
    for (std::size_t k = 0; k < e.bytes.size(); ++k) e.bytes[k] = p[k];
    return e;
}
}  // namespace detail

// The entries of a switch-ID list reply (allocation or release) and their
// count: 6 n bytes.
class swid_list : public detail::block_base<swid_list, std::uint8_t, entry6> {
public:
    swid_list() noexcept = default;
    // Takes over a block of the C parsers: count entries at p.
    swid_list(std::uint8_t *p, std::uint16_t count) noexcept
        : block_base(p), count_(p ? count : 0) {}
    // The count goes with the block: a moved-from or released list is empty.
    swid_list(swid_list &&other) noexcept
        : block_base(std::move(other)), count_(std::exchange(other.count_, std::uint16_t{0})) {}
    swid_list &operator=(swid_list &&other) noexcept {
        block_base::operator=(std::move(other));
        count_ = std::exchange(other.count_, std::uint16_t{0});
        return *this;
    }
    ~swid_list() = default;
    std::uint8_t *release() noexcept {
        count_ = 0;
        return block_base::release();
    }

    std::uint16_t count() const noexcept { return count_; }
    std::size_t size_bytes() const noexcept { return kelm_swid_list_entries_size(count_); }
    entry read(std::uint32_t i) const noexcept {
        return detail::read_entry6(kelm_swid_list_entry(first_byte(), i));
    }

private:
    std::uint16_t count_ = 0;
};

// @generated blocks: messages/gen.py writes this from messages/kelm.toml
// A get-swid message: a system ID and its switch IDs.
class get_swid_list : public detail::block_base<get_swid_list, kelm_get_swid_msg, std::uint16_t> {
public:
    using block_base::block_base;

    kelm::system_id system_id() const noexcept {
        return get() ? kelm::system_id(kelm_get_swid_msg_system_id(get())) : kelm::system_id();
    }
    std::uint16_t count() const noexcept { return get() ? kelm_get_swid_msg_num_swids(get()) : 0; }
    std::size_t size_bytes() const noexcept { return kelm_get_swid_msg_size(count()); }
    entry read(std::uint32_t i) const noexcept { return kelm_get_swid_msg_swid(get(), i); }
};

// One entry of a switch-ID database message.
struct swid_db_entry {
    ::kelm::system_id system_id;
    std::uint16_t swid;
    std::uint32_t state;

    friend bool operator==(const swid_db_entry &a, const swid_db_entry &b) noexcept {
        return a.system_id == b.system_id && a.swid == b.swid && a.state == b.state;
    }
    friend bool operator!=(const swid_db_entry &a, const swid_db_entry &b) noexcept {
        return !(a == b);
    }
};

// A switch-ID database message, notification or information reply.
class swid_db : public detail::block_base<swid_db, kelm_swid_db_msg, swid_db_entry> {
public:
    using block_base::block_base;

    std::uint32_t count() const noexcept { return get() ? kelm_swid_db_msg_num_swids(get()) : 0; }
    std::size_t size_bytes() const noexcept { return kelm_swid_db_msg_size(count()); }
    entry read(std::uint32_t i) const noexcept {
        const kelm_swid_db_msg *m = get();
        return {kelm_swid_db_msg_system_id(m, i), kelm_swid_db_msg_swid(m, i),
                kelm_swid_db_msg_state(m, i)};
    }
};

// One entry of a client-remote message.
struct client_remote_entry {
    ::kelm::system_id system_id;
    std::uint32_t key;
    std::uint16_t num_peers;
    std::uint16_t rank;
    std::uint16_t swid;
    std::uint8_t flags;

    friend bool operator==(const client_remote_entry &a, const client_remote_entry &b) noexcept {
        return a.system_id == b.system_id && a.key == b.key && a.num_peers == b.num_peers &&
               a.rank == b.rank && a.swid == b.swid && a.flags == b.flags;
    }
    friend bool operator!=(const client_remote_entry &a, const client_remote_entry &b) noexcept {
        return !(a == b);
    }
};

// A client-remote reply or notification.
class client_remote
    : public detail::block_base<client_remote, kelm_client_remote_msg, client_remote_entry> {
public:
    using block_base::block_base;

    std::uint16_t count() const noexcept {
        return get() ? kelm_client_remote_msg_num_swids(get()) : 0;
    }
    std::uint32_t client_type() const noexcept {
        return get() ? kelm_client_remote_msg_client_type(get()) : 0;
    }
    std::uint32_t operation() const noexcept {
        return get() ? kelm_client_remote_msg_operation(get()) : 0;
    }
    std::size_t size_bytes() const noexcept { return kelm_client_remote_msg_size(count()); }
    entry read(std::uint32_t i) const noexcept {
        const kelm_client_remote_msg *m = get();
        return {kelm_client_remote_msg_system_id(m, i), kelm_client_remote_msg_key(m, i),
                kelm_client_remote_msg_num_peers(m, i), kelm_client_remote_msg_rank(m, i),
                kelm_client_remote_msg_swid(m, i),      kelm_client_remote_msg_flags(m, i)};
    }
};

// An emulated-switch remote switch-ID notification.
class es_remote_swid : public detail::block_base<es_remote_swid, kelm_es_remote_swid_msg, entry6> {
public:
    using block_base::block_base;

    std::uint32_t value32() const noexcept {
        return get() ? kelm_es_remote_swid_msg_value32(get()) : 0;
    }
    std::uint16_t value16() const noexcept {
        return get() ? kelm_es_remote_swid_msg_value16(get()) : 0;
    }
    std::uint16_t count() const noexcept {
        return get() ? kelm_es_remote_swid_msg_num_entries(get()) : 0;
    }
    std::size_t size_bytes() const noexcept { return kelm_es_remote_swid_msg_size(count()); }
    entry read(std::uint32_t i) const noexcept {
        return detail::read_entry6(kelm_es_remote_swid_msg_entry(get(), i));
    }
};
// @end blocks

// The status of the reserved forwarding tags: a host-order structure.
class rsvd_ftag_status
    : public detail::block_base<rsvd_ftag_status, kelm_rsvd_ftag_status, kelm_rsvd_ftag_entry> {
public:
    using block_base::block_base;

    // num_ftags, at most the two entries the structure holds.
    std::uint32_t count() const noexcept {
        if (!get()) return 0;
        const std::uint32_t n = get()->num_ftags;
        return n < 2 ? n : 2;
    }
    std::size_t size_bytes() const noexcept { return sizeof(kelm_rsvd_ftag_status); }
    entry read(std::uint32_t i) const noexcept { return get()->ftags[i]; }
};

// ---- Decoded replies -------------------------------------------------------

struct allocate_ftag_reply {
    std::uint32_t context;
    std::uint16_t ftag;  // the low 16 bits of the reply's tag
    std::uint16_t status;
};

struct delete_ftag_reply {
    std::uint32_t context;
    std::uint32_t ftag;
    std::uint16_t status;
};

struct isis_local_swid {
    std::uint16_t swid;
    bool swid_flag;
};

// ---- Entry points that do no work ---------------------------------------------

inline result<void> database_update_send() noexcept {
    return result<void>(ulk_kelm_database_update_send());
}

// The byte the C function stores (1).
inline result<std::uint8_t> port_bringup_request() noexcept {
    std::uint8_t done = 0;
    const std::int32_t r = ulk_kelm_port_bringup_request(0, 0, &done);
    return {done, r};
}

// ---- Forwarding tags ---------------------------------------------------------

inline request_result allocate_ftag(kelm_endpoint ep, context ctx, ftag tag,
                                    send_opt opt) noexcept {
    return detail::allocate_ftag_sent(
        ulk_kelm_allocate_ftag(ep, ctx.value(), tag.value(), opt.value()));
}

inline request_result delete_ftag(kelm_endpoint ep, context ctx, ftag tag, ftag_status status,
                                  send_opt opt) noexcept {
    return detail::delete_ftag_sent(
        ulk_kelm_delete_ftag(ep, ctx.value(), tag.value(), status.value(), opt.value()));
}

// ok whatever the reply's status; the caller judges value().status.
// errc::failed for a refused reply, with context 0, ftag 0 and the status
// KELM_FTAG_STATUS_REFUSED in value().
inline result<allocate_ftag_reply> parse_allocate_ftag_response(const kelm_msg *msg) noexcept {
    allocate_ftag_reply v{};
    const std::int32_t r =
        ulk_kelm_parse_allocate_ftag_response(0, &v.context, &v.ftag, &v.status, msg);
    return {v, r};
}

// errc::failed for a non-zero status, with the reply's fields in value(),
// and for a refused reply, with context 0, ftag 0 and the status
// KELM_FTAG_STATUS_REFUSED.
inline result<delete_ftag_reply> parse_delete_ftag_response(const kelm_msg *msg) noexcept {
    delete_ftag_reply v{};
    const std::int32_t r =
        ulk_kelm_parse_delete_ftag_response(0, &v.context, &v.ftag, &v.status, msg);
    return {v, r};
}

// ---- Switch-ID allocation and release -----------------------------------------

// The entries are sent as they are; more than 65535 is errc::invalid, with
// nothing sent.  Up to KELM_SWID_LIST_NO_MALLOC_ENTRIES entries a send
// result of 1 was sent; above, 1 reads "not sent" (see request_result).
inline request_result allocate_swid(kelm_endpoint ep, const system_id &id, request_id rid,
                                    param1 p1, param2 p2, send_opt opt,
                                    span<const entry6> entries) noexcept {
    if (entries.size() > UINT16_MAX) return {KELM_ERR_INVALID, false};
    return detail::allocate_swid_sent(
        ulk_kelm_allocate_swid(ep, id.c_ptr(), rid.value(), p1.value(), p2.value(), opt.value(),
                               static_cast<std::uint16_t>(entries.size()),
                               entries.empty() ? nullptr : entries.data()->bytes.data()),
        entries.size());
}

inline request_result delete_swid(kelm_endpoint ep, const system_id &id, request_id rid,
                                  send_opt opt, span<const entry6> entries) noexcept {
    if (entries.size() > UINT16_MAX) return {KELM_ERR_INVALID, false};
    return detail::delete_swid_sent(
        ulk_kelm_delete_swid(ep, id.c_ptr(), rid.value(), opt.value(),
                             static_cast<std::uint16_t>(entries.size()),
                             entries.empty() ? nullptr : entries.data()->bytes.data()),
        entries.size());
}

// The reply's entries when it names id and request_id; errc::invalid
// otherwise, errc::no_memory when the copy cannot be allocated.
inline result<swid_list> parse_allocate_swid_response(const kelm_msg *msg, const system_id &id,
                                                      request_id rid) noexcept {
    std::uint16_t n = 0;
    std::uint8_t *p = nullptr;
    const std::int32_t r =
        ulk_kelm_parse_allocate_swid_response(0, id.c_ptr(), rid.value(), msg, &n, &p);
    return {swid_list(p, n), r};
}

inline result<swid_list> parse_delete_swid_response(const kelm_msg *msg, const system_id &id,
                                                    request_id rid) noexcept {
    std::uint16_t n = 0;
    std::uint8_t *p = nullptr;
    const std::int32_t r =
        ulk_kelm_parse_delete_swid_response(0, id.c_ptr(), rid.value(), msg, &n, &p);
    return {swid_list(p, n), r};
}

// ---- Local switch-ID queries ----------------------------------------------

inline request_result get_my_local_swid_msg(kelm_endpoint ep, const system_id &id,
                                            send_opt opt) noexcept {
    return detail::get_my_local_swid_msg_sent(
        ulk_kelm_get_my_local_swid_msg(ep, id.c_ptr(), nullptr, opt.value()));
}

inline request_result isis_get_my_local_swid_msg(kelm_endpoint ep, const system_id &id,
                                                 send_opt opt) noexcept {
    return detail::isis_get_my_local_swid_msg_sent(
        ulk_kelm_isis_get_my_local_swid_msg(ep, id.c_ptr(), 0, 0, opt.value()));
}

inline request_result get_my_local_swid_only_msg(kelm_endpoint ep, send_opt opt) noexcept {
    return detail::get_my_local_swid_only_msg_sent(
        ulk_kelm_get_my_local_swid_only_msg(ep, opt.value()));
}

// errc::failed for a refused reply (value() 0).
inline result<std::uint16_t> parse_get_my_local_swid_msg(const kelm_msg *msg) noexcept {
    std::uint16_t value = 0;
    const std::int32_t r = ulk_kelm_parse_get_my_local_swid_msg(0, nullptr, &value, msg);
    return {value, r};
}

// errc::failed for switch ID 0 and for a refused reply (value() 0 both).
inline result<std::uint16_t> parse_get_my_local_swid_only_msg(const kelm_msg *msg) noexcept {
    std::uint16_t value = 0;
    const std::int32_t r = ulk_kelm_parse_get_my_local_swid_only_msg(0, &value, msg);
    return {value, r};
}

// errc::failed for a refused reply (value() the empty state).
inline result<isis_local_swid> parse_isis_get_my_local_swid_msg(const kelm_msg *msg) noexcept {
    kelm_isis_local_swid raw;
    const std::int32_t r = ulk_kelm_parse_isis_get_my_local_swid_msg(0, nullptr, &raw, msg);
    if (r != 0) return {isis_local_swid{}, r};
    return {isis_local_swid{kelm_isis_local_swid_swid(&raw), kelm_isis_local_swid_flag(&raw) != 0},
            r};
}

inline result<std::uint16_t> parse_swid_notification(const kelm_msg *msg) noexcept {
    std::uint16_t value = 0;
    const std::int32_t r = ulk_kelm_parse_swid_notification(0, &value, msg);
    return {value, r};
}

// ---- Switch-ID lookup and database ------------------------------------------

// Sends the caller's 8 bytes where they lie.
inline request_result get_swid(kelm_endpoint ep, const std::uint8_t (&request)[8],
                               send_opt opt) noexcept {
    return detail::get_swid_sent(ulk_kelm_get_swid(ep, request, opt.value()));
}
inline request_result get_swid(kelm_endpoint ep, const std::array<std::uint8_t, 8> &request,
                               send_opt opt) noexcept {
    return detail::get_swid_sent(ulk_kelm_get_swid(ep, request.data(), opt.value()));
}

inline request_result get_swid_database(kelm_endpoint ep, send_opt opt) noexcept {
    return detail::get_swid_database_sent(ulk_kelm_get_swid_database(ep, opt.value()));
}

inline result<get_swid_list> parse_get_swid_msg(const kelm_msg *msg) noexcept {
    kelm_get_swid_msg *p = nullptr;
    const std::int32_t r = ulk_kelm_parse_get_swid_msg(0, &p, msg);
    return {get_swid_list(p), r};
}

// No entries: ok and no block (count() 0).
inline result<swid_db> parse_swid_system_id_notification(const kelm_msg *msg) noexcept {
    kelm_swid_db_msg *p = nullptr;
    const std::int32_t r = ulk_kelm_parse_swid_system_id_notification(0, &p, msg);
    return {swid_db(p), r};
}

inline result<swid_db> parse_resp_swid_info(const kelm_msg *msg, swid want) noexcept {
    kelm_swid_db_msg *p = nullptr;
    const std::int32_t r = ulk_kelm_parse_resp_swid_info(0, want.value(), &p, msg);
    return {swid_db(p), r};
}

// No entries: ok and no block (count() 0).
inline result<swid_db> parse_get_swid_database_req(const kelm_msg *msg) noexcept {
    kelm_swid_db_msg *p = nullptr;
    const std::int32_t r = ulk_kelm_parse_get_swid_database_req(0, &p, msg);
    return {swid_db(p), r};
}

// ---- Client-remote queries and anycast switch IDs -------------------------------

// Not sent, with KELM_ERR_INVALID, for flags without bit 0x80 or a rank
// other than 0 and 1.
inline request_result allocate_anycast_swid(kelm_endpoint ep, const system_id &id, rank r,
                                            anycast_flags flags, send_opt opt, swid sw) noexcept {
    return detail::allocate_anycast_swid_sent(ulk_kelm_allocate_anycast_swid(
        ep, id.c_ptr(), 0, 0, r.value(), flags.value(), opt.value(), sw.value()));
}

inline request_result delete_anycast_swid(kelm_endpoint ep, const system_id &id, send_opt opt,
                                          swid sw) noexcept {
    return detail::delete_anycast_swid_sent(
        ulk_kelm_delete_anycast_swid(ep, id.c_ptr(), 0, opt.value(), sw.value()));
}

inline request_result query_client_remote_peers(kelm_endpoint ep, swid sw, key k, client_type type,
                                                send_opt opt) noexcept {
    return detail::query_client_remote_peers_sent(
        ulk_kelm_query_client_remote_peers(ep, sw.value(), k.value(), type.value(), opt.value()));
}

inline request_result query_client_remote_nodes(kelm_endpoint ep, client_type type,
                                                send_opt opt) noexcept {
    return detail::query_client_remote_nodes_sent(
        ulk_kelm_query_client_remote_nodes(ep, type.value(), opt.value()));
}

inline request_result query_info_for_swid(kelm_endpoint ep, swid sw, send_opt opt) noexcept {
    return detail::query_info_for_swid_sent(
        ulk_kelm_query_info_for_swid(ep, sw.value(), opt.value()));
}

inline result<client_remote> parse_resp_client_remote_info(const kelm_msg *msg,
                                                           client_type type) noexcept {
    kelm_client_remote_msg *p = nullptr;
    const std::int32_t r = ulk_kelm_parse_resp_client_remote_info(0, type.value(), msg, &p);
    return {client_remote(p), r};
}

// No entries: ok and no block (count() 0).
inline result<client_remote> parse_client_remote_swid_notification(const kelm_msg *msg) noexcept {
    kelm_client_remote_msg *p = nullptr;
    const std::int32_t r = ulk_kelm_parse_client_remote_swid_notification(0, &p, msg);
    return {client_remote(p), r};
}

// ---- Capability and emulated-switch notifications ---------------------------

inline result<kelm_feature_cap> parse_feature_cap_notification(const kelm_msg *msg) noexcept {
    kelm_feature_cap cap{};
    const std::int32_t r = ulk_kelm_parse_feature_cap_notification(0, &cap, msg);
    return {cap, r};
}

// No entries: ok and no block (count() 0).
inline result<es_remote_swid> parse_es_remote_swid_notification(const kelm_msg *msg) noexcept {
    kelm_es_remote_swid_msg *p = nullptr;
    const std::int32_t r = ulk_kelm_parse_es_remote_swid_notification(0, &p, msg);
    return {es_remote_swid(p), r};
}

// ---- Reserved forwarding-tag status --------------------------------------------

inline result<rsvd_ftag_status> query_kesto_rsvd_ftag_status() noexcept {
    kelm_rsvd_ftag_status *p = nullptr;
    const std::int32_t r = kelm_query_kesto_rsvd_ftag_status(&p);
    return {rsvd_ftag_status(p), r};
}

}  // namespace kelm

#endif  // C++17
#endif  // KELMAPI_HPP

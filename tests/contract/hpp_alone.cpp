// kelmapi.hpp on its own, every template of it instantiated, so that the
// compilers' warnings see all of it.  Compiled, not run (-fsyntax-only).
#include "kelmapi.hpp"

#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace {

// Instantiates the wrapper's templates by calling them and adding every outcome to a running
// count, which keeps unused or discarded results from drawing warnings. This overload reads a
// block through its view, iterator and checked access; the one below unwraps a result and passes
// its block here. use_everything drives both with the parsers' return values, after building
// requests from the typed words. This overload must stay first: argument-dependent lookup does not
// search the unnamed namespace, so the second would not find it if it came later.
template <class Block>
unsigned long walk(const Block &b) {
    unsigned long n = b.bytes().size() + b.count() + (b.empty() ? 1u : 0u) + (b ? 1u : 0u);
    for (const auto &e : b) {
        // The cast counts as a use of e, which the loop otherwise only steps over.
        static_cast<void>(e);
        ++n;
    }
    // at() hands back something to be tested with ok(), not a bare entry, so an index that is out
    // of range can be reported.
    const auto first = b.at(0);
    return first.ok() ? n : n + 1;
}

// Chosen over the overload above for a kelm::result, being the more specialised template. It takes
// the result by value so that it owns the block it moves out below.
template <class Block>
unsigned long walk(kelm::result<Block> r) {
    const unsigned long n = walk(r.value()) + (r.error() ? 1u : 0u);
    // Moving r selects the rvalue form of value(). The reads of r come before this line because
    // its block is gone afterwards.
    Block moved = std::move(r).value();
    // release() gives up ownership, so the memory has to be freed by hand here.
    std::free(moved.release());
    return n;
}

}  // namespace

// Declared first so that a function with external linkage does not draw a missing-declaration
// warning.
unsigned long use_everything(kelm_endpoint ep, const kelm_msg *msg);
unsigned long use_everything(kelm_endpoint ep, const kelm_msg *msg) {
    const kelm::system_id id = kelm::system_id::parse("001b.54c2.0102").value();
    const std::vector<kelm::entry6> entries(3);
    static const std::uint8_t lookup[8] = {};
    // This compiles only while the errc enumeration is registered as an error code enumeration,
    // which permits the implicit conversion.
    const std::error_code ec = kelm::errc::invalid;
    // The set needs both a std::hash specialisation and operator== for system_id.
    std::unordered_set<kelm::system_id> ids = {id};
    unsigned long n = ids.size() + ec.message().size() + (id < id ? 1u : 0u) + (id != id ? 1u : 0u);
    const std::string_view text = to_string(id);
    n += text.size();

    const kelm::send_opt opt{3};
    // The element type makes each request function return something that converts to
    // request_result, so one loop can exercise the accessors for all of them.
    const kelm::request_result requests[] = {
        kelm::allocate_ftag(ep, kelm::context{1}, kelm::ftag{2}, opt),
        kelm::delete_ftag(ep, kelm::context{1}, kelm::ftag{2}, kelm::ftag_status{3}, opt),
        kelm::allocate_swid(ep, id, kelm::request_id{1}, kelm::param1{2}, kelm::param2{3}, opt,
                            entries),
        kelm::delete_swid(ep, id, kelm::request_id{1}, opt, entries),
        kelm::get_my_local_swid_msg(ep, id, opt),
        kelm::isis_get_my_local_swid_msg(ep, id, opt),
        kelm::get_my_local_swid_only_msg(ep, opt),
        kelm::get_swid(ep, lookup, opt),
        kelm::get_swid_database(ep, opt),
        kelm::allocate_anycast_swid(ep, id, kelm::rank{1}, kelm::anycast_flags{0x80}, opt,
                                    kelm::swid{3}),
        kelm::delete_anycast_swid(ep, id, opt, kelm::swid{2}),
        kelm::query_client_remote_peers(ep, kelm::swid{1}, kelm::key{2}, kelm::client_type{3}, opt),
        kelm::query_client_remote_nodes(ep, kelm::client_type{1}, opt),
        kelm::query_info_for_swid(ep, kelm::swid{1}, opt),
    };
    for (const auto &r : requests) {
        n += (r.sent() ? 0u : 1u) + (r.error() ? 1u : 0u) + (r.c_result() == 1 ? 1u : 0u);
    }
    n += kelm::database_update_send().ok() ? 0u : 1u;
    n += opt != kelm::send_opt{static_cast<std::uint32_t>(n)} ? opt.value() : 0u;

    n += kelm::port_bringup_request().value();
    // The arrow reaches into the result without a test for failure, which compiles the unchecked
    // access path too.
    n += kelm::parse_allocate_ftag_response(msg)->ftag;
    n += kelm::parse_delete_ftag_response(msg)->ftag;
    n += kelm::parse_get_my_local_swid_msg(msg).value();
    n += kelm::parse_get_my_local_swid_only_msg(msg).value();
    n += kelm::parse_isis_get_my_local_swid_msg(msg)->swid;
    n += kelm::parse_swid_notification(msg).value();
    n += kelm::parse_feature_cap_notification(msg)->bytes[0];
    // The parser's temporary binds to the by-value overload, which in turn instantiates the block
    // overload for this block type.
    n += walk(kelm::parse_allocate_swid_response(msg, id, kelm::request_id{1}));
    n += walk(kelm::parse_delete_swid_response(msg, id, kelm::request_id{1}));
    n += walk(kelm::parse_get_swid_msg(msg));
    n += walk(kelm::parse_swid_system_id_notification(msg));
    n += walk(kelm::parse_resp_swid_info(msg, kelm::swid{1}));
    n += walk(kelm::parse_get_swid_database_req(msg));
    n += walk(kelm::parse_resp_client_remote_info(msg, kelm::client_type{1}));
    n += walk(kelm::parse_client_remote_swid_notification(msg));
    n += walk(kelm::parse_es_remote_swid_notification(msg));
    n += walk(kelm::query_kesto_rsvd_ftag_status());
    return n;
}

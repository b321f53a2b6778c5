// The request words that callers mix up do not swap silently.  As it is,
// every call below is right and the file compiles (the control); with
// -DKELM_SWAP=n, case n's line, the one after "#if KELM_SWAP == n", takes
// two words swapped, or a plain number where a word is due, and the file
// must not compile there.  hpp_swaps.cmake runs both.
#include "kelmapi.hpp"

#ifndef KELM_SWAP
#define KELM_SWAP 0
#endif

int calls(kelm_endpoint ep, const kelm_msg *msg);
int calls(kelm_endpoint ep, const kelm_msg *msg) {
    const kelm::system_id me(0x00, 0x1b, 0x54, 0xc2, 0x01, 0x02);
    const kelm::entry6 want[2] = {};
    static const std::uint8_t lookup[8] = {};
    const kelm::ftag tag{42};
    const kelm::ftag_status status{2};
    const kelm::param1 p1{0};
    const kelm::param2 p2{2};
    const kelm::swid sw{5};
    const kelm::anycast_flags flags{0x80};
    int unsent = 0;

#if KELM_SWAP == 1
    unsent += !kelm::allocate_ftag(ep, kelm::send_opt{0}, tag, kelm::context{7});
#else
    unsent += !kelm::allocate_ftag(ep, kelm::context{7}, tag, kelm::send_opt{0});
#endif
#if KELM_SWAP == 2
    unsent += !kelm::allocate_ftag(ep, tag, kelm::context{7}, kelm::send_opt{0});
#else
    unsent += !kelm::allocate_ftag(ep, kelm::context{7}, tag, kelm::send_opt{0});
#endif
#if KELM_SWAP == 3
    unsent += !kelm::delete_ftag(ep, kelm::context{7}, tag, kelm::send_opt{0}, status);
#else
    unsent += !kelm::delete_ftag(ep, kelm::context{7}, tag, status, kelm::send_opt{0});
#endif
    // The C call's count and send_opt swapped has no C++ twin (the count is
    // the span's); the words around them are the ones to mix up.
#if KELM_SWAP == 4
    unsent += !kelm::allocate_swid(ep, me, kelm::request_id{5}, p1, kelm::send_opt{0}, p2, want);
#else
    unsent += !kelm::allocate_swid(ep, me, kelm::request_id{5}, p1, p2, kelm::send_opt{0}, want);
#endif
#if KELM_SWAP == 5
    unsent += !kelm::allocate_swid(ep, me, kelm::send_opt{0}, p1, p2, kelm::request_id{5}, want);
#else
    unsent += !kelm::allocate_swid(ep, me, kelm::request_id{5}, p1, p2, kelm::send_opt{0}, want);
#endif
#if KELM_SWAP == 6
    unsent += !kelm::delete_swid(ep, me, kelm::send_opt{0}, kelm::request_id{5}, want);
#else
    unsent += !kelm::delete_swid(ep, me, kelm::request_id{5}, kelm::send_opt{0}, want);
#endif
#if KELM_SWAP == 7
    unsent += kelm::parse_allocate_swid_response(msg, me, 5).ok();
#else
    unsent += kelm::parse_allocate_swid_response(msg, me, kelm::request_id{5}).ok();
#endif
#if KELM_SWAP == 8
    unsent += !kelm::get_swid_database(ep, 0);
#else
    unsent += !kelm::get_swid_database(ep, kelm::send_opt{0});
#endif
#if KELM_SWAP == 9
    unsent += !kelm::get_swid(ep, lookup, 9);
#else
    unsent += !kelm::get_swid(ep, lookup, kelm::send_opt{9});
#endif
#if KELM_SWAP == 10
    unsent += !kelm::allocate_anycast_swid(ep, me, sw, flags, kelm::send_opt{0}, kelm::rank{1});
#else
    unsent += !kelm::allocate_anycast_swid(ep, me, kelm::rank{1}, flags, kelm::send_opt{0}, sw);
#endif
#if KELM_SWAP == 11
    unsent += !kelm::delete_anycast_swid(ep, me, sw, kelm::send_opt{0});
#else
    unsent += !kelm::delete_anycast_swid(ep, me, kelm::send_opt{0}, sw);
#endif
#if KELM_SWAP == 12
    unsent += !kelm::query_client_remote_peers(ep, sw, kelm::client_type{3}, kelm::key{77},
                                               kelm::send_opt{0});
#else
    unsent += !kelm::query_client_remote_peers(ep, sw, kelm::key{77}, kelm::client_type{3},
                                               kelm::send_opt{0});
#endif
#if KELM_SWAP == 13
    unsent += !kelm::query_client_remote_nodes(ep, kelm::send_opt{0}, kelm::client_type{3});
#else
    unsent += !kelm::query_client_remote_nodes(ep, kelm::client_type{3}, kelm::send_opt{0});
#endif
#if KELM_SWAP == 14
    unsent += !kelm::query_info_for_swid(ep, kelm::send_opt{0}, sw);
#else
    unsent += !kelm::query_info_for_swid(ep, sw, kelm::send_opt{0});
#endif
#if KELM_SWAP == 15
    unsent += kelm::parse_resp_client_remote_info(msg, 2).ok();
#else
    unsent += kelm::parse_resp_client_remote_info(msg, kelm::client_type{2}).ok();
#endif
#if KELM_SWAP == 16
    const kelm::send_opt opt = 9;
#else
    const kelm::send_opt opt{9};
#endif
#if KELM_SWAP == 17
    unsent += !kelm::get_my_local_swid_msg(ep, me, kelm::context{opt.value()});
#else
    unsent += !kelm::get_my_local_swid_msg(ep, me, opt);
#endif
    // The words that were plain numbers: each swapped with its neighbour, or
    // a switch ID where a parameter goes, no longer compiles.
#if KELM_SWAP == 18
    unsent += !kelm::allocate_swid(ep, me, kelm::request_id{5}, p2, p1, opt, want);
#else
    unsent += !kelm::allocate_swid(ep, me, kelm::request_id{5}, p1, p2, opt, want);
#endif
#if KELM_SWAP == 19
    unsent += !kelm::allocate_swid(ep, me, kelm::request_id{5}, p1, sw, opt, want);
#else
    unsent += !kelm::allocate_swid(ep, me, kelm::request_id{5}, p1, p2, opt, want);
#endif
#if KELM_SWAP == 20
    unsent += !kelm::allocate_swid(ep, me, kelm::request_id{5}, 5, p2, opt, want);
#else
    unsent += !kelm::allocate_swid(ep, me, kelm::request_id{5}, p1, p2, opt, want);
#endif
#if KELM_SWAP == 21
    unsent += !kelm::allocate_anycast_swid(ep, me, kelm::rank{1}, sw, opt, flags);
#else
    unsent += !kelm::allocate_anycast_swid(ep, me, kelm::rank{1}, flags, opt, sw);
#endif
#if KELM_SWAP == 22
    unsent += !kelm::allocate_anycast_swid(ep, me, kelm::rank{1}, 0x80, opt, sw);
#else
    unsent += !kelm::allocate_anycast_swid(ep, me, kelm::rank{1}, flags, opt, sw);
#endif
#if KELM_SWAP == 23
    unsent += !kelm::delete_ftag(ep, kelm::context{7}, status, tag, opt);
#else
    unsent += !kelm::delete_ftag(ep, kelm::context{7}, tag, status, opt);
#endif
#if KELM_SWAP == 24
    unsent += !kelm::delete_ftag(ep, kelm::context{7}, 42, 2, opt);
#else
    unsent += !kelm::delete_ftag(ep, kelm::context{7}, tag, status, opt);
#endif
#if KELM_SWAP == 25
    unsent += kelm::parse_resp_swid_info(msg, 5).ok();
#else
    unsent += kelm::parse_resp_swid_info(msg, sw).ok();
#endif
    return unsent;
}

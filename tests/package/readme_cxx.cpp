// The README's C++ block (readme_cxx_snippet.cpp, kept equal to it by the
// test readme.cxx_snippet_is_the_tested_code) as the body of a function
// given an endpoint and a received message, run against the messaging
// stand-in: it sends the database request, walks a reply of two entries,
// and hands back a short reply's error.  The block's own #include of
// kelmapi.hpp finds the header already included and adds nothing.
#include <cstdio>
#include <system_error>
#include <vector>

#include <kelmapi.hpp>
#include <stub/ulk_stub.h>

namespace {

std::error_code snippet(kelm_endpoint ep, const kelm_msg *msg) {
    {  // the block ends with a loop: its own braces keep the return apart
#include "readme_cxx_snippet.cpp"
    }
    return {};
}

}  // namespace

int main() {
    kelm_endpoint ep = ulk_stub_endpoint_open();
    const std::vector<std::uint8_t> reply = {
        0, 0, 0, 2,                                                                    // num_swids
        0x00, 0x1b, 0x54, 0xc2, 0x01, 0x02, 0x00, 0x2a, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,
        0x00, 0x1b, 0x54, 0xc2, 0x01, 0x03, 0x00, 0x2b, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
    ulk_msg *whole = ulk_stub_msg_new(0, reply.data(), static_cast<std::uint32_t>(reply.size()));
    ulk_msg *cut = ulk_stub_msg_new(0, reply.data(), 27);
    int failures = 0;
    if (snippet(ep, whole)) ++failures;
    if (ulk_stub_send_count() != 1 || ulk_stub_send_get(0)->opcode != KELM_OPC_GET_SWID_DATABASE) ++failures;
    const std::error_code short_reply = snippet(ep, cut);
    std::printf("short reply: %s\n", short_reply.message().c_str());
    if (short_reply != kelm::errc::invalid) ++failures;
    ulk_stub_msg_free(whole);
    ulk_stub_msg_free(cut);
    ulk_stub_endpoint_close(ep);
    std::printf("failures: %d\n", failures);  // the test reads the output, not the exit code
    return failures;
}

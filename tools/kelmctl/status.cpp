// kelmctl status: the reserved forwarding-tag status, answered in the
// process from the local role that the multi-chassis stand-in reports.
#include <cstdlib>
#include <sstream>

#include "kelmctl.h"
#include "stub/ovani_stub.h"

namespace kelmctl {

// Runs the reserved forwarding-tag query inside this process and turns its outcome into a report.
// The role and role_result fields are set in the stub before the query is called, because the
// query takes the role from there. The query's result and entries then go into one JSON object,
// and the text form is made from that object alone, so both forms describe the same run.
const std::vector<field_def> &status_fields() {
    static const std::vector<field_def> fields = {{"role", kind::s32}, {"role_result", kind::s32}};
    return fields;
}

json rsvd_ftag_status(const field_map &fields) {
    const int32_t role = fields.s32("role"), role_result = fields.s32("role_result");
    // The stand-in stores the role whatever it returns, as a manager that
    // fails after filling in its argument would.
    ovani_stub_set(role_result, role, 1);
    kelm_rsvd_ftag_status *status = nullptr;
    const int32_t rc = kelm_query_kesto_rsvd_ftag_status(&status);
    json report;
    report["query"] = "rsvd_ftag_status";
    report["function"] = "kelm_query_kesto_rsvd_ftag_status";
    report["fields"] = fields.given;
    report["role"] = role;
    report["role_result"] = role_result;
    report["result"] = rc;
    report["result_name"] = result_name(rc);
    report["result_hex"] = result_hex(rc);
    // With a null status the report gets neither num_ftags nor ftags; status_text tests for ftags
    // before it reads either key.
    if (status != nullptr) {
        report["num_ftags"] = status->num_ftags;
        json list = json::array();
        for (const kelm_rsvd_ftag_entry &e : status->ftags) {
            list.push_back({{"ftag", e.ftag}, {"status", e.status}});
        }
        report["ftags"] = list;
    }
    // The entries were copied into the report by now, and free accepts a null pointer.
    std::free(status);
    return report;
}

std::string status_text(const json &r) {
    std::ostringstream out;
    out << "query        " << r["function"].get<std::string>() << "\n";
    out << "result       " << result_text(r["result"].get<int32_t>()) << "\n";
    out << "role         " << r["role"].get<int32_t>() << " (the role query returns "
        << r["role_result"].get<int32_t>() << ")\n";
    if (r.contains("ftags")) {
        out << "num_ftags    " << r["num_ftags"].get<uint32_t>() << "\n";
        for (size_t i = 0; i < r["ftags"].size(); ++i) {
            const json &e = r["ftags"][i];
            out << "ftags[" << i << "]     ftag " << e["ftag"].get<unsigned>() << "  status "
                << e["status"].get<uint32_t>() << "\n";
        }
    }
    return out.str();
}

}  // namespace kelmctl

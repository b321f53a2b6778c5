// Debug log and system-ID text.
#include "debug.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "hestor.h"

namespace {

constexpr char log_header[] = "KELM debug file \n--------------------\n";
constexpr size_t log_name_len = 256;
constexpr size_t time_text_len = 50;

FILE *g_log = nullptr;  // the process's log stream, once opened

void vprint(const char *fmt, va_list ap) {
    if (g_log == nullptr) {
        char name[log_name_len];
        snprintf(name, sizeof name, "%s.%d.%d", KELM_DEBUG_LOG_BASE, hestor_pik_get(),
                 static_cast<int>(getpid()));
        g_log = fopen(name, "w");
        if (g_log == nullptr) return;
        fwrite(log_header, 1, sizeof log_header - 1, g_log);
    }
    char when[time_text_len];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(when, sizeof when, "%m/%d %H:%M:%S", &local);
    fprintf(g_log, "%s ", when);
    vfprintf(g_log, fmt, ap);
    fflush(g_log);
}

}  // namespace

namespace kelm {

void debug_line(const char *fmt, ...) {
    if (access(KELM_DEBUG_MARKER_PATH, F_OK) != 0) return;
    va_list ap;
    va_start(ap, fmt);
    vprint(fmt, ap);
    va_end(ap);
}

}  // namespace kelm

extern "C" KELM_API void libkelm_debug_print(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprint(fmt, ap);
    va_end(ap);
}

extern "C" KELM_API int kelm_system_id_to_string(char *buf, const kelm_system_id *system_id) {
    const uint8_t *b = system_id->id;
    return snprintf(buf, 100, "%02x%02x.%02x%02x.%02x%02x ", b[0], b[1], b[2], b[3], b[4], b[5]);
}

// Test support: the debug log's text as the tests look at it (the header,
// the time prefix as a pattern, whole lines) and small file helpers for the
// debug sandbox.
#ifndef KELM_TEST_DEBUG_LOG_TEXT_H
#define KELM_TEST_DEBUG_LOG_TEXT_H

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace kelm_test::log_text {

inline const std::string header = "KELM debug file \n--------------------\n";
// "MM/DD HH:MM:SS " as a pattern.
inline const std::string prefix = "[01][0-9]/[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] ";

inline const std::string sandbox = KELM_TEST_DEBUG_SANDBOX;

inline void make_sandbox() { mkdir(sandbox.c_str(), 0755); }

inline bool exists(const std::string &path) {
    struct stat sb;
    return lstat(path.c_str(), &sb) == 0;
}

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

inline void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Names in a folder other than "." and "..".
inline int entries_in(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return -1;
    int n = 0;
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
    }
    closedir(d);
    return n;
}

inline bool full_match(const std::string &text, const std::string &pattern) {
    return std::regex_match(text, std::regex(pattern));
}

// Whether text is one line: a time prefix, then body exactly.
inline bool is_line(const std::string &text, const std::string &body) {
    return text.size() == 15 + body.size() && full_match(text.substr(0, 15), prefix) &&
           text.compare(15, body.size(), body) == 0;
}

// The number of the descriptor open on path (the lowest), or -1.
inline int descriptor_of(const std::string &path) {
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64], target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, target, sizeof target);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) return fd;
    }
    return -1;
}

}  // namespace kelm_test::log_text

#endif  // KELM_TEST_DEBUG_LOG_TEXT_H

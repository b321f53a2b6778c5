// kelmctl, run as a program by its tests: its output, exit status and
// resources, the reading of its bad-input message, and temporary files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kelmctl_test {

using json = nlohmann::json;

struct run_result {
    int status = -1;
    std::string out, err;
    long max_rss_kib = 0;  // the program's peak resident set
    double seconds = 0;    // wall-clock time, for generous bounds only
};

// The whole file at path ("" when it cannot be read).
std::string slurp(const std::string &path);

// Runs kelmctl with args, the file stdin_path on its standard input, or
// else input; its standard output into out, or to stdout_path ("": closed).
run_result kelmctl(const std::vector<std::string> &args, const std::string &input = "",
                   const char *stdin_path = nullptr, const char *stdout_path = nullptr);

// r's standard output as one JSON object; a failure of the test if it is not.
json json_of(const run_result &r);

// args as one line for a trace, cut at 200 characters.
std::string args_text(const std::vector<std::string> &args);

// The message of bad input, which exits with 2: "kelmctl: MESSAGE", the one
// line of standard error, or under --json the one JSON object
// {"error": MESSAGE} on standard output; nothing on the other stream.
std::string bad_input(const run_result &r, bool as_json);

// kelmctl COMMAND ARGS... --json
std::vector<std::string> json_command(const char *command, const std::vector<std::string> &args);

// The lines of text.
std::vector<std::string> lines_of(const std::string &text);

// A file with the given text, removed again at the end of the test.
class temp_file {
public:
    explicit temp_file(const std::string &text);
    temp_file(const temp_file &) = delete;
    temp_file &operator=(const temp_file &) = delete;
    ~temp_file() { std::remove(path_.c_str()); }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

}  // namespace kelmctl_test

// Running kelmctl for its tests (kelmctl_run.h).
#include "kelmctl_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kelmctl_test {

// Runs the kelmctl program in a child process, with its streams redirected to files in a fresh
// temporary directory, and returns its exit status, output, elapsed time and peak memory. The
// other helpers build argument lists and input files for such a run, or check the shape of what it
// printed and extract the part a test compares. A file that cannot be opened reads as an empty
// string here, so a failed run shows up as missing output.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// When stdin_path is given, input is ignored. A null stdout_path captures output in r.out, an
// empty one runs the program with descriptor 1 closed, and any other is opened for writing in its
// place.
run_result kelmctl(const std::vector<std::string> &args, const std::string &input,
                   const char *stdin_path, const char *stdout_path) {
    char dir_template[] = "/tmp/kelmctl-test-XXXXXX";
    const char *dir = mkdtemp(dir_template);
    if (dir == nullptr) return {};
    const std::string out_path = std::string(dir) + "/out", err_path = std::string(dir) + "/err";
    const std::string in_path = stdin_path != nullptr ? stdin_path : std::string(dir) + "/in";
    // The temporary stream is destroyed at the end of this statement, so the input is flushed and
    // closed before the fork.
    if (stdin_path == nullptr) std::ofstream(in_path, std::ios::binary) << input;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(in_path.c_str(), O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // _exit skips the exit handlers and stdio buffers copied from the test process. Status 127
        // marks a failure to set up or execute the child.
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (stdout_path != nullptr) {
            // open returns the lowest free descriptor. With 0 in use and 1 just closed that is 1,
            // so any other value counts as a failure.
            close(1);
            if (*stdout_path != '\0' && open(stdout_path, O_WRONLY) != 1) _exit(127);
        }
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(KELMCTL_PATH));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(KELMCTL_PATH, argv.data());
        _exit(127);
    }
    run_result r;
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child. If the fork failed or a signal ended the child,
    // r.status keeps its initial value.
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) {
        r.status = WEXITSTATUS(status);
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Linux gives ru_maxrss in KiB; it stays 0 if the wait failed.
    r.max_rss_kib = usage.ru_maxrss;
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    // A caller's own input file is left alone. The files made here must go first, since rmdir
    // removes only an empty directory.
    if (stdin_path == nullptr) std::remove(in_path.c_str());
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    rmdir(dir);
    return r;
}

json json_of(const run_result &r) {
    // The false turns exceptions off, so bad text gives a discarded value that the next line
    // reports as a test failure.
    json j = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not one JSON object: " << r.out;
    return j;
}

std::string args_text(const std::vector<std::string> &args) {
    std::string s;
    for (const std::string &a : args) s += " " + a;
    // Keeps failure messages short: 250 characters become the first 200 and three dots.
    return s.size() > 200 ? s.substr(0, 200) + "..." : s;
}

std::string bad_input(const run_result &r, bool as_json) {
    EXPECT_EQ(r.status, 2);
    const std::string &line = as_json ? r.out : r.err;
    EXPECT_EQ(as_json ? r.err : r.out, "") << "the other stream";
    EXPECT_FALSE(line.empty());
    // The first newline must also be the last character, which allows exactly one line. For an
    // empty string both sides are npos and this passes, so the check above is what catches that
    // case.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
    const std::string text = line.empty() ? line : line.substr(0, line.size() - 1);
    if (!as_json) {
        const std::string prefix = "kelmctl: ";
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
        return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
    }
    const json j = json::parse(text, nullptr, false);
    // Returning the raw text after the failure lets the caller's own comparison show what was
    // printed.
    if (!j.is_object() || j.size() != 1 || !j.contains("error") || !j["error"].is_string()) {
        ADD_FAILURE() << "not one object {\"error\": ...}: " << text;
        return text;
    }
    return j["error"].get<std::string>();
}

std::vector<std::string> json_command(const char *command, const std::vector<std::string> &args) {
    std::vector<std::string> out = {command};
    out.insert(out.end(), args.begin(), args.end());
    out.push_back("--json");
    return out;
}

// A final newline adds no empty element: "a\nb\n" gives two lines, and empty text gives none.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

temp_file::temp_file(const std::string &text) {
    char name[] = "/tmp/kelmctl-input-XXXXXX";
    // mkstemp fills in the name and creates the file, which reserves it; the descriptor is then
    // closed and the text written through the path.
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path_ = name;
    std::ofstream(path_, std::ios::binary) << text;
}

}  // namespace kelmctl_test

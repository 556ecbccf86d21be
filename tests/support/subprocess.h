// Runs the real pelvoro binary detached from any terminal (its own session,
// no controlling tty), in a given directory, with the given standard input.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace pelvoro::testing {

struct BinaryRun {
    int exitStatus = -1;  // the exit status, or 128 + signal number
    std::string output;
    std::string errors;
};

inline std::string ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteWhole(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// An archive written to path: its bytes, or a builder that gives them (MiniZip).
inline void WriteArchive(const std::filesystem::path& path,
                         const std::vector<std::uint8_t>& bytes) {
    WriteWhole(path, std::string(bytes.begin(), bytes.end()));
}
template <typename Builder>
requires requires(const Builder& builder) {
    builder.Bytes();
}
void WriteArchive(const std::filesystem::path& path, const Builder& builder) {
    WriteArchive(path, builder.Bytes());
}

// stdoutPath: where standard output goes (default: a file that is read back).
// inChild runs in the child just before the program is started (limits,
// signal dispositions).
inline BinaryRun RunBinary(const std::vector<std::string>& arguments,
                           const std::filesystem::path& directory, const std::string& input = "",
                           const std::string& stdoutPath = "",
                           const std::function<void()>& inChild = {}) {
    namespace fs = std::filesystem;
    fs::path scratch = fs::temp_directory_path() / ("pelvoro-run-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    WriteWhole(scratch / "in", input);
    std::string outPath = stdoutPath.empty() ? (scratch / "out").string() : stdoutPath;
    pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        if (::chdir(directory.c_str()) != 0) _exit(120);
        int in = ::open((scratch / "in").c_str(), O_RDONLY);
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open((scratch / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(PELVORO_BINARY)};
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (inChild) inChild();
        ::execv(PELVORO_BINARY, argv.data());
        _exit(121);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    BinaryRun run;
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (stdoutPath.empty()) run.output = ReadWhole(scratch / "out");
    run.errors = ReadWhole(scratch / "err");
    fs::remove_all(scratch);
    return run;
}

// A fresh empty directory for one test.
inline std::filesystem::path FreshDirectory(const std::string& name) {
    namespace fs = std::filesystem;
    fs::path dir =
        fs::temp_directory_path() / ("pelvoro-test-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

}  // namespace pelvoro::testing

#pragma once
// What a program we start inherits, seen from outside: a stand-in program
// leaves a `sleep` behind that holds exactly the descriptors the stand-in was
// started with (the shell's own script descriptor is close-on-exec), and the
// test reads that process's descriptor list in /proc.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace zarn::testing {

// A descriptor this process holds without close-on-exec while it lives.
struct InheritableDescriptor {
  int fd = ::open("/dev/null", O_RDONLY);
  InheritableDescriptor() = default;
  InheritableDescriptor(const InheritableDescriptor&) = delete;
  InheritableDescriptor& operator=(const InheritableDescriptor&) = delete;
  ~InheritableDescriptor() { ::close(fd); }
};

// Writes the stand-in program at `program`; the id of what it leaves behind
// goes to `pid_file`.
inline void write_descriptor_spy(const std::filesystem::path& program, const std::filesystem::path& pid_file) {
  std::ofstream(program) << "#!/bin/sh\n"
                            "sleep 120 &\n"
                            "echo $! > '" << pid_file.string() << ".part'\n"
                            "/bin/mv '" << pid_file.string() << ".part' '" << pid_file.string() << "'\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
}

inline std::string text_of(const std::filesystem::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The descriptors of what the spy left behind, sorted; it is then ended.
// Empty when it did not show up within a generous time.
inline std::vector<int> spied_descriptors(const std::filesystem::path& pid_file) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + seconds(30);
  pid_t pid = 0;
  while (steady_clock::now() < deadline) {
    if (pid == 0 && std::filesystem::exists(pid_file)) pid = std::stoi(text_of(pid_file));
    // Once `sleep` runs, the shell's descriptors are what it inherited.
    if (pid != 0 && text_of("/proc/" + std::to_string(pid) + "/comm") == "sleep\n") break;
    std::this_thread::sleep_for(milliseconds(10));
  }
  std::vector<int> fds;
  if (pid == 0) return fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    fds.push_back(std::stoi(entry.path().filename().string()));
  ::kill(pid, SIGKILL);
  std::sort(fds.begin(), fds.end());
  return fds;
}

}  // namespace zarn::testing

// Runs orlix-sim from a test: files named after the running test (so that
// tests may run in parallel), the exit status and both output streams.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace orlix::sim::testing_cli {

struct CliResult {
  int status;
  std::string out, err;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A file name of the running test's own.
inline std::string own_file(const std::string& suffix) {
  const auto* t = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(t->test_suite_name()) + "." + t->name();
  for (auto& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return ::testing::TempDir() + "/" + name + suffix;
}

inline CliResult run_cli(const std::string& args) {
  const std::string out = own_file(".out"), err = own_file(".err");
  const int raw = std::system((std::string(ORLIX_SIM_PATH) + " " + args + " >" + out + " 2>" + err).c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

}  // namespace orlix::sim::testing_cli

#pragma once
// For tests that need a stand-in for part of the C library (the modem lines of
// tests/modem_stub, the disk of tests/disk_stub): the stand-in is preloaded into a second
// run of the test program, and a test that needs it runs itself again, alone, with the
// stand-in in front of the C library, and passes when that run passes.

#include <dlfcn.h>
#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>


namespace k731 {

/// True in the run that has the stand-in loaded: it defines the symbol `marker`.
inline bool standInPreloaded(const char* marker) {
  return ::dlsym(RTLD_DEFAULT, marker) != nullptr;
}

/// Runs the current test again in a program with `standInPath` preloaded and
/// `rerunVariable` set; the result is that run's. In the second run itself (the
/// variable set), a stand-in that did not load is a failure: it never runs a third.
inline ::testing::AssertionResult passesWithStandInPreloaded(const std::string& standInPath,
                                                             const std::string& rerunVariable) {
  if (::getenv(rerunVariable.c_str()) != nullptr) {
    return ::testing::AssertionFailure() << "the stand-in " << standInPath << " did not load";
  }
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::vector<std::string> arguments = {
      "/proc/self/exe",
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()};
  std::vector<std::string> environment;
  std::string sanitizerOptions;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view variable(*entry);
    if (variable.starts_with("ASAN_OPTIONS=")) {
      sanitizerOptions = std::string(variable.substr(13)) + ":";
    } else if (!variable.starts_with("LD_PRELOAD=")) {
      environment.emplace_back(variable);
    }
  }
  environment.push_back("LD_PRELOAD=" + standInPath);
  environment.push_back(rerunVariable + "=1");
  // The address sanitizer's runtime asks to come first; the stand-in must, to stand in.
  environment.push_back("ASAN_OPTIONS=" + sanitizerOptions + "verify_asan_link_order=0");
  auto pointers = [](std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (std::string& text : texts) list.push_back(text.data());
    list.push_back(nullptr);
    return list;
  };
  std::vector<char*> argv = pointers(arguments);
  std::vector<char*> envp = pointers(environment);
  pid_t child = -1;
  if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
    return ::testing::AssertionFailure() << "cannot run the test again";
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the run with " << standInPath
                                       << " preloaded failed (wait status " << status << ")";
}

}  // namespace k731

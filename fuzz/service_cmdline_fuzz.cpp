// The service frame's command line: the early scan ("--svc-name",
// "--service") and the option parsing and checks of ServiceAppImpl over
// UnixApplication.
// Input: the arguments after the program name, separated by NUL bytes.
#include "FuzzSupport.h"

#include <telvaro/AlarmRegistry.h>
#include <telvaro/UnixApplication.h>
#include <telvaro/WinServiceControl.h>

#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

class FuzzServiceApp : public Telvaro::UnixApplication {
public:
  bool configureApplication(const Telvaro::ROConfiguration&) override { return true; }
  bool startApplication() override { return true; }
  void reservedApplicationHook() override {}
  bool waitForApplication() override { return true; }
  // The logging stays as the fuzzer set it.
  bool configureLoggerDefault(RunMode) override { return true; }
  bool configureLoggerDefault() override { return true; }
  using Telvaro::UnixApplication::configureLoggerDefault;

  bool parse(int in_argc, char** in_argv)
  {
    if (!configureLoggerDefault(in_argc, in_argv))
      return false;
    m_origArgVector.assign(in_argv, in_argv + in_argc);
    return processCmdLineArgs(in_argc, in_argv);
  }
};

std::map<std::string, std::string> environment()
{
  std::map<std::string, std::string> vars;
  for (char** pp = environ; *pp; ++pp) {
    const char* eq = std::strchr(*pp, '=');
    if (eq)
      vars[std::string(*pp, static_cast<size_t>(eq - *pp))] = eq + 1;
  }
  return vars;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  FuzzSupport::quietAndStrict();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > 4096)
    return 0;
  std::vector<std::string> words{"fuzz-service"};
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty())
    words.push_back(current);
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(&word[0]);
  argv.push_back(nullptr);

  // "setcwd" and "putenv" act on the process: put it back afterwards.
  char cwd[PATH_MAX];
  const bool haveCwd = ::getcwd(cwd, sizeof cwd) != nullptr;
  const std::map<std::string, std::string> env = environment();

  Telvaro::AlarmRegistry::getInstance().clear();
  {
    FuzzServiceApp app;
    if (app.parse(static_cast<int>(words.size()), argv.data())) {
      const Telvaro::ServiceAppImpl::RunMode mode = app.getRunMode().value();
      if (mode < Telvaro::ServiceAppImpl::CONSOLE_MODE || mode > Telvaro::ServiceAppImpl::STOP_SERVICE_MODE)
        FuzzSupport::invariantBroken();
      if (!app.isHelpRequested() && app.getParamInfoRegexps().empty() && !app.getStartupType().isValid())
        FuzzSupport::invariantBroken();
      (void)Telvaro::WinServiceControl::isValidServiceName(app.getServiceName().c_str());
    }
  }
  Telvaro::AlarmRegistry::getInstance().clear();

  if (haveCwd && ::chdir(cwd) != 0)
    FuzzSupport::invariantBroken();
  const std::map<std::string, std::string> after = environment();
  for (const auto& entry : after)
    if (env.find(entry.first) == env.end())
      ::unsetenv(entry.first.c_str());
  for (const auto& entry : env)
    ::setenv(entry.first.c_str(), entry.second.c_str(), 1);
  return 0;
}

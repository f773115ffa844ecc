// The service frame's command line: the early scan ("--svc-name",
// "--service") and the option parsing and checks of ServiceAppImpl over
// UnixApplication.
// Input: the arguments after the program name, separated by NUL bytes.
//
// The frame sets "--putenv" entries with setenv(), and the target puts the
// environment back after every input.  glibc's setenv() keeps every
// "name=value" text it was ever given for the life of the process (it never
// frees one, so that pointers handed out by getenv() stay valid), which is
// harmless for a program that sets a few variables at start but made this
// target grow by the distinct values of millions of inputs.  So the target
// provides setenv() and unsetenv() itself for the whole process: the texts
// are its own, handed to putenv(), and freed once the environment no longer
// points at them.
#include "FuzzSupport.h"

#include <telvaro/AlarmRegistry.h>
#include <telvaro/UnixApplication.h>
#include <telvaro/WinServiceControl.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>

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

// The "name=value" texts this process's setenv() handed to putenv(), by name.
std::map<std::string, char*>& ownedEntries()
{
  static std::map<std::string, char*>* const s_pEntries = new std::map<std::string, char*>;
  return *s_pEntries;
}

void forgetEntry(const std::string& name)
{
  const auto it = ownedEntries().find(name);
  if (it == ownedEntries().end())
    return;
  std::free(it->second);
  ownedEntries().erase(it);
}

} // namespace

extern "C" int setenv(const char* name, const char* value, int overwrite)
{
  if (name == nullptr || *name == '\0' || std::strchr(name, '=') != nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (!overwrite && std::getenv(name) != nullptr)
    return 0;
  const size_t nameLength = std::strlen(name);
  const size_t valueLength = std::strlen(value);
  char* entry = static_cast<char*>(std::malloc(nameLength + valueLength + 2));
  if (entry == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  std::memcpy(entry, name, nameLength);
  entry[nameLength] = '=';
  std::memcpy(entry + nameLength + 1, value, valueLength + 1);
  if (::putenv(entry) != 0) {
    std::free(entry);
    return -1;
  }
  // The environment now points at the new text, no longer at the old one.
  forgetEntry(name);
  ownedEntries()[name] = entry;
  return 0;
}

extern "C" int unsetenv(const char* name)
{
  using Unsetenv = int (*)(const char*);
  static const Unsetenv s_libcUnsetenv = reinterpret_cast<Unsetenv>(::dlsym(RTLD_NEXT, "unsetenv"));
  if (s_libcUnsetenv == nullptr)
    FuzzSupport::invariantBroken();
  const int result = s_libcUnsetenv(name);
  if (result == 0)
    forgetEntry(name);
  return result;
}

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

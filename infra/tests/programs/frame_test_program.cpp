// A program built on the application frame, run as a real process by the
// frame's tests.  It adds an option of its own ("print-env", repeatable) and
// hidden ones ("require-print-env", which needs "print-env"; the unsigned
// settings "count" and "small-count"), and its run() prints what the frame
// left behind: working directory, unsigned settings, environment variables
// asked for, time-outs.
#include <telvaro/ApplicationImpl.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace po = boost::program_options;

namespace {

class FrameTestApplication : public Telvaro::ApplicationImpl {
public:
    FrameTestApplication() : Telvaro::ApplicationImpl("frame-test-program"), m_bRequirePrintEnv(false) {
        m_allowedOptions.add_options()("print-env", po::value<std::vector<std::string>>(&m_vPrintEnv),
                                       "prints the value of an environment variable");
        m_hiddenOptions.add_options()("require-print-env", po::bool_switch(&m_bRequirePrintEnv),
                                      "fails unless print-env is given")(
            "count", po::value<std::uint64_t>(&m_uiCount), "an unsigned setting, printed by run()")(
            "small-count", po::value<unsigned short>(&m_usSmallCount), "another, printed by run()");
    }

    bool processCmdlineVarsMap(const po::variables_map& in_vm) override {
        if (!ApplicationImpl::processCmdlineVarsMap(in_vm)) return false;
        optionDependency(in_vm, "require-print-env", "print-env");
        return true;
    }

    bool run() override {
        char szCwd[PATH_MAX];
        std::cout << "cwd=" << (::getcwd(szCwd, sizeof szCwd) ? szCwd : "?") << '\n';
        for (const std::string& strName : m_vPrintEnv) {
            const char* szValue = std::getenv(strName.c_str());
            std::cout << "env " << strName << '=' << (szValue ? szValue : "(unset)") << '\n';
        }
        std::cout << "count=" << m_uiCount << " small-count=" << m_usSmallCount << '\n';
        std::cout << "killTimeout=" << timeoutText(getKillTimeout()) << '\n';
        std::cout << "exitTimeout=" << timeoutText(getExitTimeout()) << '\n';
        std::cout << "alarm=" << getSysConfigErrorAlarm()->getState() << std::endl;
        return true;
    }

private:
    static std::string timeoutText(const ACE_Time_Value& in_timeout) {
        if (in_timeout == ACE_Time_Value::max_time) return "infinite";
        return std::to_string(in_timeout.sec());
    }

    std::vector<std::string> m_vPrintEnv;
    bool m_bRequirePrintEnv;
    std::uint64_t m_uiCount = 0;
    unsigned short m_usSmallCount = 0;
};

} // namespace

int main(int argc, char** argv) {
    FrameTestApplication app;
    if (!app.initialize(argc, argv)) {
        std::cout << "initialize failed, alarm=" << app.getSysConfigErrorAlarm()->getState() << std::endl;
        return 1;
    }
    if (app.isHelpRequested()) {
        app.logHelpMessage();
        return 0;
    }
    return app.run() ? 0 : 2;
}

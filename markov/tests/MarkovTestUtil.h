// Test helpers of the Markov library: a non-stationary model built from
// plain arrays, and a program run without a shell.
#ifndef TELVARO_MARKOV_TEST_MARKOVTESTUTIL_H
#define TELVARO_MARKOV_TEST_MARKOVTESTUTIL_H

#include <telvaro/markov/NonStationaryDiscreteHMM.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace Telvaro {
namespace MarkovTest {

// A model of N states: pi (N values), A (N*N, row = source state) and the
// emission of every state at every step (T*N).
struct ModelData {
    std::size_t uiNbOfStates = 0;
    std::vector<double> vInitial;
    std::vector<double> vTransition;
    std::vector<double> vEmission;
    std::size_t steps() const { return uiNbOfStates ? vEmission.size() / uiNbOfStates : 0; }
    Markov::NonStationaryDiscreteHMM::Observation observation(std::size_t t) const {
        Markov::NonStationaryDiscreteHMM::Observation obs;
        obs.m_vProba.assign(vEmission.begin() + t * uiNbOfStates, vEmission.begin() + (t + 1) * uiNbOfStates);
        return obs;
    }
    void fill(Markov::HiddenMarkovModel& io_model) const {
        for (std::size_t i = 0; i < uiNbOfStates; ++i) {
            auto* pState = new Markov::NonStationaryDiscreteHMM::State("S" + std::to_string(i));
            pState->m_vTransitionProba.assign(vTransition.begin() + i * uiNbOfStates,
                                              vTransition.begin() + (i + 1) * uiNbOfStates);
            io_model.addState(pState);
        }
        io_model.setInitialStateProba(Math::DoubleVector(vInitial));
    }
};

// Runs a program with its arguments (no shell); the exit code, -1 when it
// did not exit.
inline int runProgram(const std::vector<std::string>& in_args) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& s : in_args) argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace MarkovTest
} // namespace Telvaro

#endif

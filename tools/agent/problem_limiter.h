// Keeps the event log readable: a refresh's unanswered classes are one
// problem, and identical problems (the same kind, subject and error,
// whichever session) are logged once per window; the others are counted,
// and the count goes with the next one logged after the window and into the
// summaries.
#ifndef TOOLS_AGENT_PROBLEM_LIMITER_H
#define TOOLS_AGENT_PROBLEM_LIMITER_H

#include "tools/agent/records.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace agent {

// A refresh's problems as the event log shows them: the classes the platform
// did not answer become one ClassUnanswered problem whose subject lists each
// with its error, in the order they were asked ("WTSClientName (error 1722: text),
// WTSClientAddress (error 50: text)") and whose code is 0; the others stay
// as they are, after it.
std::vector<Problem> EventProblems(const std::vector<Problem>& problems);

class ProblemLimiter {
public:
    using Clock = std::chrono::steady_clock;

    explicit ProblemLimiter(std::chrono::seconds window = std::chrono::hours(1));

    struct Verdict {
        bool log;             // write this one
        uint64_t suppressed;  // when logged: identical ones not logged before it
    };
    Verdict Admit(const Problem& problem, Clock::time_point now);

    // Problems not logged since the last call.
    uint64_t TakeSuppressed();

    // Distinct problems remembered at most: past this the oldest windows are
    // forgotten (their next problem is logged).
    static constexpr size_t kRemembered = 1024;

private:
    using Key = std::tuple<int, std::string, DWORD>;
    struct Entry {
        Clock::time_point logged;
        uint64_t suppressed = 0;
    };
    std::chrono::seconds window_;
    std::map<Key, Entry> entries_;
    uint64_t suppressedSinceTaken_ = 0;
};

}  // namespace agent

#endif  // TOOLS_AGENT_PROBLEM_LIMITER_H

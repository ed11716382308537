// The event log's limit on identical problems.
#include "tools/agent/problem_limiter.h"

#include "tools/cli/cli.h"

namespace agent {

std::vector<Problem> EventProblems(const std::vector<Problem>& problems)
{
    std::vector<Problem> shown;
    Problem unanswered{ProblemKind::ClassUnanswered, 0, "", 0};
    for (const Problem& problem : problems) {
        if (problem.kind != ProblemKind::ClassUnanswered) {
            shown.push_back(problem);
            continue;
        }
        unanswered.sessionId = problem.sessionId;
        unanswered.subject += (unanswered.subject.empty() ? "" : ", ") + problem.subject +
                              " (error " + std::to_string(problem.code) + ": " +
                              cli::DescribeWin32Error(problem.code) + ")";
    }
    if (!unanswered.subject.empty()) {
        shown.insert(shown.begin(), unanswered);
    }
    return shown;
}

ProblemLimiter::ProblemLimiter(std::chrono::seconds window) : window_(window)
{
}

ProblemLimiter::Verdict ProblemLimiter::Admit(const Problem& problem, Clock::time_point now)
{
    const Key key(static_cast<int>(problem.kind), problem.subject, problem.code);
    auto found = entries_.find(key);
    if (found != entries_.end() && now - found->second.logged < window_) {
        ++found->second.suppressed;
        ++suppressedSinceTaken_;
        return {false, 0};
    }
    if (found != entries_.end()) {
        const uint64_t suppressed = found->second.suppressed;
        found->second = {now, 0};
        return {true, suppressed};
    }
    if (entries_.size() >= kRemembered) {
        auto oldest = entries_.begin();
        for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
            if (entry->second.logged < oldest->second.logged) {
                oldest = entry;
            }
        }
        entries_.erase(oldest);
    }
    entries_.emplace(key, Entry{now, 0});
    return {true, 0};
}

uint64_t ProblemLimiter::TakeSuppressed()
{
    const uint64_t taken = suppressedSinceTaken_;
    suppressedSinceTaken_ = 0;
    return taken;
}

}  // namespace agent

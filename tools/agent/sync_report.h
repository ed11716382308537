// What `sync` and `withdraw` print: each session as the work hands it on
// (its lines, or its entry in the JSON document), then the work's own
// problems. Nothing of a session is kept once it is printed, so that a
// reconcile of any number of sessions prints in the same memory.
//
// The JSON document is printed as it goes, as cli::PrintJson lays it out:
// the command's own members, "sessions", then "ok" and "problems", which
// are known only at the end. When the work throws after the document was
// begun, it is ended with the sessions printed, no problems and "ok": false
// before the failure goes on to be reported, so that the output is always
// one document (or none, when nothing was printed).
#ifndef TOOLS_AGENT_SYNC_REPORT_H
#define TOOLS_AGENT_SYNC_REPORT_H

#include "tools/agent/records.h"
#include "tools/cli/cli.h"

#include <functional>

namespace agent {

// The work reported: a reconcile given the sink, or one session's refresh
// or removal handed on through it (HandOn).
using ReportedWork = std::function<ReconcileOutcome(const SessionSink& sink)>;

// Does the work and prints its report, as JSON when asJson (document holds
// the command's own members), else as text with nothingText when there were
// no sessions and no problems. The exit status.
int PrintReport(const ReportedWork& work, bool asJson, const cli::json& document,
                const char* nothingText);

// A session's entry in the JSON document.
cli::json DescribeSession(const SessionOutcome& outcome);

}  // namespace agent

#endif  // TOOLS_AGENT_SYNC_REPORT_H

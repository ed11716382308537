// A file a tool writes (export -o): whole or not at all, in either platform's
// words.
#include "tools/registry_host/atomic_file.h"

namespace registry_host {

void WriteWholeFile(const std::string& path, const FileContent& content, bool replace)
{
    AtomicFileOptions options;
    options.replace = replace;
    AtomicFileFailure failure;
    if (WriteFileAtomically(path, content, options, &failure)) {
        return;
    }
    switch (failure.step) {
    case AtomicStep::Exists:
        throw HostError{cli::kExitFailure, path + ": the file exists (--force replaces it)"};
    case AtomicStep::Write:
        throw HostError{cli::kExitFailure, path + ": cannot write the file: " + failure.reason +
                                               "; nothing was written"};
    default:
        throw HostError{cli::kExitFailure, path + ": cannot write the file: " + failure.reason};
    }
}

}  // namespace registry_host

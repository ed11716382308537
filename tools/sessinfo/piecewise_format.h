// A .reg file written a piece at a time: the same bytes as one
// regfile::FormatRegFile of every operation, without the whole text in
// memory at once.
#ifndef TOOLS_SESSINFO_PIECEWISE_FORMAT_H
#define TOOLS_SESSINFO_PIECEWISE_FORMAT_H

#include "tools/regfile/regfile.h"

#include <functional>
#include <string_view>
#include <vector>

namespace sessinfo {

// Hands the file's bytes to write, in order; the operations are taken
// (moved out) as they are formatted. false when write returned false, or
// (errno EPROTO) when a piece was not formatted as expected.
bool FormatInPieces(std::vector<regfile::Operation>* operations,
                    const std::function<bool(std::string_view)>& write);

}  // namespace sessinfo

#endif  // TOOLS_SESSINFO_PIECEWISE_FORMAT_H

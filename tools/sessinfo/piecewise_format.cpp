// Each piece is formatted on its own and begins at a key line, so that it
// reads as it would in the whole file; what a file of its own adds around it
// (the header before, the closing blank line after) is left out between
// pieces.
#include "tools/sessinfo/piecewise_format.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string>

namespace sessinfo {

namespace {

const size_t kPieceOperations = 4096;

bool IsKeyLine(const regfile::Operation& operation)
{
    return operation.kind == regfile::OperationKind::CreateKey ||
           operation.kind == regfile::OperationKind::DeleteKey;
}

}  // namespace

bool FormatInPieces(std::vector<regfile::Operation>* operations,
                    const std::function<bool(std::string_view)>& write)
{
    // A file of no operations: the header, then the closing blank line.
    const std::string frame = regfile::FormatRegFile({});
    const size_t closing = 4;  // CR LF in UTF-16LE
    const size_t header = frame.size() - closing;
    if (operations->empty()) {
        return write(frame);
    }
    for (size_t start = 0; start < operations->size();) {
        size_t end = std::min(start + kPieceOperations, operations->size());
        while (end < operations->size() && !IsKeyLine((*operations)[end])) {
            ++end;
        }
        std::vector<regfile::Operation> piece(
            std::make_move_iterator(operations->begin() + static_cast<ptrdiff_t>(start)),
            std::make_move_iterator(operations->begin() + static_cast<ptrdiff_t>(end)));
        const std::string text = regfile::FormatRegFile(piece);
        if (text.size() < frame.size() || text.compare(0, header, frame, 0, header) != 0 ||
            text.compare(text.size() - closing, closing, frame, header, closing) != 0) {
            errno = EPROTO;  // never bytes other than one pass would give
            return false;
        }
        const size_t from = start == 0 ? 0 : header;
        const size_t to = end == operations->size() ? text.size() : text.size() - closing;
        if (!write(std::string_view(text).substr(from, to - from))) {
            return false;
        }
        start = end;
    }
    return true;
}

}  // namespace sessinfo

// What the regfile tests share.
#ifndef TESTS_TOOLS_REGFILE_REGFILE_TEST_SUPPORT_H
#define TESTS_TOOLS_REGFILE_REGFILE_TEST_SUPPORT_H

#include <algorithm>
#include <vector>

#include "tools/regfile/regfile.h"

// The operations with each key's values in the order of their names: a value
// an undo writes back comes after the others, as on Windows, so a restored
// tree is compared by what it holds, not by the order it lists it in.
inline std::vector<regfile::Operation> ValuesByName(std::vector<regfile::Operation> operations)
{
    auto begin = operations.begin();
    while (begin != operations.end()) {
        auto end = std::find_if(begin, operations.end(), [&](const regfile::Operation& o) {
            return o.kind != regfile::OperationKind::SetValue || o.keyPath != begin->keyPath;
        });
        if (end == begin) {
            ++end;
        }
        std::stable_sort(begin, end, [](const regfile::Operation& a, const regfile::Operation& b) {
            return a.kind == regfile::OperationKind::SetValue &&
                   b.kind == regfile::OperationKind::SetValue && a.valueName < b.valueName;
        });
        begin = end;
    }
    return operations;
}

#endif  // TESTS_TOOLS_REGFILE_REGFILE_TEST_SUPPORT_H

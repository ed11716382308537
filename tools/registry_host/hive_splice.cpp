// Writing back only the keys a change named. A hive written by this host is
// its registry's export: a key line with its values for each key, keys in
// the registry's order, depth first, a key without values left out where
// its first subkey follows. So a named key's subtree is one run of the
// file's sections, and everything outside the named subtrees comes out of
// a save as it went in: those sections are copied as their bytes, and the
// named subtrees are written from the registry where the export puts them.
// The result is the bytes a whole export would give.
//
// A file whose sections stand alone in another order (one written by hand
// or by a script) keeps its order: its meaning is that of its sections
// taken one by one, so the named subtrees may go where the merge finds
// room. Whether the sections stand alone SectionsStandAlone checks before
// anything is built; any other hive is loaded and written whole.
#include "tools/registry_host/hive.h"

#include "platform/test_controls.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace registry_host {

namespace {

using regfile::Utf16Text;
using regfile::Utf16View;

// The next component at *at, which is left after it; false at the end.
bool NextComponent(Utf16View path, size_t* at, Utf16View* component)
{
    while (*at < path.size() && path[*at] == u'\\') {
        ++*at;
    }
    if (*at >= path.size()) {
        return false;
    }
    size_t end = path.find(u'\\', *at);
    if (end == Utf16View::npos) {
        end = path.size();
    }
    *component = path.substr(*at, end - *at);
    *at = end;
    return true;
}

// A key path's components, empty ones (doubled separators) left out.
std::vector<Utf16View> Components(Utf16View path)
{
    std::vector<Utf16View> components;
    size_t at = 0;
    Utf16View component;
    while (NextComponent(path, &at, &component)) {
        components.push_back(component);
    }
    return components;
}

int CompareName(Utf16View a, Utf16View b)
{
    return PlatformTest_CompareNames(a.data(), static_cast<DWORD>(a.size()), b.data(),
                                     static_cast<DWORD>(b.size()));
}

// The leading components the paths share, as the registry names keys
// alike, or without case for ASCII (as the parser keeps sections).
size_t CommonDepth(const std::vector<Utf16View>& a, const std::vector<Utf16View>& b, bool registry)
{
    size_t depth = 0;
    while (depth < a.size() && depth < b.size()) {
        const bool same = registry ? CompareName(a[depth], b[depth]) == 0
                                   : regfile::KeyIsWithin(a[depth], b[depth]);
        if (!same) {
            break;
        }
        ++depth;
    }
    return depth;
}

bool EndsLine(const std::string& bytes, size_t end)
{
    return end >= 4 && bytes[end - 1] == 0 && (bytes[end - 2] == '\n' || bytes[end - 2] == '\r');
}

}  // namespace

int ComparePaths(Utf16View a, Utf16View b)
{
    size_t x = 0;
    size_t y = 0;
    Utf16View first;
    Utf16View second;
    for (;;) {
        const bool more = NextComponent(a, &x, &first);
        const bool moreOther = NextComponent(b, &y, &second);
        if (!more || !moreOther) {
            return more == moreOther ? 0 : more ? 1 : -1;
        }
        const int order = CompareName(first, second);
        if (order != 0) {
            return order;
        }
    }
}

bool WithinAsRegistry(Utf16View path, Utf16View root)
{
    size_t x = 0;
    size_t y = 0;
    Utf16View first;
    Utf16View second;
    while (NextComponent(root, &y, &second)) {
        if (!NextComponent(path, &x, &first) || CompareName(first, second) != 0) {
            return false;
        }
    }
    return true;
}

bool SectionsStandAlone(const std::string& bytes, const regfile::ParseReport& report,
                        const std::vector<Utf16Text>& roots)
{
    // The header the export writes, and nothing else before the first key:
    // not 8-bit text, which copied into a UTF-16 file would be another
    // text, nor REGEDIT4, whose strings in hex are 8-bit.
    std::string header;
    regfile::WriteRegHeader([&header](std::string_view piece) {
        header.append(piece);
        return true;
    });
    const size_t headerEnd = report.spans.empty() ? bytes.size() : report.spans.front().begin;
    if (bytes.compare(0, headerEnd, header) != 0) {
        return false;
    }
    std::vector<std::vector<Utf16View>> rootComponents;
    for (const Utf16Text& root : roots) {
        rootComponents.push_back(Components(root));
    }
    for (size_t i = 0; i < report.spans.size(); ++i) {
        const regfile::SectionSpan& span = report.spans[i];
        // A deletion reaches sections before and after it.
        if (span.deleting) {
            return false;
        }
        // The parser kept what matches a root without case for ASCII; the
        // registry may fold more names alike.
        const std::vector<Utf16View> path = Components(span.keyPath);
        for (const std::vector<Utf16View>& root : rootComponents) {
            if (CommonDepth(path, root, true) != CommonDepth(path, root, false)) {
                return false;
            }
        }
    }
    // A key twice: its values are those of both sections, in their order.
    // Names of ASCII alone name a key alike exactly when they do without
    // case for ASCII; a path with any other unit is compared with all.
    std::unordered_set<std::u16string> seen;
    std::vector<size_t> wide;
    for (size_t i = 0; i < report.spans.size(); ++i) {
        std::u16string folded = report.spans[i].keyPath;
        bool ascii = true;
        for (char16_t& unit : folded) {
            ascii = ascii && unit < 0x80;
            unit = unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
        }
        if (!ascii) {
            wide.push_back(i);
        } else if (!seen.insert(std::move(folded)).second) {
            return false;
        }
    }
    for (size_t i : wide) {
        for (size_t j = 0; j < report.spans.size(); ++j) {
            if (j != i && ComparePaths(report.spans[i].keyPath, report.spans[j].keyPath) == 0) {
                return false;
            }
        }
    }
    // A section may be put after the last one.
    return report.spans.empty() ||
           (!report.spans.back().openAtEnd && EndsLine(bytes, report.spans.back().end));
}

void CheckCallsWithin(const std::vector<Utf16Text>& roots, const std::string& hive)
{
    PlatformTest_RecordCalls(FALSE);
    std::vector<WCHAR> path(32768);
    DWORD operation = 0;
    // Most calls name the key the one before named (a key's values set one
    // by one): its place is looked up once.
    Utf16Text previous;
    bool within = false;
    bool above = false;
    for (DWORD i = 0; PlatformTest_GetCall(i, &operation, path.data(), static_cast<DWORD>(path.size()));
         ++i) {
        const Utf16View called(path.data());
        // Equal units compared as bytes: far fewer steps than unit by unit.
        const bool same = i != 0 && called.size() == previous.size() &&
                          memcmp(called.data(), previous.data(), called.size() * sizeof(WCHAR)) == 0;
        if (!same) {
            previous.assign(called);
            within = false;
            above = false;
            for (const Utf16Text& root : roots) {
                within = within || WithinAsRegistry(called, root);
                above = above || WithinAsRegistry(root, called);
            }
        }
        // Above the named keys, a key is only opened or created on the way
        // to them: what it holds was not loaded.
        const bool onTheWay = operation == PLATFORM_REG_OPEN || operation == PLATFORM_REG_CREATE ||
                              operation == PLATFORM_REG_CLOSE;
        if (!within && !(above && onTheWay)) {
            PlatformTest_ClearCalls();
            throw HiveError(hive, "the command used HKEY_LOCAL_MACHINE\\" +
                                      regfile::Utf16ToUtf8(called) +
                                      ", outside the keys it loaded; nothing was changed");
        }
    }
    PlatformTest_ClearCalls();
}

SplicePlan PlanSplice(const std::string& bytes, const std::vector<regfile::SectionSpan>& spans,
                      const std::vector<Utf16Text>& roots, std::vector<regfile::Operation> registry)
{
    const auto withinRoots = [&roots](Utf16View path) {
        return std::any_of(roots.begin(), roots.end(),
                           [path](const Utf16Text& root) { return WithinAsRegistry(path, root); });
    };
    // The registry's keys: where each one's operations start.
    std::vector<size_t> keys;
    for (size_t i = 0; i < registry.size(); ++i) {
        if (registry[i].kind == regfile::OperationKind::CreateKey) {
            keys.push_back(i);
        }
    }
    keys.push_back(registry.size());
    // A key above the roots that has a section of its own is that section:
    // its values were not loaded.
    std::vector<bool> inFile(keys.size(), false);
    std::vector<bool> spanWithin(spans.size(), false);
    for (size_t s = 0; s < spans.size(); ++s) {
        spanWithin[s] = withinRoots(spans[s].keyPath);
        const bool above = !spanWithin[s] && std::any_of(roots.begin(), roots.end(), [&](const Utf16Text& root) {
            return WithinAsRegistry(root, spans[s].keyPath);
        });
        for (size_t key = 0; above && key + 1 < keys.size(); ++key) {
            if (!inFile[key] && ComparePaths(spans[s].keyPath, registry[keys[key]].keyPath) == 0) {
                inFile[key] = true;
                break;
            }
        }
    }
    // The keys of the whole registry, in its order: the file's sections
    // outside the named subtrees, and the registry's other keys (the
    // subtrees, and the keys above them that the file names only as
    // parents). A file in another order keeps it; the registry's keys then
    // go where the merge finds room, which the file's meaning allows, as
    // no key is in it twice.
    struct Item {
        Utf16View path;
        const regfile::SectionSpan* span;  // else the registry's key
        size_t key;
        bool hasValues;
    };
    std::vector<Item> items;
    size_t key = 0;
    size_t s = 0;
    for (;;) {
        while (s < spans.size() && spanWithin[s]) {
            ++s;
        }
        while (key + 1 < keys.size() && inFile[key]) {
            ++key;
        }
        const bool spanLeft = s < spans.size();
        const bool keyLeft = key + 1 < keys.size();
        if (!spanLeft && !keyLeft) {
            break;
        }
        const Utf16View keyPath = keyLeft ? Utf16View(registry[keys[key]].keyPath) : Utf16View();
        if (!keyLeft || (spanLeft && ComparePaths(spans[s].keyPath, keyPath) <= 0)) {
            items.push_back({spans[s].keyPath, &spans[s], 0, spans[s].hasValues});
            ++s;
        } else {
            items.push_back({keyPath, nullptr, key, keys[key + 1] - keys[key] > 1});
            ++key;
        }
    }
    SplicePlan plan;
    plan.bytes = &bytes;
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        // As the export leaves it out: no values, and its first subkey next.
        if (!item.hasValues && i + 1 < items.size() &&
            WithinAsRegistry(items[i + 1].path, item.path)) {
            continue;
        }
        if (item.span != nullptr) {
            if (!plan.pieces.empty() && plan.pieces.back().copy &&
                plan.pieces.back().end == item.span->begin) {
                plan.pieces.back().end = item.span->end;
            } else {
                plan.pieces.push_back({true, item.span->begin, item.span->end, {}});
            }
            continue;
        }
        if (plan.pieces.empty() || plan.pieces.back().copy) {
            plan.pieces.push_back({false, 0, 0, {}});
        }
        std::vector<regfile::Operation>& written = plan.pieces.back().operations;
        for (size_t op = keys[item.key]; op < keys[item.key + 1]; ++op) {
            written.push_back(std::move(registry[op]));
        }
    }
    return plan;
}

bool WriteSplice(const SplicePlan& plan, const FileWriter& write)
{
    if (!regfile::WriteRegHeader(write)) {
        return false;
    }
    for (const SplicePlan::Piece& piece : plan.pieces) {
        const bool written =
            piece.copy ? write(std::string_view(*plan.bytes).substr(piece.begin, piece.end - piece.begin))
                       : regfile::WriteRegSections(piece.operations, write);
        if (!written) {
            return false;
        }
    }
    return true;
}

}  // namespace registry_host

// Compile-time checks of the value descriptions: every session value has
// exactly one, in catalogue order, with a display name and a meaning. The
// administrative template is generated from both lists, so a value added to
// the record without its description stops the build here. Nothing of this
// file ends up in the library.
#include <stddef.h>

#include "session_store/session_values.h"

namespace {

#define DESCRIBED_NAME_OF(Name) #Name,
#define DESCRIBED_NAME_OF_WITH_DEFAULT(Name, Default) #Name,
constexpr const char* kCatalogueNames[] = {SESSION_VALUE_LIST(
    DESCRIBED_NAME_OF, DESCRIBED_NAME_OF, DESCRIBED_NAME_OF_WITH_DEFAULT,
    DESCRIBED_NAME_OF_WITH_DEFAULT)};
#undef DESCRIBED_NAME_OF
#undef DESCRIBED_NAME_OF_WITH_DEFAULT

struct ValueDescription {
    const char* name;
    const char* displayName;
    const char* meaning;
};

#define DESCRIPTION_OF(Name, displayName, meaning) {#Name, displayName, meaning},
constexpr ValueDescription kDescriptions[] = {SESSION_VALUE_DESCRIPTIONS(DESCRIPTION_OF)};
#undef DESCRIPTION_OF

constexpr size_t kCatalogueNameCount = sizeof(kCatalogueNames) / sizeof(kCatalogueNames[0]);
constexpr size_t kDescriptionCount = sizeof(kDescriptions) / sizeof(kDescriptions[0]);

constexpr bool SameText(const char* a, const char* b)
{
    for (; *a != 0 && *b != 0; ++a, ++b) {
        if (*a != *b) {
            return false;
        }
    }
    return *a == *b;
}

constexpr bool DescriptionsFollowTheCatalogue()
{
    if (kDescriptionCount != kCatalogueNameCount) {
        return false;
    }
    for (size_t i = 0; i < kCatalogueNameCount; ++i) {
        if (!SameText(kDescriptions[i].name, kCatalogueNames[i])) {
            return false;
        }
    }
    return true;
}

constexpr bool DescriptionsHaveText()
{
    for (size_t i = 0; i < kDescriptionCount; ++i) {
        if (kDescriptions[i].displayName[0] == 0 || kDescriptions[i].meaning[0] == 0) {
            return false;
        }
    }
    return true;
}

static_assert(kDescriptionCount == kCatalogueNameCount,
              "every session value has one description, and every description a value");
static_assert(DescriptionsFollowTheCatalogue(),
              "the descriptions name the session values in catalogue order");
static_assert(DescriptionsHaveText(), "every description has a display name and a meaning");

}  // namespace

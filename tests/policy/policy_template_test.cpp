// The administrative template of the machine-wide defaults, read as the build
// wrote it (policy/): its references resolve in the language file, it holds
// one machine policy per session value with the element of the value's kind,
// and whatever a policy writes when it is set is what the value's getter
// answers from the defaults key for a session without a record. Only Win32
// calls: these run on every target.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "policy_template_text.h"
#include "session_store/session_values.h"
#include "support/store_test.h"
#include "tools/agent/device_table.h"
#include "tools/agent/worker.h"

namespace {

// ---- A small reader for the template's XML ---------------------------------
// Elements, attributes, text, comments and the declaration: all that the
// template uses. Well-formedness itself is xmllint's test. Debian's C++ XML
// parsers (pugixml, tinyxml2) come as a header and a library built for the
// build machine, without their sources, so the Windows builds of this test
// could not use them.

struct XmlElement {
    std::string name;
    // A name occurs once at most: the reader refuses an element that gives an attribute twice.
    std::map<std::string, std::string> attributes;
    // Held by value in document order. The pointers that Children and Child return lead into this
    // vector, so they last only while the tree is neither changed nor destroyed.
    std::vector<XmlElement> children;
    // The character data directly inside the element, with entities decoded and whitespace kept.
    // Runs separated by a comment or a child are joined: "a", a comment and "b" give "ab".
    std::string text;

    // A missing attribute and an empty one both give an empty string; HasAttribute tells them
    // apart.
    std::string Attribute(const std::string& attribute) const
    {
        auto found = attributes.find(attribute);
        return found == attributes.end() ? std::string() : found->second;
    }
    bool HasAttribute(const std::string& attribute) const
    {
        return attributes.count(attribute) != 0;
    }
    // Looks at direct children only, not at deeper descendants.
    std::vector<const XmlElement*> Children(const std::string& childName) const
    {
        std::vector<const XmlElement*> found;
        for (const XmlElement& child : children) {
            if (child.name == childName) {
                found.push_back(&child);
            }
        }
        return found;
    }
    // The only child of that name, or NULL when there is none or more.
    const XmlElement* Child(const std::string& childName) const
    {
        std::vector<const XmlElement*> found = Children(childName);
        return found.size() == 1 ? found[0] : nullptr;
    }
};

// A recursive descent reader over one NUL-terminated text. All methods share the cursor p_ and
// move it past what they have consumed, so the order of calls is the grammar. The first failure is
// kept in error_, and the cursor stays near the trouble so that ReadDocument can quote up to 60
// characters from there.
class XmlReader {
public:
    explicit XmlReader(const char* text) : p_(text) {}

    // FALSE with a message when the text is not what the reader understands.
    bool ReadDocument(XmlElement* root, std::string* error)
    {
        SkipMisc();
        if (!ReadElement(root)) {
            *error = error_ + " near: " + std::string(p_, strnlen(p_, 60));
            return false;
        }
        SkipMisc();
        if (*p_ != 0) {
            *error = "text after the root element";
            return false;
        }
        return true;
    }

private:
    static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool IsNameChar(char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == ':' || c == '-' || c == '.';
    }

    // The comparison stops at the terminating NUL, so a prefix longer than the rest of the text is
    // simply no match.
    bool StartsWith(const char* prefix) const { return strncmp(p_, prefix, strlen(prefix)) == 0; }

    bool SkipPast(const char* end)
    {
        const char* found = strstr(p_, end);
        if (found == nullptr) {
            return Fail(std::string("no ") + end);
        }
        p_ = found + strlen(end);
        return true;
    }

    void SkipSpace()
    {
        while (IsSpace(*p_)) {
            ++p_;
        }
    }

    // Whitespace, comments and the XML declaration.
    void SkipMisc()
    {
        for (;;) {
            SkipSpace();
            if (StartsWith("<?")) {
                SkipPast("?>");
            } else if (StartsWith("<!--")) {
                SkipPast("-->");
            } else {
                return;
            }
        }
    }

    // Returns false so that a caller can fail and return in one statement. The first message wins,
    // because outer calls may add their own on the way out: for an end tag without a name, "a name
    // expected" is kept and "end tag of ... expected" is dropped.
    bool Fail(const std::string& message)
    {
        if (error_.empty()) {
            error_ = message;
        }
        return false;
    }

    // Takes the longest run of name characters and fails on an empty one. The first character gets
    // no stricter rule, so a name beginning with a digit is accepted.
    bool ReadName(std::string* name)
    {
        const char* start = p_;
        while (IsNameChar(*p_)) {
            ++p_;
        }
        if (p_ == start) {
            return Fail("a name expected");
        }
        name->assign(start, p_);
        return true;
    }

    // Decodes the range from start up to, but not including, end. It makes one pass and does not
    // look at its own output again, so "&amp;lt;" becomes "&lt;" and not "<". Only the five
    // predefined entities are known; a numeric reference such as "&#10;" fails.
    bool Decode(const char* start, const char* end, std::string* out)
    {
        static const struct {
            const char* entity;
            char c;
        } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'},
                         {"&apos;", '\''}};
        out->clear();
        for (const char* q = start; q < end;) {
            if (*q != '&') {
                out->push_back(*q++);
                continue;
            }
            bool known = false;
            for (const auto& entity : kEntities) {
                size_t length = strlen(entity.entity);
                // The length test keeps a match inside the range, since the text goes on after end
                // with a quote or a tag.
                if (static_cast<size_t>(end - q) >= length &&
                    strncmp(q, entity.entity, length) == 0) {
                    out->push_back(entity.c);
                    q += length;
                    known = true;
                    break;
                }
            }
            if (!known) {
                return Fail("an entity the reader does not know");
            }
        }
        return true;
    }

    // Reads one element, from its '<' to just past the end of its end tag or "/>", calling itself
    // for each child. After a failure the element holds whatever was read before it.
    bool ReadElement(XmlElement* element)
    {
        if (*p_ != '<') {
            return Fail("'<' expected");
        }
        ++p_;
        if (!ReadName(&element->name)) {
            return false;
        }
        // Each round reads one attribute. The loop is left by "/>", which completes an element
        // without content, or by ">", which leads on to the content.
        for (;;) {
            SkipSpace();
            if (StartsWith("/>")) {
                p_ += 2;
                return true;
            }
            if (*p_ == '>') {
                ++p_;
                break;
            }
            std::string attribute;
            if (!ReadName(&attribute)) {
                return false;
            }
            SkipSpace();
            if (*p_ != '=') {
                return Fail("'=' expected");
            }
            ++p_;
            SkipSpace();
            const char quote = *p_;
            if (quote != '"' && quote != '\'') {
                return Fail("a quoted attribute value expected");
            }
            const char* start = ++p_;
            // Only the quote that opened the value closes it, so "it's" in double quotes is one
            // value.
            while (*p_ != 0 && *p_ != quote) {
                ++p_;
            }
            if (*p_ == 0) {
                return Fail("an unclosed attribute value");
            }
            // Decoding waits until the closing quote is found, so a &quot; inside the value cannot
            // end it early.
            std::string value;
            if (!Decode(start, p_, &value)) {
                return false;
            }
            ++p_;
            // emplace does not overwrite, and its second result is false when the name is already
            // there.
            if (!element->attributes.emplace(attribute, value).second) {
                return Fail("attribute " + attribute + " given twice");
            }
        }
        // Content up to the end tag.
        for (;;) {
            // The run of text before the next '<' may be empty, as it is between two adjacent
            // tags.
            const char* start = p_;
            while (*p_ != 0 && *p_ != '<') {
                ++p_;
            }
            std::string text;
            if (!Decode(start, p_, &text)) {
                return false;
            }
            element->text += text;
            // The scan stops at '<' or at the end of the text; the end here means the element was
            // never closed.
            if (*p_ == 0) {
                return Fail("no end tag of " + element->name);
            }
            // Comments and end tags also begin with '<', so both are ruled out before the rest is
            // read as a child. Other markup, such as a CDATA section, ends up there too and fails
            // for want of a name.
            if (StartsWith("<!--")) {
                if (!SkipPast("-->")) {
                    return false;
                }
            } else if (StartsWith("</")) {
                p_ += 2;
                std::string name;
                if (!ReadName(&name) || name != element->name) {
                    return Fail("end tag of " + element->name + " expected");
                }
                SkipSpace();
                if (*p_ != '>') {
                    return Fail("'>' expected");
                }
                ++p_;
                return true;
            } else {
                // The child is created in place and filled through a reference to it. That
                // reference holds because the nested call adds only to the child's own vector, not
                // to this one.
                element->children.emplace_back();
                if (!ReadElement(&element->children.back())) {
                    return false;
                }
            }
        }
    }

    const char* p_;
    std::string error_;
};

// Reports a parse error as a non-fatal failure, because a function that returns a value cannot use
// ASSERT. The caller then gets a partial tree, so the tests check that the parts they need are
// there.
XmlElement ParseOrFail(const char* label, const char* text)
{
    XmlElement root;
    std::string error;
    if (!XmlReader(text).ReadDocument(&root, &error)) {
        ADD_FAILURE() << label << ": " << error;
    }
    return root;
}

// ---- The template and the catalogue -------------------------------------------

const char kDefaultsKey[] = "Software\\Velmora\\GroupPolicy\\Defaults";

struct Template {
    XmlElement admx = ParseOrFail("tolvane.admx", kPolicyAdmxText);
    XmlElement adml = ParseOrFail("tolvane.adml", kPolicyAdmlText);

    std::vector<const XmlElement*> Policies() const
    {
        const XmlElement* policies = admx.Child("policies");
        return policies == nullptr ? std::vector<const XmlElement*>()
                                   : policies->Children("policy");
    }
    // The policies of the machine-wide defaults, and those of the session
    // agent's own settings.
    std::vector<const XmlElement*> DefaultsPolicies() const { return PoliciesOfKey(true); }
    std::vector<const XmlElement*> AgentPolicies() const { return PoliciesOfKey(false); }
    std::vector<const XmlElement*> PoliciesOfKey(bool defaults) const
    {
        std::vector<const XmlElement*> chosen;
        for (const XmlElement* policy : Policies()) {
            if ((policy->Attribute("key") == kDefaultsKey) == defaults) {
                chosen.push_back(policy);
            }
        }
        return chosen;
    }
    const XmlElement* Resources() const { return adml.Child("resources"); }
    // The presentation a policy refers to, or NULL.
    const XmlElement* PresentationOf(const XmlElement& policy) const
    {
        const std::string reference = policy.Attribute("presentation");
        const XmlElement* table = Resources() ? Resources()->Child("presentationTable") : nullptr;
        if (table == nullptr) {
            return nullptr;
        }
        for (const XmlElement* presentation : table->Children("presentation")) {
            if (reference == "$(presentation." + presentation->Attribute("id") + ")") {
                return presentation;
            }
        }
        return nullptr;
    }
};

// A policy's one element, or NULL when it has none or several.
const XmlElement* OnlyElement(const XmlElement& policy)
{
    const XmlElement* elements = policy.Child("elements");
    if (elements == nullptr || elements->children.size() != 1) {
        return nullptr;
    }
    return &elements->children[0];
}

// The registry value a policy writes, whatever its kind: the flag's own
// valueName or that of its one element.
std::string WrittenValueName(const XmlElement& policy)
{
    if (policy.HasAttribute("valueName")) {
        return policy.Attribute("valueName");
    }
    const XmlElement* element = OnlyElement(policy);
    return element == nullptr ? std::string() : element->Attribute("valueName");
}

// The kind decides which element the template must use for a value and which type of getter reads
// it.
enum class Kind { String, MultiString, Number, Flag };

// pcbSize goes in as the capacity of the buffer and comes out as the number of bytes stored, and
// pSource tells which place the value came from.
typedef DWORD (*BufferGetter)(DWORD sessionId, void* buffer, DWORD* pcbSize, DWORD* pSource);
typedef DWORD (*WordGetter)(DWORD sessionId, DWORD* pValue, DWORD* pSource);

// One of the two getters is set and the other is null: getBuffer for the string kinds, getWord for
// numbers and flags. The round trip chooses its call by testing getWord.
struct CatalogueValue {
    const char* name;
    Kind kind;
    BufferGetter getBuffer;
    WordGetter getWord;
};

// Each row makes the name and the getter from the same token: Foo gives "Foo" and
// SessionInfo_GetFoo, so the two cannot drift apart. The Default argument goes unused, because the
// round trip asks the getter for the built-in default.
#define STRING_ROW(Name) {#Name, Kind::String, SessionInfo_Get##Name, nullptr},
#define MULTI_STRING_ROW(Name) {#Name, Kind::MultiString, SessionInfo_Get##Name, nullptr},
#define NUMBER_ROW(Name, Default) {#Name, Kind::Number, nullptr, SessionInfo_Get##Name},
#define FLAG_ROW(Name, Default) {#Name, Kind::Flag, nullptr, SessionInfo_Get##Name},
// Built from the list the store itself declares, so a value added there without a policy makes
// these tests fail.
const CatalogueValue kCatalogue[] = {
    SESSION_VALUE_LIST(STRING_ROW, MULTI_STRING_ROW, NUMBER_ROW, FLAG_ROW)};
#undef STRING_ROW
#undef MULTI_STRING_ROW
#undef NUMBER_ROW
#undef FLAG_ROW

// The comparison is case-sensitive although registry value names are not, so the template must
// spell a name exactly as the list does.
const CatalogueValue* FindValue(const std::string& name)
{
    for (const CatalogueValue& value : kCatalogue) {
        if (name == value.name) {
            return &value;
        }
    }
    return nullptr;
}

// The template's names are ASCII.
WString Widen(const std::string& text)
{
    return WString(text.begin(), text.end());
}

// Checks with EXPECT, since it returns a value, and so still returns a number after a failure.
// Parsing in 64 bits lets the range check see an overflow: 4294967295 passes, while 4294967296 is
// reported and then cut to 0.
DWORD ParseDword(const std::string& text)
{
    EXPECT_FALSE(text.empty());
    char* end = nullptr;
    unsigned long long value = strtoull(text.c_str(), &end, 10);
    // Something left after the digits, as in "12x", means the text is not a plain number.
    EXPECT_EQ(*end, 0) << text;
    EXPECT_LE(value, 0xFFFFFFFFull) << text;
    return static_cast<DWORD>(value);
}

// ---- References -------------------------------------------------------------

// Every $(string.id) and $(presentation.id) anywhere in the ADMX resolves in
// the ADML; every parentCategory and supportedOn names something defined; each
// control of a presentation belongs to an element of its policy and each
// element has its control.
TEST(PolicyTemplateTest, EveryReferenceResolves)
{
    Template t;
    ASSERT_EQ(t.admx.name, "policyDefinitions");
    ASSERT_EQ(t.adml.name, "policyDefinitionResources");
    EXPECT_EQ(t.admx.Attribute("schemaVersion"), "1.0");
    EXPECT_EQ(t.adml.Attribute("schemaVersion"), "1.0");
    const XmlElement* namespaces = t.admx.Child("policyNamespaces");
    ASSERT_NE(namespaces, nullptr);
    ASSERT_NE(namespaces->Child("target"), nullptr);
    EXPECT_FALSE(namespaces->Child("target")->Attribute("namespace").empty());
    ASSERT_NE(t.admx.Child("resources"), nullptr);
    // The revision follows the build's version, major.(minor * 100 + patch),
    // in both files, and the definitions ask for language files of it.
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(sscanf(TOLVANE_POLICY_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
    const std::string revision = std::to_string(major) + "." + std::to_string(minor * 100 + patch);
    EXPECT_EQ(t.admx.Attribute("revision"), revision);
    EXPECT_EQ(t.adml.Attribute("revision"), revision);
    EXPECT_EQ(t.admx.Child("resources")->Attribute("minRequiredRevision"), revision);

    ASSERT_NE(t.Resources(), nullptr);
    const XmlElement* stringTable = t.Resources()->Child("stringTable");
    ASSERT_NE(stringTable, nullptr);
    std::set<std::string> strings;
    for (const XmlElement* string : stringTable->Children("string")) {
        EXPECT_TRUE(strings.insert(string->Attribute("id")).second) << string->Attribute("id");
        EXPECT_FALSE(string->text.empty()) << string->Attribute("id");
    }
    std::set<std::string> presentations;
    if (const XmlElement* table = t.Resources()->Child("presentationTable")) {
        for (const XmlElement* presentation : table->Children("presentation")) {
            presentations.insert(presentation->Attribute("id"));
        }
    }

    size_t references = 0;
    std::vector<const XmlElement*> pending = {&t.admx};
    while (!pending.empty()) {
        const XmlElement* element = pending.back();
        pending.pop_back();
        for (const auto& attribute : element->attributes) {
            const std::string& value = attribute.second;
            if (value.compare(0, 2, "$(") != 0) {
                continue;
            }
            ++references;
            SCOPED_TRACE(element->name + " " + element->Attribute("name") + " " + attribute.first);
            ASSERT_EQ(value.back(), ')') << value;
            const std::string inner = value.substr(2, value.size() - 3);
            if (inner.compare(0, 7, "string.") == 0) {
                EXPECT_EQ(strings.count(inner.substr(7)), 1u) << value;
            } else if (inner.compare(0, 13, "presentation.") == 0) {
                EXPECT_EQ(presentations.count(inner.substr(13)), 1u) << value;
            } else {
                ADD_FAILURE() << "a reference of no known table: " << value;
            }
        }
        for (const XmlElement& child : element->children) {
            pending.push_back(&child);
        }
    }
    EXPECT_GT(references, 0u);

    std::set<std::string> categories;
    std::set<std::string> definitions;
    ASSERT_NE(t.admx.Child("categories"), nullptr);
    for (const XmlElement* category : t.admx.Child("categories")->Children("category")) {
        categories.insert(category->Attribute("name"));
        EXPECT_TRUE(category->HasAttribute("displayName"));
    }
    ASSERT_NE(t.admx.Child("supportedOn"), nullptr);
    ASSERT_NE(t.admx.Child("supportedOn")->Child("definitions"), nullptr);
    for (const XmlElement* definition :
         t.admx.Child("supportedOn")->Child("definitions")->Children("definition")) {
        definitions.insert(definition->Attribute("name"));
    }
    for (const XmlElement* category : t.admx.Child("categories")->Children("category")) {
        for (const XmlElement* parent : category->Children("parentCategory")) {
            EXPECT_EQ(categories.count(parent->Attribute("ref")), 1u) << parent->Attribute("ref");
        }
    }

    const std::map<std::string, std::string> controlOf = {{"decimal", "decimalTextBox"},
                                                          {"text", "textBox"},
                                                          {"multiText", "multiTextBox"},
                                                          {"list", "listBox"}};
    for (const XmlElement* policy : t.Policies()) {
        SCOPED_TRACE(policy->Attribute("name"));
        EXPECT_TRUE(policy->HasAttribute("displayName"));
        EXPECT_TRUE(policy->HasAttribute("explainText"));
        const XmlElement* parent = policy->Child("parentCategory");
        ASSERT_NE(parent, nullptr);
        EXPECT_EQ(categories.count(parent->Attribute("ref")), 1u) << parent->Attribute("ref");
        const XmlElement* supportedOn = policy->Child("supportedOn");
        ASSERT_NE(supportedOn, nullptr);
        EXPECT_EQ(definitions.count(supportedOn->Attribute("ref")), 1u);

        const XmlElement* elements = policy->Child("elements");
        if (elements == nullptr) {
            EXPECT_FALSE(policy->HasAttribute("presentation"));
            continue;
        }
        const XmlElement* presentation = t.PresentationOf(*policy);
        ASSERT_NE(presentation, nullptr) << "an element without a presentation";
        std::map<std::string, std::string> elementKinds;
        for (const XmlElement& element : elements->children) {
            elementKinds[element.Attribute("id")] = element.name;
        }
        std::set<std::string> controlled;
        for (const XmlElement& control : presentation->children) {
            const std::string refId = control.Attribute("refId");
            auto element = elementKinds.find(refId);
            ASSERT_NE(element, elementKinds.end()) << control.name << " of no element: " << refId;
            EXPECT_EQ(control.name, controlOf.at(element->second)) << refId;
            EXPECT_TRUE(controlled.insert(refId).second) << refId;
        }
        EXPECT_EQ(controlled.size(), elementKinds.size());
    }
}

// ---- One policy per value -------------------------------------------------------

TEST(PolicyTemplateTest, OnePolicyPerSessionValueWithTheElementOfItsKind)
{
    Template t;
    std::map<std::string, int> policiesOf;
    for (const XmlElement* policy : t.DefaultsPolicies()) {
        const std::string valueName = WrittenValueName(*policy);
        SCOPED_TRACE(policy->Attribute("name") + " writes " + valueName);
        EXPECT_EQ(policy->Attribute("class"), "Machine");
        EXPECT_EQ(policy->Attribute("key"), kDefaultsKey);
        const CatalogueValue* value = FindValue(valueName);
        if (value == nullptr) {
            ADD_FAILURE() << "a policy of no session value";
            continue;
        }
        ++policiesOf[valueName];

        const XmlElement* elements = policy->Child("elements");
        if (value->kind == Kind::Flag) {
            EXPECT_EQ(elements, nullptr);
            const XmlElement* enabled = policy->Child("enabledValue");
            const XmlElement* disabled = policy->Child("disabledValue");
            ASSERT_NE(enabled, nullptr);
            ASSERT_NE(disabled, nullptr);
            ASSERT_NE(enabled->Child("decimal"), nullptr);
            ASSERT_NE(disabled->Child("decimal"), nullptr);
            EXPECT_EQ(enabled->Child("decimal")->Attribute("value"), "1");
            EXPECT_EQ(disabled->Child("decimal")->Attribute("value"), "0");
            continue;
        }
        // A value with an element is written by the element alone.
        EXPECT_FALSE(policy->HasAttribute("valueName"));
        EXPECT_EQ(policy->Child("enabledValue"), nullptr);
        EXPECT_EQ(policy->Child("disabledValue"), nullptr);
        ASSERT_NE(elements, nullptr);
        ASSERT_EQ(elements->children.size(), 1u);
        const XmlElement& element = elements->children[0];
        EXPECT_FALSE(element.HasAttribute("key")) << "the element writes beside the policy's key";
        switch (value->kind) {
        case Kind::String:
            EXPECT_EQ(element.name, "text");
            EXPECT_NE(element.Attribute("expandable"), "true");
            break;
        case Kind::MultiString:
            EXPECT_EQ(element.name, "multiText");
            break;
        case Kind::Number:
            EXPECT_EQ(element.name, "decimal");
            EXPECT_EQ(element.Attribute("minValue"), "0");
            EXPECT_EQ(element.Attribute("maxValue"), "4294967295");
            EXPECT_NE(element.Attribute("storeAsText"), "true");
            break;
        case Kind::Flag:
            break;
        }
    }
    for (const CatalogueValue& value : kCatalogue) {
        EXPECT_EQ(policiesOf[value.name], 1) << value.name;
    }
    EXPECT_EQ(t.DefaultsPolicies().size(), static_cast<size_t>(SESSION_VALUE_COUNT));
    EXPECT_EQ(t.AgentPolicies().size(), 2u);
}

// ---- The session agent's policies ----------------------------------------------

const XmlElement* PolicyNamed(const std::vector<const XmlElement*>& policies,
                              const std::string& name)
{
    for (const XmlElement* policy : policies) {
        if (policy->Attribute("name") == name) {
            return policy;
        }
    }
    return nullptr;
}

// The agent's two policies write where the agent reads, in the forms it
// reads: the device table as a list of name = text entries that replace the
// key's values, the sweep interval as a number in the agent's range whose
// first offer is the agent's default.
TEST(PolicyTemplateTest, TheAgentsPoliciesWriteWhereAndWhatTheAgentReads)
{
    Template t;
    const std::vector<const XmlElement*> policies = t.AgentPolicies();
    for (const XmlElement* policy : policies) {
        SCOPED_TRACE(policy->Attribute("name"));
        EXPECT_EQ(policy->Attribute("class"), "Machine");
        EXPECT_EQ(Widen(policy->Attribute("key")), WString(AGENT_POLICY_KEY));
        ASSERT_NE(policy->Child("parentCategory"), nullptr);
        EXPECT_EQ(policy->Child("parentCategory")->Attribute("ref"), "Agent");
    }

    const XmlElement* table = PolicyNamed(policies, "ClientHardwareIds");
    ASSERT_NE(table, nullptr);
    const XmlElement* list = OnlyElement(*table);
    ASSERT_NE(list, nullptr) << "the table's policy has one element";
    EXPECT_EQ(list->name, "list");
    EXPECT_EQ(Widen(list->Attribute("key")), WString(AGENT_DEVICE_TABLE_KEY));
    EXPECT_EQ(list->Attribute("explicitValue"), "true") << "the device's name is the value name";
    EXPECT_NE(list->Attribute("additive"), "true") << "a removed device must leave the table";
    EXPECT_NE(list->Attribute("expandable"), "true") << "the ids are stored as REG_SZ";
    EXPECT_FALSE(list->HasAttribute("valuePrefix"));

    const XmlElement* sweep = PolicyNamed(policies, "SweepIntervalSeconds");
    ASSERT_NE(sweep, nullptr);
    const XmlElement* decimal = OnlyElement(*sweep);
    ASSERT_NE(decimal, nullptr) << "the interval's policy has one element";
    EXPECT_EQ(decimal->name, "decimal");
    EXPECT_EQ(Widen(decimal->Attribute("valueName")), WString(AGENT_POLICY_SWEEP_INTERVAL));
    // The worker keeps the interval between a minute and a day, 5 minutes
    // without a policy.
    EXPECT_EQ(ParseDword(decimal->Attribute("minValue")), 60u);
    EXPECT_EQ(ParseDword(decimal->Attribute("maxValue")), 86400u);
    EXPECT_NE(decimal->Attribute("storeAsText"), "true");
    const XmlElement* presentation = t.PresentationOf(*sweep);
    ASSERT_NE(presentation, nullptr);
    ASSERT_NE(presentation->Child("decimalTextBox"), nullptr);
    EXPECT_EQ(ParseDword(presentation->Child("decimalTextBox")->Attribute("defaultValue")), 300u);
}

// ---- What each state of a policy does ---------------------------------------------

// The explanation's paragraphs, split at blank lines.
std::vector<std::string> Paragraphs(const std::string& text)
{
    std::vector<std::string> paragraphs;
    size_t start = 0;
    // The comparison includes equality, so a text that ends in a blank line gives a last, empty
    // paragraph, and an empty text gives one empty paragraph.
    while (start <= text.size()) {
        size_t end = text.find("\n\n", start);
        if (end == std::string::npos) {
            end = text.size();
        }
        paragraphs.push_back(text.substr(start, end - start));
        // Steps over the two line breaks. For "a", a blank line and "b", 4 characters in all,
        // start goes 0, 3, 6 and the loop ends after two paragraphs.
        start = end + 2;
    }
    return paragraphs;
}

// Every explanation ends with one paragraph per state of the policy, in the
// order the editor shows them, saying what the state does to the defaults
// key: a flag stores 1 or 0; a value with an element is stored by Enabled and
// deleted by Disabled; Not Configured changes nothing and leaves an earlier
// value in place.
TEST(PolicyTemplateTest, EachExplanationSaysWhatEnabledDisabledAndNotConfiguredDo)
{
    Template t;
    std::map<std::string, std::string> strings;
    ASSERT_NE(t.Resources(), nullptr);
    ASSERT_NE(t.Resources()->Child("stringTable"), nullptr);
    for (const XmlElement* string : t.Resources()->Child("stringTable")->Children("string")) {
        strings[string->Attribute("id")] = string->text;
    }
    struct StateRow {
        bool flag;
        const char* start;  // the paragraph's opening
        const char* says;   // what it must say, with %s for the value's name
    };
    const StateRow kStates[] = {
        {true, "Enabled: ", "stores 1 as %s in the defaults key"},
        {true, "Disabled: ", "stores 0 as %s in the defaults key"},
        {true, "Not Configured: ", "leaves the defaults key as it is"},
        {false, "Enabled: ", "stores the value entered as %s in the defaults key"},
        {false, "Disabled: ", "deletes %s from the defaults key"},
        {false, "Not Configured: ", "leaves the defaults key as it is"},
    };
    for (const XmlElement* policy : t.DefaultsPolicies()) {
        const std::string valueName = WrittenValueName(*policy);
        SCOPED_TRACE(policy->Attribute("name"));
        const CatalogueValue* value = FindValue(valueName);
        ASSERT_NE(value, nullptr);
        const bool flag = value->kind == Kind::Flag;
        std::string reference = policy->Attribute("explainText");
        ASSERT_GT(reference.size(), 10u);
        const std::string id = reference.substr(9, reference.size() - 10);  // $(string.id)
        ASSERT_EQ(strings.count(id), 1u) << reference;
        const std::vector<std::string> paragraphs = Paragraphs(strings[id]);
        ASSERT_GE(paragraphs.size(), 4u);
        size_t next = paragraphs.size() - 3;
        for (const StateRow& row : kStates) {
            if (row.flag != flag) {
                continue;
            }
            SCOPED_TRACE(row.start);
            const std::string& paragraph = paragraphs[next++];
            EXPECT_EQ(paragraph.compare(0, strlen(row.start), row.start), 0) << paragraph;
            char says[200];
            snprintf(says, sizeof(says), row.says, valueName.c_str());
            EXPECT_NE(paragraph.find(says), std::string::npos) << paragraph;
        }
        // An earlier value outlives Not Configured, and the text says so.
        EXPECT_NE(paragraphs.back().find("tattooed"), std::string::npos) << paragraphs.back();
    }
}

// ---- Round trip through the store ------------------------------------------------

// What one state of a policy stores, as the template says.
struct PolicyWrite {
    // Only a label for the failure trace; the type and the data are what gets stored.
    std::string state;
    DWORD type;
    Bytes data;
};

// Lists the writes to try for one policy: both states of a flag, or sample entries for the
// policy's one element. Disabled on a policy with an element deletes the value, so it has no entry
// here.
std::vector<PolicyWrite> WritesOf(const Template& t, const XmlElement& policy)
{
    const std::string valueName = WrittenValueName(policy);
    if (policy.Child("enabledValue") != nullptr) {
        std::vector<PolicyWrite> writes;
        for (const char* state : {"enabledValue", "disabledValue"}) {
            const XmlElement* stateValue = policy.Child(state);
            const XmlElement* decimal = stateValue ? stateValue->Child("decimal") : nullptr;
            EXPECT_NE(decimal, nullptr) << state;
            if (decimal != nullptr) {
                writes.push_back(
                    {state, REG_DWORD, DwordBytes(ParseDword(decimal->Attribute("value")))});
            }
        }
        return writes;
    }
    const XmlElement& element = policy.Child("elements")->children[0];
    if (element.name == "decimal") {
        const XmlElement* presentation = t.PresentationOf(policy);
        const XmlElement* box = presentation ? presentation->Child("decimalTextBox") : nullptr;
        EXPECT_NE(box, nullptr);
        // The smallest and the largest number the policy accepts, and the
        // one it offers first.
        std::vector<PolicyWrite> writes;
        // A missing text box has already been reported above; "0" merely keeps the loop going.
        for (const std::string& number :
             {element.Attribute("minValue"), element.Attribute("maxValue"),
              box ? box->Attribute("defaultValue") : std::string("0")}) {
            writes.push_back({"decimal " + number, REG_DWORD, DwordBytes(ParseDword(number))});
        }
        return writes;
    }
    // A text as short as a word, and one as long as the form takes (1,023
    // characters unless the element says more).
    const std::string maxLengthText = element.Attribute("maxLength");
    const size_t maxLength = maxLengthText.empty() ? 1023 : ParseDword(maxLengthText);
    const WString longest(maxLength, static_cast<WCHAR>('x'));
    if (element.name == "text") {
        // The terminating NUL is part of the stored bytes, and the round trip expects the getter
        // to return it as well.
        return {{"text", REG_SZ, ToBytesWithNul(Widen("policy " + valueName))},
                {"text of the longest length", REG_SZ, ToBytesWithNul(longest)}};
    }
    // The two long lines and one character between them add up to the limit: for 1023 that is 511
    // + 511 + 1.
    if (element.name == "multiText") {
        return {{"multiText", REG_MULTI_SZ,
                 MultiStringBytes({Widen("policy " + valueName), TEXT("second line")})},
                {"multiText of the longest length", REG_MULTI_SZ,
                 MultiStringBytes({longest.substr(0, maxLength / 2),
                                   longest.substr(0, maxLength - maxLength / 2 - 1)})}};
    }
    ADD_FAILURE() << "an element of no known kind: " << element.name;
    return {};
}

class PolicyRoundTripTest : public StoreTest {};

// For every policy: the number the form offers first is the store's built-in
// default, and every state that stores a value makes that value the answer of
// the value's getter, from the defaults key, for a session with no record.
TEST_F(PolicyRoundTripTest, WhatAPolicyStoresIsTheDefaultOfASessionWithoutARecord)
{
    Template t;
    const LPCWSTR kSession7Key = TEST_SESSION7_KEY;
    ASSERT_EQ(t.DefaultsPolicies().size(), static_cast<size_t>(SESSION_VALUE_COUNT));
    for (const XmlElement* policy : t.DefaultsPolicies()) {
        const std::string valueName = WrittenValueName(*policy);
        SCOPED_TRACE(policy->Attribute("name") + " writes " + valueName);
        const CatalogueValue* value = FindValue(valueName);
        ASSERT_NE(value, nullptr);
        const WString key = Widen(policy->Attribute("key"));
        const WString name = Widen(valueName);

        if (value->kind == Kind::Number) {
            const XmlElement* presentation = t.PresentationOf(*policy);
            ASSERT_NE(presentation, nullptr);
            ASSERT_NE(presentation->Child("decimalTextBox"), nullptr);
            DWORD builtin = 0xdeadbeef;
            DWORD source = 0xdeadbeef;
            ASSERT_EQ(value->getWord(7, &builtin, &source), ERROR_SUCCESS);
            EXPECT_EQ(source, VALUE_SOURCE_BUILTIN);
            EXPECT_EQ(ParseDword(presentation->Child("decimalTextBox")->Attribute("defaultValue")),
                      builtin)
                << "the form's first number is not the built-in default";
        }

        for (const PolicyWrite& write : WritesOf(t, *policy)) {
            SCOPED_TRACE(write.state);
            ASSERT_EQ(PutValue(key.c_str(), name.c_str(), write.type, write.data.data(),
                               static_cast<DWORD>(write.data.size())),
                      ERROR_SUCCESS);
            ASSERT_FALSE(KeyExists(kSession7Key));
            DWORD source = 0xdeadbeef;
            if (value->getWord != nullptr) {
                DWORD word = 0xdeadbeef;
                ASSERT_EQ(value->getWord(7, &word, &source), ERROR_SUCCESS);
                EXPECT_EQ(DwordBytes(word), write.data);
            } else {
                Bytes buffer(write.data.size() + 64, 0xcc);
                DWORD cbSize = static_cast<DWORD>(buffer.size());
                ASSERT_EQ(value->getBuffer(7, buffer.data(), &cbSize, &source), ERROR_SUCCESS);
                ASSERT_LE(cbSize, buffer.size());
                EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + cbSize), write.data);
            }
            EXPECT_EQ(source, VALUE_SOURCE_DEFAULTS);
        }
    }
}

}  // namespace

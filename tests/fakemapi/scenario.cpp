/*
 * Parses line-based scenario text into a Scenario, starting from the default with one store row
 * and one spooler status row. Each line is stripped of a # comment, split into words and handed to
 * LineParser. The parser dispatches on the first word to set a flag, replace the store or status
 * table, name a counters file, or append an action on a named call. Parsing stops at the first bad
 * line and reports its number and reason. The storesGiven and statusesGiven flags live in
 * ParseScenario and are shared by reference, so the first row of each kind clears its default
 * table exactly once.
 */
#include "scenario.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <sstream>
#include <string_view>

namespace fakemapi {
namespace {

// Every call name that a fail, null, crash or jump line may name; IsKnownCall checks against this
// list.
constexpr std::string_view KnownCalls[] = {
    "MAPILogon",
    "MAPISendMail",
    "MAPILogoff",
    "MAPIInitialize",
    "MAPIUninitialize",
    "MAPILogonEx",
    "MAPIAllocateBuffer",
    "MAPIFreeBuffer",
    "HrQueryAllRows",
    "FreeProws",
    "FreePadrlist",
    "HrGetOneProp",
    "HrSetOneProp",
    "IUnknown::QueryInterface",
    "IUnknown::AddRef",
    "IUnknown::Release",
    "IMAPIProp::SaveChanges",
    "IMAPIProp::GetProps",
    "IMAPIProp::SetProps",
    "IMAPITable::SetColumns",
    "IMAPITable::QueryRows",
    "IMAPIStatus::FlushQueues",
    "IMessage::CreateAttach",
    "IMessage::ModifyRecipients",
    "IMAPIFolder::CreateMessage",
    "IMsgStore::OpenEntry",
    "IMsgStore::GetReceiveFolder",
    "IAddrBook::ResolveName",
    "IMAPISession::GetMsgStoresTable",
    "IMAPISession::OpenMsgStore",
    "IMAPISession::OpenAddressBook",
    "IMAPISession::GetStatusTable",
    "IMAPISession::OpenEntry",
    "IMAPISession::ShowForm",
    "IMAPISession::PrepareForm",
    "IErrorInfo::GetGUID",
    "IErrorInfo::GetSource",
    "IErrorInfo::GetDescription",
    "IErrorInfo::GetHelpFile",
    "IErrorInfo::GetHelpContext",
};

// Calls without a result: a scripted failure would have nothing to answer.
constexpr std::string_view CallsWithoutResult[] = {
    "MAPIUninitialize", "FreeProws", "FreePadrlist", "IUnknown::AddRef", "IUnknown::Release",
};

// Calls that hand back an object or a session, which `null` withholds.
constexpr std::string_view CallsWithOutput[] = {
    "MAPILogon",
    "MAPILogonEx",
    "IMAPISession::GetMsgStoresTable",
    "IMAPISession::GetStatusTable",
    "IMAPISession::OpenMsgStore",
    "IMAPISession::OpenAddressBook",
    "IMAPISession::OpenEntry",
    "IMsgStore::OpenEntry",
    "IMAPIFolder::CreateMessage",
    "IMessage::CreateAttach",
};

// Linear search over a fixed array of names, with the array's size deduced from its type.
template <size_t size>
bool Contains(const std::string_view (&names)[size], std::string_view name) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Default entry identifiers: four flag bytes, then a readable tag. Arrays, not vectors:
// the default scenario is built while the library's globals are being constructed.
constexpr BYTE DefaultStoreId[] = {0, 0, 0, 0, 'S', 'T', 'O', 'R', 'E', '1'};
constexpr BYTE DefaultSpoolerId[] = {0, 0, 0, 0, 'S', 'P', 'O', 'O', 'L'};

// Decimal, or hex after 0x or 0X. Fails on empty text, a bare 0x, trailing characters or overflow;
// for example, "0x1F" gives 31 and "12a" fails.
bool ParseNumber(std::string_view text, unsigned long long& value) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    const char* end = text.data() + text.size();
    auto [last, error] = std::from_chars(text.data(), end, value, base);
    return !text.empty() && error == std::errc() && last == end;
}

// Two hex digits per byte, after clearing `bytes`; odd length fails. For example, "0a1B" gives
// {0x0A, 0x1B}, and empty text succeeds with no bytes.
bool ParseHexBytes(std::string_view text, std::vector<BYTE>& bytes) {
    if (text.size() % 2 != 0) {
        return false;
    }
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        auto [last, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        if (error != std::errc() || last != text.data() + i + 2) {
            return false;
        }
        bytes.push_back(static_cast<BYTE>(value));
    }
    return true;
}

// One line split into words; `rest` is what follows "description=" to the line's end.
struct Words {
    std::vector<std::string_view> items;
    std::string_view description;
    bool hasDescription = false;
};

// Splits on spaces and tabs, so every item is non-empty. Once a word starts with description=, the
// rest of the line, spaces included, becomes the description and no more words are taken; "fail X
// 5 description=no luck" gives three items and "no luck".
Words Split(std::string_view line) {
    Words words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        if (i == line.size()) {
            break;
        }
        if (line.substr(i).starts_with("description=")) {
            // 12 is the length of "description=".
            words.description = line.substr(i + 12);
            words.hasDescription = true;
            break;
        }
        size_t end = line.find_first_of(" \t", i);
        end = end == std::string_view::npos ? line.size() : end;
        words.items.push_back(line.substr(i, end - i));
        i = end;
    }
    return words;
}

class LineParser {
public:
    // Keeps references to the Scenario and to ParseScenario's two flags, so they persist across
    // lines and must outlive the parser.
    LineParser(Scenario& scenario, bool& storesGiven, bool& statusesGiven)
        : scenario_(scenario), storesGiven_(storesGiven), statusesGiven_(statusesGiven) {}

    // Empty on success, else why the line is wrong.
    std::string Parse(std::string_view line) {
        words_ = Split(line);
        if (words_.items.empty()) {
            // Blank and comment-only lines pass.
            return words_.hasDescription ? "description= without a directive" : "";
        }
        const std::string_view directive = words_.items[0];
        // Only fail lines may carry a description.
        if (directive != "fail" && words_.hasDescription) {
            return "description= only follows fail";
        }
        if (directive == "profiles") {
            return Choice(scenario_.hasProfile, "default", "none");
        }
        if (directive == "form") {
            return Choice(scenario_.formCancelled, "cancel", "send");
        }
        if (directive == "dialog") {
            return Choice(scenario_.dialogCancelled, "cancel", "send");
        }
        if (directive == "store" || directive == "stores") {
            return Row(scenario_.stores, storesGiven_, "flags");
        }
        if (directive == "status" || directive == "statuses") {
            return Row(scenario_.statuses, statusesGiven_, "type");
        }
        if (directive == "counters") {
            return Counters();
        }
        if (directive == "fail" || directive == "null" || directive == "crash" ||
            directive == "jump") {
            return ActionLine(directive);
        }
        return "unknown directive " + std::string(directive);
    }

private:
    std::string Choice(bool& flag, std::string_view yes, std::string_view no) {
        // Exactly one argument, either yes or no, and flag becomes true for yes; for example,
        // "form cancel" sets formCancelled.
        if (words_.items.size() != 2 || (words_.items[1] != yes && words_.items[1] != no)) {
            return std::string(words_.items[0]) + " takes " + std::string(yes) + " or " +
                   std::string(no);
        }
        flag = words_.items[1] == yes;
        return "";
    }

    // "counters FILE": once, naming the file.
    std::string Counters() {
        // A second counters line fails because countersFile is already set.
        if (words_.items.size() != 2 || !scenario_.countersFile.empty()) {
            return "counters takes one file name, once";
        }
        scenario_.countersFile = words_.items[1];
        return "";
    }

    // "store flags=N entryid=HEX", "stores none"; the first row replaces the default table.
    std::string Row(std::vector<TableRow>& rows, bool& given, std::string_view valueKey) {
        // Runs for the none form too, so "stores none" alone leaves an empty table.
        if (!given) {
            rows.clear();
            given = true;
        }
        if (words_.items[0] == "stores" || words_.items[0] == "statuses") {
            // The plural form accepts only "none", and only while the table is still empty, that
            // is, before any row of this kind.
            return words_.items.size() == 2 && words_.items[1] == "none" && rows.empty()
                       ? ""
                       : "only \"" + std::string(words_.items[0]) + " none\", before any row";
        }
        TableRow row;
        bool hasValue = false;
        bool hasId = false;
        for (size_t i = 1; i < words_.items.size(); ++i) {
            const std::string_view word = words_.items[i];
            // A word without = gives the whole word as key and an empty value. A repeated key
            // overwrites the earlier field.
            const std::string_view key = word.substr(0, word.find('='));
            const std::string_view value = word.substr(std::min(word.size(), key.size() + 1));
            unsigned long long number = 0;
            // Numbers above ULONG_MAX are rejected rather than truncated.
            if (key == valueKey && ParseNumber(value, number) && number <= ULONG_MAX) {
                row.value = static_cast<ULONG>(number);
                hasValue = true;
            } else if (key == "entryid" && ParseHexBytes(value, row.entryId)) {
                hasId = true;
            } else {
                return "bad row field " + std::string(word);
            }
        }
        // Both fields are required, and the row is appended only after every word has parsed.
        if (!hasValue || !hasId) {
            return "a row needs " + std::string(valueKey) + "= and entryid=";
        }
        rows.push_back(std::move(row));
        return "";
    }

    std::string ActionLine(std::string_view directive) {
        Action action;
        // Anything that is not fail, null or jump becomes crash; Parse sends only these four
        // directives here.
        action.kind = directive == "fail"   ? ActionKind::Fail
                      : directive == "null" ? ActionKind::Null
                      : directive == "jump" ? ActionKind::Jump
                                            : ActionKind::Crash;
        // Options start after the call name, or after the result code for fail.
        size_t next = 2;
        if (words_.items.size() < 2 || !IsKnownCall(words_.items[1])) {
            return "unknown call in " + std::string(directive);
        }
        action.call = words_.items[1];
        // A call listed in CallsWithoutResult can't be failed, and null applies only to calls
        // listed in CallsWithOutput.
        if (action.kind == ActionKind::Fail && Contains(CallsWithoutResult, action.call)) {
            return action.call + " has no result to fail with";
        }
        if (action.kind == ActionKind::Null && !Contains(CallsWithOutput, action.call)) {
            return action.call + " hands back no object";
        }
        if (action.kind == ActionKind::Fail) {
            unsigned long long code = 0;
            if (words_.items.size() < 3 || !ParseNumber(words_.items[2], code) ||
                code > ULONG_MAX) {
                return "fail needs a result code";
            }
            action.code = static_cast<ULONG>(code);
            next = 3;
            // The description may be empty when the line gave none.
            action.description = words_.description;
        }
        for (size_t i = next; i < words_.items.size(); ++i) {
            const std::string_view word = words_.items[i];
            unsigned long long number = 0;
            // Each remaining word must be skip=N or times=N with N within unsigned, and a later
            // option of the same kind overwrites the earlier one; for example, "crash
            // IUnknown::Release skip=2 times=1".
            const bool isSkip = word.starts_with("skip=");
            const bool isTimes = word.starts_with("times=");
            if ((!isSkip && !isTimes) || !ParseNumber(word.substr(word.find('=') + 1), number) ||
                number > UINT_MAX) {
                return "bad option " + std::string(word);
            }
            (isSkip ? action.skip : action.times) = static_cast<unsigned>(number);
        }
        scenario_.actions.push_back(std::move(action));
        return "";
    }

    Scenario& scenario_;
    bool& storesGiven_;
    bool& statusesGiven_;
    Words words_;
};

} // namespace

Scenario DefaultScenario() {
    Scenario scenario;
    // One store row flagged as the default store and one spooler status row, using the constant
    // identifiers above.
    scenario.stores.push_back(
        {STATUS_DEFAULT_STORE, {std::begin(DefaultStoreId), std::end(DefaultStoreId)}});
    scenario.statuses.push_back(
        {MAPI_SPOOLER, {std::begin(DefaultSpoolerId), std::end(DefaultSpoolerId)}});
    return scenario;
}

bool ParseScenario(std::string_view text, Scenario& scenario, std::string& error) {
    // Resets to the default first, so a failed parse leaves the scenario filled up to the bad line
    // rather than as the caller had it.
    scenario = DefaultScenario();
    bool storesGiven = false;
    bool statusesGiven = false;
    LineParser parser(scenario, storesGiven, statusesGiven);
    std::istringstream lines{std::string(text)};
    std::string line;
    // Lines are numbered from 1 for error messages, and a trailing carriage return is dropped so
    // CRLF text parses the same.
    for (unsigned number = 1; std::getline(lines, line); ++number) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const size_t comment = line.find('#');
        std::string_view content(line);
        // A # cuts the line only when no description= comes before it, so a description may
        // contain #. "fail X 1 description=a#b" keeps "a#b", while "store flags=1 # note" drops
        // the note.
        if (comment != std::string::npos && content.find("description=") > comment) {
            content = content.substr(0, comment);
        }
        // Stops at the first bad line, and `error` is set only on failure.
        if (std::string why = parser.Parse(content); !why.empty()) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
    }
    return true;
}

bool IsKnownCall(std::string_view name) {
    return Contains(KnownCalls, name);
}

} // namespace fakemapi

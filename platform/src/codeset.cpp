#include "codeset.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <string>

namespace {

struct CodePageName {
    UINT codePage;
    const char* iconvName;
};

// The first entry of each code page is the name given to iconv; further entries are other
// codeset names of the C library for the same encoding.
constexpr CodePageName CodePageNames[] = {
    {65001, "UTF-8"},       {65001, "ANSI_X3.4-1968"},
    {65001, "ASCII"},       {65000, "UTF-7"},
    {874, "CP874"},         {874, "TIS-620"},
    {1250, "CP1250"},       {1251, "CP1251"},
    {1252, "CP1252"},       {1253, "CP1253"},
    {1254, "CP1254"},       {1255, "CP1255"},
    {1256, "CP1256"},       {1257, "CP1257"},
    {1258, "CP1258"},       {437, "CP437"},
    {850, "CP850"},         {866, "CP866"},
    {866, "IBM866"},        {20866, "KOI8-R"},
    {21866, "KOI8-U"},      {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},  {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"},  {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},  {28599, "ISO-8859-9"},
    {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"},
    {932, "CP932"},         {932, "SHIFT_JIS"},
    {932, "SJIS"},          {936, "GBK"},
    {936, "GB2312"},        {949, "UHC"},
    {950, "BIG5"},          {950, "BIG5-HKSCS"},
    {20932, "EUC-JP"},      {51949, "EUC-KR"},
    {54936, "GB18030"},
};

// "utf8", "UTF-8" and "utf_8" all name the same codeset.
std::string Folded(const char* name) {
    std::string folded;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c != '-' && *c != '_') {
            folded.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*c))));
        }
    }
    return folded;
}

} // namespace

UINT CodePageFromCodeset(const char* codeset) {
    const std::string wanted = Folded(codeset);
    for (const CodePageName& entry : CodePageNames) {
        if (Folded(entry.iconvName) == wanted) {
            return entry.codePage;
        }
    }
    return 65001;
}

UINT CodePageOfEnvironment() {
    // A private locale object reads the environment the way setlocale(LC_CTYPE, "") does,
    // without changing the process's locale.
    locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) {
        return 65001;
    }
    const UINT codePage = CodePageFromCodeset(nl_langinfo_l(CODESET, locale));
    freelocale(locale);
    return codePage;
}

const char* IconvNameOfCodePage(UINT codePage) {
    for (const CodePageName& entry : CodePageNames) {
        if (entry.codePage == codePage) {
            return entry.iconvName;
        }
    }
    return nullptr;
}

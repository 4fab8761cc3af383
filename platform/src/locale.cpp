#include "platform/locale.h"
#include "platform/syscall_seam.h"

#include <locale.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct LocaleName {
    LANGID language;
    const char* posixName; // language_TERRITORY as the C library names it
};

// The language identifiers this layer can name, each with the POSIX locale that stands
// for it: the system's side of the mapping, as the real system keeps its own table of
// languages. Whether a locale is there is asked of the C library, never assumed. Where a
// language has several identifiers, the first row of the language is its default (a
// territory not listed maps there).
constexpr LocaleName Locales[] = {
    {0x0409, "en_US"}, {0x0809, "en_GB"}, {0x0419, "ru_RU"}, {0x0407, "de_DE"}, {0x040C, "fr_FR"},
    {0x0422, "uk_UA"}, {0x040A, "es_ES"}, {0x0410, "it_IT"}, {0x0413, "nl_NL"}, {0x0813, "nl_BE"},
    {0x0406, "da_DK"}, {0x041D, "sv_SE"}, {0x040B, "fi_FI"}, {0x0414, "nb_NO"}, {0x0816, "pt_PT"},
    {0x0416, "pt_BR"}, {0x041B, "sk_SK"}, {0x0415, "pl_PL"}, {0x0405, "cs_CZ"}, {0x040E, "hu_HU"},
    {0x0427, "lt_LT"}, {0x0426, "lv_LV"}, {0x0425, "et_EE"}, {0x040F, "is_IS"}, {0x0408, "el_GR"},
    {0x0402, "bg_BG"}, {0x041F, "tr_TR"}, {0x0444, "tt_RU"}, {0x0411, "ja_JP"}, {0x040D, "he_IL"},
    {0x0439, "hi_IN"}, {0x0C1A, "sr_RS"}, {0x041A, "hr_HR"}, {0x0418, "ro_RO"}, {0x0424, "sl_SI"},
    {0x0403, "ca_ES"}, {0x042F, "mk_MK"}, {0x043F, "kk_KZ"}, {0x0412, "ko_KR"}, {0x0804, "zh_CN"},
    {0x0404, "zh_TW"}, {0x041E, "th_TH"},
};

const LocaleName* FindByLanguage(LANGID language) {
    for (const LocaleName& row : Locales) {
        if (row.language == language) {
            return &row;
        }
    }
    return nullptr;
}

// The first non-empty of the variables that decide the language of messages.
std::string MessagesLocale() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return {};
}

bool CanCreateLocale(const std::string& name) {
    void* created = platform::SystemCalls().newlocale(LC_ALL_MASK, name.c_str(), nullptr);
    if (created == nullptr) {
        return false;
    }
    platform::SystemCalls().freelocale(created);
    return true;
}

} // namespace

extern "C" {

LANGID GetSystemDefaultLangID() {
    std::string name = MessagesLocale();
    name = name.substr(0, name.find_first_of(".@"));
    const std::string language = name.substr(0, name.find('_'));
    const LocaleName* languageMatch = nullptr;
    for (const LocaleName& row : Locales) {
        if (name == row.posixName) {
            return row.language;
        }
        // Every name in the table has a two-letter language.
        if (languageMatch == nullptr && language.size() == 2 &&
            std::strncmp(row.posixName, language.c_str(), 2) == 0) {
            languageMatch = &row;
        }
    }
    return languageMatch != nullptr ? languageMatch->language : LANGID_ENGLISH_US;
}

BOOL IsValidLocale(LCID locale, DWORD flags) {
    const LocaleName* row = FindByLanguage(LANGIDFROMLCID(locale));
    if (row == nullptr || (locale >> 16) != 0) {
        return FALSE;
    }
    if (flags == LCID_SUPPORTED) {
        return TRUE;
    }
    if (flags != LCID_INSTALLED) {
        return FALSE;
    }
    if (row->language == LANGID_ENGLISH_US) {
        return TRUE;
    }
    const std::string name = row->posixName;
    return CanCreateLocale(name + ".UTF-8") || CanCreateLocale(name) ? TRUE : FALSE;
}

} // extern "C"

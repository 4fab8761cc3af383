// The registry calls: key handles and the operations on the hive behind them.
#include "platform/registry.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <set>

#include "registry_store.h"

namespace {
// Sign-extended to pointer width, as the system's roots are.
HKEY PredefinedKey(DWORD value) {
    // 0x80000000 read as LONG is negative, so on a 64-bit build the handle becomes
    // 0xFFFFFFFF80000000.
    return reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<LONG>(value)));
}
} // namespace

const HKEY HKEY_CLASSES_ROOT = PredefinedKey(0x80000000);
const HKEY HKEY_CURRENT_USER = PredefinedKey(0x80000001);
const HKEY HKEY_LOCAL_MACHINE = PredefinedKey(0x80000002);
const HKEY HKEY_USERS = PredefinedKey(0x80000003);
const HKEY HKEY_PERFORMANCE_DATA = PredefinedKey(0x80000004);
const HKEY HKEY_CURRENT_CONFIG = PredefinedKey(0x80000005);
const HKEY HKEY_DYN_DATA = PredefinedKey(0x80000006);
const HKEY HKEY_PERFORMANCE_TEXT = PredefinedKey(0x80000050);
const HKEY HKEY_PERFORMANCE_NLSTEXT = PredefinedKey(0x80000060);

namespace {

// An open key names its root and path; every call looks the path up in the hive as it
// is then, so handles stay valid across other processes' writes.
struct OpenKey {
    // The predefined root that the key lies under.
    HKEY root;
    // Key names from the root downwards; this is empty for the root itself.
    std::vector<std::u16string> path;
    // The rights requested at open, checked on each call by ResolveFor.
    REGSAM access;
};

// Rights that need the hive to be writable when a key is opened with them.
constexpr REGSAM WriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK |
                               0x00010000 /* delete */ | 0x00040000 /* change permissions */ |
                               0x00080000 /* change owner */;

// Live handles, so that a stale or foreign handle gives ERROR_INVALID_HANDLE instead of
// touching freed memory.
std::mutex handlesLock;
// The set owns the keys it points to: NewHandle releases a key into it, and RegCloseKey removes
// and deletes it.
std::set<OpenKey*>& Handles() {
    static std::set<OpenKey*> handles;
    return handles;
}

// A copy of what a handle names, taken under the lock so that a concurrent RegCloseKey
// cannot pull it away mid-call. Predefined roots have every right.
bool Resolve(HKEY key, OpenKey& resolved) {
    // Predefined roots are recognised before the lock is taken and are never in the set.
    if (PredefinedRootName(key) != nullptr) {
        resolved = OpenKey{key, {}, KEY_ALL_ACCESS};
        return true;
    }
    const std::lock_guard<std::mutex> guard(handlesLock);
    auto* open = reinterpret_cast<OpenKey*>(key);
    if (key == nullptr || Handles().count(open) == 0) {
        return false;
    }
    // The copy is made under the lock, so the caller never reads the shared key afterwards.
    resolved = *open;
    return true;
}

// Resolves a handle for a call that needs `right`: ERROR_INVALID_HANDLE for a handle that
// names nothing, ERROR_ACCESS_DENIED when it was opened without that right.
DWORD ResolveFor(HKEY key, REGSAM right, OpenKey& resolved) {
    if (!Resolve(key, resolved)) {
        return ERROR_INVALID_HANDLE;
    }
    // Any one bit of `right` is enough.
    return (resolved.access & right) != 0 ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// The unique_ptr frees the key if the insert throws; ownership passes to the set only after the
// insert succeeds.
HKEY NewHandle(OpenKey key) {
    auto open = std::make_unique<OpenKey>(std::move(key));
    const std::lock_guard<std::mutex> guard(handlesLock);
    Handles().insert(open.get());
    return reinterpret_cast<HKEY>(open.release());
}

// The calls report running out of memory as a result code, as every other failure.
template <class Body>
LSTATUS Guarded(const Body& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

// A null name becomes the empty name, which selects a key's unnamed value.
std::u16string_view NameOrEmpty(LPCWSTR name) {
    return name == nullptr ? std::u16string_view() : std::u16string_view(name);
}

// The hive of a root as it is now; roots that keep nothing read as an empty hive.
DWORD Snapshot(HKEY root, std::shared_ptr<const Hive>& hive, FILETIME* lastChange = nullptr) {
    HiveLocation location;
    if (!LocateHive(root, location)) {
        hive = std::make_shared<const Hive>();
        if (lastChange != nullptr) {
            *lastChange = FILETIME{0, 0};
        }
        return ERROR_SUCCESS;
    }
    return ReadHive(location, hive, lastChange);
}

// Reads the key an open handle names.
DWORD ReadKey(const OpenKey& key, std::shared_ptr<const Hive>& hive, const HiveKey*& found,
              FILETIME* lastChange = nullptr) {
    if (const DWORD status = Snapshot(key.root, hive, lastChange); status != ERROR_SUCCESS) {
        return status;
    }
    // The path is looked up in the fresh snapshot, so a key removed since it was opened gives
    // ERROR_KEY_DELETED.
    found = hive->Find(key.path);
    return found == nullptr ? ERROR_KEY_DELETED : ERROR_SUCCESS;
}

// Reads the key a handle names, for a call that needs `right`.
DWORD ReadKeyFor(HKEY key, REGSAM right, std::shared_ptr<const Hive>& hive, const HiveKey*& found,
                 FILETIME* lastChange = nullptr) {
    OpenKey open;
    if (const DWORD status = ResolveFor(key, right, open); status != ERROR_SUCCESS) {
        return status;
    }
    return ReadKey(open, hive, found, lastChange);
}

// A root with no hive is never writable.
DWORD CheckWritable(HKEY root) {
    HiveLocation location;
    return LocateHive(root, location) ? CheckHiveWritable(location) : ERROR_ACCESS_DENIED;
}

// Changes the key an open handle names, under the hive's lock.
DWORD ChangeKey(const OpenKey& key, const std::function<DWORD(HiveKey&, bool&)>& change) {
    HiveLocation location;
    if (!LocateHive(key.root, location)) {
        return ERROR_ACCESS_DENIED;
    }
    // The lookup is repeated inside the update, because the key may have gone between an earlier
    // snapshot and taking the hive's lock.
    return UpdateHive(location, [&](Hive& hive, bool& changed) {
        HiveKey* found = hive.Find(key.path);
        return found == nullptr ? ERROR_KEY_DELETED : change(*found, changed);
    });
}

// Splits a path given below an open key; false when it is malformed or reaches deeper
// than a key may lie.
bool SplitSubkeyPath(const OpenKey& base, LPCWSTR subKey, std::vector<std::u16string>& names) {
    // Depth includes the base's own names: a base at depth 3 plus 2 new names makes 5, allowed
    // only when MaxKeyDepth is at least 5.
    return SplitKeyPath(NameOrEmpty(subKey), names) &&
           base.path.size() + names.size() <= MaxKeyDepth;
}

bool ResolvePath(const OpenKey& base, LPCWSTR subKey, std::vector<std::u16string>& path) {
    std::vector<std::u16string> names;
    if (!SplitSubkeyPath(base, subKey, names)) {
        return false;
    }
    path = base.path;
    path.insert(path.end(), names.begin(), names.end());
    return true;
}

// Copies a value's data out as RegQueryValueExW and RegEnumValueW do.
DWORD CopyData(const RegistryValue& value, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    // The type is always reported. A null dataSize reports nothing more, and a null data pointer
    // only reports the size. For an 8-byte value with *dataSize 4, *dataSize becomes 8 and the
    // result is ERROR_MORE_DATA with nothing copied.
    if (type != nullptr) {
        *type = value.type;
    }
    const auto size = static_cast<DWORD>(value.data.size());
    if (dataSize == nullptr) {
        return ERROR_SUCCESS;
    }
    const DWORD capacity = *dataSize;
    *dataSize = size;
    if (data == nullptr) {
        return ERROR_SUCCESS;
    }
    if (capacity < size) {
        return ERROR_MORE_DATA;
    }
    std::copy(value.data.begin(), value.data.end(), data);
    return ERROR_SUCCESS;
}

// Copies a name with its NUL into a buffer of `*chars` characters.
DWORD CopyName(const std::u16string& name, LPWSTR buffer, LPDWORD chars) {
    // "Run" needs *chars of at least 4, and *chars then becomes 3. On ERROR_MORE_DATA nothing is
    // written and *chars is left unchanged.
    if (*chars <= name.size()) {
        return ERROR_MORE_DATA;
    }
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = u'\0';
    *chars = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

} // namespace

extern "C" {

// *result is cleared first, so every failure leaves a null handle. The new handle gets the rights
// requested, whatever rights the base handle has.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result) {
    return Guarded([&]() -> LSTATUS {
        if (result == nullptr) {
            return ERROR_INVALID_PARAMETER;
        }
        *result = nullptr;
        OpenKey base;
        if (!Resolve(key, base)) {
            return ERROR_INVALID_HANDLE;
        }
        OpenKey opened{base.root, {}, access};
        if (options != 0 || !ResolvePath(base, subKey, opened.path)) {
            return ERROR_INVALID_PARAMETER;
        }
        std::shared_ptr<const Hive> hive;
        const HiveKey* found = nullptr;
        // This confirms the base key still exists. The subkey is then looked up in the same
        // snapshot, and a missing subkey is ERROR_FILE_NOT_FOUND.
        if (const DWORD status = ReadKey(base, hive, found); status != ERROR_SUCCESS) {
            return static_cast<LSTATUS>(status);
        }
        if (hive->Find(opened.path) == nullptr) {
            return ERROR_FILE_NOT_FOUND;
        }
        // Write rights need a writable hive at open time, so a read-only hive refuses such handles
        // up front.
        if ((access & WriteRights) != 0) {
            if (const DWORD status = CheckWritable(base.root); status != ERROR_SUCCESS) {
                return static_cast<LSTATUS>(status);
            }
        }
        *result = NewHandle(std::move(opened));
        return ERROR_SUCCESS;
    });
}

// Only REG_OPTION_NON_VOLATILE is supported; the class name and security arguments are ignored.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD /*reserved*/, LPWSTR /*className*/,
                        DWORD options, REGSAM access, const SECURITY_ATTRIBUTES* /*security*/,
                        PHKEY result, LPDWORD disposition) {
    return Guarded([&]() -> LSTATUS {
        if (result == nullptr || subKey == nullptr) {
            return ERROR_INVALID_PARAMETER;
        }
        *result = nullptr;
        if (options != REG_OPTION_NON_VOLATILE) {
            return ERROR_NOT_SUPPORTED;
        }
        OpenKey base;
        if (!Resolve(key, base)) {
            return ERROR_INVALID_HANDLE;
        }
        std::vector<std::u16string> names;
        if (!SplitSubkeyPath(base, subKey, names)) {
            return ERROR_INVALID_PARAMETER;
        }
        OpenKey opened{base.root, base.path, access};
        opened.path.insert(opened.path.end(), names.begin(), names.end());
        std::shared_ptr<const Hive> hive;
        const HiveKey* found = nullptr;
        if (const DWORD status = ReadKey(base, hive, found); status != ERROR_SUCCESS) {
            return static_cast<LSTATUS>(status);
        }
        bool created = false;
        if (hive->Find(opened.path) == nullptr) {
            // Making a key needs KEY_CREATE_SUB_KEY on the base; opening an existing one does not.
            if ((base.access & KEY_CREATE_SUB_KEY) == 0) {
                return ERROR_ACCESS_DENIED;
            }
            // Whether this call or a concurrent one creates the key is decided under the lock.
            const DWORD status = ChangeKey(base, [&](HiveKey& parent, bool& changed) {
                HiveKey* current = &parent;
                for (const std::u16string& name : names) {
                    bool made = false;
                    // ObtainSubkey makes missing intermediate keys as well, so "a\\b\\c" may
                    // create all three.
                    current = &current->ObtainSubkey(name, made);
                    changed = changed || made;
                }
                // If any level is new, every level below it is new too, so `created` means the
                // requested key itself was made by this call.
                created = changed;
                return ERROR_SUCCESS;
            });
            if (status != ERROR_SUCCESS) {
                return static_cast<LSTATUS>(status);
            }
        }
        // A key this call just made has already proved the hive writable.
        if (!created && (access & WriteRights) != 0) {
            if (const DWORD status = CheckWritable(base.root); status != ERROR_SUCCESS) {
                return static_cast<LSTATUS>(status);
            }
        }
        if (disposition != nullptr) {
            *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        }
        *result = NewHandle(std::move(opened));
        return ERROR_SUCCESS;
    });
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize) {
    return Guarded([&]() -> LSTATUS {
        if (reserved != nullptr || (data != nullptr && dataSize == nullptr)) {
            return ERROR_INVALID_PARAMETER;
        }
        std::shared_ptr<const Hive> hive;
        const HiveKey* found = nullptr;
        if (const DWORD status = ReadKeyFor(key, KEY_QUERY_VALUE, hive, found);
            status != ERROR_SUCCESS) {
            return static_cast<LSTATUS>(status);
        }
        // A null or empty name selects the unnamed value.
        const RegistryValue* value = found->FindValue(NameOrEmpty(valueName));
        if (value == nullptr) {
            return ERROR_FILE_NOT_FOUND;
        }
        return static_cast<LSTATUS>(CopyData(*value, type, data, dataSize));
    });
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD /*reserved*/, DWORD type,
                       const BYTE* data, DWORD dataSize) {
    return Guarded([&]() -> LSTATUS {
        // Null data with size 0 stores a value with empty data.
        if (data == nullptr && dataSize != 0) {
            return ERROR_NOACCESS;
        }
        OpenKey open;
        if (const DWORD status = ResolveFor(key, KEY_SET_VALUE, open); status != ERROR_SUCCESS) {
            return static_cast<LSTATUS>(status);
        }
        RegistryValue value{std::u16string(NameOrEmpty(valueName)), type,
                            std::vector<BYTE>(data, data + dataSize)};
        return static_cast<LSTATUS>(ChangeKey(open, [&](HiveKey& found, bool& changed) {
            changed = found.SetValue(std::move(value));
            return ERROR_SUCCESS;
        }));
    });
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
    return Guarded([&]() -> LSTATUS {
        OpenKey open;
        if (const DWORD status = ResolveFor(key, KEY_SET_VALUE, open); status != ERROR_SUCCESS) {
            return static_cast<LSTATUS>(status);
        }
        return static_cast<LSTATUS>(ChangeKey(open, [&](HiveKey& found, bool& changed) {
            // DeleteValue's result decides both the flag handed back through ChangeKey and the
            // error for a missing value.
            changed = found.DeleteValue(NameOrEmpty(valueName));
            return changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
        }));
    });
}

// No right on the handle is checked. An empty subKey deletes the key the handle itself names,
// unless that key is a root.
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    return Guarded([&]() -> LSTATUS {
        if (subKey == nullptr) {
            return ERROR_INVALID_PARAMETER;
        }
        OpenKey open;
        if (!Resolve(key, open)) {
            return ERROR_INVALID_HANDLE;
        }
        OpenKey parent{open.root, {}, open.access};
        if (!ResolvePath(open, subKey, parent.path)) {
            return ERROR_INVALID_PARAMETER;
        }
        if (parent.path.empty()) {
            return ERROR_ACCESS_DENIED; // a root cannot be deleted
        }
        // The last name is split off so the change runs on the parent, which removes the child
        // from its subkeys.
        const std::u16string name = parent.path.back();
        parent.path.pop_back();
        const DWORD status = ChangeKey(parent, [&](HiveKey& found, bool& changed) {
            const HiveKey* target = found.FindSubkey(name);
            if (target == nullptr) {
                return ERROR_FILE_NOT_FOUND;
            }
            // Only keys without subkeys can be deleted.
            if (!target->Subkeys().empty()) {
                return ERROR_ACCESS_DENIED;
            }
            changed = found.DeleteSubkey(name);
            return ERROR_SUCCESS;
        });
        // A parent that has vanished is reported the same way as a missing target.
        return static_cast<LSTATUS>(status == ERROR_KEY_DELETED ? ERROR_FILE_NOT_FOUND : status);
    });
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD reserved,
                      LPWSTR className, LPDWORD classChars, PFILETIME lastWriteTime) {
    return Guarded([&]() -> LSTATUS {
        if (name == nullptr || nameChars == nullptr || reserved != nullptr) {
            return ERROR_INVALID_PARAMETER;
        }
        std::shared_ptr<const Hive> hive;
        const HiveKey* found = nullptr;
        FILETIME lastChange{};
        if (const DWORD status = ReadKeyFor(key, KEY_ENUMERATE_SUB_KEYS, hive, found, &lastChange);
            status != ERROR_SUCCESS) {
            return static_cast<LSTATUS>(status);
        }
        // An index past the end gives ERROR_NO_MORE_ITEMS, which ends a caller's enumeration loop.
        if (index >= found->Subkeys().size()) {
            return ERROR_NO_MORE_ITEMS;
        }
        // Subkeys come in their container's order. std::next walks `index` steps on each call, so
        // enumerating n keys costs O(n²) steps.
        const HiveKey& subkey = *std::next(found->Subkeys().begin(), index)->second;
        if (const DWORD status = CopyName(subkey.Name(), name, nameChars);
            status != ERROR_SUCCESS) {
            return static_cast<LSTATUS>(status);
        }
        // No class names are kept, so each key reports an empty class.
        if (className != nullptr && classChars != nullptr && *classChars > 0) {
            className[0] = u'\0';
        }
        if (classChars != nullptr) {
            *classChars = 0;
        }
        // This is the hive-wide time that ReadKeyFor returned, the same for every subkey.
        if (lastWriteTime != nullptr) {
            *lastWriteTime = lastChange;
        }
        return ERROR_SUCCESS;
    });
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameChars,
                      LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    return Guarded([&]() -> LSTATUS {
        if (valueName == nullptr || valueNameChars == nullptr || reserved != nullptr ||
            (data != nullptr && dataSize == nullptr)) {
            return ERROR_INVALID_PARAMETER;
        }
        std::shared_ptr<const Hive> hive;
        const HiveKey* found = nullptr;
        if (const DWORD status = ReadKeyFor(key, KEY_QUERY_VALUE, hive, found);
            status != ERROR_SUCCESS) {
            return static_cast<LSTATUS>(status);
        }
        if (index >= found->Values().size()) {
            return ERROR_NO_MORE_ITEMS;
        }
        // Values are indexed in the order the key stores them.
        const RegistryValue& value = found->Values()[index];
        if (const DWORD status = CopyName(value.name, valueName, valueNameChars);
            status != ERROR_SUCCESS) {
            return static_cast<LSTATUS>(status);
        }
        // The name is copied before the data, so a name buffer that is too small leaves the data
        // outputs untouched.
        return static_cast<LSTATUS>(CopyData(value, type, data, dataSize));
    });
}

LSTATUS RegCloseKey(HKEY key) {
    // Predefined roots are never closed, so closing one always succeeds.
    if (PredefinedRootName(key) != nullptr) {
        return ERROR_SUCCESS;
    }
    auto* open = reinterpret_cast<OpenKey*>(key);
    {
        const std::lock_guard<std::mutex> guard(handlesLock);
        // The key is erased under the lock before it is deleted, so a concurrent Resolve has
        // either already copied it or no longer finds it.
        if (key == nullptr || Handles().erase(open) == 0) {
            return ERROR_INVALID_HANDLE;
        }
    }
    delete open;
    return ERROR_SUCCESS;
}

} // extern "C"

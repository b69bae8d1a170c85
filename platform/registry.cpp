// The registry stand-in: the keys of HKEY_CLASSES_ROOT, per view, as paths.
#include <winreg.h>

#include <algorithm>
#include <cwctype>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// Answers whether a key exists from a list of view and path pairs held in one mutex-guarded
// object. Adding, deleting and opening first lower-case the path and settle the view, so stored
// and requested keys compare directly. Parent keys are not stored but inferred from longer paths.
constexpr REGSAM kViewBits = KEY_WOW64_64KEY | KEY_WOW64_32KEY;

// For example, 0x0201 masked with 0x0300 gives 0x0200, the 32-bit view. With neither bit set, the
// pointer size decides.
REGSAM viewOf(REGSAM access)
{
    const REGSAM view = access & kViewBits;
    if (view != 0)
        return view;
    return sizeof(void*) == 8 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

// Null text becomes an empty path.
std::wstring folded(LPCWSTR text)
{
    std::wstring result(text != nullptr ? text : L"");
    std::transform(result.begin(), result.end(), result.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))); });
    return result;
}

// True when `key` is `path` or lies under it.
bool isAtOrBelow(const std::wstring& key, const std::wstring& path)
{
    // The separator test keeps siblings apart: "a\bc" is not under "a\b", while "a\b\c" is.
    // Checking the length first keeps the index in range.
    return key == path ||
           (key.size() > path.size() && key.compare(0, path.size(), path) == 0 && key[path.size()] == L'\\');
}

class ClassesKeys
{
public:
    static ClassesKeys& instance()
    {
        static ClassesKeys keys;
        return keys;
    }

    void add(const std::wstring& path, REGSAM view)
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Adding a key twice stores two entries; remove erases every match, so none lingers.
        keys.emplace_back(view, path);
    }

    void remove(const std::wstring& path, REGSAM view)
    {
        std::lock_guard<std::mutex> guard(mutex);
        keys.erase(std::remove_if(
                       keys.begin(), keys.end(),
                       [&](const auto& key) { return key.first == view && isAtOrBelow(key.second, path); }),
                   keys.end());
    }

    bool exists(const std::wstring& path, REGSAM view)
    {
        std::lock_guard<std::mutex> guard(mutex);
        // With only "a\b\c" stored, "a" and "a\b" exist too.
        return std::any_of(keys.begin(), keys.end(), [&](const auto& key) {
            return key.first == view && isAtOrBelow(key.second, path);
        });
    }

private:
    std::mutex mutex; // any thread; guards keys
    std::vector<std::pair<REGSAM, std::wstring>> keys;
};

// One marker serves all open keys; it is compared, never dereferenced.
HKEY__* const kOpenKey = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x1000u));

} // namespace

LSTATUS RegOpenKeyExW(HKEY root, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result)
{
    if (result == nullptr)
        return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    // The result is already null here, so a failed open leaves no stale handle with the caller.
    if (root != HKEY_CLASSES_ROOT)
        return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
    if (!ClassesKeys::instance().exists(folded(subKey), viewOf(access)))
        return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    *result = kOpenKey;
    return static_cast<LSTATUS>(ERROR_SUCCESS);
}

LSTATUS RegCloseKey(HKEY key)
{
    // Opening allocates nothing, so there is nothing to free.
    return static_cast<LSTATUS>(key == kOpenKey ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
}

void RegStandInAddClassesKey(LPCWSTR subKey, REGSAM view)
{
    ClassesKeys::instance().add(folded(subKey), viewOf(view));
}

void RegStandInDeleteClassesKey(LPCWSTR subKey, REGSAM view)
{
    ClassesKeys::instance().remove(folded(subKey), viewOf(view));
}

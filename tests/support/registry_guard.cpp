/*
 * Applies registry changes for a test and records how to reverse them. Each mutating method first
 * saves what it is about to disturb, pushes a closure onto m_undo, and only then touches the
 * registry, so a change that fails halfway is still unwound. Single values are saved by ValueUndo
 * and whole keys by ReadTree, while a path that didn't exist is undone by deleting its topmost new
 * key. Restore runs the closures from newest to oldest. Saving and restoring use the wide
 * functions, whereas SetValue writes its data through the ANSI ones.
 */
#include "support/registry_guard.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>

#include "core/unique_handle.h"

namespace {

// Type and raw bytes are kept uninterpreted, so malformed strings or odd sizes go back just as
// they were read.
struct Value {
    std::wstring name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// One key's content. The key's own name isn't in here: it is the first half of the parent's pair,
// or the path the caller holds for the top key.
struct Tree {
    std::vector<Value> values;
    std::vector<std::pair<std::wstring, Tree>> subKeys;
};

std::wstring Wide(const std::string& text) {
    // With length -1 the count includes the terminator: "MORVO" gives 6, and the last resize cuts
    // the result back to 5 characters.
    const int count = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(count), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), count);
    wide.resize(static_cast<size_t>(count) - 1);
    return wide;
}

using Key = kw::UniqueHkey;

bool KeyExists(HKEY root, const std::wstring& path) {
    Key key;
    return RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.Put()) == ERROR_SUCCESS;
}

// The shortest prefix of path that doesn't exist yet: what creating path would
// add. Empty when the whole path exists.
std::wstring FirstMissing(HKEY root, const std::wstring& path) {
    // With only "A" present, "A\B\C" is tried as "A", which exists, then as "A\B", which is
    // returned. In the last round end is npos and the prefix is the whole path.
    size_t end = 0;
    while (end != std::wstring::npos) {
        end = path.find(L'\\', end + 1);
        const std::wstring prefix = path.substr(0, end);
        if (!KeyExists(root, prefix)) {
            return prefix;
        }
    }
    return {};
}

// Gives nullopt both for a missing key and for a missing value. An empty path reads from root
// itself, which ReadTree relies on.
std::optional<Value> ReadValue(HKEY root, const std::wstring& path, const std::wstring& name) {
    Key key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    Value value{name, REG_NONE, {}};
    DWORD size = 0;
    // The first call asks for the size only, the second fetches the data, and the final resize
    // follows the size the second call reported.
    if (RegQueryValueExW(key.Get(), name.c_str(), nullptr, &value.type, nullptr, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.data.resize(size);
    if (RegQueryValueExW(key.Get(), name.c_str(), nullptr, &value.type, value.data.data(), &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.data.resize(size);
    return value;
}

bool WriteValue(HKEY key, const Value& value) {
    return RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.data(),
                          static_cast<DWORD>(value.data.size())) == ERROR_SUCCESS;
}

std::optional<Tree> ReadTree(HKEY root, const std::wstring& path) {
    Key key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    Tree tree;
    // Room for the longest value name the registry allows, 16383 characters, and its terminator.
    // Each level of the recursion has its own 32768-byte buffer on the stack.
    wchar_t name[16384];
    for (DWORD i = 0;; ++i) {
        // Set again in each round because the call overwrites it with the length of the name it
        // found, without the terminator.
        DWORD length = static_cast<DWORD>(std::size(name));
        if (RegEnumValueW(key.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        if (auto value = ReadValue(key.Get(), L"", std::wstring(name, length))) {
            tree.values.push_back(std::move(*value));
        }
    }
    for (DWORD i = 0;; ++i) {
        DWORD length = static_cast<DWORD>(std::size(name));
        if (RegEnumKeyExW(key.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        const std::wstring child(name, length);
        if (auto sub = ReadTree(key.Get(), child)) {
            tree.subKeys.emplace_back(child, std::move(*sub));
        }
    }
    return tree;
}

bool WriteTree(HKEY root, const std::wstring& path, const Tree& tree) {
    Key key;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, key.Put(), nullptr) != ERROR_SUCCESS) {
        return false;
    }
    bool ok = true;
    for (const Value& value : tree.values) {
        // The write stands before "&& ok" so that it runs even after an earlier failure; the other
        // way round, one bad value would stop the rest from being restored.
        ok = WriteValue(key.Get(), value) && ok;
    }
    for (const auto& [name, sub] : tree.subKeys) {
        ok = WriteTree(key.Get(), name, sub) && ok;
    }
    return ok;
}

// A key that is already gone is no failure, since the test may have removed it itself before the
// undo runs.
void DeleteTree(HKEY root, const std::wstring& path) {
    if (path.empty()) {
        return; // an empty path would name the root itself
    }
    const LSTATUS status = RegDeleteTreeW(root, path.c_str());
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) {
        // RegDeleteTree empties the key; the key itself goes separately on some systems.
        RegDeleteKeyW(root, path.c_str());
        return;
    }
    ADD_FAILURE() << "registry guard: could not delete key, error " << status;
}

// Undoes one value change: puts the old value back, or removes the value.
std::function<void()> ValueUndo(HKEY root, const std::wstring& path, const std::wstring& name) {
    // The old value is read now, not when the closure runs, so this function has to be called
    // before the change. The closure holds copies and doesn't depend on the arguments staying
    // alive.
    std::optional<Value> old = ReadValue(root, path, name);
    return [root, path, name, old] {
        Key key;
        if (RegOpenKeyExW(root, path.c_str(), 0, KEY_SET_VALUE, key.Put()) != ERROR_SUCCESS) {
            // With the key gone, a value that didn't exist before needs no undoing; only a lost
            // old value is reported.
            if (old) {
                ADD_FAILURE() << "registry guard: key gone, value not restored";
            }
            return;
        }
        if (old) {
            if (!WriteValue(key.Get(), *old)) {
                ADD_FAILURE() << "registry guard: value not restored";
            }
        } else {
            RegDeleteValueW(key.Get(), name.c_str());
        }
    };
}

} // namespace

bool RegistryGuard::SetValue(const std::string& key, const std::string& name, DWORD type,
                             const void* data, DWORD byteCount) {
    const std::wstring path = Wide(key);
    // Has to be worked out before the key is created. If only "Software" exists, setting a value
    // in "Software\X\Y" yields "Software\X", and deleting that later removes both new keys with
    // their values.
    const std::wstring created = FirstMissing(m_root, path);
    if (created.empty()) {
        m_undo.push_back(ValueUndo(m_root, path, Wide(name)));
    } else {
        // A local copy, so the closure captures the handle value instead of a pointer to the
        // guard.
        HKEY root = m_root;
        m_undo.push_back([root, created] { DeleteTree(root, created); });
    }
    Key handle;
    LSTATUS status = RegCreateKeyExA(m_root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_ALL_ACCESS, nullptr, handle.Put(), nullptr);
    if (status == ERROR_SUCCESS) {
        // The registry adds a terminator to a string whose next byte is zero; a
        // non-zero byte after the copy keeps the stored value to byteCount bytes.
        std::vector<BYTE> bytes(static_cast<const BYTE*>(data),
                                static_cast<const BYTE*>(data) + byteCount);
        // For the two bytes 41 42 the buffer becomes 41 42 FF, while the length passed on stays 2.
        bytes.push_back(0xFF);
        status = RegSetValueExA(handle.Get(), name.c_str(), 0, type, bytes.data(), byteCount);
    }
    if (status != ERROR_SUCCESS) {
        ADD_FAILURE() << "registry guard: could not set " << key << "\\" << name << ", error "
                      << status;
        return false;
    }
    return true;
}

bool RegistryGuard::SetString(const std::string& key, const std::string& name,
                              const std::string& text) {
    // Passes the terminator as data too, so "ab" is stored as 3 bytes. A test that wants an
    // unterminated string calls SetValue with the shorter count.
    return SetValue(key, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

bool RegistryGuard::SetDword(const std::string& key, const std::string& name, DWORD number) {
    return SetValue(key, name, REG_DWORD, &number, sizeof number);
}

bool RegistryGuard::DeleteValue(const std::string& key, const std::string& name) {
    const std::wstring path = Wide(key);
    const std::wstring wideName = Wide(name);
    // Nothing to delete is a success, and no undo entry is recorded.
    if (!ReadValue(m_root, path, wideName)) {
        return true;
    }
    m_undo.push_back(ValueUndo(m_root, path, wideName));
    Key handle;
    LSTATUS status = RegOpenKeyExW(m_root, path.c_str(), 0, KEY_SET_VALUE, handle.Put());
    if (status == ERROR_SUCCESS) {
        status = RegDeleteValueW(handle.Get(), wideName.c_str());
    }
    if (status != ERROR_SUCCESS) {
        ADD_FAILURE() << "registry guard: could not delete " << key << "\\" << name << ", error "
                      << status;
        return false;
    }
    return true;
}

// The undo is recorded even when the key doesn't exist, because the test may create it afterwards.
// In that case the wipe starts at the first missing parent and no tree is written back.
bool RegistryGuard::DeleteKey(const std::string& key) {
    const std::wstring path = Wide(key);
    const std::optional<Tree> old = ReadTree(m_root, path);
    // Without an old tree, the test may create the key and its missing parents.
    const std::wstring wipe = old ? path : FirstMissing(m_root, path);
    HKEY root = m_root;
    m_undo.push_back([root, path, wipe, old] {
        // Wiping comes first: WriteTree only adds and overwrites, so values the test created would
        // otherwise remain beside the restored ones.
        DeleteTree(root, wipe);
        if (old && !WriteTree(root, path, *old)) {
            ADD_FAILURE() << "registry guard: key not fully restored";
        }
    });
    if (old) {
        DeleteTree(m_root, path);
        // DeleteTree returns nothing, so success is judged by whether the key can still be opened.
        if (KeyExists(m_root, path)) {
            ADD_FAILURE() << "registry guard: could not delete key " << key;
            return false;
        }
    }
    return true;
}

void RegistryGuard::Restore() {
    while (!m_undo.empty()) {
        // Taken off the list before it runs, so no entry is run twice. For a value changed from 1
        // to 2 to 3, the newest undo puts back 2 and the older one 1.
        std::function<void()> undo = std::move(m_undo.back());
        m_undo.pop_back();
        undo();
    }
}

#pragma once

#include <windows.h>

#include <functional>
#include <utility>

namespace zel {

// Loads a vendor runtime by its file name: nullptr, with the thread's last
// error set, when it cannot. The engine uses LoadLibraryW with the system's
// search order; tests load fake runtimes from a folder of their own.
using RuntimeLoader = std::function<HMODULE(const wchar_t* name)>;
RuntimeLoader system_runtime_loader();

// Owns one reference to a loaded module and frees it when it goes. Movable.
class RuntimeLibrary {
  public:
    RuntimeLibrary() = default;
    explicit RuntimeLibrary(HMODULE module) : module_(module) {}
    ~RuntimeLibrary() { reset(); }
    RuntimeLibrary(const RuntimeLibrary&) = delete;
    RuntimeLibrary& operator=(const RuntimeLibrary&) = delete;
    RuntimeLibrary(RuntimeLibrary&& other) noexcept
        : module_(std::exchange(other.module_, nullptr)) {}
    RuntimeLibrary& operator=(RuntimeLibrary&& other) noexcept {
        if (this != &other) {
            reset();
            module_ = std::exchange(other.module_, nullptr);
        }
        return *this;
    }

    explicit operator bool() const { return module_ != nullptr; }
    HMODULE get() const { return module_; }
    void reset() {
        if (module_ != nullptr) ::FreeLibrary(module_);
        module_ = nullptr;
    }
    // The exported function of that name as Fn; nullptr when the module has
    // none.
    template <typename Fn>
    Fn symbol(const char* name) const {
        if (module_ == nullptr) return nullptr;
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module_, name)));
    }

  private:
    HMODULE module_ = nullptr;
};

}  // namespace zel

#pragma once

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zel {

// Changes environment variables for the life of the object and puts every
// one it touched back as it was before the first change (its old value, or
// unset) when the object goes away, so a failing assertion or an exception
// that ends a test early cannot leak its environment into the next test.
// The environment belongs to the whole process: use it from the test's own
// thread, while no other thread of the test reads the variables. POSIX only.
class ScopedEnv {
  public:
    ScopedEnv() = default;
    ~ScopedEnv() {
        for (const auto& [name, old] : saved_) {
            if (old)
                ::setenv(name.c_str(), old->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::string& name, const std::string& value) {
        save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        save(name);
        ::unsetenv(name.c_str());
    }

  private:
    // Only the first change of a name records it: that is the value to restore.
    void save(const std::string& name) {
        for (const auto& entry : saved_)
            if (entry.first == name) return;
        const char* old = ::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace zel

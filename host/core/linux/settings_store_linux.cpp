// The settings live in one text file, one value per line:
//   NAME <TAB> sz <TAB> escaped text      or      NAME <TAB> dword <TAB> decimal
// Writers hold an exclusive flock on a separate lock file for the whole
// read-modify-write and replace the file atomically (fsync + rename), so
// neither a crash nor a second writer (another host process, the command-line
// tool) can lose or tear values. Readers need no lock: they see the old or the
// new file.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <system_error>

#include "base/fs.h"
#include "host/core/folders.h"
#include "host/core/linux/settings_file.h"
#include "host/core/settings_store.h"

namespace zel {

namespace {

class FileSettingsStore : public SettingsStore {
  public:
    explicit FileSettingsStore(std::filesystem::path folder)
        : folder_(std::move(folder)),
          file_(folder_ / "settings"),
          lock_(folder_ / "settings.lock") {}

    std::optional<std::string> readText(std::string_view name) override {
        const SettingsValues values = load();
        const auto it = values.find(name);
        if (it == values.end() || it->second.isNumber) return std::nullopt;
        return it->second.text;
    }

    std::optional<uint32_t> readNumber(std::string_view name) override {
        const SettingsValues values = load();
        const auto it = values.find(name);
        if (it == values.end() || !it->second.isNumber) return std::nullopt;
        return it->second.number;
    }

    bool writeText(std::string_view name, std::string_view value) override {
        SettingsValue v;
        v.text = std::string(value);
        return update(name, &v);
    }

    bool writeNumber(std::string_view name, uint32_t value) override {
        SettingsValue v;
        v.isNumber = true;
        v.number = value;
        return update(name, &v);
    }

    bool remove(std::string_view name) override { return update(name, nullptr); }

  private:
    SettingsValues load() const {
        std::string content;
        if (!read_whole_file(file_, content)) return {};
        return parse_settings_file(content);
    }

    // value null: remove the name.
    bool update(std::string_view name, const SettingsValue* value) {
        if (!valid_settings_name(name)) return false;
        std::error_code ec;
        std::filesystem::create_directories(folder_, ec);
        const int fd = ::open(lock_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        int rc;
        while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        bool ok = false;
        if (rc == 0) {
            SettingsValues values = load();
            if (value) {
                values.insert_or_assign(std::string(name), *value);
                ok = atomic_replace_file(file_, serialise_settings_file(values));
            } else {
                const bool had = values.erase(std::string(name)) > 0;
                ok = !had || atomic_replace_file(file_, serialise_settings_file(values));
            }
            ::flock(fd, LOCK_UN);
        }
        ::close(fd);
        return ok;
    }

    std::filesystem::path folder_, file_, lock_;
};

}  // namespace

std::unique_ptr<SettingsStore> make_settings_store(const std::string& location) {
    return std::make_unique<FileSettingsStore>(location.empty() ? default_host_folders().roaming
                                                                : path_from_utf8(location));
}

}  // namespace zel

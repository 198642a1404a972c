/*
 * Checks that, in automatic language mode, the locale environment variables decide both
 * system_language_is_indonesian and the texts the host shows. Each case sets or unsets all three
 * variables inside its own ScopedEnv.
 */
#include <gtest/gtest.h>

#include "host/core/platform.h"
#include "host/ui/localisation.h"
#include "tests/support/scoped_env.h"

namespace zel {
namespace {

// In automatic mode the host speaks the language of the user's locale: the
// first of LC_ALL, LC_MESSAGES and LANG that is set and not empty names it.
TEST(LinuxSystemLanguage, LocaleVariablesChooseTheAutomaticLanguage) {
    // One row per locale setup. An empty string counts like unset, and a set LC_ALL such as "C"
    // decides even when it does not name Indonesian.
    struct Case {
        const char* lcAll;  // nullptr: unset
        const char* lcMessages;
        const char* lang;
        bool indonesian;
    } cases[] = {
        {nullptr, nullptr, "id_ID.UTF-8", true},
        {nullptr, nullptr, "en_US.UTF-8", false},
        {"en_US", nullptr, "id_ID", false},
        {"en_US.UTF-8", "id_ID.UTF-8", "id_ID.UTF-8", false},
        {nullptr, "id_ID.UTF-8", "en_US.UTF-8", true},
        {"", "", "id_ID.UTF-8", true},
        {"C", nullptr, "id_ID.UTF-8", false},
        {nullptr, nullptr, nullptr, false},
    };
    // Renders a value for the failure message, so that an unset variable reads differently from an
    // empty one.
    auto shown = [](const char* v) { return v ? "\"" + std::string(v) + "\"" : "unset"; };
    set_language_mode(kLanguageAutomatic);
    for (const auto& c : cases) {
        ScopedEnv env;
        const std::pair<const char*, const char*> variables[] = {
            {"LC_ALL", c.lcAll}, {"LC_MESSAGES", c.lcMessages}, {"LANG", c.lang}};
        for (const auto& [name, value] : variables) {
            // Every case sets or unsets all three variables, so no value leaks in from the test's
            // environment or from an earlier row.
            if (value)
                env.set(name, value);
            else
                env.unset(name);
        }
        const std::string what = "LC_ALL " + shown(c.lcAll) + ", LC_MESSAGES " +
                                 shown(c.lcMessages) + ", LANG " + shown(c.lang);
        EXPECT_EQ(system_language_is_indonesian(), c.indonesian) << what;
        // The chosen language must also reach the localised texts, checked here through one key.
        EXPECT_EQ(text("windows_8"), c.indonesian ? "▶  CAST SEKARANG" : "▶  CAST NOW") << what;
    }
}

}  // namespace
}  // namespace zel

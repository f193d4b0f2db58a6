// Settings kept in the user profile: their keys under application "Quennet ", read at start-up
// and written one at a time.
#include "settings/profile_settings.h"

#include "platform/profile.h"

ProfileSettings profile_settings;

namespace {

constexpr const char* kApp = "Quennet ";
constexpr const char* kLogTimesKey = "LogTimes";

}  // namespace

void profile_settings_load() {
    profile_settings = ProfileSettings{};
    int32_t v = 0;
    if (profile_read(kApp, kLogTimesKey, &v, sizeof v) == static_cast<int>(sizeof v))
        profile_settings.log_times = v ? 1 : 0;
}

bool profile_settings_save_log_times(int32_t on) {
    profile_settings.log_times = on ? 1 : 0;
    return profile_write(kApp, kLogTimesKey, &profile_settings.log_times,
                         sizeof profile_settings.log_times) == 0;
}

void profile_settings_reset() {
    profile_settings = ProfileSettings{};
}

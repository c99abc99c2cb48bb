// Looking scheduling modes up by name or number.
#include "app/scheduling_modes.h"

std::optional<int> scheduling_mode_parse(std::string_view text) {
    for (const auto& m : scheduling_modes) {
        // Names must match exactly, including case.
        if (text == m.name) return m.mode;
        // The number is compared as text, so "2" fits but "02" and " 2" do not.
        if (text == std::to_string(m.mode)) return m.mode;
    }
    return std::nullopt;
}

bool scheduling_mode_known(int mode) {
    for (const auto& m : scheduling_modes)
        if (m.mode == mode) return true;
    return false;
}

std::string scheduling_mode_choices() {
    std::string text;
    const std::size_t n = std::size(scheduling_modes);
    for (std::size_t i = 0; i < n; i++) {
        // The last entry is preceded by " or ", the others after the first by ", ".
        if (i > 0) text += i + 1 == n ? " or " : ", ";
        text += std::string(scheduling_modes[i].name) + " (" + std::to_string(scheduling_modes[i].mode) + ")";
    }
    return text;
}

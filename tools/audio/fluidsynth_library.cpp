// Opening libfluidsynth by its shared-object name and finding its functions.
//
// The name is the one the build found beside the library's header
// (RAVLO_FLUIDSYNTH_SONAME, "libfluidsynth.so.3" on Debian 12), so the
// library opened is the one whose functions the header declares. The
// dynamic loader looks for it where it looks for every library
// (LD_LIBRARY_PATH, then the system's folders).
#include "tools/audio/fluidsynth_library.h"

#include <dlfcn.h>

#ifndef RAVLO_FLUIDSYNTH_SONAME
#define RAVLO_FLUIDSYNTH_SONAME "libfluidsynth.so.3"
#endif
#ifndef RAVLO_FLUIDSYNTH_PACKAGE
#define RAVLO_FLUIDSYNTH_PACKAGE "libfluidsynth3"
#endif

namespace {

// The loader's own words for the last failure, or a stand-in.
std::string loader_error() {
    const char* e = dlerror();
    return e != nullptr ? e : "unknown error";
}

// Fills `entry` with the library's function `name`; false when it has none.
template <typename Fn>
bool find(void* handle, Fn& entry, const char* name, std::string& missing) {
    entry = reinterpret_cast<Fn>(dlsym(handle, name));
    if (entry == nullptr && missing.empty()) missing = name;
    return entry != nullptr;
}

// Opens the library once: the table, or the reason there is none.
struct opened {
    fluidsynth_library table;
    std::string error;
    bool ok = false;

    opened() {
        const std::string advice = " (WAV output needs " RAVLO_FLUIDSYNTH_SONAME ", from the package " RAVLO_FLUIDSYNTH_PACKAGE ")";
        dlerror();
        void* handle = dlopen(RAVLO_FLUIDSYNTH_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            error = "cannot load the synthesiser library: " + loader_error() + advice;
            return;
        }
        std::string missing;
        fluidsynth_library& t = table;
        bool all = true;
        all &= find(handle, t.fluid_set_log_function, "fluid_set_log_function", missing);
        all &= find(handle, t.new_fluid_settings, "new_fluid_settings", missing);
        all &= find(handle, t.delete_fluid_settings, "delete_fluid_settings", missing);
        all &= find(handle, t.fluid_settings_setnum, "fluid_settings_setnum", missing);
        all &= find(handle, t.fluid_settings_setint, "fluid_settings_setint", missing);
        all &= find(handle, t.new_fluid_synth, "new_fluid_synth", missing);
        all &= find(handle, t.delete_fluid_synth, "delete_fluid_synth", missing);
        all &= find(handle, t.fluid_is_soundfont, "fluid_is_soundfont", missing);
        all &= find(handle, t.fluid_synth_sfload, "fluid_synth_sfload", missing);
        all &= find(handle, t.fluid_synth_write_s16, "fluid_synth_write_s16", missing);
        all &= find(handle, t.fluid_synth_sysex, "fluid_synth_sysex", missing);
        all &= find(handle, t.fluid_synth_noteon, "fluid_synth_noteon", missing);
        all &= find(handle, t.fluid_synth_noteoff, "fluid_synth_noteoff", missing);
        all &= find(handle, t.fluid_synth_key_pressure, "fluid_synth_key_pressure", missing);
        all &= find(handle, t.fluid_synth_cc, "fluid_synth_cc", missing);
        all &= find(handle, t.fluid_synth_program_change, "fluid_synth_program_change", missing);
        all &= find(handle, t.fluid_synth_channel_pressure, "fluid_synth_channel_pressure", missing);
        all &= find(handle, t.fluid_synth_pitch_bend, "fluid_synth_pitch_bend", missing);
        if (!all) {
            error = "cannot use the synthesiser library " RAVLO_FLUIDSYNTH_SONAME ": it has no " + missing + advice;
            dlclose(handle);
            return;
        }
        ok = true;  // kept open: the synthesiser's threads and handlers may outlive any one rendering
    }
};

}  // namespace

const fluidsynth_library* fluidsynth_open(std::string& error) {
    static const opened library;
    if (!library.ok) {
        error = library.error;
        return nullptr;
    }
    return &library.table;
}

// libasound, opened the first time the engine calls it.
//
// Only the MIDI layer needs the ALSA library, and only once it talks to the
// sequencer; most programs of the engine (ravlo-render, ravlo-list,
// ravlo-convert) never open one. Linking libasound would make every one of
// them map it and bind its symbols at start-up, a good part of what their
// start costs. So libravlo does not link it: this file defines, for the
// engine alone, every libasound function the engine calls, each with the
// prototype of <alsa/asoundlib.h> (so a call is checked as a direct call
// would be, and a wrong prototype does not compile). The first call of any
// of them opens "libasound.so.2" with dlopen and looks all of them up at
// once; each call then goes on through the pointer found.
//
// The definitions are hidden (C linkage, not exported by libravlo.so), so
// the engine's calls bind to them and nothing outside sees them. A program
// that links libasound itself (the console player, the tests) shares one
// copy of the library with the engine: dlopen hands back the one loaded.
// A libasound function the engine starts to call needs its line in the
// list below: the shared library is linked with --no-undefined and without
// libasound, so a missing line stops the build at the link.
//
// Without the library (not installed, or not loadable) one error line goes
// through the engine's log, naming the library and the loader's reason.
// The calls that open something (snd_seq_open, snd_midi_event_new) then
// fail with the error code they give when they cannot open, and every
// other call returns an error or a harmless value (no port name, no
// descriptor, a size of 0) and does nothing, so no caller has to check for
// the library itself. A library that lacks one of the functions (an older
// libasound) is reported the same way, and only that function fails.
#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "util/logging.h"

#ifndef RAVLO_ALSA_SONAME
#define RAVLO_ALSA_SONAME "libasound.so.2"
#endif
#ifndef RAVLO_ALSA_PACKAGE
#define RAVLO_ALSA_PACKAGE "libasound2"
#endif

// Every libasound function the engine calls, but the two openers written
// out below: X(result, name, (parameters), (arguments), result without the
// library). A void function has nothing after the last comma.
#define RAVLO_ALSA_FUNCTIONS(X)                                                                                    \
    X(long, snd_midi_event_decode, (snd_midi_event_t * dev, unsigned char* buf, long count, const snd_seq_event_t* ev), \
      (dev, buf, count, ev), -ENOSYS)                                                                              \
    X(long, snd_midi_event_encode, (snd_midi_event_t * dev, const unsigned char* buf, long count, snd_seq_event_t* ev), \
      (dev, buf, count, ev), -ENOSYS)                                                                              \
    X(void, snd_midi_event_free, (snd_midi_event_t * dev), (dev), )                                                \
    X(void, snd_midi_event_init, (snd_midi_event_t * dev), (dev), )                                                \
    X(void, snd_midi_event_no_status, (snd_midi_event_t * dev, int on), (dev, on), )                               \
    X(int, snd_seq_alloc_named_queue, (snd_seq_t * seq, const char* name), (seq, name), -ENOSYS)                  \
    X(int, snd_seq_client_id, (snd_seq_t * handle), (handle), -ENOSYS)                                             \
    X(int, snd_seq_client_info_get_client, (const snd_seq_client_info_t* info), (info), -1)                        \
    X(const char*, snd_seq_client_info_get_name, (snd_seq_client_info_t * info), (info), "")                       \
    X(void, snd_seq_client_info_set_client, (snd_seq_client_info_t * info, int client), (info, client), )          \
    X(size_t, snd_seq_client_info_sizeof, (void), (), 0)                                                           \
    X(size_t, snd_seq_client_pool_get_output_free, (const snd_seq_client_pool_t* info), (info), 0)                 \
    X(size_t, snd_seq_client_pool_get_output_pool, (const snd_seq_client_pool_t* info), (info), 0)                 \
    X(size_t, snd_seq_client_pool_sizeof, (void), (), 0)                                                           \
    X(int, snd_seq_close, (snd_seq_t * handle), (handle), -ENOSYS)                                                 \
    X(int, snd_seq_connect_from, (snd_seq_t * seq, int my_port, int src_client, int src_port),                     \
      (seq, my_port, src_client, src_port), -ENOSYS)                                                               \
    X(int, snd_seq_control_queue, (snd_seq_t * seq, int q, int type, int value, snd_seq_event_t* ev),              \
      (seq, q, type, value, ev), -ENOSYS)                                                                          \
    X(int, snd_seq_create_simple_port, (snd_seq_t * seq, const char* name, unsigned int caps, unsigned int type),  \
      (seq, name, caps, type), -ENOSYS)                                                                            \
    X(int, snd_seq_delete_simple_port, (snd_seq_t * seq, int port), (seq, port), -ENOSYS)                          \
    X(int, snd_seq_disconnect_from, (snd_seq_t * seq, int my_port, int src_client, int src_port),                  \
      (seq, my_port, src_client, src_port), -ENOSYS)                                                               \
    X(int, snd_seq_drain_output, (snd_seq_t * handle), (handle), -ENOSYS)                                          \
    X(int, snd_seq_drop_output, (snd_seq_t * handle), (handle), -ENOSYS)                                           \
    X(int, snd_seq_event_input, (snd_seq_t * handle, snd_seq_event_t * *ev), (handle, ev), -ENOSYS)                \
    X(ssize_t, snd_seq_event_length, (snd_seq_event_t * ev), (ev), -ENOSYS)                                        \
    X(int, snd_seq_event_output, (snd_seq_t * handle, snd_seq_event_t * ev), (handle, ev), -ENOSYS)                \
    X(int, snd_seq_free_queue, (snd_seq_t * handle, int q), (handle, q), -ENOSYS)                                  \
    X(int, snd_seq_get_any_client_info, (snd_seq_t * handle, int client, snd_seq_client_info_t* info),             \
      (handle, client, info), -ENOSYS)                                                                             \
    X(int, snd_seq_get_client_pool, (snd_seq_t * handle, snd_seq_client_pool_t * info), (handle, info), -ENOSYS)   \
    X(int, snd_seq_get_queue_status, (snd_seq_t * handle, int q, snd_seq_queue_status_t* status),                  \
      (handle, q, status), -ENOSYS)                                                                                \
    X(int, snd_seq_get_queue_timer, (snd_seq_t * handle, int q, snd_seq_queue_timer_t* timer), (handle, q, timer), \
      -ENOSYS)                                                                                                     \
    X(int, snd_seq_poll_descriptors, (snd_seq_t * handle, struct pollfd * pfds, unsigned int space, short events), \
      (handle, pfds, space, events), 0)                                                                            \
    X(unsigned int, snd_seq_port_info_get_capability, (const snd_seq_port_info_t* info), (info), 0)                \
    X(const char*, snd_seq_port_info_get_name, (const snd_seq_port_info_t* info), (info), "")                      \
    X(int, snd_seq_port_info_get_port, (const snd_seq_port_info_t* info), (info), -1)                              \
    X(void, snd_seq_port_info_set_client, (snd_seq_port_info_t * info, int client), (info, client), )              \
    X(void, snd_seq_port_info_set_port, (snd_seq_port_info_t * info, int port), (info, port), )                    \
    X(size_t, snd_seq_port_info_sizeof, (void), (), 0)                                                             \
    X(void, snd_seq_port_subscribe_set_dest, (snd_seq_port_subscribe_t * info, const snd_seq_addr_t* addr),        \
      (info, addr), )                                                                                              \
    X(void, snd_seq_port_subscribe_set_sender, (snd_seq_port_subscribe_t * info, const snd_seq_addr_t* addr),      \
      (info, addr), )                                                                                              \
    X(size_t, snd_seq_port_subscribe_sizeof, (void), (), 0)                                                        \
    X(int, snd_seq_query_next_client, (snd_seq_t * handle, snd_seq_client_info_t * info), (handle, info), -ENOSYS) \
    X(int, snd_seq_query_next_port, (snd_seq_t * handle, snd_seq_port_info_t * info), (handle, info), -ENOSYS)     \
    X(int, snd_seq_queue_status_get_events, (const snd_seq_queue_status_t* info), (info), 0)                       \
    X(const snd_seq_real_time_t*, snd_seq_queue_status_get_real_time, (const snd_seq_queue_status_t* info), (info), \
      &no_time)                                                                                                    \
    X(size_t, snd_seq_queue_status_sizeof, (void), (), 0)                                                          \
    X(void, snd_seq_queue_timer_set_id, (snd_seq_queue_timer_t * info, const snd_timer_id_t* id), (info, id), )    \
    X(void, snd_seq_queue_timer_set_resolution, (snd_seq_queue_timer_t * info, unsigned int resolution),           \
      (info, resolution), )                                                                                        \
    X(void, snd_seq_queue_timer_set_type, (snd_seq_queue_timer_t * info, snd_seq_queue_timer_type_t type),         \
      (info, type), )                                                                                              \
    X(size_t, snd_seq_queue_timer_sizeof, (void), (), 0)                                                           \
    X(int, snd_seq_remove_events, (snd_seq_t * handle, snd_seq_remove_events_t * info), (handle, info), -ENOSYS)   \
    X(void, snd_seq_remove_events_set_condition, (snd_seq_remove_events_t * info, unsigned int flags),             \
      (info, flags), )                                                                                             \
    X(void, snd_seq_remove_events_set_queue, (snd_seq_remove_events_t * info, int queue), (info, queue), )         \
    X(void, snd_seq_remove_events_set_dest, (snd_seq_remove_events_t * info, const snd_seq_addr_t* addr),          \
      (info, addr), )                                                                                              \
    X(size_t, snd_seq_remove_events_sizeof, (void), (), 0)                                                         \
    X(int, snd_seq_set_client_name, (snd_seq_t * seq, const char* name), (seq, name), -ENOSYS)                    \
    X(int, snd_seq_set_client_pool_output, (snd_seq_t * seq, size_t size), (seq, size), -ENOSYS)                  \
    X(int, snd_seq_set_client_pool_output_room, (snd_seq_t * seq, size_t size), (seq, size), -ENOSYS)             \
    X(int, snd_seq_set_queue_timer, (snd_seq_t * handle, int q, snd_seq_queue_timer_t* timer), (handle, q, timer), \
      -ENOSYS)                                                                                                     \
    X(int, snd_seq_subscribe_port, (snd_seq_t * handle, snd_seq_port_subscribe_t * sub), (handle, sub), -ENOSYS)   \
    X(int, snd_seq_unsubscribe_port, (snd_seq_t * handle, snd_seq_port_subscribe_t * sub), (handle, sub), -ENOSYS) \
    X(const char*, snd_strerror, (int errnum), (errnum), std::strerror(errnum < 0 ? -errnum : errnum))            \
    X(void, snd_timer_id_set_card, (snd_timer_id_t * id, int card), (id, card), )                                  \
    X(void, snd_timer_id_set_class, (snd_timer_id_t * id, int dev_class), (id, dev_class), )                       \
    X(void, snd_timer_id_set_device, (snd_timer_id_t * id, int device), (id, device), )                            \
    X(void, snd_timer_id_set_sclass, (snd_timer_id_t * id, int dev_sclass), (id, dev_sclass), )                    \
    X(void, snd_timer_id_set_subdevice, (snd_timer_id_t * id, int subdevice), (id, subdevice), )                   \
    X(size_t, snd_timer_id_sizeof, (void), (), 0)

namespace ravlo {

namespace {

// The functions' places in the table: the list's order, then the openers.
enum alsa_function : int {
#define RAVLO_ALSA_INDEX(result, name, parameters, arguments, fallback) index_##name,
    RAVLO_ALSA_FUNCTIONS(RAVLO_ALSA_INDEX)
#undef RAVLO_ALSA_INDEX
    index_snd_seq_open,
    index_snd_midi_event_new,
    alsa_functions
};

constexpr const char* alsa_names[alsa_functions] = {
#define RAVLO_ALSA_NAME(result, name, parameters, arguments, fallback) #name,
    RAVLO_ALSA_FUNCTIONS(RAVLO_ALSA_NAME)
#undef RAVLO_ALSA_NAME
    "snd_seq_open",
    "snd_midi_event_new",
};

// The opened library and what was found in it, or why it could not be used.
struct alsa_table {
    void* handle = nullptr;
    void* functions[alsa_functions] = {};
    std::string problem;  // empty when the library and all its functions are there

    alsa_table() {
        dlerror();
        handle = dlopen(RAVLO_ALSA_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            problem = std::string("Cannot load the ALSA library " RAVLO_ALSA_SONAME " (package " RAVLO_ALSA_PACKAGE
                                  "), so no MIDI sequencer can be used: ") +
                      (why != nullptr ? why : "unknown error");
            return;
        }
        for (int i = 0; i < alsa_functions; i++) {
            functions[i] = dlsym(handle, alsa_names[i]);
            if (functions[i] == nullptr && problem.empty())
                problem = std::string("The ALSA library " RAVLO_ALSA_SONAME " has no ") + alsa_names[i] +
                          ", which the MIDI sequencer needs";
        }
        // Kept open for the life of the process: its sequencer handles may be in use anywhere.
    }
};

// The table, made on the first call from any thread. Its problem, if any,
// is logged once, after the table is made, so that a log handler calling
// into the sequencer finds it made (and says nothing more).
const alsa_table& alsa() {
    static const alsa_table table;
    static std::atomic<bool> told{false};
    if (!table.problem.empty() && !told.exchange(true)) log_error("%s", table.problem.c_str());
    return table;
}

// The library's function at `index` as `Fn`, or null.
template <typename Fn>
Fn alsa_function_at(int index) {
    return reinterpret_cast<Fn>(alsa().functions[index]);
}

// What the queue status reports as its time when there is no library.
const snd_seq_real_time_t no_time{};

}  // namespace

}  // namespace ravlo

using ravlo::no_time;

#define RAVLO_ALSA_FORWARD(result, name, parameters, arguments, fallback)                                  \
    extern "C" __attribute__((visibility("hidden"))) result name parameters {                               \
        const auto real = ravlo::alsa_function_at<decltype(&name)>(ravlo::index_##name);                    \
        if (real == nullptr) return fallback;                                                               \
        return real arguments;                                                                              \
    }
RAVLO_ALSA_FUNCTIONS(RAVLO_ALSA_FORWARD)
#undef RAVLO_ALSA_FORWARD

// The openers leave no handle behind when they fail, as the library's own do.
extern "C" __attribute__((visibility("hidden"))) int snd_seq_open(snd_seq_t** handle, const char* name, int streams,
                                                                  int mode) {
    const auto real = ravlo::alsa_function_at<decltype(&snd_seq_open)>(ravlo::index_snd_seq_open);
    if (real != nullptr) return real(handle, name, streams, mode);
    if (handle != nullptr) *handle = nullptr;
    return -ENOENT;  // as when the system has no sequencer
}

extern "C" __attribute__((visibility("hidden"))) int snd_midi_event_new(size_t bufsize, snd_midi_event_t** rdev) {
    const auto real = ravlo::alsa_function_at<decltype(&snd_midi_event_new)>(ravlo::index_snd_midi_event_new);
    if (real != nullptr) return real(bufsize, rdev);
    if (rdev != nullptr) *rdev = nullptr;
    return -ENOMEM;  // the one way it fails
}

// The player lock, and the checks that the calls which need it get it.
//
// The lock remembers the thread that holds it. In builds with lock checks
// (RAVLO_LOCK_CHECKS, set for the sanitizer builds) two mistakes stop the
// program with one line on standard error instead of racing or hanging: a
// thread taking the lock it already holds (a "takes the lock itself" call
// made between player_lock and player_unlock, or from an editor hook), and
// a "caller holds the lock" call made without it while a thread exists.
//
// The player thread, sleeping past ticks on which it has nothing to send,
// has the lock tell it when another thread has had it: whatever an owner
// changes under the lock then acts from the next tick, as when the thread
// wakes for every tick.
//
// The thread's timed sleeps wait on a futex word of the player's: one system
// call to sleep and none to go on after it (a condition variable's own mutex,
// taken again as the wait times out, costs one more call each time).
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "midi/internal.h"
#include "midi/midi.h"
#include "player/internal.h"
#include "player/player.h"
#include "util/logging.h"

namespace ravlo {

namespace {

#ifdef RAVLO_LOCK_CHECKS
constexpr bool checks = true;
#else
constexpr bool checks = false;
#endif

[[noreturn]] void fail(const char* what, const char* operation) {
    ravlo::log_error("%s%s%s", operation != nullptr ? operation : "", operation != nullptr ? "(): " : "", what);
    std::abort();
}

}  // namespace

void player_mutex::lock() {
    if (checks && held()) fail("the player lock taken again by the thread that holds it (it is not recursive)", nullptr);
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void player_mutex::unlock() {
    if (checks && !held()) fail("the player lock released by a thread that does not hold it", nullptr);
    std::atomic<std::uint32_t>* wake = nullptr;
    if (wake_ != nullptr && watcher_ != std::this_thread::get_id()) {
        released_ = true;
        wake = wake_;
    }
    owner_.store(std::thread::id{}, std::memory_order_relaxed);
    mutex_.unlock();
    // The watcher checks `released_` under the lock before it waits, so this cannot be missed.
    if (wake != nullptr) player_detail::wake_sleepers(*wake);
}

void player_mutex::watch_releases(std::atomic<std::uint32_t>* word) {
    wake_ = word;
    watcher_ = word != nullptr ? std::this_thread::get_id() : std::thread::id{};
    released_ = false;
}

bool player_mutex::try_lock() {
    if (checks && held()) fail("the player lock taken again by the thread that holds it (it is not recursive)", nullptr);
    if (!mutex_.try_lock()) return false;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
}

namespace player_detail {

void wake_sleepers(std::atomic<std::uint32_t>& word) {
    word.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void sleep_on_word(player* p, player::clock::time_point t, const std::function<bool()>& done) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    const timespec until{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (!done() && player::clock::now() < t) {
        // Read under the lock with `done`: a change after it changes the word, and the wait returns.
        const std::uint32_t seen = p->wake_word.load(std::memory_order_acquire);
        p->mutex.unlock();
        // An absolute time on the monotonic clock; a signal or a change of the word ends it early.
        syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&p->wake_word), FUTEX_WAIT_BITSET_PRIVATE, seen,
                &until, nullptr, FUTEX_BITSET_MATCH_ANY);
        p->mutex.lock();
    }
}

void require_lock(const player* p, const char* operation) {
    if (!checks) return;
    if (p->threaded.load() && !p->mutex.held())
        fail("called without the player lock while the player thread exists", operation);
}

}  // namespace player_detail

void midi_require_lock(const midi* m, const char* operation) {
    if (!checks || m == nullptr) return;
    const player_mutex* lock = m->player_lock.load();
    if (lock != nullptr && !lock->held())
        fail("called without the lock of the player that plays through the MIDI handle", operation);
}

}  // namespace ravlo

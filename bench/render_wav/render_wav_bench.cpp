// WAV rendering speed, as a user feels it: whole ravlo-render processes
// turning a song into a WAV file, against the two-step way in the same run
// (ravlo-render to a .mid, then FluidSynth's own fast file renderer,
// `fluidsynth -F`, on it with the same SoundFont). Printed for each: the
// median wall time of the runs, the seconds of sound made, how many times
// faster than real time that is, and the peak resident memory of the
// process(es).
//
//   ravlo-bench-render-wav RAVLO_RENDER [SONG] [RUNS]
//       (default: the example song, 5 runs)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char* soundfont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// What one process took.
struct run {
    double seconds = 0;
    long peak_kib = 0;
    bool ok = false;
};

// Runs `argv` to its end with its output on /dev/null.
run measure(const std::vector<std::string>& argv) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peak_kib = usage.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// Seconds of sound in a 16-bit stereo WAV file written by either renderer.
double wav_seconds(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const auto size = static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 4]) |
                                                     static_cast<unsigned char>(b[at + 5]) << 8 |
                                                     static_cast<unsigned char>(b[at + 6]) << 16 |
                                                     static_cast<unsigned>(static_cast<unsigned char>(b[at + 7])) << 24);
        if (b.compare(at, 4, "data") == 0) return size / 4.0 / 44100.0;
        at += 8 + size;
    }
    return 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void report(const char* name, const std::vector<double>& times, long peak_kib, double sound) {
    const double t = median(times);
    std::printf("%-44s %8.3f s %8.2f s of sound %7.1fx real time %8ld KiB peak\n", name, t, sound,
                t > 0 ? sound / t : 0, peak_kib);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s RAVLO_RENDER [SONG] [RUNS]\n", argv[0]);
        return 1;
    }
    const std::string render = argv[1];
    const std::string song = argc > 2 ? argv[2] : RAVLO_SOURCE_DIR "/examples/example-song.xml";
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    char folder[] = "/tmp/ravlo-bench-wav-XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    const std::string dir = folder;

    std::vector<double> direct, two_step;
    long direct_peak = 0, two_step_peak = 0;
    for (int i = 0; i < runs; i++) {
        // Taking turns, so that the load of the machine weighs on both alike.
        const run a = measure({render, "--soundfont", soundfont, song, dir + "/direct.wav"});
        const run b = measure({render, song, dir + "/song.mid"});
        const run c = measure({"fluidsynth", "-ni", "-q", "-F", dir + "/two-step.wav", "-r", "44100", soundfont,
                               dir + "/song.mid"});
        if (!a.ok || !b.ok || !c.ok) {
            std::fprintf(stderr, "%s: a run failed\n", argv[0]);
            return 1;
        }
        direct.push_back(a.seconds);
        two_step.push_back(b.seconds + c.seconds);
        direct_peak = std::max(direct_peak, a.peak_kib);
        two_step_peak = std::max({two_step_peak, b.peak_kib, c.peak_kib});
    }
    std::printf("%s, %d runs, median wall time\n", song.c_str(), runs);
    report("ravlo-render SONG OUT.wav", direct, direct_peak, wav_seconds(dir + "/direct.wav"));
    report("baseline: ravlo-render .mid + fluidsynth -F", two_step, two_step_peak, wav_seconds(dir + "/two-step.wav"));
    for (const char* f : {"direct.wav", "song.mid", "two-step.wav"}) std::remove((dir + "/" + f).c_str());
    rmdir(folder);
    return 0;
}

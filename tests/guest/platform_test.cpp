// What the guest's kernel offers the other tests: a sequencer with the
// "Midi Through" client at 14 and four virtual raw MIDI clients at 16-19,
// and a real-time clock device whose periodic interrupt can be set to the
// rate the player's RTC scheduling mode uses.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/rtc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace {

struct seq_closer {
    void operator()(snd_seq_t* s) const { snd_seq_close(s); }
};
using seq_handle = std::unique_ptr<snd_seq_t, seq_closer>;

seq_handle open_seq() {
    snd_seq_t* s = nullptr;
    int err = snd_seq_open(&s, "default", SND_SEQ_OPEN_DUPLEX, 0);
    EXPECT_GE(err, 0) << "snd_seq_open: " << snd_strerror(err);
    return seq_handle(err < 0 ? nullptr : s);
}

struct fd_closer {
    int fd;
    ~fd_closer() {
        if (fd >= 0) close(fd);
    }
};

TEST(GuestSequencer, HasMidiThroughAndFourVirtualRawMidiClients) {
    seq_handle seq = open_seq();
    ASSERT_TRUE(seq);
    struct expected {
        int client;
        const char* name;
    };
    const expected clients[] = {
        {14, "Midi Through"},
        {16, "Virtual Raw MIDI 0-0"},
        {17, "Virtual Raw MIDI 0-1"},
        {18, "Virtual Raw MIDI 0-2"},
        {19, "Virtual Raw MIDI 0-3"},
    };
    snd_seq_client_info_t* cinfo;
    snd_seq_client_info_alloca(&cinfo);
    snd_seq_port_info_t* pinfo;
    snd_seq_port_info_alloca(&pinfo);
    for (const auto& c : clients) {
        SCOPED_TRACE(c.client);
        ASSERT_GE(snd_seq_get_any_client_info(seq.get(), c.client, cinfo), 0);
        EXPECT_EQ(std::string(snd_seq_client_info_get_name(cinfo)), c.name);
        ASSERT_GE(snd_seq_get_any_port_info(seq.get(), c.client, 0, pinfo), 0);
        // Port 0 can be sent to and read from, directly and by subscription.
        unsigned want = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_WRITE |
                        SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_SUBS_WRITE;
        EXPECT_EQ(snd_seq_port_info_get_capability(pinfo) & want, want);
    }
}

TEST(GuestRtc, AcceptsThePeriodicRatesAndInterrupts) {
    fd_closer rtc{open("/dev/rtc", O_RDONLY)};
    ASSERT_GE(rtc.fd, 0) << "cannot open /dev/rtc: " << strerror(errno);
    for (unsigned long rate : {2048ul, 1024ul, 512ul}) {
        SCOPED_TRACE(rate);
        ASSERT_EQ(ioctl(rtc.fd, RTC_IRQP_SET, rate), 0) << strerror(errno);
        unsigned long got = 0;
        ASSERT_EQ(ioctl(rtc.fd, RTC_IRQP_READ, &got), 0);
        EXPECT_EQ(got, rate);
    }
    ASSERT_EQ(ioctl(rtc.fd, RTC_IRQP_SET, 1024ul), 0);
    ASSERT_EQ(ioctl(rtc.fd, RTC_PIE_ON, 0), 0) << strerror(errno);
    // Periodic interrupts arrive: each blocking read returns one count word.
    for (int i = 0; i < 8; ++i) {
        pollfd p{rtc.fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1) << "no periodic interrupt within 2 s";
        unsigned long data = 0;
        ASSERT_EQ(read(rtc.fd, &data, sizeof data), static_cast<ssize_t>(sizeof data));
        EXPECT_TRUE(data & RTC_PF) << std::hex << data;
        EXPECT_GE(data >> 8, 1u);
    }
    EXPECT_EQ(ioctl(rtc.fd, RTC_PIE_OFF, 0), 0);
}

}  // namespace

// The client and the interface registry against the kernel's sequencer:
// what other clients see of the program, the interface lists, and the
// remembered connections with their lists.
#include <gtest/gtest.h>

#include <memory>

#include "midi/midi.h"
#include "tests/midi/sequencer_sender.h"
#include "tests/support/recording_editor.h"
#include "tests/support/seq_receiver.h"
#include "tests/support/test_files.h"

using namespace ravlo;

namespace {


text entry(int client, int port) { return std::to_string(client) + ":" + std::to_string(port) + ","; }
text entry(const ravlo_test::seq_receiver& rx) { return entry(rx.client(), rx.port()); }
text entry(const midi_test::sender& tx) { return entry(tx.client(), tx.port()); }

struct seq_registry : ::testing::Test {
    recording_editor ed;
    ravlo_test::seq_receiver rx;
    midi_test::sender tx;

    void SetUp() override {
        ASSERT_TRUE(rx.ok()) << rx.error();
        ASSERT_TRUE(tx.ok());
    }
    midi_ptr open(text in, text out, text unavailable_in = std::nullopt,
                  text unavailable_out = std::nullopt) {
        midi* m = midi_open(&ed, std::move(in), std::move(out), std::move(unavailable_in),
                            std::move(unavailable_out));
        EXPECT_NE(m, nullptr);
        return midi_ptr(m);
    }
    // The index of the interface at an address in a list, -1 when absent.
    static int index_of(const std::vector<std::unique_ptr<midi_interface>>& list, int client, int port) {
        for (std::size_t i = 0; i < list.size(); i++)
            if (list[i]->address && list[i]->address->client == client && list[i]->address->port == port)
                return static_cast<int>(i);
        return -1;
    }
};

TEST_F(seq_registry, OtherClientsSeeTheProgramsClientAndPort) {
    midi_ptr m;
    // The announce connection and both coders are made, so nothing is said.
    EXPECT_EQ(ravlo_test::capture_stderr([&] { m = open(std::nullopt, std::nullopt); }), "");
    ASSERT_TRUE(m);
    EXPECT_GT(m->client, 0);
    EXPECT_GE(m->port, 0);
    snd_seq_client_info_t* client;
    snd_seq_client_info_alloca(&client);
    ASSERT_EQ(snd_seq_get_any_client_info(tx.seq(), m->client, client), 0);
    EXPECT_STREQ(snd_seq_client_info_get_name(client), "Ravlo");
    snd_seq_port_info_t* port;
    snd_seq_port_info_alloca(&port);
    ASSERT_EQ(snd_seq_get_any_port_info(tx.seq(), m->client, m->port, port), 0);
    EXPECT_STREQ(snd_seq_port_info_get_name(port), "Ravlo");
    EXPECT_EQ(snd_seq_port_info_get_capability(port), 0x63u);
    EXPECT_EQ(snd_seq_port_info_get_type(port), unsigned(SND_SEQ_PORT_TYPE_MIDI_GENERIC));
    EXPECT_TRUE(midi_test::connected(tx.seq(), 0, 1, m->client, m->port));  // announcements
    EXPECT_NE(m->encoder, nullptr);
    EXPECT_NE(m->decoder, nullptr);

    const int client_number = m->client;
    m.reset();
    EXPECT_LT(snd_seq_get_any_client_info(tx.seq(), client_number, client), 0);  // the client is gone
}

TEST_F(seq_registry, ListsHoldTheOtherClientsPortsInOrder) {
    midi_ptr m = open(std::nullopt, std::nullopt);
    ASSERT_TRUE(m);
    ASSERT_GE(m->numoutputs(), 6u);
    EXPECT_EQ(m->outputs[0]->type, MIDI_INTERFACE_NONE);
    EXPECT_EQ(m->outputs[0]->name, "No output");
    // Midi Through, then the four virtual raw MIDI ports, as the guest's kernel has them.
    const std::pair<int, const char*> first[] = {{14, "Midi Through Port-0"}, {16, "VirMIDI 0-0"},
                                                 {17, "VirMIDI 0-1"},         {18, "VirMIDI 0-2"},
                                                 {19, "VirMIDI 0-3"}};
    // They can be read from too: the input list, which has no placeholder, starts with them.
    ASSERT_GE(m->numinputs(), 5u);
    for (const int direction : {0, 1}) {
        const auto& list = direction == 0 ? m->outputs : m->inputs;
        for (std::size_t k = 0; k < std::size(first); k++) {
            SCOPED_TRACE(std::string(first[k].second) + (direction == 0 ? " output" : " input"));
            const midi_interface& i = *list[k + (direction == 0 ? 1 : 0)];
            EXPECT_EQ(i.type, MIDI_INTERFACE_SEQUENCER);
            EXPECT_EQ(i.midi, m.get());
            EXPECT_EQ(i.address->client, first[k].first);
            EXPECT_EQ(i.address->port, 0);
            EXPECT_EQ(i.address->subscribed, 0);
            EXPECT_EQ(i.name, first[k].second);
        }
    }
    // The receiver can be written to, the sender only read from; our own port is in neither.
    EXPECT_GT(index_of(m->outputs, rx.client(), rx.port()), 0);
    EXPECT_EQ(index_of(m->outputs, tx.client(), tx.port()), -1);
    EXPECT_GE(index_of(m->inputs, tx.client(), tx.port()), 0);
    EXPECT_EQ(index_of(m->inputs, rx.client(), rx.port()), -1);
    EXPECT_EQ(index_of(m->outputs, m->client, m->port), -1);
    EXPECT_EQ(index_of(m->inputs, m->client, m->port), -1);
    for (const auto* list : {&m->outputs, &m->inputs}) {
        for (std::size_t i = 1; i < list->size(); i++) {
            const midi_address& a = *(*list)[i]->address;
            if (i > 1 || list == &m->inputs) {
                const midi_address& b = *(*list)[i - 1]->address;
                EXPECT_LT(std::make_pair(b.client, b.port), std::make_pair(a.client, a.port));
            }
            EXPECT_NE(a.client, 0);
        }
    }
    // Nothing is connected, so no name resolves.
    for (const int direction : {0, 1})
        for (const std::string& name : {std::string("14:0"), std::string("16:0"), std::string("0:0"),
                                        std::string("No output"), rx.address(), tx.address()})
            EXPECT_EQ(midi_interface_get_by_name(m.get(), name.c_str(), direction), 0) << name;
    EXPECT_EQ(midi_interface_name_get_by_number(m.get(), 1, 0), "14:0");
}

TEST_F(seq_registry, RememberedConnectionsAreMadeOrListedUnavailable) {
    // 14:0 is connected both ways; 127:9 does not exist; the empty entry ends the list before 16:0.
    const std::string out = *entry(rx) + "127:9,,16:0,";
    midi_ptr m = open(entry(tx), out, std::nullopt, text("14:0,"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->subscribed_out, *entry(rx) + "14:0,");
    EXPECT_EQ(m->unavailable_out, "127:9,");
    EXPECT_EQ(m->subscribed_in, entry(tx));
    EXPECT_EQ(m->unavailable_in, std::nullopt);

    const int rx_number = midi_interface_get_by_name(m.get(), rx.address().c_str(), 0);
    ASSERT_GE(rx_number, 1);
    EXPECT_EQ(m->outputs[rx_number]->address->client, rx.client());
    EXPECT_EQ(midi_interface_get_by_name(m.get(), "14:0", 0), 1);
    EXPECT_EQ(midi_interface_get_by_name(m.get(), "127:9", 0), 0);
    EXPECT_EQ(midi_interface_get_by_name(m.get(), "16:0", 0), 0);
    EXPECT_EQ(midi_interface_get_by_name(m.get(), tx.address().c_str(), 1),
              index_of(m->inputs, tx.client(), tx.port()));
    EXPECT_GE(midi_interface_get_by_name(m.get(), tx.address().c_str(), 1), 1);

    EXPECT_TRUE(midi_test::connected(tx.seq(), m->client, m->port, rx.client(), rx.port()));
    EXPECT_TRUE(midi_test::connected(tx.seq(), m->client, m->port, 14, 0));
    EXPECT_FALSE(midi_test::connected(tx.seq(), m->client, m->port, 16, 0));
    EXPECT_TRUE(midi_test::connected(tx.seq(), tx.client(), tx.port(), m->client, m->port));

    // A listed port that is not connected is found by address but not by name.
    midi_interface* virmidi = midi_interface_get_by_client_and_port(m.get(), 16, 0, 0);
    ASSERT_NE(virmidi, nullptr);
    EXPECT_EQ(virmidi->address->subscribed, 0);

    // The lists survive a refresh: the same connections are made again.
    midi_interfaces_refresh(m.get());
    EXPECT_EQ(m->subscribed_in, entry(tx));
    EXPECT_EQ(m->subscribed_out, *entry(rx) + "14:0,");
    EXPECT_EQ(m->unavailable_out, "127:9,");
    EXPECT_GE(midi_interface_get_by_name(m.get(), rx.address().c_str(), 0), 1);
    EXPECT_EQ(m->outputs[0]->name, "No output");
    EXPECT_TRUE(midi_test::connected(tx.seq(), m->client, m->port, rx.client(), rx.port()));

    // Closing drops the connections.
    m.reset();
    snd_seq_query_subscribe_t* query;
    snd_seq_query_subscribe_alloca(&query);
    snd_seq_addr_t root{static_cast<unsigned char>(rx.client()), static_cast<unsigned char>(rx.port())};
    snd_seq_query_subscribe_set_root(query, &root);
    snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_WRITE);
    snd_seq_query_subscribe_set_index(query, 0);
    EXPECT_LT(snd_seq_query_port_subscribers(tx.seq(), query), 0) << "the receiver still has a sender";
}

TEST_F(seq_registry, AHandEditedListStillConnectsItsGoodEntries) {
    // Garbage, an entry longer than its field and no final comma around real ports.
    const std::string out = "garbage,14:0," + std::string(300, '9') + ",::::," + rx.address();
    midi_ptr m = open(std::nullopt, out);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->subscribed_out, "14:0," + *entry(rx));
    EXPECT_EQ(m->unavailable_out, "0:0,2147483647:0,0:0,");
    EXPECT_EQ(midi_interface_get_by_name(m.get(), "14:0", 0), 1);
    EXPECT_GE(midi_interface_get_by_name(m.get(), rx.address().c_str(), 0), 1);
}

TEST_F(seq_registry, SubscribeAndUnsubscribeKeepTheListsCurrent) {
    midi_ptr m = open(std::nullopt, entry(rx));
    ASSERT_TRUE(m);
    // A second subscribe of a connected port is refused and listed unavailable.
    EXPECT_EQ(midi_subscribe(m.get(), rx.client(), rx.port(), 0), 0);
    EXPECT_EQ(m->subscribed_out, entry(rx));
    EXPECT_EQ(m->unavailable_out, entry(rx));

    // Unsubscribing an unconnected port changes nothing.
    m->unavailable_out.reset();
    EXPECT_EQ(midi_unsubscribe(m.get(), 14, 0, 0), 0);
    EXPECT_EQ(midi_unsubscribe(m.get(), 127, 9, 0), 0);
    EXPECT_EQ(m->subscribed_out, entry(rx));
    EXPECT_EQ(m->unavailable_out, std::nullopt);
    EXPECT_EQ(m->subscribed_in, std::nullopt);
    EXPECT_EQ(m->unavailable_in, std::nullopt);

    // A new connection for a run, then dropping both.
    EXPECT_EQ(midi_subscribe(m.get(), 14, 0, 0), 1);
    EXPECT_EQ(m->subscribed_out, *entry(rx) + "14:0,");
    EXPECT_EQ(midi_interface_get_by_name(m.get(), "14:0", 0), 1);
    EXPECT_EQ(midi_unsubscribe(m.get(), rx.client(), rx.port(), 0), 1);
    EXPECT_EQ(m->subscribed_out, "14:0,");
    EXPECT_FALSE(midi_test::connected(tx.seq(), m->client, m->port, rx.client(), rx.port()));
    EXPECT_EQ(midi_interface_get_by_name(m.get(), rx.address().c_str(), 0), 0);
    EXPECT_EQ(midi_unsubscribe(m.get(), 14, 0, 0), 1);
    EXPECT_EQ(m->subscribed_out, "");
    EXPECT_EQ(midi_unsubscribe(m.get(), 14, 0, 0), 0);

    // Inputs connect the other way round.
    EXPECT_EQ(midi_subscribe(m.get(), tx.client(), tx.port(), 1), 1);
    EXPECT_TRUE(midi_test::connected(tx.seq(), tx.client(), tx.port(), m->client, m->port));
    EXPECT_EQ(m->subscribed_in, entry(tx));
    EXPECT_EQ(midi_subscribe(m.get(), tx.client(), tx.port(), 0), 0);  // not an output
    EXPECT_EQ(m->unavailable_out, entry(tx));
}

}  // namespace

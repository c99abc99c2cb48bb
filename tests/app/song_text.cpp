// Writing a song_text out as a song file.
#include "tests/app/song_text.h"

#include <sstream>

namespace app_test {

// Builds the song file as one string, section by section in a fixed order: blocks, sections,
// playing sequences, instruments, tracks, messages. Numbers in the file come from positions in the
// vectors, so the order of entries decides what they are called. Notes and commands are the
// exception: they name their block themselves and are gathered into it as that block is written.
// Nothing is checked, so a test can also write an inconsistent song.
std::string song_text::xml() const {
    std::ostringstream x;
    x << "<?xml version=\"1.0\"?>\n<song name=\"test\" tempo=\"" << tempo << "\" ticksperline=\""
      << ticksperline << "\" mastervolume=\"127\" sendsync=\"" << sendsync << "\">\n<blocks>\n";
    for (std::size_t b = 0; b < block_lengths.size(); b++) {
        x << "<block number=\"" << b << "\" tracks=\"" << tracks << "\" length=\"" << block_lengths[b]
          << "\" commandpages=\"1\">\n";
        // The full list is scanned for each block, so notes may be given in any order; one whose
        // block does not exist is left out of the file.
        for (const auto& n : notes)
            if (n.block == static_cast<int>(b))
                x << "<note line=\"" << n.line << "\" track=\"" << n.track << "\" instrument=\""
                  << n.instrument << "\">" << n.note << "</note>\n";
        for (const auto& c : commands)
            if (c.block == static_cast<int>(b))
                x << "<command line=\"" << c.line << "\" track=\"" << c.track
                  << "\" commandpage=\"0\" value=\"" << c.value << "\">" << c.command << "</command>\n";
        x << "</block>\n";
    }
    x << "</blocks>\n<sections>\n";
    for (std::size_t s = 0; s < sections.size(); s++)
        x << "<section number=\"" << s << "\">" << sections[s] << "</section>\n";
    x << "</sections>\n<playingsequences>\n";
    for (std::size_t p = 0; p < playseqs.size(); p++) {
        x << "<playingsequence number=\"" << p << "\">\n";
        for (std::size_t i = 0; i < playseqs[p].size(); i++)
            x << "<position number=\"" << i << "\">" << playseqs[p][i] << "</position>\n";
        x << "</playingsequence>\n";
    }
    x << "</playingsequences>\n<instruments>\n";
    for (std::size_t i = 0; i < instruments.size(); i++) {
        x << "<instrument number=\"" << i << "\" name=\"i" << i << "\">\n";
        // Each port gives one output, all sharing the instrument's preset, channel and hold; an
        // instrument without ports gets no output element.
        for (const auto& port : instruments[i].ports) {
            x << "<output";
            if (!port.empty()) x << " midiinterface=\"" << port << "\"";
            x << " midipreset=\"" << instruments[i].preset << "\" midichannel=\"" << instruments[i].channel
              << "\" defaultvelocity=\"100\" transpose=\"0\" hold=\"" << instruments[i].hold << "\"/>\n";
        }
        x << "</instrument>\n";
    }
    x << "</instruments>\n<tracks>\n";
    // The number counts from 0 and the name from 1, so track 0 is called "Track 1".
    for (int t = 0; t < tracks; t++)
        x << "<track number=\"" << t << "\" volume=\"127\" mute=\"0\" solo=\"0\">Track " << t + 1
          << "</track>\n";
    x << "</tracks>\n<messages>\n";
    for (std::size_t m = 0; m < autosend_messages.size(); m++)
        x << "<message number=\"" << m << "\" name=\"m" << m << "\" autosend=\"1\">" << autosend_messages[m]
          << "</message>\n";
    x << "</messages>\n</song>\n";
    return x.str();
}

}  // namespace app_test

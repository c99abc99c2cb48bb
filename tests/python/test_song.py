# The Python package on the C interface: loading, editing, saving, listing
# and rendering, each checked against the engine's own programs, and the
# engine's refusals raised as ravlo.Error with its message.
import os

import pytest

import ravlo


def test_version_is_the_librarys():
    major, minor, patch = ravlo.version().split(".")
    assert (int(major), int(minor), int(patch)) >= (0, 1, 0)


def test_load_save_list_render_match_the_programs(example_song, tool, tmp_path):
    song = ravlo.Song.load(example_song)
    song.save(tmp_path / "py.xml")
    tool("ravlo-convert", example_song, str(tmp_path / "cpp.xml"))
    assert (tmp_path / "py.xml").read_bytes() == (tmp_path / "cpp.xml").read_bytes()
    assert song.to_bytes() == (tmp_path / "cpp.xml").read_bytes()
    assert song.listing().encode() == tool("ravlo-list", example_song)
    tool("ravlo-render", example_song, str(tmp_path / "cpp.mid"))
    assert song.render_mid() == (tmp_path / "cpp.mid").read_bytes()
    song.render_mid(str(tmp_path / "py.mid"))
    assert (tmp_path / "py.mid").read_bytes() == (tmp_path / "cpp.mid").read_bytes()


def test_edits_save_and_render_as_the_programs_read_them(example_song, tool, tmp_path):
    song = ravlo.Song.load(example_song)
    groove = song.blocks[0]
    groove.set_note(0, 0, 49, 1)       # C-5 of instrument 1
    groove[2, 0] = (51, 2)
    groove.set_command(4, 0, 0x0C, 0x30, page=1)
    song.tempo = 150
    song.name = "Edited in Python"
    song.tracks[0].volume = 90
    song.transpose(2, instrument=1)    # only instrument 1's notes
    song.change_instrument(1, 2, swap=True)
    groove.expand_shrink(2, area=(0, 0, 15, 3))
    path = tmp_path / "edited.xml"
    song.save(path)

    again = ravlo.Song.load(path)
    assert again == song
    assert again.blocks[0].note(0, 0) == (51, 2)    # 49 up 2, instrument 1 swapped to 2
    assert again.blocks[0].note(4, 0) == (51, 1)    # line 2 spread to 4: instrument 2 kept its pitch, swapped to 1
    assert again.blocks[0].command(8, 0, page=1) == (0x0C, 0x30)
    assert (again.tempo, again.name, again.tracks[0].volume) == (150, "Edited in Python", 90)
    # The engine's programs read the edited file as the package does.
    assert song.listing().encode() == tool("ravlo-list", str(path))
    tool("ravlo-render", str(path), str(tmp_path / "cpp.mid"))
    assert song.render_mid() == (tmp_path / "cpp.mid").read_bytes()


def test_render_wav_is_ravlo_renders(example_song, tool, tmp_path):
    song = ravlo.Song.load(example_song)
    song.tempo = 300
    song.save(tmp_path / "fast.xml")
    tool("ravlo-render", str(tmp_path / "fast.xml"), str(tmp_path / "cpp.wav"))
    want = (tmp_path / "cpp.wav").read_bytes()
    assert want[:4] == b"RIFF"
    assert song.render_wav() == want
    song.render_wav(str(tmp_path / "py.wav"))
    assert (tmp_path / "py.wav").read_bytes() == want
    with pytest.raises(ravlo.Error) as raised:
        song.render_wav(soundfont="/nonexistent.sf2")
    assert raised.value.status == 7
    assert "/nonexistent.sf2" in str(raised.value)


def test_from_bytes_is_load(example_song):
    with open(example_song, "rb") as f:
        data = f.read()
    assert ravlo.Song.from_bytes(data) == ravlo.Song.load(example_song)
    assert ravlo.Song.from_bytes(ravlo.Song.load(example_song).to_bytes()) == ravlo.Song.load(example_song)


def test_new_song_and_its_structure():
    song = ravlo.Song()
    assert (song.name, song.tempo, song.ticks_per_line) == ("Untitled", 130, 6)
    assert [b.length for b in song.blocks] == [64]
    song.insert_block(1)
    song.insert_section(1)
    song.set_section(1, 0)
    song.set_playseq(0, 0, 1)
    assert song.playseq(0) == [1]
    assert song.sections == [0, 0]
    song.blocks[1].resize(tracks=6, length=16)
    assert (song.blocks[1].tracks, song.blocks[1].length) == (6, 16)
    assert len(song.tracks) == 6


def test_instruments_and_their_outputs(tmp_path):
    song = ravlo.Song()
    song.make_instrument(2)
    assert song.instrument_count == 2
    song.set_instrument_name(2, "Bass")
    song.set_output(2, 0, channel=3, preset=33, transpose=-12)
    song.set_output_port(2, 0, "128:0")
    song.save(tmp_path / "song.xml")
    again = ravlo.Song.load(tmp_path / "song.xml")
    [out] = again.outputs(2)
    assert (out.channel, out.preset, out.velocity, out.transpose, out.hold) == (3, 33, 127, -12, 0)
    assert (again.instrument_name(2), again.output_port(2, 0)) == ("Bass", "128:0")
    with pytest.raises(ravlo.Error, match="channel 16"):
        song.set_output(2, 0, channel=16)


@pytest.mark.parametrize("call, status, message", [
    (lambda s: ravlo.Song.load("/nonexistent/song.xml"), 2, "No such file"),
    (lambda s: ravlo.Song.from_bytes(b"<tune/>"), 3, "not a song file"),
    (lambda s: s.blocks[0].set_note(64, 0, 49, 1), 1, "line 64 is out of range"),
    (lambda s: s.blocks[0].note(0, 4), 1, "track 4 is out of range"),
    (lambda s: s.blocks[0].set_note(0, 0, 200, 1), 1, "note 200"),
    (lambda s: setattr(s, "tempo", 0), 1, "tempo 0"),
    (lambda s: s.blocks[0].resize(length=1 << 30), 4, "65536 lines"),
    (lambda s: s.delete_block(0), 4, "at least one block"),
    (lambda s: s.instrument_name(1), 1, "no instrument 1"),
    (lambda s: s.save("/nonexistent/folder/song.xml"), 2, "cannot save"),
    # Numbers a C int cannot hold are refused, not cut down to one it can.
    (lambda s: s.blocks[0].note(1 << 32, 0), 1, "4294967296 is out of range"),
    (lambda s: setattr(s, "tempo", (1 << 32) + 120), 1, "4294967416 is out of range"),
    (lambda s: s.blocks[0].set_note(0, -(1 << 40), 49, 1), 1, "out of range"),
    (lambda s: s.blocks[0].set_note(0, 0, "C-5", 1), 1, "not a whole number"),
    (lambda s: setattr(s, "name", None), 1, "null name"),
])
def test_failures_raise_the_engines_message(call, status, message):
    song = ravlo.Song()
    before = song.to_bytes()
    with pytest.raises(ravlo.Error) as raised:
        call(song)
    assert raised.value.status == status
    assert message in str(raised.value)
    assert song.to_bytes() == before


def test_engine_messages_reach_the_handler_and_the_error():
    got = []
    ravlo.set_log_handler(lambda level, text: got.append((level, text)))
    try:
        with pytest.raises(ravlo.Error) as raised:
            ravlo.Song.from_bytes(b"<?xml version='1.0'?><tune/>")
    finally:
        ravlo.set_log_handler(None)
    assert (ravlo.LOG_ERROR, "XML error: expected song, got tune") in got
    assert "the bytes are not a song file that can be read: XML error: expected song, got tune" == str(raised.value)


def test_player_on_a_port_that_is_not_there_raises():
    if not os.path.exists("/dev/snd/seq"):
        with pytest.raises(ravlo.Error) as raised:
            ravlo.Player(ravlo.Song(), port="FLUID")
        assert raised.value.status == 5
        assert "sequencer" in str(raised.value)
    else:
        with pytest.raises(ravlo.Error) as raised:
            ravlo.Player(ravlo.Song(), port="No Such Synthesiser At All")
        assert "no output port is named" in str(raised.value)

# The Python package's pause, resume, locate and run settings on a real
# sequencer (run by pytest in the test guest: tests/capi/CMakeLists.txt).
import os
import time

import pytest

import ravlo


@pytest.fixture
def player():
    song = ravlo.Song.load(os.environ["RAVLO_TEST_SONG"])
    song.tempo = 120  # a line lasts 125 ms
    with ravlo.Player(song) as p:
        yield p


def test_pause_holds_the_place_and_resume_plays_on(player):
    player.play(0, 1, 4)
    time.sleep(0.3)
    player.pause()
    paused = player.where()
    assert not paused.playing
    assert paused.position == 1 and 5 <= paused.line <= 12
    time.sleep(0.5)
    held = player.where()
    assert (held.playing, held.position, held.line) == (0, paused.position, paused.line)
    player.resume()
    going = player.where()
    assert going.playing and going.position == 1 and paused.line <= going.line <= paused.line + 1
    player.stop()


@pytest.mark.parametrize("beats, line", [(0, 0), (40, 40), (63, 63)])
def test_locate_lands_on_the_line_of_the_beat(beats, line):
    with ravlo.Player(ravlo.Song()) as p:  # one block of 64 lines, 6 ticks (a beat) per line
        p.jump(0, 0, 7)
        p.locate_beats(beats)
        assert p.where().line == line


@pytest.mark.parametrize("beats, status", [(1000, 4), (-1, 1), (1 << 31, 1), (-(1 << 31) - 1, 1), (2 ** 64, 1)])
def test_locate_out_of_reach_raises(player, beats, status):
    player.jump(0, 0, 7)
    with pytest.raises(ravlo.Error) as error:
        player.locate_beats(beats)
    assert error.value.status == status
    assert player.where().line == 7


def test_settings_read_back(player):
    assert player.settings == ravlo.RunSettings(mute=[False] * 4, solo=[False] * 4)
    wanted = ravlo.RunSettings(tempo_percent=250, start_tempo=90, transpose=-12, transpose_drums=True, end_section=2,
                               end_position=1, loops=2, mute=[False, True, False, True], solo=[True])
    player.settings = wanted
    got = player.settings
    assert got == ravlo.RunSettings(tempo_percent=250, start_tempo=90, transpose=-12, transpose_drums=True,
                                    end_section=2, end_position=1, loops=2, mute=[False, True, False, True],
                                    solo=[True, False, False, False])


@pytest.mark.parametrize("field, value, message", [
    ("tempo_percent", 0, "tempo percent"),
    ("tempo_percent", 1 << 32, "tempo percent"),
    ("start_tempo", 65536, "start tempo"),
    ("transpose", -128, "transpose"),
    ("end_section", 3, "end section"),
    ("end_position", 5, "end position"),
    ("loops", -1, "loops"),
    ("loops", 1 << 31, "loops"),
    ("mute", [False] * 5, "tracks"),
])
def test_hostile_settings_raise_and_change_nothing(player, field, value, message):
    player.settings = ravlo.RunSettings(transpose=3, end_section=2, mute=[True])
    before = player.settings
    bad = ravlo.RunSettings(transpose=3, end_section=2, mute=[True])
    setattr(bad, field, value)
    with pytest.raises(ravlo.Error) as error:
        player.settings = bad
    assert error.value.status == 1
    assert message in str(error.value)
    assert player.settings == before
